#include "webbrowser.h"

#include <QChildEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

// A page that never shows a dialog: alerts vanish, confirms and prompts are
// answered "cancel", and script errors go out as a signal.
class QuietPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

signals:
    void scriptError(const QString &message, int line, const QString &sourceUrl);
    // A new top-level page is about to load (typed, followed, reloaded or redirected).
    void mainFrameNavigation();

protected:
    bool acceptNavigationRequest(const QUrl &, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame)
            emit mainFrameNavigation();
        return true;
    }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &sourceId) override
    {
        if (level == ErrorMessageLevel)
            emit scriptError(message, line, sourceId);
    }
};

// Keeps picture and video downloads away when the options say so. It sits in
// the engine's request path itself, so it holds whether requests go out
// directly or through a proxy, and whatever the page asks for.
class MediaBlocker : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    bool blockMedia = false;
    bool blockImages = false;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const auto type = info.resourceType();
        if ((blockMedia && type == QWebEngineUrlRequestInfo::ResourceTypeMedia)
            || (blockImages && (type == QWebEngineUrlRequestInfo::ResourceTypeImage
                                || type == QWebEngineUrlRequestInfo::ResourceTypeFavicon)))
            info.block(true);
    }
};

// The resources of a static library are registered by hand.
static void registerBrowserResources()
{
    Q_INIT_RESOURCE(browser);
}

namespace {

QString loadSnapshotFunction()
{
    registerBrowserResources();
    QFile file(QStringLiteral(":/browser/snapshot.js"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The page snapshot script is missing from the resources");
    return QString::fromUtf8(file.readAll());
}

const QString &snapshotFunction()
{
    static const QString script = loadSnapshotFunction();
    return script;
}

QJsonValue optional(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

WebBrowser::WebBrowser(QWidget *parent)
    : QWebEngineView(parent)
{
    m_profile = new QWebEngineProfile(this); // off the record: nothing kept on disk
    m_blocker = new MediaBlocker(m_profile);
    m_profile->setUrlRequestInterceptor(m_blocker);
    m_page = new QuietPage(m_profile, this);
    setPage(m_page);
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
    m_page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);

    connect(m_page, &QWebEnginePage::urlChanged, this, &WebBrowser::navigateComplete);
    connect(m_page, &QWebEnginePage::loadProgress, this, [this](int progress) { emit progressChange(progress, 100); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        m_loading = info.status() == QWebEngineLoadingInfo::LoadStartedStatus;
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            emit documentComplete(info.url(), true);
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            emit documentComplete(info.url(), false);
            break;
        default:
            break;
        }
    });
    connect(m_page, &QuietPage::scriptError, this, &WebBrowser::scriptError);
    // Options written meanwhile take effect with the next top-level page;
    // the page shown keeps the ones it was loaded with.
    connect(m_page, &QuietPage::mainFrameNavigation, this, &WebBrowser::applyOptions);
    applyOptions();
    m_clock.start();
}

WebBrowser::~WebBrowser()
{
    // The page must go before the profile it was made with.
    delete m_page;
    m_page = nullptr;
}

void WebBrowser::navigate(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        throw DomError(QStringLiteral("Not a valid address: %1").arg(address));
    m_navigated = true;
    m_page->load(url);
}

QUrl WebBrowser::documentUrl() const
{
    return m_navigated ? m_page->url() : QUrl();
}

void WebBrowser::setDownloadOptions(int options)
{
    m_options = options;
    // Before the first page there is nothing to keep: the blank start page
    // takes them at once.
    if (!m_navigated)
        applyOptions();
}

void WebBrowser::applyOptions()
{
    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::AutoLoadImages, m_options & DownloadImages);
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, !(m_options & DontExecuteScripts));
    s->setAttribute(QWebEngineSettings::PluginsEnabled, !(m_options & DontExecuteActiveX));
    m_blocker->blockImages = !(m_options & DownloadImages);
    m_blocker->blockMedia = !(m_options & DownloadVideos);
    m_page->setAudioMuted(!(m_options & DownloadBGSounds));
}

QString WebBrowser::snapshotScript(const QList<DomCaptureRule> &rules)
{
    QJsonArray list;
    for (const DomCaptureRule &r : rules) {
        QJsonObject o;
        o.insert(QLatin1String("c"), r.className.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.className));
        o.insert(QLatin1String("t"), optional(r.tagName));
        o.insert(QLatin1String("it"), optional(r.insideTag));
        o.insert(QLatin1String("ic"), r.insideClass.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.insideClass));
        o.insert(QLatin1String("x"), r.text);
        o.insert(QLatin1String("h"), r.html);
        list.append(o);
    }
    return snapshotFunction() + QLatin1Char('(')
        + QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) + QLatin1Char(')');
}

void WebBrowser::takeSnapshot(const QList<DomCaptureRule> &rules, SnapshotCallback callback)
{
    QPointer<WebBrowser> self(this);
    // The page's own world: an isolated one must first make a script object
    // for every element it touches, which costs a large page several
    // milliseconds. Pages run their scripts before the snapshot is read.
    m_page->runJavaScript(snapshotScript(rules), QWebEngineScript::MainWorld,
                          [self, callback](const QVariant &result) {
                              if (!self)
                                  return;
                              if (result.typeId() != QMetaType::QString) {
                                  callback(DomSnapshot(), QStringLiteral("The page document could not be read"));
                                  return;
                              }
                              try {
                                  callback(DomSnapshot::fromJson(result.toString().toUtf8()), QString());
                              } catch (const DomError &e) {
                                  callback(DomSnapshot(), e.text());
                              }
                          });
}

void WebBrowser::clickLink(int index, const QString &pageToken, ClickCallback callback)
{
    const QString script =
        QStringLiteral("(function (i, t) { if (t && document.__zorvexToken !== t) return false;"
                       " var l = t ? document.__zorvexLinks[i] : document.links[i];"
                       " if (!l || !l.isConnected) return false; l.click(); return true; })(%1, %2)")
            .arg(index)
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{pageToken}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    QPointer<WebBrowser> self(this);
    auto click = [self, script, callback] {
        if (!self)
            return;
        self->m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self, callback](const QVariant &result) {
            if (self && callback)
                callback(result.toBool());
        });
    };
    const qint64 now = m_clock.elapsed();
    const qint64 delay = m_pacer.reserve(now) - now;
    if (delay > 0)
        QTimer::singleShot(delay, this, click);
    else
        click();
}

bool WebBrowser::event(QEvent *event)
{
    // The engine's input widget is a child created on demand: watch each one.
    if (event->type() == QEvent::ChildAdded) {
        if (QObject *child = static_cast<QChildEvent *>(event)->child())
            child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool WebBrowser::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_shortcutsEnabled && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & Qt::ControlModifier) {
            switch (key->key()) {
            case Qt::Key_A:
            case Qt::Key_C:
            case Qt::Key_F:
            case Qt::Key_P:
                event->accept();
                return true;
            default:
                break;
            }
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

#include "webbrowser.moc"
