#include "harvestpool.h"

#include "batchsaver.h"
#include "claimkeeper.h"
#include "database.h"
#include "harvestbrowser.h"
#include "modelqueue.h"
#include "webbrowser.h"

#include <QDeadlineTimer>

#include <algorithm>

struct HarvestPool::Lane
{
    int index = 0;
    bool started = false; // Start reached this page since it was made
    std::unique_ptr<HarvestBrowser> browser;
    std::unique_ptr<CompanyBatch> ownCompanies;
    std::unique_ptr<StockBatch> ownStocks;
    std::unique_ptr<ModelQueue> queue;
    std::unique_ptr<HarvestController> controller;
    // Last: it gives the claim up through the queue.
    std::unique_ptr<ClaimKeeper> claim;
};

HarvestPool::HarvestPool(const Shared &shared, HarvestBrowserFactory &browsers, CompanyBatch &companies,
                         StockBatch &stocks, QObject *parent)
    : QObject(parent), m_shared(shared), m_browsers(browsers)
{
    auto lane = std::make_unique<Lane>();
    lane->browser = m_browsers.make(0);
    lane->queue = std::make_unique<ModelQueue>(*m_shared.scratch);
    lane->controller = std::make_unique<HarvestController>(*lane->browser, *lane->queue, *m_shared.saver, companies,
                                                           stocks, m_shared.siteUrl);
    lane->claim = std::make_unique<ClaimKeeper>(*lane->queue);
    m_lanes.push_back(std::move(lane));
    wire(*m_lanes.front());
}

HarvestPool::~HarvestPool()
{
    // The pages added go before the first, whose engine profile they use.
    while (!m_lanes.empty())
        m_lanes.pop_back();
}

HarvestController &HarvestPool::first()
{
    return *m_lanes.front()->controller;
}

const HarvestController &HarvestPool::first() const
{
    return *m_lanes.front()->controller;
}

QString HarvestPool::harvestId() const
{
    return m_lanes.front()->queue->harvestId();
}

HarvestController &HarvestPool::page(int i)
{
    return *m_lanes.at(size_t(i))->controller;
}

HarvestBrowser &HarvestPool::browserOf(int i)
{
    return *m_lanes.at(size_t(i))->browser;
}

qint64 HarvestPool::nowMs()
{
    return QDeadlineTimer::current().deadline();
}

HarvestPool::Lane &HarvestPool::addLane()
{
    Lane &first = *m_lanes.front();
    auto lane = std::make_unique<Lane>();
    lane->index = int(m_lanes.size());
    lane->browser = m_browsers.make(lane->index);
    lane->ownCompanies = std::make_unique<CompanyBatch>();
    lane->ownStocks = std::make_unique<StockBatch>();
    lane->queue = std::make_unique<ModelQueue>(*m_shared.scratch,
                                               first.queue->harvestId() + QStringLiteral("/%1").arg(lane->index));
    lane->queue->shareTurnWith(*first.queue);
    lane->controller = std::make_unique<HarvestController>(*lane->browser, *lane->queue, *m_shared.saver,
                                                           *lane->ownCompanies, *lane->ownStocks, m_shared.siteUrl);
    lane->controller->shareCommonsWith(*first.controller);
    lane->claim = std::make_unique<ClaimKeeper>(*lane->queue);
    m_lanes.push_back(std::move(lane));
    wire(*m_lanes.back());
    return *m_lanes.back();
}

void HarvestPool::wire(Lane &lane)
{
    HarvestController &c = *lane.controller;
    if (m_reportError)
        c.setErrorReporter(m_reportError);
    if (m_stockCheck)
        c.setStockCheck(m_stockCheck);
    c.setEmptyRunLimit(m_emptyRunLimit);
    c.setNoResultsText(m_noResultsText);
    Lane *l = &lane;
    connect(&c, &HarvestController::watchdogSwitchedOn, this, [this] {
        if (!std::exchange(m_watchdogOn, true))
            emit watchdogSwitchedOn();
    });
    connect(&c, &HarvestController::pageHandled, this, [this](PageReport report) {
        report.modelsUnderWay = int(modelsInProgress().size());
        report.pagesAtOnce = m_tuner.pagesAtOnce();
        report.pagesPerSecond = pagesPerSecond();
        emit pageHandled(report);
        // A good page relaxes the pace (an empty one may too): the number
        // follows it before the page counts at the level.
        bool changed = m_tuner.paceChanged(first().effectivePageInterval());
        changed = m_tuner.pageHandled(nowMs(), report.blocks > 0) || changed;
        if (changed)
            applyPagesAtOnce();
        else if (runningPages() != m_tuner.pagesAtOnce())
            m_tuner.dropWindow();
    });
    connect(&c, &HarvestController::modelGivenUp, this, &HarvestPool::modelGivenUp);
    connect(&c, &HarvestController::modelTaken, this, &HarvestPool::modelTaken);
    connect(&c, &HarvestController::modelPassedOver, this, &HarvestPool::modelPassedOver);
    connect(&c, &HarvestController::pageLoadedAgain, this, &HarvestPool::pageLoadedAgain);
    connect(&c, &HarvestController::paused, this, [this, l](const HarvestPause &p) { lanePaused(*l, p); });
    connect(&c, &HarvestController::resumed, this, [this, l](qint64 ms) { laneResumed(*l, ms); });
    connect(&c, &HarvestController::retired, this, [this] { emit pagesChanged(m_tuner.pagesAtOnce()); });
    // The store cannot be used, or nothing is left to harvest: no other
    // page could save what it reads either.
    connect(&c, &HarvestController::halted, this, [this, l](const QString &reason) {
        if (endedBy(l))
            emit halted(reason);
    });
    connect(&c, &HarvestController::pageLimitReached, this, [this, l] { endedBy(l); });
}

bool HarvestPool::endedBy(const Lane *lane)
{
    if (!m_running)
        return false;
    abandonOthers(lane);
    m_stopped = true;
    m_running = false;
    emit startButtonPressed(false);
    return true;
}

void HarvestPool::setPagesAtOnce(int pages)
{
    m_setting = qBound(0, pages, PagesAtOnceTuner::kMostFixed);
    m_tuner = PagesAtOnceTuner(m_setting);
    m_tuner.paceChanged(first().effectivePageInterval());
    m_tuner.restart(nowMs());
    applyPagesAtOnce();
}

double HarvestPool::pagesPerSecond() const
{
    return m_tuner.pagesPerSecond(nowMs());
}

void HarvestPool::setErrorReporter(HarvestController::ErrorReporter reporter)
{
    m_reportError = std::move(reporter);
    for (const auto &lane : m_lanes)
        lane->controller->setErrorReporter(m_reportError);
}

void HarvestPool::setStockCheck(HarvestController::StockCheck check)
{
    m_stockCheck = std::move(check);
    for (const auto &lane : m_lanes)
        lane->controller->setStockCheck(m_stockCheck);
}

void HarvestPool::setEmptyRunLimit(int models)
{
    m_emptyRunLimit = qMax(0, models);
    for (const auto &lane : m_lanes)
        lane->controller->setEmptyRunLimit(m_emptyRunLimit);
}

void HarvestPool::setStoreFieldShares(FieldWatch::StoreShares source)
{
    first().setStoreFieldShares(std::move(source));
}

void HarvestPool::setNoResultsText(const QString &text)
{
    m_noResultsText = text;
    for (const auto &lane : m_lanes)
        lane->controller->setNoResultsText(m_noResultsText);
}

void HarvestPool::setPageInterval(int ms)
{
    // The pace is the pages' together, and so is their browsers' interval.
    first().setPageInterval(ms);
    if (m_tuner.paceChanged(first().effectivePageInterval()))
        applyPagesAtOnce();
}

int HarvestPool::runningPages() const
{
    int running = 0;
    for (const auto &lane : m_lanes)
        running += isRunning(*lane) ? 1 : 0;
    return running;
}

bool HarvestPool::isRunning(const Lane &lane) const
{
    return lane.started && !lane.controller->isStopped();
}

bool HarvestPool::start()
{
    m_stopped = false;
    m_running = true;
    emit startButtonPressed(true);
    m_tuner.restart(nowMs());
    // While the site refuses, the page that it refused asks again at once,
    // alone; the others join once it has its answer.
    for (const auto &lane : m_lanes) {
        if (m_leader && lane.get() != m_leader)
            lane->controller->hold();
    }
    Lane &first = *m_lanes.front();
    if (m_leader && m_leader != &first) {
        startLane(*m_leader);
    } else {
        first.controller->retireAfterModel(false);
        first.started = true;
        if (!first.controller->start())
            return false; // told already; a halt stopped the harvest
    }
    applyPagesAtOnce();
    return true;
}

void HarvestPool::startLane(Lane &lane)
{
    HarvestController &c = *lane.controller;
    c.retireAfterModel(false);
    if (m_leader && m_leader != &lane)
        c.hold();
    lane.started = true;
    c.start(lane.index == 0);
}

void HarvestPool::applyPagesAtOnce()
{
    emit pagesChanged(m_tuner.pagesAtOnce());
    if (!m_running)
        return;
    const int wanted = m_tuner.pagesAtOnce();
    for (int i = 0; i < wanted; ++i) {
        Lane &lane = i < int(m_lanes.size()) ? *m_lanes.at(size_t(i)) : addLane();
        if (!isRunning(lane))
            startLane(lane);
        else
            lane.controller->retireAfterModel(false);
        if (!m_running)
            return; // a page halted the harvest
    }
    for (size_t i = size_t(wanted); i < m_lanes.size(); ++i) {
        if (isRunning(*m_lanes.at(i)))
            m_lanes.at(i)->controller->retireAfterModel();
    }
}

void HarvestPool::stop()
{
    m_stopped = true;
    m_running = false;
    for (const auto &lane : m_lanes) {
        if (!lane->controller->isStopped())
            lane->controller->stop();
        lane->controller->retireAfterModel(false);
    }
    emit startButtonPressed(false);
}

void HarvestPool::abandonOthers(const Lane *except)
{
    for (const auto &lane : m_lanes) {
        if (lane.get() != except)
            lane->controller->abandon();
    }
}

void HarvestPool::tick()
{
    for (const auto &lane : m_lanes)
        lane->controller->tick();
}

void HarvestPool::lanePaused(Lane &lane, const HarvestPause &pause)
{
    if (!m_leader) {
        // Every other page holds; the refused one asks again alone.
        m_leader = &lane;
        for (const auto &other : m_lanes) {
            if (other.get() != &lane)
                other->controller->hold();
        }
        if (m_tuner.refused(nowMs()))
            applyPagesAtOnce();
    }
    // Each refusal eased the pace: fewer pages for the longer interval.
    if (m_tuner.paceChanged(first().effectivePageInterval()))
        applyPagesAtOnce();
    // A held page refused too asks again with the others, once the site
    // answers: only the asking page's waits are told.
    if (&lane == m_leader)
        emit paused(pause);
}

void HarvestPool::laneResumed(Lane &lane, qint64 pausedMs)
{
    if (&lane != m_leader)
        return;
    m_leader = nullptr;
    const bool changed = m_tuner.paceChanged(first().effectivePageInterval());
    m_tuner.restart(nowMs());
    for (const auto &other : m_lanes)
        other->controller->release();
    emit resumed(pausedMs);
    if (changed)
        applyPagesAtOnce();
}

QList<QByteArray> HarvestPool::modelsInProgress() const
{
    QList<QByteArray> models;
    // The first page's model stays after a stop, as the single page's did.
    for (const auto &lane : m_lanes) {
        if ((lane->index == 0 || isRunning(*lane)) && !lane->controller->currentModel().isEmpty())
            models << lane->controller->currentModel();
    }
    return models;
}

bool HarvestPool::anyLane(const std::function<bool(const Lane &)> &holds) const
{
    return std::any_of(m_lanes.cbegin(), m_lanes.cend(), [&holds](const auto &lane) { return holds(*lane); });
}

bool HarvestPool::isReadingPage() const
{
    return anyLane([](const Lane &lane) { return lane.controller->isReadingPage(); });
}

bool HarvestPool::isAwaitingPage() const
{
    return anyLane([](const Lane &lane) { return lane.controller->isAwaitingPage(); });
}

bool HarvestPool::isClickPending() const
{
    return anyLane([](const Lane &lane) { return lane.browser->isClickPending(); });
}

bool HarvestPool::isPaused() const
{
    return pause().has_value();
}

std::optional<HarvestPause> HarvestPool::pause() const
{
    if (m_leader)
        return m_leader->controller->pause();
    for (const auto &lane : m_lanes) {
        if (lane->controller->isPaused())
            return lane->controller->pause();
    }
    return std::nullopt;
}
