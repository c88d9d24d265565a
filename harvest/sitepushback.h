#pragma once

#include "harvestcommons.h"
#include "harvestfailure.h"
#include "harvestpause.h"
#include "harvestpace.h"
#include "headercheck.h"
#include "siterefusal.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class HarvestBrowser;
class ModelWalk;
class PageRequests;

// One harvest page's answer to a site that pushes back: the wait after a
// refused page (the site's own where it names one, read with a light
// request, else RetryWait's), the pace eased meanwhile, passing over a
// model whose own pages keep failing, asking again with a light request
// before the refused page itself is loaded, and the end of the wait once
// the site answers.
//
// Every light request is one more the site counts, and a site that counts
// its visitor's requests counts the refused ones too. So a site that named
// no wait when it last refused is not asked at once what it names this
// time: the harvest waits first, and the light request at the wait's end
// reads it, whatever the site says then.
class SitePushback : public QObject
{
    Q_OBJECT

public:
    // Refusals of one address in a row before the next model is tried
    // instead (see ModelWalk::beginPassOverTrial()); one, for a model back
    // for its last try (ModelWalk::onLastTry()).
    static constexpr int kPassOverTries = 3;

    // For the page whose walk and loads are `walk` and `requests`; nothing
    // waits or is loaded while `stopped`.
    SitePushback(HarvestBrowser &browser, std::shared_ptr<HarvestCommons> commons, ModelWalk &walk,
                 PageRequests &requests, const bool &stopped, QObject *parent = nullptr);
    void shareCommons(std::shared_ptr<HarvestCommons> commons) { m_commons = std::move(commons); }

    // The site refused `refusal.address`: wait, then ask again. A status
    // refusal whose wait the site may have named is first checked for it,
    // unless `checked`.
    void refuse(const SiteRefusal &refusal, bool checked = false);
    // The wait is over, or it is cut short (Start, the hold's end): ask
    // again at once.
    void retry();

    bool isPaused() const { return m_pause.has_value(); }
    const std::optional<HarvestPause> &pause() const { return m_pause; }
    // A wait or a light request is under way: nothing is loaded meanwhile.
    bool isBusy() const { return m_retry.isActive() || m_checking; }

    // A page came as the site has it: the wait ends (resumed()), the pace
    // relaxes (after a page with results only), and a model passed over on
    // trial stays passed over.
    void answered(bool withResults);
    // Ends a wait and a light request at once; the refusal is kept.
    void cancel();

signals:
    void paused(const HarvestPause &pause);
    void resumed(qint64 pausedMs);
    void modelPassedOver(const QByteArray &model);
    // The next model was taken for a trial: its first page is loaded.
    void modelTaken(const QByteArray &model);
    // No model was this page's when it was refused: the queue is to be
    // asked again, and its model loaded.
    void modelDue();
    void failed(const HarvestFailure &failure);

private:
    // Counts the refusal of its address and eases the pace, unless held
    // (a page held meanwhile was refused with the page that asks the site
    // again: one wave eases it once).
    void count(const SiteRefusal &refusal, bool checked, bool readWait);
    // The pace after `refusal`: a refusal without a Retry-After leaves the
    // pace refused as the one to stay below (PagePace).
    void ease(const SiteRefusal &refusal, bool checked);
    // A status refusal not yet checked for the wait the site names: one
    // light request reads it before the harvest waits.
    bool readsWait(const SiteRefusal &refusal, bool checked) const;
    void pauseFor(SiteRefusal refusal);
    void record(const SiteRefusal &refusal);
    void wait(const SiteRefusal &refusal);
    void loadRefused(const QUrl &address);
    void checkHeaders(const QUrl &address, std::function<void(const HeaderCheckAnswer &)> answer);
    void applyPace();

    HarvestBrowser &m_browser;
    std::shared_ptr<HarvestCommons> m_commons;
    ModelWalk &m_walk;
    PageRequests &m_requests;
    const bool &m_stopped;
    std::optional<HarvestPause> m_pause;
    QTimer m_retry;
    bool m_checking = false; // a light request is out
    bool m_uneased = false; // the light request out reads a refusal's wait for the pace
    bool m_namedNoWait = false; // the site's last status refusal read named no wait
    QElapsedTimer m_pausedSince;
    RetryWait m_retryWait;
    QUrl m_refusedAddress; // refused last, and how often in a row
    int m_addressRefusals = 0;
};
