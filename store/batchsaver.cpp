#include "batchsaver.h"

#include "database.h"
#include "gbktext.h"

#include <algorithm>
#include <optional>

namespace {

// A table's insert: the table, its columns and one row's marks. In a list
// of rows that is not the insert's own list of values, the server reads a
// mark as text unless it says otherwise (text goes into a citext column as
// it is); `listRow` says so. `sameOffer` finds a stored row (t) that is the
// same as a row of such a list (v), by the server's unique index.
struct Insert
{
    QString table;
    QString columns;
    QString row;
    QString listRow;
    QString sameOffer;

    QString head(bool seenTimes) const
    {
        return QStringLiteral("Insert into %1(%2%3)")
            .arg(table, columns, seenTimes ? QStringLiteral(",FirstSeen,LastSeen") : QString());
    }
    QString oneRow(bool seenTimes) const
    {
        QString marks = row;
        if (seenTimes)
            marks.insert(marks.size() - 1, QStringLiteral(",?,?"));
        return head(seenTimes) + QStringLiteral(" values") + marks;
    }
};

// A text column of a stored row equal to one of a list, compared as the
// server's unique index compares it.
QString sameText(const char *column)
{
    return QStringLiteral("lower(t.%1::text) collate \"C\" = lower(v.%1::text) collate \"C\"")
        .arg(QLatin1String(column));
}

const Insert kInsertCompany{QStringLiteral("Hq_Company"),
                            QStringLiteral("Username,CmpName,Phone,Mobile,Fax,Address,Postcode,Years,QQ,Msn"),
                            QStringLiteral("(?,?,?,?,?,?,?,?,?,?)"), QStringLiteral("(?,?,?,?,?,?,?,?,?,?)"),
                            sameText("Username")};
const Insert kInsertStock{
    QStringLiteral("Hq_Product"), QStringLiteral("Pmodel,PProductor,productDate,Ppackage,Pquantity,Remark,Username"),
    QStringLiteral("(?,?,?,?,?,?,?)"), QStringLiteral("(?,?,?,?,?::integer,?,?)"),
    QStringList{sameText("Username"), sameText("Pmodel"), sameText("PProductor"), sameText("productDate"),
                sameText("Ppackage"), QStringLiteral("t.Pquantity = v.Pquantity")}
        .join(QStringLiteral(" and "))};
const QString kFindCompany = QStringLiteral("select rowid from Hq_Company where Username=?");
const QString kFindStock = QStringLiteral(
    "select rowid from Hq_Product where Username=? and Pmodel=? and PProductor=? and productDate=? "
    "and Ppackage=? and Pquantity=?");
// A batch's duplicates are seen again: their rows in one statement.
const QString kSeenAgain = QStringLiteral("update %1 set LastSeen=? where rowid in (select value from json_each(?))");

// Inserts one row on a file store, with the batch's seen time `now` unless
// that is null.
void insertRow(DbQuery &scratch, const Insert &insert, const QVariantList &values, const QVariant &now)
{
    const bool seenTimes = !now.isNull();
    scratch.setStatement(insert.oneRow(seenTimes));
    scratch.execute(seenTimes ? values + QVariantList{now, now} : values);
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
// `finish` runs after the last record, in the same transaction.
template <typename Record, typename SaveOne, typename Finish>
int saveBatch(Database &db, DbQuery &scratch, QList<Record> *batch, int &refused, SaveOne saveOne, Finish finish)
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

// A batch on a server store, where several harvests save at once. The
// engine keeps each supplier and stock line once and an insert skips a row
// that is there already, so the rows it reports are the rows this harvest
// really added. Saves take turns (a lock held until the commit), as on one
// PC's file: two harvests inserting the same rows in different orders would
// otherwise deadlock again and again.
//
// The batch's rows go in one statement that is its own transaction: it
// takes the lock before it inserts a row (the rows come from a join with
// the lock's result, which yields nothing until the lock is held), and its
// commit lets go of it. One exchange with the server instead of four (begin,
// lock, insert, commit) is a good part of a save's time. When that statement
// fails, nothing of it stays, and the batch is stored again a row at a time
// in one transaction, each row under its own savepoint, which drops a
// failing row alone.
constexpr qint64 kSaveLock = 0x5A6F727601;

// `now` is the batch's seen time, null on a store without seen times:
// then rows are stored without them and no stored row is touched.
int storeShared(Database &db, DbQuery &scratch, const Insert &insert, const QList<QVariantList> &rows,
                const QVariant &now, int &refused)
{
    static const QString kSavepoint = QStringLiteral("savepoint zorvex_record");
    static const QString kRelease = QStringLiteral("release savepoint zorvex_record");
    static const QString kUndo = QStringLiteral("rollback to savepoint zorvex_record");
    static const QString kTakeTurn = QStringLiteral("select pg_advisory_xact_lock(%1)").arg(kSaveLock);
    static const QString kTurnFirst =
        QStringLiteral("with turn as materialized (select pg_advisory_xact_lock(%1)) ").arg(kSaveLock);
    static const QString kSkipExisting = QStringLiteral(" on conflict do nothing");

    if (rows.isEmpty())
        return 0;
    const bool seenTimes = !now.isNull();
    const QString rowList = QStringLiteral("(values ") + QStringList(rows.size(), insert.listRow).join(QLatin1Char(','))
        + QStringLiteral(") v");
    QVariantList values;
    for (const QVariantList &row : rows)
        values << row;
    try {
        if (seenTimes) {
            // The rows already stored are seen again (in the same snapshot,
            // so the rows this statement adds are not touched twice).
            scratch.setStatement(kTurnFirst + QStringLiteral(", v(%1) as ").arg(insert.columns) + rowList.chopped(2)
                                 + QStringLiteral(", seen as (update %1 t set LastSeen=?::timestamptz from turn, v "
                                                  "where %2) ")
                                       .arg(insert.table, insert.sameOffer)
                                 + insert.head(true)
                                 + QStringLiteral(" select v.*, ?::timestamptz, ?::timestamptz from turn, v")
                                 + kSkipExisting);
            scratch.execute(values + QVariantList{now, now, now});
        } else {
            scratch.setStatement(kTurnFirst + insert.head(false) + QStringLiteral(" select v.* from turn, ") + rowList
                                 + kSkipExisting);
            scratch.execute(values);
        }
        const int inserted = scratch.rowsAffected();
        scratch.close();
        return inserted;
    } catch (const DbError &e) {
        // Another harvest's deadlock, or a lost connection (beginning below
        // makes it again, or fails as well), or a row the table refuses.
        scratch.close();
        if (e.isConflict() || e.cannotHeal())
            throw;
    }

    db.beginTransaction();
    db.run(kTakeTurn);
    if (seenTimes) {
        // A row the table refuses spoils this list as well: the batch is
        // then stored without touching the rows seen again.
        db.run(kSavepoint);
        try {
            scratch.setStatement(QStringLiteral("update %1 t set LastSeen=?::timestamptz from %2(%3) where %4")
                                     .arg(insert.table, rowList, insert.columns, insert.sameOffer));
            scratch.execute(QVariantList{now} + values);
            db.run(kRelease);
        } catch (const DbError &e) {
            if (e.isConflict() || e.cannotHeal())
                throw;
            if (e.reachedEngine())
                db.run(kUndo);
        }
    }
    int inserted = 0;
    scratch.setStatement(insert.oneRow(seenTimes) + kSkipExisting);
    for (const QVariantList &row : rows) {
        db.run(kSavepoint);
        try {
            scratch.execute(seenTimes ? row + QVariantList{now, now} : row);
            inserted += scratch.rowsAffected();
            db.run(kRelease);
        } catch (const DbError &e) {
            if (e.isConflict() || e.cannotHeal())
                throw;
            if (e.reachedEngine())
                db.run(kUndo); // fails, and so raises, when the connection is gone
            ++refused;
        }
    }
    scratch.close();
    db.commit();
    return inserted;
}

// A failure of a server store's transaction (the connection was lost, a
// commit failed) undoes all of it, so committing once more would report a
// lost batch as stored: the batch stays for the next page instead. When the
// engine undid it to resolve a deadlock with another harvest saving the same
// rows, it runs again at once. `valuesOf` cleans a record and gives its
// values, or nothing when the record is not stored.
template <typename Record, typename ValuesOf>
int saveShared(Database &db, DbQuery &scratch, QList<Record> *batch, const Insert &insert, const QVariant &now,
               int &refused, ValuesOf valuesOf)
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
            const int inserted = storeShared(db, scratch, insert, rows, now, refusedNow);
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
      m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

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
        return saveShared(m_db, m_scratch, batch, kInsertCompany, m_now, m_refused,
                          [this](const THcompany &record) { return companyValues(record); });
    return saveBatch(
        m_db, m_scratch, batch, m_refused, [this](const THcompany &record) { return saveCompany(record); },
        [this] { markSeenAgain(kInsertCompany.table); });
}

int BatchSaver::SaveStocks(StockBatch *batch)
{
    m_refused = 0;
    if (!batch || batch->isEmpty())
        return 0;
    beginBatch();
    if (m_db.isPostgres())
        return saveShared(m_db, m_scratch, batch, kInsertStock, m_now, m_refused,
                          [](const TStock &record) { return stockValues(record); });
    return saveBatch(
        m_db, m_scratch, batch, m_refused, [this](const TStock &record) { return saveStock(record); },
        [this] { markSeenAgain(kInsertStock.table); });
}

void BatchSaver::beginBatch()
{
    m_now = m_db.hasSeenTimes() ? m_db.timeValue(m_clock()) : QVariant();
    m_seenAgain.clear();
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
        statements << kFindCompany << kFindStock;
        if (seenTimes)
            statements << kSeenAgain.arg(kInsertCompany.table) << kSeenAgain.arg(kInsertStock.table);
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

    m_scratch.setStatement(kFindCompany);
    m_scratch.open({values->at(0)});
    if (m_scratch.hasRow()) {
        m_seenAgain.insert(m_scratch.value(0).toLongLong());
        return false;
    }
    insertRow(m_scratch, kInsertCompany, *values, m_now);
    return true;
}

bool BatchSaver::saveStock(const TStock &stock)
{
    const std::optional<QVariantList> values = stockValues(stock);
    if (!values)
        return false;

    // Remark is not compared: a line that differs only there is the same offer.
    m_scratch.setStatement(kFindStock);
    m_scratch.open({values->at(6), values->at(0), values->at(1), values->at(2), values->at(3), values->at(4)});
    if (m_scratch.hasRow()) {
        m_seenAgain.insert(m_scratch.value(0).toLongLong());
        return false;
    }
    insertRow(m_scratch, kInsertStock, *values, m_now);
    return true;
}
