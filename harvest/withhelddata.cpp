#include "withhelddata.h"

#include "harvestwords.h"
#include "modelwalk.h"

WithheldData::Step WithheldData::pageHandled(const PageVerdict &verdict, bool firstPage, bool stopped)
{
    Step step;
    HarvestCommons &commons = *m_commons;
    EmptyRunWatch &runs = commons.emptyRun;
    const bool found = verdict.kind == PageVerdict::Results;
    if (found)
        ++commons.pagesWithResultsInCycle;
    if (verdict.siteAnswered() && firstPage)
        ++commons.firstPagesInCycle;
    if (std::exchange(m_probing, false)) {
        // The site shows another model's results: the run's last model is
        // asked again, and tells whether the run was the site's doing.
        m_rechecking = true;
        step.next = Step::Recheck;
        return step;
    }
    if (verdict.siteAnswered() && firstPage) {
        if (found) {
            runs.pageWithResults(m_walk.model(), true);
            m_suspicion.reset(); // the run was the site's doing: it stays due
            m_rechecking = false;
        } else if (std::exchange(m_rechecking, false) && m_suspicion) {
            // The site gives data, and the run's last model has none: the
            // run was what it seemed.
            const EmptyRunWatch::Suspicion genuine = *std::exchange(m_suspicion, std::nullopt);
            runs.runGenuine(genuine);
            step.failure = HarvestFailure::of([&] { m_walk.markAgain(genuine.run); });
        } else if (!stopped) {
            if (const std::optional<EmptyRunWatch::Suspicion> suspicion = runs.firstPageWithout(m_walk.handed()))
                return suspect(*suspicion);
        }
    } else if (verdict.siteAnswered() && !found) {
        runs.chainEnded(m_walk.handed()); // the model's pages ran out after its first
    } else if (found) {
        runs.pageWithResults(m_walk.model(), false);
    }
    return step;
}

WithheldData::Step WithheldData::suspect(const EmptyRunWatch::Suspicion &suspicion)
{
    Step step;
    step.next = Step::Wait;
    // The site shows something else in place of its results: the models
    // marked in this run are due again.
    step.failure = HarvestFailure::of([&] { m_walk.putBack(suspicion.run); });
    SiteRefusal &refusal = step.refusal;
    refusal.kind = SiteRefusal::Suspected;
    refusal.address = QUrl(m_walk.firstPageAddress(), QUrl::TolerantMode);
    refusal.shownUrl = refusal.address;
    if (!suspicion.probe.isEmpty() && suspicion.probe != m_walk.model())
        refusal.probe = QUrl(ModelWalk::modelPageAddress(m_siteUrl, suspicion.probe), QUrl::TolerantMode);
    refusal.detail = HarvestWords::suspicionDetail(suspicion);
    m_suspicion = suspicion;
    m_rechecking = false;
    return step;
}

std::optional<SiteRefusal> WithheldData::probeFailed(const std::optional<SiteRefusal> &waitingOn)
{
    m_probing = false;
    if (waitingOn && waitingOn->kind == SiteRefusal::Suspected)
        return waitingOn;
    return std::nullopt;
}

std::optional<SiteRefusal> WithheldData::modelTaken(int cyclesBefore, int cyclesNow)
{
    if (cyclesNow == cyclesBefore)
        return std::nullopt;
    // A whole cycle without a page of results is no reason to begin the
    // next one at once: the site may have stopped giving data.
    HarvestCommons &commons = *m_commons;
    const int models = std::exchange(commons.firstPagesInCycle, 0);
    const bool foundNothing = models > 0 && commons.pagesWithResultsInCycle == 0;
    commons.pagesWithResultsInCycle = 0;
    if (!foundNothing || m_walk.queueWaits())
        return std::nullopt;
    SiteRefusal refusal;
    refusal.kind = SiteRefusal::EmptyCycle;
    refusal.address = QUrl(m_walk.firstPageAddress(), QUrl::TolerantMode);
    refusal.shownUrl = refusal.address;
    refusal.detail = HarvestWords::emptyCycleDetail(models);
    return refusal;
}
