#include "pageverdict.h"

#include "domsnapshot.h"
#include "harvestbounds.h"
#include "harvestwords.h"
#include "pageparser.h"

namespace {

PageVerdict verdict(PageVerdict::Kind kind)
{
    PageVerdict v;
    v.kind = kind;
    return v;
}

PageVerdict refusal(PageVerdict::Kind kind, const SiteRefusal &why)
{
    PageVerdict v = verdict(kind);
    v.refusal = why;
    return v;
}

} // namespace

PageVerdict PageClassifier::classify(const PageFetch &fetch, const PageContext &context, std::optional<int> blocks)
{
    const LoadOutcome &load = fetch.load;
    const bool ok = fetch.documentShown;
    if (!ok && load.rendererGone && context.loadedAgain < kLoadAgainAfterRendererGone)
        return verdict(PageVerdict::LoadAgain);

    SiteRefusal why;
    why.address = fetch.requested();
    why.shownUrl = fetch.url();
    if (load.kind == LoadOutcome::HttpError) {
        why.kind = SiteRefusal::HttpStatus;
        why.status = load.httpStatus;
        switch (SiteRefusal::statusClass(load.httpStatus)) {
        case StatusClass::Missing: {
            PageVerdict gone = verdict(PageVerdict::Gone);
            gone.documentShown = false;
            return gone;
        }
        case StatusClass::Blocking:
            return refusal(PageVerdict::Blocked, why);
        case StatusClass::Transient:
            return refusal(PageVerdict::NotNow, why);
        }
    }
    // A page that failed while the harvest waits for the site is one more
    // refusal, whatever the reason.
    if (load.kind == LoadOutcome::ConnectionError || (!ok && context.pause)) {
        why.kind = SiteRefusal::Unreachable;
        why.detail = load.timedOut ? HarvestWords::loadTimedOutDetail(load.timeLimitMs)
                                   : HarvestWords::connectionDetail(load.errorText);
        return refusal(PageVerdict::NotNow, why);
    }
    if (!ok && load.rendererGone) {
        // Loaded again in new renderers as often as it is worth: the page
        // takes down each one.
        PageVerdict lost = verdict(PageVerdict::GiveUp);
        lost.documentShown = false;
        lost.giveUp.reason = load.overMemoryBudget ? ModelGiveUp::OverMemoryBudget : ModelGiveUp::RendererEnded;
        lost.giveUp.times = context.loadedAgain + 1;
        return lost;
    }
    if (!context.firstPage && !linkStaysOnHost(fetch.url().toString(), context.siteHost)) {
        // A "下一页" that led to another host after all (a script's link, a
        // redirect): not this site's stock.
        return verdict(PageVerdict::LeftSite);
    }
    if (!ok && !context.firstPage && (load.kind == LoadOutcome::Aborted || context.askedAgain > 0)
        && context.askedAgain < kAskAgainAfterAbort && load.requestedUrl.isValid()
        && linkStaysOnHost(load.requestedUrl.toString(), context.siteHost)) {
        // The engine gave the click's load up and none took its place: a
        // page's script that navigates as its "下一页" is clicked may end
        // the click's navigation and its own, and may still end the next
        // one while its document is shown.
        return verdict(PageVerdict::AskAgain);
    }
    if (!ok) {
        // No document came for this address: nothing to read.
        PageVerdict none = verdict(PageVerdict::NoResults);
        none.documentShown = false;
        return none;
    }
    if (fetch.read && fetch.page.overSizeCap()) {
        // Far larger than any result page: a failed load, not read, and
        // asked again after a wait like any answer that broke off.
        why.kind = SiteRefusal::Unusable;
        why.detail = HarvestWords::pageTooLargeDetail(fetch.page.bodyBytes(), HarvestBounds::kPageSizeCapBytes);
        return refusal(PageVerdict::NotNow, why);
    }
    if (!blocks)
        return verdict(PageVerdict::Read);
    if (fetch.read && !fetch.page.url().isEmpty()) {
        const QString scheme = QUrl(fetch.page.url()).scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return verdict(PageVerdict::NotThePage);
    }
    if (*blocks > 0) {
        PageVerdict results = verdict(PageVerdict::Results);
        results.blocks = *blocks;
        return results;
    }
    // Sent elsewhere, to a page without results: a verification page, a
    // sign-in, a notice. The page asked for is still to be had.
    if (SiteRefusal::endedElsewhere(load.requestedUrl, load.finalUrl)) {
        why.kind = SiteRefusal::Redirected;
        why.address = load.requestedUrl;
        why.shownUrl = load.finalUrl;
        why.detail = HarvestWords::redirectDetail(load.finalUrl);
        return refusal(PageVerdict::Blocked, why);
    }
    // Where the user named the text of the site's own page without results,
    // a page without it is something else: a soft block, a check.
    if (!context.noResultsText.isEmpty() && fetch.read) {
        if (const std::optional<QString> text = PageParser::pageText(fetch.page)) {
            if (text->contains(context.noResultsText))
                return verdict(PageVerdict::NoResults);
            why.kind = SiteRefusal::Suspected;
            why.detail = HarvestWords::noResultsTextMissing(context.noResultsText);
            return refusal(PageVerdict::Blocked, why);
        }
    }
    // Waiting on a suspected verification page, the page is still without
    // results: the suspicion stands.
    if (context.pause && context.pause->standsWithoutResults()) {
        SiteRefusal still = *context.pause;
        if (!context.probe)
            still.address = fetch.requested();
        return refusal(PageVerdict::Blocked, still);
    }
    return verdict(PageVerdict::NoResults);
}

std::optional<SiteRefusal> PageClassifier::stillRefused(const HeaderCheckAnswer &answer, const SiteRefusal &refused,
                                                        const QDateTime &now)
{
    SiteRefusal again = refused;
    again.shownUrl = refused.address;
    if (!answer.answered) {
        again.kind = SiteRefusal::Unreachable;
        again.status = 0;
        again.retryAfterMs.reset();
        again.detail = HarvestWords::connectionDetail(answer.errorText);
        return again;
    }
    if (answer.status >= 400) {
        // A page the site does not have is loaded for the site to say so.
        if (SiteRefusal::statusClass(answer.status) == StatusClass::Missing)
            return std::nullopt;
        again.kind = SiteRefusal::HttpStatus;
        again.status = answer.status;
        again.retryAfterMs = RetryAfter::parse(answer.retryAfter, now);
        return again;
    }
    if (answer.status >= 300 && answer.location.isValid()
        && SiteRefusal::comparable(answer.location) != SiteRefusal::comparable(refused.address)) {
        again.kind = SiteRefusal::Redirected;
        again.status = 0;
        again.retryAfterMs.reset();
        again.shownUrl = answer.location;
        again.detail = HarvestWords::redirectDetail(answer.location);
        return again;
    }
    return std::nullopt;
}
