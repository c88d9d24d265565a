#pragma once

#include "domsnapshot.h"
#include "loadoutcome.h"
#include "navigationpacer.h"

#include <QElapsedTimer>
#include <QUrl>
#include <QWebEngineView>

#include <QHash>

#include <functional>

class LoadTimeLimit;
class RendererMemoryWatch;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QuietPage;
class MediaBlocker;

// The embedded browser as the rest of the program uses it: navigate, hear
// when the top-level page has finished, read the page as a DOM snapshot, and
// click one of its links. Page dialogs (alert, confirm, prompt) never show,
// and script errors are reported as a signal instead of a dialog.
class WebBrowser : public QWebEngineView
{
    Q_OBJECT

public:
    // Download options, as a set of flags.
    enum DownloadOption {
        DownloadImages = 0x1,
        DownloadVideos = 0x2,
        DownloadBGSounds = 0x4,
        DontExecuteScripts = 0x8,
        DontExecuteJava = 0x10,
        DontExecuteActiveX = 0x20,
    };

    using SnapshotCallback = std::function<void(const DomSnapshot &snapshot, const QString &error)>;
    using ClickCallback = std::function<void(bool clicked)>;

    // With its own engine profile, off the record.
    explicit WebBrowser(QWidget *parent = nullptr);
    // On `profile`, shared with other browsers (their cookies too) and not
    // owned: it must outlive this browser. The options stay this browser's.
    // A null `profile` gives the browser its own, as above.
    explicit WebBrowser(QWebEngineProfile *profile, QWidget *parent = nullptr);
    ~WebBrowser() override;

    // Starts loading `address` and returns at once. A text that is no valid
    // address raises DomError.
    void navigate(const QString &address);
    // Loads `address` in a new renderer process: the current one is ended
    // first, so that a page whose script never returns cannot hold the load.
    // Nothing is reported for the page that is ended.
    void navigateInFreshRenderer(const QString &address);
    // The address of the current document; empty before the first navigation.
    QUrl documentUrl() const;
    // True from the start of a top-level load until it finishes or stops,
    // and while a fresh renderer is being started for a load.
    bool isLoading() const { return m_loading || m_restartPending || m_pacedWaiting; }
    // How the load last reported by documentComplete ended, as the report
    // itself carries it: valid until the next report.
    const LoadOutcome &lastLoad() const { return m_lastLoad; }
    // True while a link click is waiting for its turn or its answer.
    bool isClickPending() const { return m_clicksWaiting > 0 || m_clicksSent > 0; }
    // True while a navigation or a link click waits for its turn under the
    // page interval (see NavigationPacer): asked, not started yet.
    bool isWaitingForTurn() const { return m_pacedWaiting || m_clicksWaiting > 0; }

    // The options as last written.
    int downloadOptions() const { return m_options; }
    // Governs the pages loaded afterwards: the page shown is neither reloaded
    // nor changed. Pictures and videos are kept from loading in the request
    // path and in the renderer, so the options hold on any network route.
    void setDownloadOptions(int options);

    // Whether a page may open a new window, here in this browser: a link
    // with a target such as "_blank", or window.open, goes to its http or
    // https address in this browser when the user's click asked for it.
    // Windows that no click asked for stay closed either way. Off (the
    // default): every new window is refused.
    void setOpensNewWindowsHere(bool on);
    bool opensNewWindowsHere() const { return m_newWindowsHere; }

    // The keyboard shortcuts Ctrl+A, Ctrl+C, Ctrl+F and Ctrl+P.
    void setEditShortcutsEnabled(bool enabled) { m_shortcutsEnabled = enabled; }

    // Takes a snapshot of the current document in one round trip. Texts are
    // captured for the elements that `rules` name. The callback runs later on
    // this thread, with an error text instead when the page could not be read.
    // With `follow`, the same round trip then clicks the link the rule names,
    // unless clicks must wait for their turn (see clickLink()); the snapshot
    // tells which link it clicked.
    void takeSnapshot(const QList<DomCaptureRule> &rules, SnapshotCallback callback,
                      const DomFollowRule *follow = nullptr);
    // Clicks link `index` of the document's links collection, as a user's
    // click does, provided the document is still the one `pageToken` names
    // (empty: whatever document is shown). Clicks come at most 190 in any
    // 10 seconds (see NavigationPacer); a faster one waits its turn.
    void clickLink(int index, const QString &pageToken = QString(), ClickCallback callback = {});
    // Drops the clicks (and a navigation) still waiting for their turn; one
    // already sent to the page goes its way.
    void cancelPendingClicks();
    // The least time between two page loads: navigations and link clicks
    // start at least this far apart. 0 (the default): as soon as asked.
    void setPageInterval(int ms);
    int pageInterval() const { return int(m_pacer.intervalMs()); }
    // From now on the least interval holds for this browser's loads and
    // `other`'s together (pages of one harvest), and is `other`'s.
    void sharePageIntervalWith(const WebBrowser &other);
    // A request of the site's was made now outside the pages (see
    // NavigationPacer::noteRequest()).
    void noteSiteRequest();

    // The longest a top-level load may take from the moment it sets out (a
    // wait for its turn under the page interval does not count) until it
    // completes. A load still under way then is stopped and completes as a
    // connection failure (LoadOutcome::ConnectionError, timedOut), whatever
    // the engine shows of it. 0 (the default): no limit.
    void setLoadTimeLimitMs(int ms);
    int loadTimeLimitMs() const;
    // The memory the page's renderer process may hold while a top-level
    // page loads or is read. One found holding more (see
    // RendererMemoryWatch) is ended, and the load or the read goes as with
    // any renderer that ends, its completion saying overMemoryBudget.
    // 0 (the default): not watched.
    void setRendererMemoryBudget(qint64 bytes);
    qint64 rendererMemoryBudget() const;
    // The largest document body a snapshot reads, unpacked, in bytes: one
    // over it is answered as overSizeCap() without its elements, and its
    // link is not followed. 0 (the default): any size.
    void setPageSizeCap(qint64 bytes) { m_pageSizeCap = qMax<qint64>(0, bytes); }
    qint64 pageSizeCap() const { return m_pageSizeCap; }

signals:
    // The address of a navigation is committed (the page starts to arrive).
    void navigateComplete(const QUrl &url);
    void progressChange(int progress, int progressMax);
    // The top-level document has finished loading. `ok` is false when the
    // address gave no document: the engine shows its error page instead, the
    // response was a download, or the page's renderer process ended (a crash
    // or a kill), after which the next load starts a new one. A load stopped
    // by the page itself (window.stop()) completes with what has arrived.
    // Navigations replaced by a newer one report nothing. `load` tells how
    // the load ended (the addresses, the status, a renderer gone).
    void documentComplete(const QUrl &url, bool ok, const LoadOutcome &load);
    // A script of the page raised an error. No dialog is ever shown.
    void scriptError(const QString &message, int line, const QString &sourceUrl);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void load(const QUrl &url);
    void applyOptions();
    void onNewWindowRequested(QWebEngineNewWindowRequest &request);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onRendererGone();
    void reportLoad(const QWebEngineLoadingInfo &info, const QUrl &requested, bool ok);
    void finishRestart();
    void onLoadTimeLimitPassed();
    void onOverMemoryBudget(qint64 pid, qint64 residentBytes);
    // The renderer is watched while a top-level page loads or is read.
    void updateMemoryWatch();
    static qint64 pacingClockMs();

    QWebEngineProfile *m_profile = nullptr;
    QuietPage *m_page = nullptr;
    MediaBlocker *m_blocker = nullptr;
    int m_options = DownloadImages | DownloadVideos | DownloadBGSounds;
    int m_applied = -1; // the options the page's settings hold
    bool m_shortcutsEnabled = true;
    bool m_newWindowsHere = false;
    bool m_navigated = false;
    bool m_loading = false;
    QUrl m_loadUrl; // of the load in progress, as it set out
    LoadOutcome m_lastLoad;
    // The load a renderer ended in, already reported as failed: the
    // engine's own failure report of it, should it come, is dropped.
    QUrl m_goneLoad;
    // A fresh renderer was asked for: the old one is ending, and this
    // address is loaded once it has.
    bool m_restartPending = false;
    QString m_restartAddress;
    quint64 m_restarts = 0;
    // Snapshots asked of the page and not yet answered, by number: a
    // renderer that ends never answers them.
    QHash<quint64, SnapshotCallback> m_reads;
    quint64 m_nextRead = 0;
    int m_clicksWaiting = 0;
    int m_clicksSent = 0;
    quint64 m_clickEpoch = 0; // bumped to drop the waiting clicks
    NavigationPacer m_pacer;
    // A navigation waiting for its turn under the page interval.
    bool m_pacedWaiting = false;
    quint64 m_pacedEpoch = 0;
    LoadTimeLimit *m_timeLimit = nullptr;
    // A load stopped at its time limit, already reported as failed: the
    // engine's own report of its stop, which may come late (after the next
    // load started) or never, is dropped.
    QUrl m_stoppedLoad;
    RendererMemoryWatch *m_memoryWatch = nullptr;
    // The resident memory of the renderer ended for holding more than its
    // budget, until its end is reported; 0: none was.
    qint64 m_overBudgetBytes = 0;
    qint64 m_pageSizeCap = 0;
};
