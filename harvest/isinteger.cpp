#include "isinteger.h"

#include "gbktext.h"

#include <limits>

bool convertToInt32(const QByteArray &text, qint32 *value)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text.at(i) == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == '+' || text.at(i) == '-')) {
        negative = text.at(i) == '-';
        ++i;
    }
    int base = 10;
    if (i < n && text.at(i) == '$') {
        base = 16;
        ++i;
    } else if (i < n && (text.at(i) == 'x' || text.at(i) == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text.at(i) == '0' && (text.at(i + 1) == 'x' || text.at(i + 1) == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n)
        return false;
    // Magnitude limit: 2^31 for a negative number, 2^31 - 1 otherwise.
    const qint64 limit = negative ? qint64(std::numeric_limits<qint32>::max()) + 1 : std::numeric_limits<qint32>::max();
    qint64 magnitude = 0;
    for (; i < n; ++i) {
        const char c = text.at(i);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return false;
    }
    if (value)
        *value = qint32(negative ? -magnitude : magnitude);
    return true;
}

bool IsInteger(const QByteArray &text)
{
    if (Gbk::isBlank(text))
        return false;
    return convertToInt32(text, nullptr);
}
