#pragma once

#include <QList>
#include <QString>

// One field of a list's fixed field set: read by name, of a fixed kind.
// A time field holds a moment in UTC that the harvest keeps (LastSeen): it
// is shown, sorted and filtered on, never edited, exported or searched, and
// a store made before it existed may lack its column.
struct ListField
{
    QString name;
    bool isInteger = false;
    bool isTime = false;
};

// One column of the grid that shows a list. A column whose field is empty
// is bound to no field and shows nothing.
struct ListColumn
{
    QString field;
    QString title;
};

// What a list shows: its table, the fields it carries whatever the table
// holds besides, and the columns of its grid in their order.
struct ListDefinition
{
    QString table;
    QList<ListField> fields;
    QList<ListColumn> columns;

    // Index into `fields` of a field named without regard to letter case;
    // -1 when the list carries no such field.
    int fieldIndex(const QString &name) const;

    // Hq_Company, as the supplier grid shows it.
    static const ListDefinition &suppliers();
    // Hq_Product, as the stock grid shows it.
    static const ListDefinition &stock();
};
