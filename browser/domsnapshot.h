#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A failure while reading a page document: a missing property, a text that
// was not captured, an element index out of range, or a page that could not
// be read at all.
class DomError : public std::runtime_error
{
public:
    explicit DomError(const QString &text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Names the elements whose rendered innerText or innerHTML a reader of a
// snapshot will ask for. An element matches when its class text equals
// `className` (when given) and its tag name equals `tagName` (when given),
// and, when `insideTag`/`insideClass` are given, it lies inside an element with
// that tag name and class text. Capturing only what is asked for keeps a
// snapshot linear in the size of the page.
struct DomCaptureRule
{
    QString className;
    QString tagName;
    QString insideTag;
    QString insideClass;
    bool text = false;
    bool html = false;
};

// A link the page script may follow in the same round trip as the snapshot,
// so that the next page starts loading at once: the first link whose inner
// text contains `linkText`, provided the page has an element of class text
// `elementClass` and tag name `elementTag` (letter case ignored).
struct DomFollowRule
{
    QString linkText;
    QString elementClass;
    QString elementTag;
    // When set, the link is followed only where it stays on this host (see
    // linkStaysOnHost()); the page then follows none.
    QString host;
};

// Whether following a link to `href` keeps the browser on `host`: an http or
// https address of that host (letter case, the port and a leading "www."
// aside), or a script of the page ("javascript:"), which the page itself
// runs. Any other host or kind of address leaves. An empty `href` (a link
// whose address was not read) counts as staying.
bool linkStaysOnHost(const QString &href, const QString &host);

// One element of a snapshot.
struct DomElement
{
    QString tagName;   // upper case for HTML elements
    QString className; // the class attribute as written
    QString id;
    QString href;      // the href property, absolute
    bool hasHref = false;
    int end = 0;       // descendants are the elements (index, end)
    int text = -1;     // index into the text pool, -1 when not captured
    int html = -1;
};

// One entry of the document's links collection.
struct DomLink
{
    QString innerText;
    QString innerHTML;
    QString href; // the href property, absolute
};

// The whole element tree of a page, in source order, taken in one round trip
// after the page loaded. Element i's descendants are the elements i+1 up to
// end(i)-1, also in source order.
class DomSnapshot
{
public:
    // Reads the compact form the page script produces; raises DomError on a
    // malformed one.
    static DomSnapshot fromJson(const QByteArray &json);

    QString url() const { return m_url; }
    int size() const { return int(m_elements.size()); }

    const DomElement &element(int i) const;
    const QString &tagName(int i) const { return element(i).tagName; }
    const QString &className(int i) const { return element(i).className; }
    const QString &id(int i) const { return element(i).id; }
    int descendantsEnd(int i) const { return element(i).end; }

    // The href property; raises DomError when the element has none.
    QString href(int i) const;
    // The rendered inner text and the inner markup; raise DomError when the
    // snapshot was not asked to capture them for this element.
    QString innerText(int i) const;
    QString innerHTML(int i) const;

    const QList<DomLink> &links() const { return m_links; }
    // A token of the page this snapshot was taken from, so that a later click
    // by link index reaches this page and no other.
    QString pageToken() const { return m_token; }
    // The index in links() of the link the page script clicked after taking
    // the snapshot (see DomFollowRule); -1 when it clicked none.
    int followedLink() const { return m_followed; }
    // The document's body as it arrived, unpacked, in bytes (0: not known).
    qint64 bodyBytes() const { return m_bodyBytes; }
    // The body was over the size cap the read was given: nothing of the
    // document was read (no elements, no links) and no link was clicked.
    bool overSizeCap() const { return m_overSizeCap; }

private:
    QString m_url;
    QString m_token;
    int m_followed = -1;
    qint64 m_bodyBytes = 0;
    bool m_overSizeCap = false;
    QList<DomElement> m_elements;
    QStringList m_texts;
    QList<DomLink> m_links;
};
