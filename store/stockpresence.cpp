#include "stockpresence.h"

#include "database.h"
#include "gbktext.h"

namespace {

// "%" and "_" in a model are its own characters, not wildcards.
const QString kAnyLineOf = QStringLiteral("select 1 from Hq_Product where Pmodel like ? escape '\\' limit 1");

QString likePrefix(const QString &text)
{
    QString pattern;
    pattern.reserve(text.size() + 2);
    for (const QChar ch : text) {
        if (ch == u'\\' || ch == u'%' || ch == u'_')
            pattern += u'\\';
        pattern += ch;
    }
    return pattern + u'%';
}

} // namespace

StockPresence::FieldCounts StockPresence::recentFieldCounts(int lines)
{
    Database &db = m_scratch.database();
    m_scratch.setStatement(
        QStringLiteral("select count(*), coalesce(sum(case when Pmodel <> '' then 1 else 0 end), 0), "
                       "coalesce(sum(case when Username <> '' then 1 else 0 end), 0), "
                       "coalesce(sum(case when Pquantity <> 0 then 1 else 0 end), 0) "
                       "from (select Pmodel, Username, Pquantity from Hq_Product order by %1 desc limit ?) recent")
            .arg(db.rowKey()));
    m_scratch.open({lines});
    FieldCounts counts;
    if (m_scratch.hasRow()) {
        counts.lines = m_scratch.value(0).toLongLong();
        counts.models = m_scratch.value(1).toLongLong();
        counts.suppliers = m_scratch.value(2).toLongLong();
        counts.quantities = m_scratch.value(3).toLongLong();
    }
    m_scratch.close();
    return counts;
}

bool StockPresence::holdsStockOf(const QByteArray &model)
{
    if (Gbk::isBlank(model))
        return false;
    m_scratch.setStatement(kAnyLineOf);
    m_scratch.open({textValue(likePrefix(Gbk::toUnicode(model)))});
    const bool found = m_scratch.hasRow();
    m_scratch.close();
    return found;
}
