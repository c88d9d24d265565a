#include "searchkey.h"

#include "gbktext.h"

namespace SearchKey {

QByteArray fromText(const QString &text)
{
    return Gbk::trimmed(Gbk::fromUnicode(text));
}

} // namespace SearchKey
