#include "gbktext.h"

#include <QSysInfo>

#include <iconv.h>

#include <array>
#include <vector>

namespace Gbk {
namespace {

// Code page 936 as two lookup tables built once from the C library's
// converter, so that converting a page's worth of text is a table walk.
struct CodePage
{
    std::array<char16_t, 128> high{};          // single bytes 0x80..0xFF (0 = none)
    std::vector<char16_t> pairs;                // lead 0x81..0xFE, trail 0x40..0xFE
    std::vector<quint16> fromUnicode;           // UTF-16 unit -> GBK code (0 = none)

    static int pairIndex(uchar lead, uchar trail) { return (lead - 0x81) * 191 + (trail - 0x40); }

    CodePage()
        : pairs(126 * 191, 0), fromUnicode(65536, 0)
    {
        iconv_t cd = iconv_open("UTF-16LE", "CP936");
        if (cd == iconv_t(-1))
            qFatal("The system has no converter for code page 936");
        auto decode = [cd](const char *in, size_t len) -> char16_t {
            char inBuf[2] = {in[0], len > 1 ? in[1] : '\0'};
            char outBuf[8];
            char *ip = inBuf, *op = outBuf;
            size_t il = len, ol = sizeof outBuf;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0 || ol != sizeof outBuf - 2)
                return 0;
            return char16_t(uchar(outBuf[0]) | (uchar(outBuf[1]) << 8));
        };
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char c = char(b);
            high[b - 0x80] = decode(&c, 1);
        }
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const char in[2] = {char(lead), char(trail)};
                const char16_t u = decode(in, 2);
                pairs[pairIndex(uchar(lead), uchar(trail))] = u;
                if (u && !fromUnicode[u])
                    fromUnicode[u] = quint16((lead << 8) | trail);
            }
        }
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char16_t u = high[b - 0x80];
            if (u)
                fromUnicode[u] = quint16(b); // the single-byte form wins
        }
        iconv_close(cd);
    }
};

const CodePage &codePage()
{
    static const CodePage table;
    return table;
}

inline bool isBlankCode(uint code) { return code <= 0x20; }

} // namespace

QByteArray fromUnicode(const QString &text)
{
    QByteArray out;
    appendFromUnicode(out, text);
    return out;
}

void appendFromUnicode(QByteArray &out, QStringView text)
{
    const CodePage &cp = codePage();
    // Room for two bytes a unit, growing the buffer geometrically.
    const qsizetype needed = out.size() + text.size() * 2;
    if (needed > out.capacity())
        out.reserve(qMax(needed, out.capacity() * 2));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i; // one character outside the code page: one '?'
        const quint16 code = QChar::isSurrogate(u) ? 0 : cp.fromUnicode[u];
        if (code == 0)
            out.append('?');
        else if (code < 0x100)
            out.append(char(code));
        else {
            out.append(char(code >> 8));
            out.append(char(code & 0xFF));
        }
    }
}

QString toUnicode(const QByteArray &bytes)
{
    const CodePage &cp = codePage();
    QString out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const uchar b = uchar(bytes.at(i));
        if (b < 0x80) {
            out.append(QChar(b));
            continue;
        }
        if (b >= 0x81 && b <= 0xFE && i + 1 < n) {
            const uchar t = uchar(bytes.at(i + 1));
            if (t >= 0x40 && t <= 0xFE) {
                const char16_t u = cp.pairs[CodePage::pairIndex(b, t)];
                if (u) {
                    out.append(QChar(u));
                    ++i;
                    continue;
                }
            }
        }
        const char16_t single = cp.high[b - 0x80];
        out.append(single ? QChar(single) : QChar('?'));
    }
    return out;
}

int byteLength(const QString &text)
{
    return int(fromUnicode(text).size());
}

QByteArray trimmed(const QByteArray &bytes)
{
    qsizetype start = 0, end = bytes.size();
    while (start < end && isBlankCode(uchar(bytes.at(start))))
        ++start;
    while (end > start && isBlankCode(uchar(bytes.at(end - 1))))
        --end;
    return bytes.mid(start, end - start);
}

QString trimmed(const QString &text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && isBlankCode(text.at(start).unicode()))
        ++start;
    while (end > start && isBlankCode(text.at(end - 1).unicode()))
        --end;
    return text.mid(start, end - start);
}

} // namespace Gbk

namespace Gbk {
namespace {

// GB18030 codes of the BMP, one per UTF-16 unit: a two-byte code below
// 0x10000, a four-byte code as its bytes from the highest down; 0 for ASCII
// and surrogates, which never look the table up.
struct Gb18030Page
{
    std::vector<quint32> codes;

    Gb18030Page()
        : codes(65536, 0)
    {
        iconv_t cd = iconv_open("GB18030", "UTF-16LE");
        if (cd == iconv_t(-1))
            qFatal("The system has no converter for GB18030");
        const CodePage &gbk = codePage();
        for (uint u = 0x80; u <= 0xFFFF; ++u) {
            if (QChar::isSurrogate(char16_t(u)))
                continue;
            const quint16 two = gbk.fromUnicode[u];
            if (two >= 0x100) {
                codes[u] = two; // GBK's own bytes
                continue;
            }
            const char in[2] = {char(u & 0xFF), char(u >> 8)};
            uchar out[8];
            char *ip = const_cast<char *>(in), *op = reinterpret_cast<char *>(out);
            size_t il = 2, ol = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1))
                continue;
            const size_t n = sizeof out - ol;
            if (n == 2)
                codes[u] = (quint32(out[0]) << 8) | out[1];
            else if (n == 4)
                codes[u] = (quint32(out[0]) << 24) | (quint32(out[1]) << 16) | (quint32(out[2]) << 8) | out[3];
        }
        iconv_close(cd);
    }
};

const Gb18030Page &gb18030Page()
{
    static const Gb18030Page table;
    return table;
}

void appendCode(QByteArray &out, quint32 code)
{
    if (code < 0x10000) {
        out.append(char(code >> 8));
        out.append(char(code & 0xFF));
        return;
    }
    out.append(char(code >> 24));
    out.append(char((code >> 16) & 0xFF));
    out.append(char((code >> 8) & 0xFF));
    out.append(char(code & 0xFF));
}

// Characters beyond the BMP follow one another in GB18030's four-byte
// codes from 90 30 81 30 on.
quint32 supplementaryCode(char32_t c)
{
    const quint32 n = c - 0x10000;
    return ((0x90 + n / 12600) << 24) | ((0x30 + n / 1260 % 10) << 16) | ((0x81 + n / 10 % 126) << 8)
        | (0x30 + n % 10);
}

} // namespace

QByteArray toGb18030(QStringView text)
{
    QByteArray out;
    appendGb18030(out, text);
    return out;
}

void appendGb18030(QByteArray &out, QStringView text)
{
    const Gb18030Page &page = gb18030Page();
    const qsizetype needed = out.size() + text.size() * 2;
    if (needed > out.capacity())
        out.reserve(qMax(needed, out.capacity() * 2));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            appendCode(out, supplementaryCode(QChar::surrogateToUcs4(u, text.at(i + 1).unicode())));
            ++i;
            continue;
        }
        const quint32 code = QChar::isSurrogate(u) ? 0 : page.codes[u];
        appendCode(out, code ? code : page.codes[0xFFFD]);
    }
}

bool fromGb18030(QByteArrayView bytes, QString *text)
{
    // QString's own units, in the machine's byte order.
    const char *units = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = iconv_open(units, "GB18030");
    if (cd == iconv_t(-1))
        qFatal("The system has no converter for GB18030");
    // At most two UTF-16 units for each byte (a four-byte code is one
    // character beyond the BMP at most).
    QString out(bytes.size() * 2, Qt::Uninitialized);
    char *ip = const_cast<char *>(bytes.data());
    char *op = reinterpret_cast<char *>(out.data());
    size_t il = size_t(bytes.size()), ol = size_t(out.size()) * 2;
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0
        && iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1);
    iconv_close(cd);
    if (!ok)
        return false;
    out.truncate((op - reinterpret_cast<char *>(out.data())) / 2);
    *text = out;
    return true;
}

} // namespace Gbk
