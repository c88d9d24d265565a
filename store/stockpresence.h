#pragma once

#include <QByteArray>
#include <QtGlobal>

class DbQuery;

// Whether the store holds stock lines of a model: a line whose model begins
// with the model's text, letter case aside, as a site's result page for a
// model lists its variants ("LM358DR" for "LM358").
class StockPresence
{
public:
    explicit StockPresence(DbQuery &scratch) : m_scratch(scratch) {}

    // Engine errors (DbError) reach the caller.
    bool holdsStockOf(const QByteArray &model);

    // Of the last `lines` stock lines stored, how many name a model, a
    // supplier and a quantity: what the site's blocks usually hold.
    struct FieldCounts
    {
        qint64 lines = 0;
        qint64 models = 0;
        qint64 suppliers = 0;
        qint64 quantities = 0;
    };
    FieldCounts recentFieldCounts(int lines = 2000);

private:
    DbQuery &m_scratch;
};
