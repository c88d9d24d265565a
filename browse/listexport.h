#pragma once

#include <QString>
#include <QStringList>

class PagedListModel;

// The CSV export of a list: a fixed header line, then one line per row of
// the list in its current order, each made of fields of the row and fixed
// texts.
class ListExport
{
public:
    // One item of a data line: a field of the row, or a fixed text.
    struct Item
    {
        QString field;
        QByteArray fixed;
    };

    // "qzic.csv": the stock list's 13 columns.
    static const ListExport &stock();
    // "qzCmp.csv": the supplier list's 5 columns.
    static const ListExport &suppliers();

    QString fileName() const { return m_fileName; }
    // Shown when the list is closed or holds no rows.
    QString noDataText() const { return m_noDataText; }

    enum class Result { NoData, Written };

    // Writes every row of `list` to `path`, replacing the file only when the
    // whole file is written. A closed or empty list writes nothing.
    // Raises ExportError when the file cannot be written and DbError when
    // the rows cannot be read.
    Result write(const PagedListModel &list, const QString &path) const;

private:
    ListExport(QString fileName, QString noDataText, QString header, QList<Item> items);

    QString m_fileName;
    QString m_noDataText;
    QString m_header;
    QList<Item> m_items;
    QStringList m_fields; // the fields the items read, in item order
};
