/*
 * Stores a page's two batches and retries on a single-shot timer when that fails. A failed retry
 * goes back through saveLater with its counts and callbacks; success or a halting failure ends the
 * cycle with one callback.
 */
#include "pagesave.h"

#include "batchsaver.h"

PageSave::PageSave(BatchSaver &saver, CompanyBatch &companies, StockBatch &stocks, QObject *parent)
    : QObject(parent), m_saver(saver), m_companies(companies), m_stocks(stocks)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PageSave::saveAgain);
}

HarvestFailure PageSave::saveNow(Rows &rows)
{
    const HarvestFailure failure = HarvestFailure::of([&] {
        // Counted before the stocks are tried, so company rows stay counted if the second save
        // fails.
        const BatchSaver::Saved companies = m_saver.saveCompanies(&m_companies);
        rows.suppliers += companies.rows;
        rows.refused += companies.refused;
        const BatchSaver::Saved stocks = m_saver.saveStocks(&m_stocks);
        rows.stocks += stocks.rows;
        rows.refused += stocks.refused;
    });
    if (failure.isEmpty())
        m_wait.reset();
    return failure;
}

void PageSave::saveLater(const Rows &rows, Saved saved, Halted halted)
{
    m_rows = rows;
    m_saved = std::move(saved);
    m_halted = std::move(halted);
    m_timer.start(m_wait.next());
}

// Leaves m_wait as grown; only a save without failure resets it.
void PageSave::cancel()
{
    m_timer.stop();
    m_saved = nullptr;
    m_halted = nullptr;
}

void PageSave::saveAgain()
{
    // Starts from the earlier tries' counts: 3 suppliers stored before and 2 now report 5.
    Rows rows = m_rows;
    const HarvestFailure failure = saveNow(rows);
    if (failure.halts()) {
        const Halted halted = std::exchange(m_halted, nullptr);
        m_saved = nullptr;
        if (halted)
            halted(failure);
        return;
    }
    if (!failure.isEmpty()) {
        // Told once, when the page first failed; the wait grows.
        saveLater(rows, std::exchange(m_saved, nullptr), std::exchange(m_halted, nullptr));
        return;
    }
    // Both members are emptied before the call, so a callback may call saveLater without its new
    // callbacks being cleared.
    const Saved saved = std::exchange(m_saved, nullptr);
    m_halted = nullptr;
    if (saved)
        saved(rows);
}
