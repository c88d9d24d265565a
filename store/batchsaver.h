#pragma once

#include "records.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class Database;
class DbQuery;
class SharedBatchStore;

// Stores the batches of one page: the new suppliers, then the new stock
// lines, each batch in one transaction, and empties both.
class BatchSaver
{
public:
    // Gives the apostrophe that is replaced by a blank in a supplier's phone
    // text (the main window keeps it in a hidden edit).
    using ApostropheSource = std::function<QByteArray()>;

    BatchSaver(Database &db, DbQuery &scratch, ApostropheSource apostrophe);
    ~BatchSaver();

    // On a store with seen times a row stored gets the batch's time as its
    // FirstSeen and LastSeen, and a record skipped as already stored sets
    // its row's LastSeen, the batch's rows of each table in one statement.
    // Nothing else of a stored row changes. The time is the clock's when
    // the save begins (UTC). A row seen again within kSeenAgainSeconds of
    // its LastSeen keeps it: its time is right to the hour.
    static constexpr int kSeenAgainSeconds = 3600;
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);

    // Both return the number of rows inserted. A null or empty batch starts
    // no transaction. Only a failure of the final commit raises (DbError),
    // and the batch is then left as it is. On a server store, where several
    // harvests save at once, the engine keeps each row once; a failed
    // transaction there (a lost connection) raises and keeps the batch.
    //
    // A store that cannot take the batch at all (read only, a table or
    // column missing: DbError::cannotHeal()) raises at once, stores nothing
    // of the batch and keeps it whole.
    int SaveCompanies(CompanyBatch *batch);
    int SaveStocks(StockBatch *batch);
    // Records of the last save that the table refused one by one (a value
    // longer than its column, a NUL on a team store): neither stored nor
    // counted as stored.
    int lastRefused() const { return m_refused; }
    // One batch's save as one answer: the rows inserted, and the records
    // the table refused one by one.
    struct Saved
    {
        int rows = 0;
        int refused = 0;
    };
    Saved saveCompanies(CompanyBatch *batch)
    {
        const int rows = SaveCompanies(batch);
        return {rows, m_refused};
    }
    Saved saveStocks(StockBatch *batch)
    {
        const int rows = SaveStocks(batch);
        return {rows, m_refused};
    }

    // Raises DbError (cannotHeal()) when the store could not take a batch:
    // a table or column the saves use is missing, or the store cannot be
    // written. Nothing is written.
    void checkStore();

private:
    // Store one record unless it is skipped; true when a row was inserted.
    // An engine failure raises DbError.
    bool saveCompany(const THcompany &company);
    bool saveStock(const TStock &stock);
    void beginBatch();
    // The row the file store's look-up found is seen again: gives the time
    // its LastSeen has reached once the batch is committed (null without
    // seen times).
    QDateTime seenAgain();
    void keepRecentSuppliers();
    bool seenWithinTheHour(const QString &supplierKey) const;
    // Sets LastSeen of the rows the batch found already stored (h.db3).
    void markSeenAgain(const QString &table);
    // A record cleaned for storing and its values in the insert's order, or
    // nothing when the record is not stored.
    std::optional<QVariantList> companyValues(THcompany company) const;
    static std::optional<QVariantList> stockValues(const TStock &stock);

    Database &m_db;
    DbQuery &m_scratch;
    ApostropheSource m_apostrophe;
    Clock m_clock;
    int m_refused = 0;
    QVariant m_now;          // the batch's seen time; null without seen times
    QVariant m_recentSince;  // a row last seen since then is not written again
    QSet<qint64> m_seenAgain; // rows of stored records the batch met again
    QDateTime m_batchTime;    // when the batch's save began
    // File store: suppliers by their name as the store compares it, with a
    // time their stored LastSeen is known to have reached; those of the
    // batch being saved are kept once it is committed.
    QHash<QString, QDateTime> m_recentSuppliers;
    QList<std::pair<QString, QDateTime>> m_recentStaged;
    qsizetype m_recentKeptBefore = 0;
    quint64 m_recentGeneration = 0; // of the connection they were learnt on
    std::unique_ptr<SharedBatchStore> m_shared;
};

// The first `count` characters (UTF-16 units) of a GBK text, as GBK text;
// the whole text when it has fewer.
QByteArray LeftChars(const QByteArray &text, int count);
