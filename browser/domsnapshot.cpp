#include "domsnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {
// tag, class and id (as indexes into the string table), href, end, text, html
constexpr int kFieldsPerElement = 7;

QString withoutWww(const QString &host)
{
    const QString lower = host.toLower();
    return lower.startsWith(QLatin1String("www.")) ? lower.mid(4) : lower;
}
} // namespace

bool linkStaysOnHost(const QString &href, const QString &host)
{
    if (href.isEmpty())
        return true;
    const QUrl url(href);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("javascript"))
        return true;
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return withoutWww(url.host()) == withoutWww(host);
}

DomSnapshot DomSnapshot::fromJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw DomError(QStringLiteral("页面文档无法读取：%1").arg(parseError.errorString()));
    const QJsonObject root = doc.object();
    if (root.value(QLatin1String("o")).toInt() == 1) {
        // Over the read's size cap: its address and its size alone.
        DomSnapshot s;
        s.m_url = root.value(QLatin1String("url")).toString();
        s.m_token = root.value(QLatin1String("token")).toString();
        s.m_bodyBytes = qint64(root.value(QLatin1String("b")).toDouble());
        s.m_overSizeCap = true;
        return s;
    }
    // Every loaded document has at least its root element.
    for (const char *list : {"s", "e", "l"}) {
        if (!root.value(QLatin1String(list)).isArray())
            throw DomError(QStringLiteral("页面文档无法读取：缺少列表“%1”").arg(QLatin1String(list)));
    }
    if (root.value(QLatin1String("e")).toArray().isEmpty())
        throw DomError(QStringLiteral("页面文档无法读取：没有元素"));
    DomSnapshot s;
    s.m_url = root.value(QLatin1String("url")).toString();
    s.m_token = root.value(QLatin1String("token")).toString();

    const QJsonArray tableJson = root.value(QLatin1String("s")).toArray();
    QStringList table;
    table.reserve(tableJson.size());
    for (const QJsonValue &v : tableJson)
        table.append(v.toString());
    auto fromTable = [&table](const QJsonValue &v) {
        const int i = v.toInt(-1);
        if (i < 0 || i >= table.size())
            throw DomError(QStringLiteral("页面文档无法读取：字符串序号无效"));
        return table.at(i);
    };
    const QJsonArray flat = root.value(QLatin1String("e")).toArray();
    if (flat.size() % kFieldsPerElement != 0)
        throw DomError(QStringLiteral("页面文档无法读取：元素列表不完整"));
    const int count = int(flat.size() / kFieldsPerElement);
    s.m_elements.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int at = i * kFieldsPerElement;
        DomElement e;
        e.tagName = fromTable(flat.at(at));
        e.className = fromTable(flat.at(at + 1));
        e.id = fromTable(flat.at(at + 2));
        const QJsonValue href = flat.at(at + 3);
        e.hasHref = !href.isNull();
        e.href = href.toString();
        e.end = flat.at(at + 4).toInt();
        if (e.end <= i || e.end > count)
            throw DomError(QStringLiteral("页面文档无法读取：子元素范围无效"));
        const QJsonValue text = flat.at(at + 5);
        if (!text.isNull()) {
            e.text = int(s.m_texts.size());
            s.m_texts.append(text.toString());
        }
        const QJsonValue html = flat.at(at + 6);
        if (!html.isNull()) {
            e.html = int(s.m_texts.size());
            s.m_texts.append(html.toString());
        }
        s.m_elements.append(std::move(e));
    }

    const QJsonArray links = root.value(QLatin1String("l")).toArray();
    const QJsonArray hrefs = root.value(QLatin1String("h")).toArray();
    s.m_links.reserve(links.size() / 2);
    for (int i = 0; i + 1 < links.size(); i += 2)
        s.m_links.append({links.at(i).toString(), links.at(i + 1).toString(), hrefs.at(i / 2).toString()});
    s.m_bodyBytes = qint64(root.value(QLatin1String("b")).toDouble());
    const int followed = root.value(QLatin1String("f")).toInt(-1);
    s.m_followed = followed >= 0 && followed < s.m_links.size() ? followed : -1;
    return s;
}

const DomElement &DomSnapshot::element(int i) const
{
    if (i < 0 || i >= m_elements.size())
        throw DomError(QStringLiteral("序号 %1 处没有元素").arg(i));
    return m_elements.at(i);
}

QString DomSnapshot::href(int i) const
{
    const DomElement &e = element(i);
    if (!e.hasHref)
        throw DomError(QStringLiteral("元素 <%1> 没有属性“href”").arg(e.tagName));
    return e.href;
}

QString DomSnapshot::innerText(int i) const
{
    const DomElement &e = element(i);
    if (e.text < 0)
        throw DomError(QStringLiteral("元素 %1 的内部文本没有读取").arg(i));
    return m_texts.at(e.text);
}

QString DomSnapshot::innerHTML(int i) const
{
    const DomElement &e = element(i);
    if (e.html < 0)
        throw DomError(QStringLiteral("元素 %1 的内部标记没有读取").arg(i));
    return m_texts.at(e.html);
}
