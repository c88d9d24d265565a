#pragma once

#include <QByteArray>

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

private:
    DbQuery &m_scratch;
};
