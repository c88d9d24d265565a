#include "base64.h"

#include <array>

namespace Base64 {

namespace {

// The value of each character of the alphabet; -1 for any other. "=" counts
// as 0 wherever the group rule lets it stand for data bits.
std::array<int, 256> makeValues()
{
    std::array<int, 256> values;
    values.fill(-1);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = i;
    values[static_cast<unsigned char>('=')] = 0;
    return values;
}

} // namespace

QByteArray encode(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64Encoding);
}

QByteArray decode(const QByteArray &text)
{
    if (text.size() % 4 != 0)
        throw DecodeError("Base64 文本长度 " + std::to_string(text.size()) + " 不是 4 的倍数");
    static const std::array<int, 256> values = makeValues();
    QByteArray result;
    result.reserve(text.size() / 4 * 3);
    for (qsizetype at = 0; at < text.size(); at += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = values[static_cast<unsigned char>(text.at(at + k))];
            if (v[k] < 0)
                throw DecodeError("不是 Base64 文本：" + text.left(40).toStdString());
        }
        // Each group gives three bytes; "=" in its third place leaves one,
        // "=" in its fourth place two.
        result.append(char((v[0] << 2) | (v[1] >> 4)));
        if (text.at(at + 2) == '=')
            continue;
        result.append(char(((v[1] & 0xF) << 4) | (v[2] >> 2)));
        if (text.at(at + 3) == '=')
            continue;
        result.append(char(((v[2] & 0x3) << 6) | v[3]));
    }
    return result;
}

} // namespace Base64
