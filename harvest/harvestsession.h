#pragma once

#include "batchsaver.h"
#include "claimkeeper.h"
#include "database.h"
#include "harvestbrowser.h"
#include "harvestcontroller.h"
#include "harvestpool.h"
#include "harvestrecorder.h"
#include "harvestwords.h"
#include "modelqueue.h"
#include "stockpresence.h"

#include <memory>

// One harvest wired together on an open database and its browsers: the
// scratch query, the batch saver, both batches and the pool of harvest
// pages, each with its model queue, controller and, on a team store, the
// keeper of its claim on a model; and the recorder of where it stands. The
// main window, the headless run, the tests and the benchmarks all build
// their harvest here; an owner that keeps some of the pieces itself lends
// them through Parts.
class HarvestSession
{
public:
    struct Parts
    {
        // The connection's scratch query, shared with the owner's other
        // statements; null: the session makes its own.
        DbQuery *scratch = nullptr;
        // The batches the parser fills and the saver empties; null: the
        // session's own.
        CompanyBatch *companies = nullptr;
        StockBatch *stocks = nullptr;
        // Gives the apostrophe blanked out of phone texts; empty: "'".
        BatchSaver::ApostropheSource apostrophe;
        HarvestController::ErrorReporter reportError;
        // Whether the session hears the first browser's completed pages
        // itself; an owner with a handler of its own passes them on instead
        // (HarvestPool::documentComplete()).
        bool hearPages = true;
    };

    HarvestSession(Database &db, WebBrowser &browser, const QString &siteUrl)
        : HarvestSession(db, browser, siteUrl, Parts())
    {
    }

    // The harvest's pages in the engine: the first in `browser`, the others
    // in its profile.
    HarvestSession(Database &db, WebBrowser &browser, const QString &siteUrl, const Parts &parts)
        : HarvestSession(db, std::make_unique<WebHarvestBrowserFactory>(browser, parts.hearPages), siteUrl, parts)
    {
    }

    // The harvest's pages in the browsers `browsers` makes (a test's own).
    HarvestSession(Database &db, std::unique_ptr<HarvestBrowserFactory> browsers, const QString &siteUrl,
                   const Parts &parts)
        : m_browsers(std::move(browsers)),
          m_ownScratch(parts.scratch ? nullptr : std::make_unique<DbQuery>(db)),
          m_scratch(parts.scratch ? *parts.scratch : *m_ownScratch),
          m_saver(db, m_scratch,
                  parts.apostrophe ? parts.apostrophe : BatchSaver::ApostropheSource([] { return QByteArray("'"); })),
          m_stockPresence(m_scratch),
          m_pool(HarvestPool::Shared{&db, &m_scratch, &m_saver, siteUrl}, *m_browsers,
                 parts.companies ? *parts.companies : m_companies, parts.stocks ? *parts.stocks : m_stocks),
          m_recorder(db, m_pool.harvestId())
    {
        m_pool.setStockCheck([this](const QByteArray &model) { return m_stockPresence.holdsStockOf(model); });
        m_pool.setStoreFieldShares([this]() -> std::optional<FieldWatch::Shares> {
            // A few hundred lines tell what the site's blocks usually hold.
            const StockPresence::FieldCounts c = m_stockPresence.recentFieldCounts();
            if (c.lines < 200)
                return std::nullopt;
            const double lines = double(c.lines);
            return FieldWatch::Shares{c.suppliers / lines, c.models / lines, c.quantities / lines};
        });
        if (parts.reportError)
            m_pool.setErrorReporter(parts.reportError);
        m_recorder.setModelsSource([this] { return m_pool.modelsInProgress(); });
        QObject::connect(&m_pool, &HarvestPool::startButtonPressed, &m_recorder, [this](bool running) {
            if (running)
                m_recorder.started();
            else
                m_recorder.finished();
        });
        QObject::connect(&m_pool, &HarvestPool::pageHandled, &m_recorder, [this](const PageReport &report) {
            if (report.loaded)
                m_recorder.pageSaved(report.suppliersStored + report.stocksStored);
        });
        // Where the harvest stands tells its wait too (--status, the list of
        // harvests).
        QObject::connect(&m_pool, &HarvestPool::paused, &m_recorder,
                         [this](const HarvestPause &pause) { m_recorder.setPause(HarvestWords::pauseLine(pause)); });
        QObject::connect(&m_pool, &HarvestPool::resumed, &m_recorder, [this] { m_recorder.setPause(QString()); });
    }

    // The harvest over as many pages at once as it is set to.
    HarvestPool &pool() { return m_pool; }
    // Its first page alone: a harvest of one page at a time that never adds
    // one, driven directly.
    HarvestController &controller() { return m_pool.first(); }
    const HarvestController &controller() const { return m_pool.first(); }
    HarvestRecorder &recorder() { return m_recorder; }

private:
    std::unique_ptr<HarvestBrowserFactory> m_browsers;
    std::unique_ptr<DbQuery> m_ownScratch;
    DbQuery &m_scratch;
    BatchSaver m_saver;
    CompanyBatch m_companies;
    StockBatch m_stocks;
    StockPresence m_stockPresence;
    HarvestPool m_pool;
    // Last: it writes its final notes before the pool goes.
    HarvestRecorder m_recorder;
};
