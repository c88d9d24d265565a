#pragma once

// How the saver's two tables take a row: used by the saver's file and server
// stores alike. Internal to the store.

#include <QString>
#include <QStringList>

struct BatchInsert
{
    QString table;
    QString columns;   // in the order of a record's values
    QString row;       // one row's marks
    // The same in a list of rows that is not the insert's own list of
    // values: there the server reads a mark as text unless told otherwise
    // (text goes into a citext column as it is).
    QString listRow;
    // The text columns that tell one row from another, compared without
    // letter case, and whether the quantity takes part as well.
    QStringList keyColumns;
    bool quantityIsKey = false;

    QString head(bool seenTimes) const
    {
        return QStringLiteral("Insert into %1(%2%3)")
            .arg(table, columns, seenTimes ? QStringLiteral(",FirstSeen,LastSeen") : QString());
    }
    QString oneRow(bool seenTimes) const
    {
        QString marks = row;
        if (seenTimes)
            marks.insert(marks.size() - 1, QStringLiteral(",?,?"));
        return head(seenTimes) + QStringLiteral(" values") + marks;
    }
};

inline const BatchInsert kInsertCompany{
    QStringLiteral("Hq_Company"), QStringLiteral("Username,CmpName,Phone,Mobile,Fax,Address,Postcode,Years,QQ,Msn"),
    QStringLiteral("(?,?,?,?,?,?,?,?,?,?)"), QStringLiteral("(?,?,?,?,?,?,?,?,?,?)"), {QStringLiteral("Username")},
    false};
inline const BatchInsert kInsertStock{
    QStringLiteral("Hq_Product"), QStringLiteral("Pmodel,PProductor,productDate,Ppackage,Pquantity,Remark,Username"),
    QStringLiteral("(?,?,?,?,?,?,?)"), QStringLiteral("(?,?,?,?,?::integer,?,?)"),
    {QStringLiteral("Username"), QStringLiteral("Pmodel"), QStringLiteral("PProductor"), QStringLiteral("productDate"),
     QStringLiteral("Ppackage")},
    true};
