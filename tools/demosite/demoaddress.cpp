#include "demoaddress.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

const QByteArray ModelPrefix = "/ic/";
const QByteArray ModelSuffix = ".html";
constexpr int HighestPage = 1000000;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes every "%XX"; a "%" without two hex digits after it stays as it is,
// the way a lenient web server takes a model such as "50%OFF".
QByteArray percentDecoded(const QByteArray &encoded)
{
    QByteArray out;
    out.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c == '%' && i + 2 < encoded.size() && hexValue(encoded.at(i + 1)) >= 0
            && hexValue(encoded.at(i + 2)) >= 0) {
            out += char(hexValue(encoded.at(i + 1)) * 16 + hexValue(encoded.at(i + 2)));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// A positive whole number made of digits only; 0 otherwise.
int pageNumber(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 7)
        return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value <= HighestPage ? value : 0;
}

} // namespace

namespace DemoAddress {

DemoPageRequest parse(const QByteArray &target)
{
    DemoPageRequest request;
    const qsizetype queryStart = target.indexOf('?');
    const QByteArray path = queryStart < 0 ? target : target.left(queryStart);
    const QByteArray query = queryStart < 0 ? QByteArray() : target.mid(queryStart + 1);

    if (!path.startsWith(ModelPrefix) || path.size() < ModelPrefix.size() + ModelSuffix.size()
        || path.right(ModelSuffix.size()).toLower() != ModelSuffix)
        return request;
    const QByteArray segment = path.mid(ModelPrefix.size(), path.size() - ModelPrefix.size() - ModelSuffix.size());
    if (segment.contains('/'))
        return request;

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    request.model = utf8.decode(percentDecoded(segment));
    if (utf8.hasError())
        return request;

    for (const QByteArray &item : query.split('&')) {
        if (!item.startsWith("page="))
            continue;
        request.page = pageNumber(item.mid(5));
        if (request.page == 0)
            return request;
    }
    request.valid = true;
    return request;
}

QByteArray pagePath(const QString &model, int page)
{
    QByteArray path = ModelPrefix + QUrl::toPercentEncoding(model) + ".Html";
    if (page != 1)
        path += "?page=" + QByteArray::number(page);
    return path;
}

} // namespace DemoAddress
