#include "batchsaver.h"

#include "database.h"
#include "gbktext.h"

#include <algorithm>

namespace {

const QString kFindCompany = QStringLiteral("select Username from Hq_Company where Username=?");
const QString kInsertCompany = QStringLiteral(
    "Insert into Hq_Company(Username,CmpName,Phone,Mobile,Fax,Address,Postcode,Years,QQ,Msn)"
    "values(?,?,?,?,?,?,?,?,?,?)");
const QString kFindStock = QStringLiteral(
    "select Username from Hq_Product where Username=? and Pmodel=? and PProductor=? and productDate=? "
    "and Ppackage=? and Pquantity=?");
const QString kInsertStock = QStringLiteral(
    "Insert into Hq_Product(Pmodel,PProductor,productDate,Ppackage,Pquantity,Remark,Username)"
    "values(?,?,?,?,?,?,?)");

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
// it inserted a row); a record whose statement fails is skipped alone. When
// beginning or committing fails, one more commit keeps whatever this batch
// already stored; if that fails as well the error goes to the caller and the
// batch stays for the next save.
template <typename Record, typename SaveOne>
int saveBatch(Database &db, DbQuery &scratch, QList<Record> *batch, SaveOne saveOne)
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
            } catch (const DbError &) {
                // This record only; the engine has already undone its statement.
            }
        }
        // A SELECT left unfinished would hold its read snapshot past the
        // commit, and the write-ahead log could then never be written back.
        scratch.close();
        db.commit();
    } catch (const DbError &) {
        scratch.close();
        try {
            db.commit();
        } catch (const DbError &) {
            // No transaction may stay open: the next page's save could not
            // begin its own and would drop its records. Undone here, the
            // kept batch is stored again with the next page.
            db.rollback();
            throw;
        }
    }
    batch->clear();
    return inserted;
}

// A batch on a server store, where several harvests save at once. The
// engine keeps each supplier and stock line once and an insert skips a row
// that is there already, so `insertOne` tells whether this harvest really
// added its row. Saves take turns (a lock held until the commit), as on one
// PC's file: two harvests inserting the same rows in different orders would
// otherwise deadlock again and again. A failed statement undoes the whole
// transaction: the batch is first stored in one go, and only when a
// record's statement failed, stored again with each record under its own
// savepoint, which drops that record alone.
// The key of the lock that saves to a server store take turns on.
constexpr qint64 kSaveLock = 0x5A6F727601;

template <typename Record, typename InsertOne>
int storeShared(Database &db, DbQuery &scratch, const QList<Record> &batch, InsertOne insertOne)
{
    static const QString kSavepoint = QStringLiteral("savepoint zorvex_record");
    static const QString kRelease = QStringLiteral("release savepoint zorvex_record");
    static const QString kUndo = QStringLiteral("rollback to savepoint zorvex_record");
    static const QString kTakeTurn = QStringLiteral("select pg_advisory_xact_lock(%1)").arg(kSaveLock);
    for (bool guarded = false;; guarded = true) {
        db.beginTransaction();
        db.run(kTakeTurn);
        int inserted = 0;
        bool again = false;
        for (const Record &record : batch) {
            if (guarded)
                db.run(kSavepoint);
            try {
                if (insertOne(record))
                    ++inserted;
                if (guarded)
                    db.run(kRelease);
            } catch (const DbError &e) {
                if (!e.reachedEngine())
                    continue; // refused before it was sent; the transaction goes on
                if (e.isConflict())
                    throw;
                if (!guarded) {
                    again = true;
                    break;
                }
                db.run(kUndo); // fails, and so raises, when the connection is gone
            }
        }
        scratch.close();
        if (again) {
            db.rollback();
            continue;
        }
        db.commit();
        return inserted;
    }
}

// A failure of a server store's transaction (the connection was lost, a
// commit failed) undoes all of it, so committing once more would report a
// lost batch as stored: the batch stays for the next page instead. When the
// engine undid it to resolve a deadlock with another harvest saving the same
// rows, it runs again at once.
template <typename Record, typename InsertOne>
int saveShared(Database &db, DbQuery &scratch, QList<Record> *batch, InsertOne insertOne)
{
    constexpr int kRounds = 5;
    if (!batch || batch->isEmpty())
        return 0;
    for (int round = 1;; ++round) {
        try {
            const int inserted = storeShared(db, scratch, *batch, insertOne);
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
    : m_db(db), m_scratch(scratch), m_apostrophe(std::move(apostrophe))
{
}

int BatchSaver::SaveCompanies(CompanyBatch *batch)
{
    auto saveOne = [this](const THcompany &record) { return saveCompany(record); };
    return m_db.isPostgres() ? saveShared(m_db, m_scratch, batch, saveOne)
                             : saveBatch(m_db, m_scratch, batch, saveOne);
}

int BatchSaver::SaveStocks(StockBatch *batch)
{
    auto saveOne = [this](const TStock &record) { return saveStock(record); };
    return m_db.isPostgres() ? saveShared(m_db, m_scratch, batch, saveOne)
                             : saveBatch(m_db, m_scratch, batch, saveOne);
}

bool BatchSaver::insertSkippingExisting(const QString &insert, const QVariantList &values)
{
    m_scratch.setStatement(insert + QStringLiteral(" on conflict do nothing"));
    m_scratch.execute(values);
    return m_scratch.rowsAffected() > 0;
}

// Cleans a copy, so that a batch kept after a failed commit is cleaned once
// more from the parser's texts rather than from already masked ones.
bool BatchSaver::saveCompany(THcompany company)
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
        return false;

    const QVariantList values{textValue(company.Username), textValue(company.CmpName), textValue(company.Phone),
                              textValue(company.Mobile),   textValue(company.Fax),     textValue(company.Address),
                              textValue(company.PostCode), textValue(company.Years),   textValue(company.QQ),
                              textValue(company.MSN)};
    if (m_db.isPostgres())
        return insertSkippingExisting(kInsertCompany, values);

    m_scratch.setStatement(kFindCompany);
    m_scratch.open({textValue(company.Username)});
    if (m_scratch.hasRow())
        return false;

    m_scratch.setStatement(kInsertCompany);
    m_scratch.execute(values);
    return true;
}

bool BatchSaver::saveStock(const TStock &stock)
{
    if (Gbk::isBlank(stock.Username) || Gbk::isBlank(stock.Pmodel))
        return false;

    const QVariantList values{textValue(stock.Pmodel),   textValue(stock.Pproductor), textValue(stock.ProductDate),
                              textValue(stock.PPackage), QVariant(stock.Pquantity),   textValue(stock.Remark),
                              textValue(stock.Username)};
    if (m_db.isPostgres())
        return insertSkippingExisting(kInsertStock, values);

    // Remark is not compared: a line that differs only there is the same offer.
    m_scratch.setStatement(kFindStock);
    m_scratch.open({textValue(stock.Username), textValue(stock.Pmodel), textValue(stock.Pproductor),
                    textValue(stock.ProductDate), textValue(stock.PPackage), QVariant(stock.Pquantity)});
    if (m_scratch.hasRow())
        return false;

    m_scratch.setStatement(kInsertStock);
    m_scratch.execute(values);
    return true;
}
