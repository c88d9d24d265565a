#include "webbrowser.h"

#include "engineloadreport.h"
#include "enginepage.h"
#include "loadtimelimit.h"
#include "pagereaderscript.h"
#include "renderermemorywatch.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <csignal>

namespace {

const QString kRendererGone = QStringLiteral("页面的渲染进程已结束，页面文档无法读取");

} // namespace

WebBrowser::WebBrowser(QWidget *parent)
    : WebBrowser(nullptr, parent)
{
}

WebBrowser::WebBrowser(QWebEngineProfile *profile, QWidget *parent)
    : QWebEngineView(parent)
{
    // Off the record: nothing kept on disk.
    m_profile = profile ? profile : new QWebEngineProfile(this);
    // On the page, not the profile: browsers sharing a profile block what
    // their own options say.
    m_blocker = new MediaBlocker(this);
    m_page = new QuietPage(m_profile, this);
    m_page->setUrlRequestInterceptor(m_blocker);
    setPage(m_page);
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
    m_page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);

    connect(m_page, &QWebEnginePage::urlChanged, this, &WebBrowser::navigateComplete);
    connect(m_page, &QWebEnginePage::loadProgress, this, [this](int progress) { emit progressChange(progress, 100); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, &WebBrowser::onLoadingChanged);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, &WebBrowser::onRendererGone);
    connect(m_page, &QWebEnginePage::newWindowRequested, this, &WebBrowser::onNewWindowRequested);
    m_timeLimit = new LoadTimeLimit(this);
    connect(m_timeLimit, &LoadTimeLimit::passed, this, &WebBrowser::onLoadTimeLimitPassed);
    m_memoryWatch = new RendererMemoryWatch([this] { return m_page ? m_page->renderProcessPid() : 0; }, this);
    connect(m_memoryWatch, &RendererMemoryWatch::overBudget, this, &WebBrowser::onOverMemoryBudget);

    // The page reader is made before any script of a document runs, so that
    // it keeps the built-ins as the engine made them.
    QWebEngineScript reader;
    reader.setName(QStringLiteral("zorvex-page-reader"));
    reader.setInjectionPoint(QWebEngineScript::DocumentCreation);
    reader.setWorldId(QWebEngineScript::MainWorld);
    reader.setRunsOnSubFrames(false);
    reader.setSourceCode(PageReaderScript::atDocumentCreation());
    m_page->scripts().insert(reader);
    connect(m_page, &QuietPage::scriptError, this, &WebBrowser::scriptError);
    // Options written meanwhile take effect with the next top-level page;
    // the page shown keeps the ones it was loaded with.
    connect(m_page, &QuietPage::mainFrameNavigation, this, &WebBrowser::applyOptions);
    applyOptions();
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
        throw DomError(QStringLiteral("不是有效的网址：%1").arg(address));
    ++m_pacedEpoch; // a newer navigation replaces one still waiting
    m_pacedWaiting = false;
    // The load this one replaces is not timed any more; this one's clock
    // starts when it sets out, after its wait.
    m_timeLimit->loadEnded();
    if (m_pacer.intervalMs() > 0) {
        const qint64 now = pacingClockMs();
        const qint64 at = m_pacer.reserveLoad(now);
        if (at > now) {
            // Loading from now on, as far as anyone asks.
            m_navigated = true;
            m_pacedWaiting = true;
            QPointer<WebBrowser> self(this);
            const quint64 epoch = m_pacedEpoch;
            QTimer::singleShot(at - now, this, [self, epoch, url] {
                if (!self || epoch != self->m_pacedEpoch)
                    return;
                self->m_pacedWaiting = false;
                self->load(url);
            });
            return;
        }
    }
    load(url);
}

void WebBrowser::setPageInterval(int ms)
{
    m_pacer.setIntervalMs(ms);
}

void WebBrowser::sharePageIntervalWith(const WebBrowser &other)
{
    m_pacer.shareIntervalWith(other.m_pacer);
}

void WebBrowser::noteSiteRequest()
{
    m_pacer.noteRequest(pacingClockMs());
}

qint64 WebBrowser::pacingClockMs()
{
    // One clock for every browser: pages that share their least interval
    // compare their load times.
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

void WebBrowser::load(const QUrl &url)
{
    m_navigated = true;
    // Loading from now on: after a renderer ended, the engine may report
    // the next load's end without its start.
    m_loading = true;
    m_loadUrl = url;
    m_timeLimit->restart();
    m_page->load(url);
    updateMemoryWatch();
}

void WebBrowser::navigateInFreshRenderer(const QString &address)
{
    if (!QUrl(address, QUrl::TolerantMode).isValid())
        throw DomError(QStringLiteral("不是有效的网址：%1").arg(address));
    if (m_restartPending) {
        m_restartAddress = address;
        return;
    }
    const qint64 pid = m_page->renderProcessPid();
    if (pid <= 0) {
        navigate(address);
        return;
    }
    m_restartPending = true;
    m_restartAddress = address;
    m_timeLimit->loadEnded();
    updateMemoryWatch();
    const quint64 restart = ++m_restarts;
    ::kill(pid_t(pid), SIGKILL);
    // Should the engine not report the end, the load goes ahead regardless.
    QPointer<WebBrowser> self(this);
    QTimer::singleShot(5000, this, [self, restart] {
        if (self && self->m_restartPending && self->m_restarts == restart)
            self->finishRestart();
    });
}

void WebBrowser::finishRestart()
{
    if (!m_restartPending)
        return;
    m_restartPending = false;
    m_loading = false;
    navigate(m_restartAddress);
}

void WebBrowser::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // While a renderer is ended on purpose, its load reports nothing.
    if (m_restartPending)
        return;
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_loading = true;
        m_loadUrl = info.url();
        m_timeLimit->loadStarted(); // a click's load, or a page's own
        updateMemoryWatch();
        return;
    }
    // The engine's report of a stop, late or not at all: only that one is
    // dropped, whatever loads meanwhile.
    if (!m_stoppedLoad.isEmpty() && info.url() == m_stoppedLoad) {
        m_stoppedLoad.clear();
        if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus)
            return;
    }
    if (!m_goneLoad.isEmpty() && info.url() == m_goneLoad && info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
        m_goneLoad.clear();
        return;
    }
    m_goneLoad.clear();
    // The engine reports a redirected load's start with the address it set
    // out for and its end with the one it reached.
    const QUrl requested = m_loading ? m_loadUrl : info.url();
    m_loading = false;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        reportLoad(info, requested, true);
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        reportLoad(info, requested, false);
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // Stopped by the page itself, its document is what arrived. A
        // response that became a download leaves the previous document
        // shown: this address gave none.
        reportLoad(info, requested, m_page->url() == info.url());
        break;
    default:
        break;
    }
}

void WebBrowser::reportLoad(const QWebEngineLoadingInfo &info, const QUrl &requested, bool ok)
{
    m_timeLimit->loadEnded();
    updateMemoryWatch();
    m_lastLoad = EngineLoadReport::outcomeOf(info, ok);
    m_lastLoad.requestedUrl = requested;
    emit documentComplete(info.url(), ok, m_lastLoad);
}

void WebBrowser::onLoadTimeLimitPassed()
{
    if (m_restartPending || !m_loading)
        return;
    const QUrl url = m_loadUrl;
    m_loading = false;
    // Reported here: the engine's own end of it, when it tells one, is
    // dropped. It may tell none, and then reports the next load's end
    // without its start.
    m_stoppedLoad = url;
    m_page->triggerAction(QWebEnginePage::Stop);
    updateMemoryWatch();
    m_lastLoad = LoadOutcome();
    m_lastLoad.kind = LoadOutcome::ConnectionError;
    m_lastLoad.timedOut = true;
    m_lastLoad.timeLimitMs = m_timeLimit->limitMs();
    m_lastLoad.requestedUrl = url;
    m_lastLoad.finalUrl = url;
    m_lastLoad.errorText = QStringLiteral("页面没有在 %1 秒内加载完成，已停止加载")
                               .arg((m_timeLimit->limitMs() + 999) / 1000);
    emit documentComplete(url, false, m_lastLoad);
}

void WebBrowser::setLoadTimeLimitMs(int ms)
{
    m_timeLimit->setLimitMs(ms);
}

int WebBrowser::loadTimeLimitMs() const
{
    return m_timeLimit->limitMs();
}

void WebBrowser::setRendererMemoryBudget(qint64 bytes)
{
    m_memoryWatch->setBudgetBytes(bytes);
    updateMemoryWatch();
}

qint64 WebBrowser::rendererMemoryBudget() const
{
    return m_memoryWatch->budgetBytes();
}

void WebBrowser::updateMemoryWatch()
{
    m_memoryWatch->setWatching(!m_restartPending && (m_loading || !m_reads.isEmpty()));
}

void WebBrowser::onOverMemoryBudget(qint64 pid, qint64 residentBytes)
{
    // No pid (0) would name this process's whole group.
    if (pid <= 0 || m_restartPending || pid != m_page->renderProcessPid())
        return;
    // Its end is reported as any renderer's (onRendererGone), saying why.
    m_overBudgetBytes = residentBytes;
    ::kill(pid_t(pid), SIGKILL);
}

void WebBrowser::onRendererGone()
{
    // Reads and clicks sent to the ended renderer are never answered.
    const QHash<quint64, SnapshotCallback> reads = std::exchange(m_reads, {});
    m_clicksSent = 0;
    const qint64 overBudget = std::exchange(m_overBudgetBytes, 0);
    const QString overBudgetText = overBudget > 0
        ? QStringLiteral("页面的渲染进程占用内存 %1 MB，超出限额 %2 MB，已被结束")
              .arg(overBudget >> 20)
              .arg(m_memoryWatch->budgetBytes() >> 20)
        : QString();
    m_timeLimit->loadEnded();
    for (const SnapshotCallback &callback : reads)
        callback(DomSnapshot(), overBudget > 0 ? overBudgetText : kRendererGone);
    if (m_restartPending) {
        // The engine may still report the ended load; the new one starts
        // after that, and a late report of the old one is dropped.
        if (m_loading)
            m_goneLoad = m_loadUrl;
        QTimer::singleShot(0, this, &WebBrowser::finishRestart);
        return;
    }
    // A load in progress is not always reported failed by the engine (not
    // when its response has not come yet), so it is reported here.
    const QUrl url = m_loading ? m_loadUrl : m_page->url();
    if (m_loading)
        m_goneLoad = url;
    m_loading = false;
    updateMemoryWatch();
    m_lastLoad = LoadOutcome();
    m_lastLoad.kind = LoadOutcome::OtherError;
    m_lastLoad.requestedUrl = url;
    m_lastLoad.finalUrl = url;
    m_lastLoad.errorText = overBudget > 0 ? overBudgetText : QStringLiteral("页面的渲染进程已结束");
    m_lastLoad.rendererGone = true;
    m_lastLoad.overMemoryBudget = overBudget > 0;
    emit documentComplete(url, false, m_lastLoad);
}

void WebBrowser::setOpensNewWindowsHere(bool on)
{
    m_newWindowsHere = on;
    // The engine itself keeps back the windows a page opens without a click.
    if (on)
        m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    else
        m_page->settings()->resetAttribute(QWebEngineSettings::JavascriptCanOpenWindows);
}

void WebBrowser::onNewWindowRequested(QWebEngineNewWindowRequest &request)
{
    // Unhandled, the request makes no window: the engine drops it.
    if (!m_newWindowsHere || !request.isUserInitiated())
        return;
    // A page may only lead to web pages: a local file or a script address
    // opened from here would run with the browser's rights, not the page's.
    const QUrl url = request.requestedUrl();
    const QString scheme = url.scheme();
    if (url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    load(url);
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
    // Every write of a setting sends the page's preferences to the engine
    // again: done only when the options changed.
    if (m_applied == m_options)
        return;
    m_applied = m_options;
    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::AutoLoadImages, m_options & DownloadImages);
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, !(m_options & DontExecuteScripts));
    s->setAttribute(QWebEngineSettings::PluginsEnabled, !(m_options & DontExecuteActiveX));
    m_blocker->blockImages = !(m_options & DownloadImages);
    m_blocker->blockMedia = !(m_options & DownloadVideos);
    m_page->setAudioMuted(!(m_options & DownloadBGSounds));
}


void WebBrowser::takeSnapshot(const QList<DomCaptureRule> &rules, SnapshotCallback callback,
                              const DomFollowRule *follow)
{
    const quint64 read = ++m_nextRead;
    m_reads.insert(read, std::move(callback));
    updateMemoryWatch();
    QPointer<WebBrowser> self(this);
    // A click that would have to wait for its turn is left to clickLink().
    if (follow && m_pacer.wouldWait(pacingClockMs()))
        follow = nullptr;
    const bool mayFollow = follow != nullptr;
    // The page's own world: an isolated one must first make a script object
    // for every element it touches, which costs a large page several
    // milliseconds. The reader's built-ins are the engine's own.
    m_page->runJavaScript(PageReaderScript::snapshot(rules, follow, m_pageSizeCap), QWebEngineScript::MainWorld,
                          [self, read, mayFollow](const QVariant &result) {
        if (!self)
            return;
        const SnapshotCallback callback = self->m_reads.take(read);
        self->updateMemoryWatch();
        if (!callback)
            return; // answered already: the renderer ended
        if (result.typeId() != QMetaType::QString) {
            callback(DomSnapshot(), QStringLiteral("页面文档无法读取"));
            return;
        }
        DomSnapshot snapshot;
        try {
            snapshot = DomSnapshot::fromJson(result.toString().toUtf8());
        } catch (const DomError &e) {
            callback(DomSnapshot(), e.text());
            return;
        }
        if (mayFollow && snapshot.followedLink() >= 0)
            self->m_pacer.reserve(pacingClockMs());
        callback(snapshot, QString());
    });
}

void WebBrowser::clickLink(int index, const QString &pageToken, ClickCallback callback)
{
    const QString script = PageReaderScript::click(index, pageToken);
    QPointer<WebBrowser> self(this);
    const quint64 epoch = m_clickEpoch;
    auto click = [self, script, callback, epoch] {
        if (!self || epoch != self->m_clickEpoch)
            return;
        --self->m_clicksWaiting;
        ++self->m_clicksSent;
        self->m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self, callback](const QVariant &result) {
            if (!self)
                return;
            if (self->m_clicksSent > 0)
                --self->m_clicksSent;
            if (callback)
                callback(result.toBool());
        });
    };
    ++m_clicksWaiting;
    const qint64 now = pacingClockMs();
    const qint64 delay = m_pacer.reserve(now) - now;
    if (delay > 0)
        QTimer::singleShot(delay, this, click);
    else
        click();
}

void WebBrowser::cancelPendingClicks()
{
    ++m_clickEpoch;
    m_clicksWaiting = 0;
    ++m_pacedEpoch;
    m_pacedWaiting = false;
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

