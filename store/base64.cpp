#include "base64.h"

namespace Base64 {

QByteArray encode(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64Encoding);
}

QByteArray decode(const QByteArray &text)
{
    if (text.size() % 4 != 0)
        throw DecodeError("Base64 text of " + std::to_string(text.size())
                          + " characters: the length is not a multiple of four");
    const auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding
                                                               | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throw DecodeError("Not a Base64 text: " + text.left(40).toStdString());
    return result.decoded;
}

} // namespace Base64
