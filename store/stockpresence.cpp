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
