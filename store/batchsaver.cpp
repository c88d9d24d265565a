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
// it inserted a row); a record whose statement fails is skipped alone,
// unless the failure ended the whole transaction (a full disk, an I/O
// error): then the batch fails with that error. When beginning or
// committing fails, one more commit keeps whatever this batch already
// stored; if that fails as well the first error goes to the caller, since
// the second only repeats that no transaction is left, and the batch stays
// for the next save.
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
                // This record only; the engine has already undone its
                // statement. Without a transaction the records after it
                // would each be written on their own.
                if (!db.inTransaction())
                    throw;
            }
        }
        // A SELECT left unfinished would hold its read snapshot past the
        // commit, and the write-ahead log could then never be written back.
        scratch.close();
        db.commit();
    } catch (const DbError &first) {
        scratch.close();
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
    return saveBatch(m_db, m_scratch, batch, [this](const THcompany &record) { return saveCompany(record); });
}

int BatchSaver::SaveStocks(StockBatch *batch)
{
    return saveBatch(m_db, m_scratch, batch, [this](const TStock &record) { return saveStock(record); });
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

    m_scratch.setStatement(kFindCompany);
    m_scratch.open({textValue(company.Username)});
    if (m_scratch.hasRow())
        return false;

    m_scratch.setStatement(kInsertCompany);
    m_scratch.execute({textValue(company.Username), textValue(company.CmpName), textValue(company.Phone),
                       textValue(company.Mobile), textValue(company.Fax), textValue(company.Address),
                       textValue(company.PostCode), textValue(company.Years), textValue(company.QQ),
                       textValue(company.MSN)});
    return true;
}

bool BatchSaver::saveStock(const TStock &stock)
{
    if (Gbk::isBlank(stock.Username) || Gbk::isBlank(stock.Pmodel))
        return false;

    // Remark is not compared: a line that differs only there is the same offer.
    m_scratch.setStatement(kFindStock);
    m_scratch.open({textValue(stock.Username), textValue(stock.Pmodel), textValue(stock.Pproductor),
                    textValue(stock.ProductDate), textValue(stock.PPackage), QVariant(stock.Pquantity)});
    if (m_scratch.hasRow())
        return false;

    m_scratch.setStatement(kInsertStock);
    m_scratch.execute({textValue(stock.Pmodel), textValue(stock.Pproductor), textValue(stock.ProductDate),
                       textValue(stock.PPackage), QVariant(stock.Pquantity), textValue(stock.Remark),
                       textValue(stock.Username)});
    return true;
}
