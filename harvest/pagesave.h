#pragma once

#include "harvestfailure.h"
#include "harvestpace.h"
#include "records.h"

#include <QObject>
#include <QTimer>

#include <functional>

class BatchSaver;

// Saves the batches one harvest page fills, both tables, and where the
// store fails in a way that may heal (a team store that restarted, a lock
// held too long) saves them again after a wait that grows while it keeps
// failing (see StoreWait). Rows stay in the batches until
// they are stored, so nothing is lost meanwhile.
class PageSave : public QObject
{
    Q_OBJECT

public:
    // What the saves of one page stored, over every try.
    struct Rows
    {
        int suppliers = 0; // rows added to Hq_Company
        int stocks = 0;    // rows added to Hq_Product
        int refused = 0;   // records the tables refused one by one (not stored)
    };
    using Saved = std::function<void(const Rows &rows)>;
    using Halted = std::function<void(const HarvestFailure &failure)>;

    PageSave(BatchSaver &saver, CompanyBatch &companies, StockBatch &stocks, QObject *parent = nullptr);

    // Saves both batches now, adding what went in to `rows`; the failure,
    // if any, with the batches kept from the table that failed on.
    HarvestFailure saveNow(Rows &rows);
    // After a failure that may heal: saves again after the wait. `saved`
    // runs once both batches went in, with `rows` and what went in since;
    // `halted` when the store turned out unable to take them at all.
    void saveLater(const Rows &rows, Saved saved, Halted halted);
    // Drops a save still waiting (the rows stay in the batches, for the
    // next page's save).
    void cancel();
    bool isWaiting() const { return m_timer.isActive(); }

private:
    void saveAgain();

    BatchSaver &m_saver;
    CompanyBatch &m_companies;
    StockBatch &m_stocks;
    QTimer m_timer;
    StoreWait m_wait;
    Rows m_rows;
    Saved m_saved;
    Halted m_halted;
};
