#include "searchkey.h"

#include "gbktext.h"

namespace SearchKey {

QString fromText(const QString &text)
{
    return Gbk::trimmed(text);
}

int byteLength(const QString &key)
{
    return int(Gbk::toGb18030(key).size());
}

} // namespace SearchKey
