#pragma once

#include "emptyrunwatch.h"
#include "harvestcommons.h"
#include "harvestfailure.h"
#include "pageverdict.h"
#include "siterefusal.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class ModelWalk;

// One harvest page's judge of the pages without results: a site that stops
// giving data without saying so (a soft block, a check shown in place of the
// results) answers with them, and the harvest must not take them for models
// without stock. It keeps the run of such pages (EmptyRunWatch, shared by
// the harvest's pages), the suspicion the harvest waits on, the page of a
// model that had results asked after the wait (the probe) and the run's last
// model asked again after it, and the whole cycle without results. It loads
// nothing: it tells the controller what is due.
class WithheldData
{
public:
    WithheldData(std::shared_ptr<HarvestCommons> commons, ModelWalk &walk, const QString &siteUrl)
        : m_commons(std::move(commons)), m_walk(walk), m_siteUrl(siteUrl)
    {
    }
    void shareCommons(std::shared_ptr<HarvestCommons> commons) { m_commons = std::move(commons); }

    // The page in flight was asked as a probe, or as a page of the walk.
    void pageAsked(bool probe) { m_probing = probe; }
    bool probing() const { return m_probing; }
    // The model whose page a probe asks.
    QByteArray probeModel() const { return m_suspicion ? m_suspicion->probe : QByteArray(); }

    struct Step
    {
        enum Next {
            Walk,    // on with the walk, as the page says
            Recheck, // the probe showed results: the run's last model is asked again
            Wait,    // the site withholds its data: wait on `refusal`
        };
        Next next = Walk;
        SiteRefusal refusal;
        HarvestFailure failure; // the store failed to put models back or mark them again
    };
    // A page of the site was handled (its rows saved): what comes next.
    Step pageHandled(const PageVerdict &verdict, bool firstPage, bool stopped);
    // The probe showed nothing of the site's data: the suspicion the
    // harvest waits on again, if it still waits on one.
    std::optional<SiteRefusal> probeFailed(const std::optional<SiteRefusal> &waitingOn);

    // The walk took its next model, the queue having begun `cyclesBefore`
    // cycles before and `cyclesNow` after: a wait when the cycle that ended
    // had no page of results.
    std::optional<SiteRefusal> modelTaken(int cyclesBefore, int cyclesNow);

private:
    Step suspect(const EmptyRunWatch::Suspicion &suspicion);

    std::shared_ptr<HarvestCommons> m_commons;
    ModelWalk &m_walk;
    QString m_siteUrl;
    std::optional<EmptyRunWatch::Suspicion> m_suspicion;
    bool m_probing = false;
    bool m_rechecking = false;
};
