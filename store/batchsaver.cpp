#include "batchsaver.h"

#include "batchinsert.h"
#include "database.h"
#include "gbktext.h"
#include "sharedbatch.h"

#include <algorithm>
#include <optional>

namespace {

// On a store with seen times the look-ups also read the row's LastSeen.
const QString kFindCompany = QStringLiteral("select rowid%1 from Hq_Company where Username=?");
const QString kFindStock = QStringLiteral(
    "select rowid%1 from Hq_Product where Username=? and Pmodel=? and PProductor=? and productDate=? "
    "and Ppackage=? and Pquantity=?");
QString lookUp(const QString &find, bool seenTimes)
{
    return find.arg(seenTimes ? QStringLiteral(", LastSeen") : QString());
}

// A file store's statements for one record, made once rather than for
// every record (the prepared statements are found by their text).
struct FileStatements
{
    QString findCompany, findStock, insertCompany, insertStock;
    explicit FileStatements(bool seenTimes)
        : findCompany(lookUp(kFindCompany, seenTimes)), findStock(lookUp(kFindStock, seenTimes)),
          insertCompany(kInsertCompany.oneRow(seenTimes)), insertStock(kInsertStock.oneRow(seenTimes))
    {
    }
};
const FileStatements &fileStatements(bool seenTimes)
{
    static const FileStatements withTimes(true), without(false);
    return seenTimes ? withTimes : without;
}

// Whether a supplier is stored, from the user-name index alone.
const QString kIsCompanyStored = QStringLiteral("select rowid from Hq_Company where Username=?");

// A user name as the Username column compares it (SQLite's nocase folds
// the letters A to Z alone).
QString nocaseKey(const QString &text)
{
    QString key = text;
    for (QChar &c : key) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return key;
}

// A batch's duplicates are seen again: their rows in one statement.
const QString kSeenAgain = QStringLiteral("update %1 set LastSeen=? where rowid in (select value from json_each(?))");

// Inserts one row on a file store, with the batch's seen time `now` unless
// that is null.
void insertRow(DbQuery &scratch, const QString &insert, QVariantList values, const QVariant &now)
{
    if (!now.isNull())
        values << now << now;
    scratch.setStatement(insert);
    scratch.execute(values);
}

// Phone texts longer than this many bytes are cut to kPhoneCutChars characters.
constexpr int kPhoneTestBytes = 90;
constexpr int kPhoneCutChars = 80;

// The site writes the country code in two ways; both go. The second pass only
// finds what the first one left, so "086-" loses its "86-" in the first.
void dropCountryCode(QByteArray &phone)
{
    phone.replace(QByteArrayLiteral("86-"), QByteArray());
    phone.replace(QByteArrayLiteral("086-"), QByteArray());
}

// The first three bytes, five stars, and the three bytes from byte L-3
// (counted from 1, never before the first byte). The last byte is never kept.
QByteArray maskedMobile(const QByteArray &mobile)
{
    const qsizetype tailStart = std::max<qsizetype>(mobile.size() - 4, 0);
    return mobile.left(3) + QByteArrayLiteral("*****") + mobile.mid(tailStart, 3);
}

// Records without a chat identifier ("0" counts as none) are not stored.
bool hasChatId(const QByteArray &chatId)
{
    return !chatId.isEmpty() && chatId != "0";
}

// Runs one batch in one transaction. `saveOne` stores one record (true when
// it inserted a row); a record whose statement fails is skipped alone,
// unless the failure ended the whole transaction (a full disk, an I/O
// error): then the batch fails with that error. When beginning or
// committing fails, one more commit keeps whatever this batch already
// stored; if that fails as well the first error goes to the caller, since
// the second only repeats that no transaction is left, and the batch stays
// for the next save.
//
// `finish` runs after the last record, in the same transaction, and
// `committed` once that transaction was committed as it was.
template <typename Record, typename SaveOne, typename Finish, typename Committed>
int saveBatch(Database &db, DbQuery &scratch, QList<Record> *batch, int &refused, SaveOne saveOne, Finish finish,
              Committed committed)
{
    if (!batch || batch->isEmpty())
        return 0;
    int inserted = 0;
    try {
        db.beginTransaction();
        const qsizetype count = batch->size();
        for (qsizetype i = 0; i < count; ++i) {
            try {
                if (saveOne(batch->at(i)))
                    ++inserted;
            } catch (const DbError &e) {
                // This record only (a value its column refuses); the engine
                // has already undone its statement. Without a transaction the
                // records after it would each be written on their own, and a
                // store that refuses every record refuses the batch.
                if (!db.inTransaction() || e.cannotHeal())
                    throw;
                ++refused;
            }
        }
        finish();
        // A SELECT left unfinished would hold its read snapshot past the
        // commit, and the write-ahead log could then never be written back.
        scratch.close();
        db.commit();
        committed();
    } catch (const DbError &first) {
        scratch.close();
        if (first.cannotHeal()) {
            // Nothing of this batch is kept, and the batch stays whole.
            db.rollback();
            throw;
        }
        try {
            db.commit();
        } catch (const DbError &) {
            // No transaction may stay open: the next page's save could not
            // begin its own and would drop its records. Undone here, the
            // kept batch is stored again with the next page.
            db.rollback();
            throw first;
        }
    }
    batch->clear();
    return inserted;
}

// A failure of a server store's transaction (the connection was lost, a
// commit failed) undoes all of it, so committing once more would report a
// lost batch as stored: the batch stays for the next page instead. When the
// engine undid it to resolve a deadlock with another harvest saving the same
// rows, it runs again at once. `valuesOf` cleans a record and gives its
// values, or nothing when the record is not stored.
template <typename Record, typename ValuesOf>
int saveShared(Database &db, DbQuery &scratch, SharedBatchStore &shared, QList<Record> *batch,
               const BatchInsert &insert, const QVariant &now, const QVariant &recentSince, int &refused,
               ValuesOf valuesOf)
{
    constexpr int kRounds = 5;
    if (!batch || batch->isEmpty())
        return 0;
    for (int round = 1;; ++round) {
        try {
            QList<QVariantList> rows;
            for (const Record &record : std::as_const(*batch)) {
                if (std::optional<QVariantList> values = valuesOf(record))
                    rows << *values;
            }
            int refusedNow = 0;
            const int inserted = shared.store(db, scratch, insert, rows, now, recentSince, refusedNow);
            refused += refusedNow;
            batch->clear();
            return inserted;
        } catch (const DbError &e) {
            scratch.close();
            db.rollback();
            if (!e.isConflict() || round == kRounds)
                throw;
        }
    }
}


} // namespace

QByteArray LeftChars(const QByteArray &text, int count)
{
    if (count <= 0)
        return QByteArray();
    return Gbk::fromUnicode(Gbk::toUnicode(text).left(count));
}

BatchSaver::BatchSaver(Database &db, DbQuery &scratch, ApostropheSource apostrophe)
    : m_db(db), m_scratch(scratch), m_apostrophe(std::move(apostrophe)),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }), m_shared(std::make_unique<SharedBatchStore>())
{
}

BatchSaver::~BatchSaver() = default;

void BatchSaver::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

int BatchSaver::SaveCompanies(CompanyBatch *batch)
{
    m_refused = 0;
    if (!batch || batch->isEmpty())
        return 0;
    beginBatch();
    if (m_db.isPostgres())
        return saveShared(m_db, m_scratch, *m_shared, batch, kInsertCompany, m_now, m_recentSince, m_refused,
                          [this](const THcompany &record) { return companyValues(record); });
    return saveBatch(
        m_db, m_scratch, batch, m_refused, [this](const THcompany &record) { return saveCompany(record); },
        [this] { markSeenAgain(kInsertCompany.table); }, [this] { keepRecentSuppliers(); });
}

int BatchSaver::SaveStocks(StockBatch *batch)
{
    m_refused = 0;
    if (!batch || batch->isEmpty())
        return 0;
    beginBatch();
    if (m_db.isPostgres())
        return saveShared(m_db, m_scratch, *m_shared, batch, kInsertStock, m_now, m_recentSince, m_refused,
                          [](const TStock &record) { return stockValues(record); });
    return saveBatch(
        m_db, m_scratch, batch, m_refused, [this](const TStock &record) { return saveStock(record); },
        [this] { markSeenAgain(kInsertStock.table); }, [] {});
}

void BatchSaver::beginBatch()
{
    m_batchTime = m_clock();
    m_now = m_db.hasSeenTimes() ? m_db.timeValue(m_batchTime) : QVariant();
    m_recentSince = m_db.hasSeenTimes() ? m_db.timeValue(m_batchTime.addSecs(-kSeenAgainSeconds)) : QVariant();
    m_seenAgain.clear();
    m_recentStaged.clear();
    // What was known of another connection's store says nothing of this one.
    if (m_recentGeneration != m_db.generation()) {
        m_recentSuppliers.clear();
        m_recentKeptBefore = 0;
        m_recentGeneration = m_db.generation();
    }
}

// Suppliers whose stored LastSeen is known to be within the hour: those a
// committed batch stored, saw again, or found seen within the hour.
void BatchSaver::keepRecentSuppliers()
{
    for (const auto &[key, at] : std::as_const(m_recentStaged)) {
        QDateTime &kept = m_recentSuppliers[key];
        if (!kept.isValid() || kept < at)
            kept = at;
    }
    m_recentStaged.clear();
    // Those older than the hour say nothing any more; dropped now and then,
    // so that the list holds about an hour's suppliers.
    if (m_recentSuppliers.size() < 2 * m_recentKeptBefore + 1024)
        return;
    const QDateTime since = m_batchTime.addSecs(-kSeenAgainSeconds);
    for (auto it = m_recentSuppliers.begin(); it != m_recentSuppliers.end();)
        it = it.value() < since ? m_recentSuppliers.erase(it) : std::next(it);
    m_recentKeptBefore = m_recentSuppliers.size();
}

bool BatchSaver::seenWithinTheHour(const QString &supplierKey) const
{
    const auto it = m_recentSuppliers.constFind(supplierKey);
    return it != m_recentSuppliers.cend() && it.value() <= m_batchTime
        && it.value().secsTo(m_batchTime) < kSeenAgainSeconds;
}

// The row the look-up found is seen again, unless it was within the hour:
// a supplier met on page after page, or a page read twice, is not written
// each time.
QDateTime BatchSaver::seenAgain()
{
    if (m_now.isNull())
        return {};
    const QVariant lastSeen = m_scratch.value(1);
    if (!lastSeen.isNull() && lastSeen.toLongLong() >= m_recentSince.toLongLong())
        return std::min(QDateTime::fromSecsSinceEpoch(lastSeen.toLongLong(), Qt::UTC), m_batchTime);
    m_seenAgain.insert(m_scratch.value(0).toLongLong());
    return m_batchTime;
}

void BatchSaver::markSeenAgain(const QString &table)
{
    if (m_now.isNull() || m_seenAgain.isEmpty())
        return;
    QStringList keys;
    keys.reserve(m_seenAgain.size());
    for (qint64 key : std::as_const(m_seenAgain))
        keys << QString::number(key);
    m_seenAgain.clear();
    m_scratch.setStatement(kSeenAgain.arg(table));
    m_scratch.execute({m_now, QStringLiteral("[%1]").arg(keys.join(u','))});
}

void BatchSaver::checkStore()
{
    const bool seenTimes = m_db.hasSeenTimes();
    QStringList statements{kInsertCompany.oneRow(seenTimes), kInsertStock.oneRow(seenTimes)};
    if (!m_db.isPostgres()) {
        statements << lookUp(kFindCompany, seenTimes) << lookUp(kFindStock, seenTimes);
        if (seenTimes)
            statements << kSeenAgain.arg(kInsertCompany.table) << kSeenAgain.arg(kInsertStock.table)
                       << kIsCompanyStored;
    }
    m_db.checkStatements(statements);
    m_db.checkWritable(QStringLiteral("Hq_Company"), QStringLiteral("INSERT"));
    m_db.checkWritable(QStringLiteral("Hq_Product"), QStringLiteral("INSERT"));
    if (seenTimes) {
        m_db.checkWritable(QStringLiteral("Hq_Company"), QStringLiteral("UPDATE"));
        m_db.checkWritable(QStringLiteral("Hq_Product"), QStringLiteral("UPDATE"));
    }
}

// Cleans a copy, so that a batch kept after a failed commit is cleaned once
// more from the parser's texts rather than from already masked ones.
std::optional<QVariantList> BatchSaver::companyValues(THcompany company) const
{
    dropCountryCode(company.Phone);
    if (company.Phone.size() > kPhoneTestBytes)
        company.Phone = LeftChars(company.Phone, kPhoneCutChars);
    company.Mobile = maskedMobile(company.Mobile);
    if (m_apostrophe) {
        const QByteArray apostrophe = m_apostrophe();
        if (!apostrophe.isEmpty())
            company.Phone.replace(apostrophe, QByteArrayLiteral(" "));
    }

    if (!hasChatId(company.ChatId))
        return std::nullopt;
    return QVariantList{textValue(company.Username), textValue(company.CmpName), textValue(company.Phone),
                        textValue(company.Mobile),   textValue(company.Fax),     textValue(company.Address),
                        textValue(company.PostCode), textValue(company.Years),   textValue(company.QQ),
                        textValue(company.MSN)};
}

std::optional<QVariantList> BatchSaver::stockValues(const TStock &stock)
{
    if (Gbk::isBlank(stock.Username) || Gbk::isBlank(stock.Pmodel))
        return std::nullopt;
    return QVariantList{textValue(stock.Pmodel),   textValue(stock.Pproductor), textValue(stock.ProductDate),
                        textValue(stock.PPackage), QVariant(stock.Pquantity),   textValue(stock.Remark),
                        textValue(stock.Username)};
}

bool BatchSaver::saveCompany(const THcompany &company)
{
    const std::optional<QVariantList> values = companyValues(company);
    if (!values)
        return false;

    const bool seenTimes = !m_now.isNull();
    const FileStatements &statements = fileStatements(seenTimes);
    // A supplier is met on page after page: once its LastSeen is known to
    // be within the hour, whether it is still stored is read from the
    // user-name index alone, without its row.
    const QString key = seenTimes ? nocaseKey(values->at(0).toString()) : QString();
    const bool recent = seenTimes && seenWithinTheHour(key);
    m_scratch.setStatement(recent ? kIsCompanyStored : statements.findCompany);
    m_scratch.open({values->at(0)});
    if (m_scratch.hasRow()) {
        if (seenTimes && !recent)
            m_recentStaged.append({key, seenAgain()});
        return false;
    }
    insertRow(m_scratch, statements.insertCompany, *values, m_now);
    if (seenTimes)
        m_recentStaged.append({key, m_batchTime});
    return true;
}

bool BatchSaver::saveStock(const TStock &stock)
{
    const std::optional<QVariantList> values = stockValues(stock);
    if (!values)
        return false;

    // Remark is not compared: a line that differs only there is the same offer.
    const FileStatements &statements = fileStatements(!m_now.isNull());
    m_scratch.setStatement(statements.findStock);
    m_scratch.open({values->at(6), values->at(0), values->at(1), values->at(2), values->at(3), values->at(4)});
    if (m_scratch.hasRow()) {
        seenAgain();
        return false;
    }
    insertRow(m_scratch, statements.insertStock, *values, m_now);
    return true;
}
