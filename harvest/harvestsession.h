#pragma once

#include "batchsaver.h"
#include "claimkeeper.h"
#include "database.h"
#include "harvestbrowser.h"
#include "harvestcontroller.h"
#include "modelqueue.h"

// One harvest wired together on an open database and a browser: its own
// scratch query, the model queue, the batch saver, both batches and the
// controller, which hears the browser's completed pages. The headless run
// and the benchmarks use it; the main window wires the same pieces to its
// own fields.
class HarvestSession
{
public:
    HarvestSession(Database &db, WebBrowser &browser, const QString &siteUrl)
        : m_scratch(db),
          m_queue(m_scratch),
          m_saver(db, m_scratch, [] { return QByteArray("'"); }),
          m_seam(browser),
          m_controller(m_seam, m_queue, m_saver, m_companies, m_stocks, siteUrl),
          m_claim(m_queue)
    {
        configureHarvestBrowser(browser);
        QObject::connect(&browser, &WebBrowser::documentComplete, &m_controller,
                         &HarvestController::documentComplete);
    }

    HarvestController &controller() { return m_controller; }

private:
    DbQuery m_scratch;
    ModelQueue m_queue;
    BatchSaver m_saver;
    CompanyBatch m_companies;
    StockBatch m_stocks;
    WebHarvestBrowser m_seam;
    HarvestController m_controller;
    ClaimKeeper m_claim;
};
