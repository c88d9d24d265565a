// When a harvest first and last met each supplier and stock line: the times
// the saver writes, and stores made before the times existed.
#include "../common/teststores.h"
#include "batchsaver.h"
#include "database.h"
#include "gbktext.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

// Record texts are kept as encoded bytes, so anything that may hold Chinese characters goes
// through here. Plain ASCII such as "TI" has the same bytes in GBK, which is why the builders
// below assign those fields directly.
QByteArray gbk(const QString &text) { return Gbk::fromUnicode(text); }

// Builds a supplier whose details depend only on the two arguments, so two calls with the same
// user give equal records, as a duplicate needs.
THcompany supplier(const QString &user, const QString &company = QString())
{
    THcompany c;
    c.ChatId = "1001";
    c.Username = gbk(user);
    // Without a company name one is derived from the user: "alpha" gives 华强alpha. Another spelling
    // of the user therefore also brings another company name, and a test can tell which of two
    // records was the one stored.
    c.CmpName = gbk(company.isEmpty() ? QStringLiteral(u"华强") + user : company);
    c.Phone = "0755-8888";
    c.Mobile = "13912345678";
    c.Years = "3";
    return c;
}

// Only user, model, quantity and remark can vary. Maker, date and package are fixed, so two lines
// count as different offers in these tests through the first three, while the remark alone leaves
// them the same offer.
TStock stock(const QString &user, const QString &model, qint32 quantity = 100, const QString &remark = QString())
{
    TStock s;
    s.Pmodel = gbk(model);
    s.Pproductor = "TI";
    s.ProductDate = "2023+";
    s.PPackage = "SOP8";
    s.Pquantity = quantity;
    s.Remark = gbk(remark);
    s.Username = gbk(user);
    return s;
}

// Parses an ISO time that carries no zone, such as "2026-03-01T08:00:00", and declares it to be
// UTC.
QDateTime utc(const char *text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    // Text without a zone is parsed as local time. Setting the spec keeps the clock reading and
    // changes only the zone it is read in, so 08:00 stays 08:00; converting with toUTC() would
    // shift it by the machine's offset.
    time.setTimeSpec(Qt::UTC);
    return time;
}

// A stored row's identifying text, its FirstSeen and LastSeen ("-" for none).
struct Seen
{
    // Both times are held as text rather than as QDateTime, so that a missing time can be compared
    // and printed like any other.
    QString first;
    QString last;
    // QCOMPARE needs this for a single value, and QMap's own comparison needs it when whole maps
    // are compared.
    bool operator==(const Seen &other) const { return first == other.first && last == other.last; }
};

// Qt Test finds this overload through the argument's namespace and uses it to print both sides of
// a failed comparison. The caller releases the result with delete[], so it has to come from
// QTest::toString and not point into a local string.
char *toString(const Seen &seen)
{
    return QTest::toString(QStringLiteral("%1 / %2").arg(seen.first, seen.last));
}

// Expected times must be written just as shown() prints them, with the closing Z of a UTC time, as
// in "2026-03-01T08:00:00Z".
Seen seen(const char *first, const char *last)
{
    return {QString::fromLatin1(first), QString::fromLatin1(last)};
}

// Turns a stored time into the text that Seen compares. A null column gives an invalid time and so
// "-". Since a UTC time prints with Z, the comparisons also check that times are read back as UTC
// and not as local time.
QString shown(const QVariant &value)
{
    const QDateTime time = Database::timeFromValue(value);
    return time.isValid() ? time.toString(Qt::ISODate) : QStringLiteral("-");
}

} // namespace

// Each test opens a store, saves small batches at a pretended time and reads the rows back with
// plain SQL, so the saver is judged by what is in the tables. The engine given to the constructor
// decides between a SQLite file and a PostgreSQL server; tests that make sense on one of them skip
// themselves on the other. Control runs from openSaver() through save() to supplierTimes() and
// stockTimes(), with m_now as the clock they share.
class TestSeenTimes : public QObject
{
    Q_OBJECT

public:
    explicit TestSeenTimes(TestStores::Engine engine) : m_engine(engine) {}

private:
    TestStores::Engine m_engine;
    // Declared ahead of the database, so it is destroyed after it: the directory is removed only
    // once the store in it has been closed.
    QTemporaryDir m_dir;
    // The query is built on the database, and the saver on both. Members are destroyed in reverse
    // order of declaration, so keep these three in this order; the explicit resets follow the same
    // rule.
    std::unique_ptr<Database> m_db;
    std::unique_ptr<DbQuery> m_scratch;
    std::unique_ptr<BatchSaver> m_saver;
    // The time the saver is told it is. save() sets it before each batch, so a test can let days
    // pass without waiting.
    QDateTime m_now;

    bool onServer() const { return m_engine == TestStores::Engine::PostgreSQL; }

    // Opens a store and builds a fresh saver on it, making the store first if create is set. It
    // may be called again within a test, which then works as closing and reopening the program
    // would: nothing the previous saver remembered is carried over.
    void openSaver(const StoreLocation &location, bool create)
    {
        // The saver and the query go before m_db is replaced below, since that assignment destroys
        // the database they were built on.
        m_saver.reset();
        m_scratch.reset();
        m_db = std::make_unique<Database>();
        if (create)
            m_db->create(location);
        else
            m_db->open(location);
        m_scratch = std::make_unique<DbQuery>(*m_db);
        m_saver = std::make_unique<BatchSaver>(*m_db, *m_scratch, [] { return QByteArray("'"); });
        // The clock reads m_now at each call instead of copying it here, so one saver follows
        // every later change of the time.
        m_saver->setClock([this] { return m_now; });
    }

    // Saves both batches at the given time and returns the sum of the two counts, which the tests
    // expect to be the rows newly stored: records met before add nothing. The batches are taken by
    // value because the saver gets pointers to them, and a test may want to save the same batch
    // twice.
    int save(CompanyBatch companies, StockBatch stocks, const char *at)
    {
        m_now = utc(at);
        return m_saver->SaveCompanies(&companies) + m_saver->SaveStocks(&stocks);
    }

    // Each row's key text and its times, in the order stored.
    QMap<QString, Seen> times(const QString &table, const QString &keyColumns)
    {
        QSqlQuery q(m_db->connection());
        // A failed read ends the whole run. QVERIFY is no choice here, as it leaves the function
        // with a bare return and this one returns a value.
        if (!q.exec(QStringLiteral("select %1, FirstSeen, LastSeen from %2").arg(keyColumns, table)))
            qFatal("cannot read %s: %s", qPrintable(table), qPrintable(q.lastError().text()));
        // The map sorts by key, so expected maps need not follow the row order of the select. Rows
        // with equal keys would fall together into one entry; where the number of rows matters, a
        // test counts them in the table.
        QMap<QString, Seen> result;
        // The select lists the key columns first and the two times after them. "Username, Pmodel,
        // Pquantity" has two commas, hence three keys: values 0 to 2 make up a key such as
        // "alpha|LM358|100", value 3 is FirstSeen and value 4 LastSeen.
        const int keys = keyColumns.count(u',') + 1;
        while (q.next()) {
            QStringList key;
            for (int i = 0; i < keys; ++i)
                key << q.value(i).toString();
            result.insert(key.join(u'|'), {shown(q.value(keys)), shown(q.value(keys + 1))});
        }
        return result;
    }
    QMap<QString, Seen> supplierTimes() { return times(QStringLiteral("Hq_Company"), QStringLiteral("Username")); }
    // The remark is no part of the key and neither are the fields that stock() fixes. User and
    // model appear in the spelling that was stored, not in that of a later duplicate.
    QMap<QString, Seen> stockTimes()
    {
        return times(QStringLiteral("Hq_Product"), QStringLiteral("Username, Pmodel, Pquantity"));
    }

    QStringList columnNames(const QString &table)
    {
        // The condition is false for every row, yet the result still describes the table's columns
        // in their order, so this works on both engines without asking their different catalogues.
        QSqlQuery q(m_db->connection());
        if (!q.exec(QStringLiteral("select * from %1 where 1=0").arg(table)))
            qFatal("cannot read %s", qPrintable(table));
        QStringList names;
        // PostgreSQL folds unquoted names to lower case while SQLite keeps them as declared.
        // Lowering them lets one expected list serve both.
        for (int i = 0; i < q.record().count(); ++i)
            names << q.record().fieldName(i).toLower();
        return names;
    }

    // Takes a current store back to the older shape. The columns and tables come from the lists
    // Database itself keeps, so an entry added there is removed here too.
    void dropUpgrades(Database &db)
    {
        // The index has to go first: SQLite refuses to drop a column that an index still uses.
        db.run(QStringLiteral("drop index if exists hqmodel_LastRun"));
        for (const Database::SeenTimeColumn &column : Database::seenTimeColumns())
            db.run(QStringLiteral("alter table %1 drop column %2").arg(column.table, column.column));
        for (const Database::HarvestTable &table : Database::harvestTables(m_engine))
            db.run(QStringLiteral("drop table %1").arg(table.name));
    }

    // Makes the store as versions without seen times made it, holding one
    // supplier and one stock line.
    StoreLocation storeMadeBefore()
    {
        const StoreLocation location = TestStores::freshLocation(m_engine, m_dir);
        openSaver(location, true);
        // Saved while the time columns still exist; dropping them below takes the times along and
        // leaves the rows, which is what an old store looks like.
        save({supplier(QStringLiteral("old"))}, {stock(QStringLiteral("old"), QStringLiteral("LM358"))},
             "2026-01-01T00:00:00");
        dropUpgrades(*m_db);
        // The store is closed before its location is handed out, so that the test's own opening is
        // the one that meets the old shape.
        m_saver.reset();
        m_scratch.reset();
        m_db.reset();
        return location;
    }

private slots:
    // Qt Test calls this after each test function and each of its data rows, including failed and
    // skipped ones. After a skip the pointers may be empty, and resetting those does nothing.
    void cleanup()
    {
        m_saver.reset();
        m_scratch.reset();
        m_db.reset();
    }

    void newRowsGetBothTimesAndDuplicatesTheirLastSeen()
    {
        openSaver(TestStores::freshLocation(m_engine, m_dir), true);
        QVERIFY(m_db->hasSeenTimes());
        QVERIFY(m_db->seenTimesAdvice().isEmpty());

        // The second record of each table repeats the first in the same
        // batch (a stock line differing only in its remark is the same offer).
        QCOMPARE(save({supplier(QStringLiteral("alpha")), supplier(QStringLiteral("alpha")),
                       supplier(QStringLiteral("beta"))},
                      {stock(QStringLiteral("alpha"), QStringLiteral("LM358")),
                       stock(QStringLiteral("alpha"), QStringLiteral("LM358"), 100, QStringLiteral(u"现货")),
                       stock(QStringLiteral("beta"), QStringLiteral("NE555"), 5)},
                      "2026-03-01T08:00:00"),
                 4);
        // The four new rows were two suppliers and two stock lines. The repeated alpha and the
        // LM358 line with a remark were found within the batch itself.
        QCOMPARE(supplierTimes(), (QMap<QString, Seen>{{"alpha", seen("2026-03-01T08:00:00Z", "2026-03-01T08:00:00Z")},
                                                       {"beta", seen("2026-03-01T08:00:00Z", "2026-03-01T08:00:00Z")}}));

        // A later page meets alpha again (its supplier with other details,
        // its stock line in other letter case) and brings a new line.
        QCOMPARE(save({supplier(QStringLiteral("ALPHA"), QStringLiteral(u"改名公司"))},
                      {stock(QStringLiteral("alpha"), QStringLiteral("lm358"), 100, QStringLiteral(u"新备注")),
                       stock(QStringLiteral("alpha"), QStringLiteral("LM358"), 200)},
                      "2026-03-02T09:30:00"),
                 1);
        // Only the line with quantity 200 was new. ALPHA was matched to alpha without regard to
        // letter case, and the key still reads "alpha" because the stored spelling is kept. beta
        // was not in this batch, so its time stays.
        QCOMPARE(supplierTimes(), (QMap<QString, Seen>{{"alpha", seen("2026-03-01T08:00:00Z", "2026-03-02T09:30:00Z")},
                                                       {"beta", seen("2026-03-01T08:00:00Z", "2026-03-01T08:00:00Z")}}));
        QCOMPARE(stockTimes(),
                 (QMap<QString, Seen>{{"alpha|LM358|100", seen("2026-03-01T08:00:00Z", "2026-03-02T09:30:00Z")},
                                      {"alpha|LM358|200", seen("2026-03-02T09:30:00Z", "2026-03-02T09:30:00Z")},
                                      {"beta|NE555|5", seen("2026-03-01T08:00:00Z", "2026-03-01T08:00:00Z")}}));

        // Only the time moved: the stored details are the first ones.
        QSqlQuery q(m_db->connection());
        QVERIFY(q.exec(QStringLiteral("select CmpName from Hq_Company where Username='alpha'")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral(u"华强alpha"));
        QVERIFY(q.exec(QStringLiteral("select Remark from Hq_Product where Pquantity=100")) && q.next());
        // Neither the remark in the first batch nor the one a day later replaced the first
        // record's lack of one. A null and an empty column both pass, as QString compares them
        // equal.
        QCOMPARE(q.value(0).toString(), QString());
        // Counted in the table, because a row wrongly stored twice under the same key would not
        // show in the map of stockTimes().
        QVERIFY(q.exec(QStringLiteral("select count(*) from Hq_Product")) && q.next());
        QCOMPARE(q.value(0).toInt(), 3);
    }

    // Seen again is one statement per table for the whole batch, however
    // many of its records were stored before.
    void duplicatesOfABatchAreSeenInOneStatement()
    {
        openSaver(TestStores::freshLocation(m_engine, m_dir), true);
        CompanyBatch companies;
        StockBatch stocks;
        // Thirty suppliers with one stock line each, none alike, make the 60 new rows expected of
        // the first save. Row-by-row updates would later show as 60 statements instead of 2.
        for (int i = 0; i < 30; ++i) {
            companies << supplier(QStringLiteral("s%1").arg(i));
            stocks << stock(QStringLiteral("s%1").arg(i), QStringLiteral("M%1").arg(i));
        }
        QCOMPARE(save(companies, stocks, "2026-03-01T08:00:00"), 60);

        int updates = 0;
        // The server counts for itself: triggers add a row to a side table per statement. They are
        // created after the first save, so only the second one is counted.
        if (onServer()) {
            m_db->run(QStringLiteral("create table seen_statements(n integer)"));
            m_db->run(QStringLiteral("create function count_seen() returns trigger language plpgsql as "
                                     "$$ begin insert into seen_statements values (1); return null; end $$"));
            m_db->run(QStringLiteral("create table insert_statements(n integer)"));
            m_db->run(QStringLiteral("create function count_insert() returns trigger language plpgsql as "
                                     "$$ begin insert into insert_statements values (1); return null; end $$"));
            // "for each statement" fires once however many rows the statement touches. A row
            // trigger would count rows and could not tell one statement from thirty.
            for (const char *table : {"Hq_Company", "Hq_Product"}) {
                m_db->run(QStringLiteral("create trigger seen_%1 after update on %1 for each statement execute "
                                         "function count_seen()")
                              .arg(QLatin1String(table)));
                m_db->run(QStringLiteral("create trigger insert_%1 after insert on %1 for each statement execute "
                                         "function count_insert()")
                              .arg(QLatin1String(table)));
            }
        } else {
            // The driver's handle is a QVariant holding a sqlite3 pointer. constData() gives the
            // address of that pointer, hence the cast to a pointer to a pointer and the extra
            // dereference.
            sqlite3 *handle = *static_cast<sqlite3 *const *>(m_db->connection().driver()->handle().constData());
            // SQLite calls back as each statement starts, passing its SQL text as the last
            // argument. The callback is a C function pointer, so the lambda can capture nothing
            // and gets the counter through the context argument.
            sqlite3_trace_v2(
                handle, SQLITE_TRACE_STMT,
                [](unsigned, void *counter, void *, void *sql) {
                    if (QByteArray(static_cast<const char *>(sql)).trimmed().toLower().startsWith("update"))
                        ++*static_cast<int *>(counter);
                    return 0;
                },
                &updates);
        }
        // Four days later, well past the hour within which a time is left alone, so all 60 rows
        // need a new LastSeen although none is new.
        QCOMPARE(save(companies, stocks, "2026-03-05T08:00:00"), 0);
        if (onServer()) {
            QSqlQuery q(m_db->connection());
            QVERIFY(q.exec(QStringLiteral("select count(*) from seen_statements")) && q.next());
            updates = q.value(0).toInt();
            // The batch went to the server in one statement per table, not
            // row by row.
            QVERIFY(q.exec(QStringLiteral("select count(*) from insert_statements")) && q.next());
            QCOMPARE(q.value(0).toInt(), 2);
        } else {
            sqlite3 *handle = *static_cast<sqlite3 *const *>(m_db->connection().driver()->handle().constData());
            // An empty mask and no callback end the tracing. It holds the address of the local
            // counter, so it must be off before this function returns.
            sqlite3_trace_v2(handle, 0, nullptr, nullptr);
        }
        // One for the suppliers and one for the stock lines.
        QCOMPARE(updates, 2);
        for (const Seen &times : supplierTimes())
            QCOMPARE(times, seen("2026-03-01T08:00:00Z", "2026-03-05T08:00:00Z"));
        for (const Seen &times : stockTimes())
            QCOMPARE(times, seen("2026-03-01T08:00:00Z", "2026-03-05T08:00:00Z"));
    }

    // A row's time is right to the hour: met again within it, the row is
    // not written again (a supplier on page after page, a page read twice).
    void seenAgainWithinTheHourKeepsItsTime()
    {
        openSaver(TestStores::freshLocation(m_engine, m_dir), true);
        QCOMPARE(save({supplier(QStringLiteral("alpha"))}, {stock(QStringLiteral("alpha"), QStringLiteral("LM358"))},
                      "2026-03-01T08:00:00"),
                 2);
        QCOMPARE(save({supplier(QStringLiteral("alpha"))}, {stock(QStringLiteral("alpha"), QStringLiteral("LM358"))},
                      "2026-03-01T08:59:59"),
                 0);
        // Saved 59 minutes and 59 seconds after the first time. The count of new rows is 0 whether
        // or not the row was written again, so only the stored time can show that it was left
        // alone.
        QCOMPARE(stockTimes().value(QStringLiteral("alpha|LM358|100")),
                 seen("2026-03-01T08:00:00Z", "2026-03-01T08:00:00Z"));
        QCOMPARE(save({supplier(QStringLiteral("alpha"))}, {stock(QStringLiteral("alpha"), QStringLiteral("LM358"))},
                      "2026-03-01T09:00:01"),
                 0);
        // 09:00:01 is 3601 seconds after the stored 08:00:00, just past the hour. LastSeen moves
        // to the new time and FirstSeen stays.
        QCOMPARE(stockTimes().value(QStringLiteral("alpha|LM358|100")),
                 seen("2026-03-01T08:00:00Z", "2026-03-01T09:00:01Z"));
        QCOMPARE(supplierTimes().value(QStringLiteral("alpha")), seen("2026-03-01T08:00:00Z", "2026-03-01T09:00:01Z"));
    }

    // On a file a supplier met again within the hour of its time is looked
    // up by its name alone: removed meanwhile, it is stored again, and met
    // an hour after its time it is written again.
    void supplierMetAgainWithinTheHour()
    {
        if (onServer())
            QSKIP("the look-up of a file store");
        openSaver(TestStores::freshLocation(m_engine, m_dir), true);
        QCOMPARE(save({supplier(QStringLiteral("alpha"))}, {}, "2026-03-01T08:00:00"), 1);
        // Half an hour later and in other letter case: still the same supplier, and its time is
        // not moved.
        QCOMPARE(save({supplier(QStringLiteral("ALPHA"))}, {}, "2026-03-01T08:30:00"), 0);
        QCOMPARE(supplierTimes(), (QMap<QString, Seen>{{"alpha", seen("2026-03-01T08:00:00Z", "2026-03-01T08:00:00Z")}}));

        // Deleted behind the saver's back. A saver that relied on its memory of having stored
        // alpha would report 0 next and leave the supplier out of the store.
        m_db->run(QStringLiteral("delete from Hq_Company"));
        QCOMPARE(save({supplier(QStringLiteral("Alpha"))}, {}, "2026-03-01T08:40:00"), 1);
        QCOMPARE(supplierTimes(), (QMap<QString, Seen>{{"Alpha", seen("2026-03-01T08:40:00Z", "2026-03-01T08:40:00Z")}}));
        // The hour runs from the new row's 08:40:00. At 09:39:59 it lacks one second, though more
        // than an hour has passed since the deleted row's 08:00:00; at 09:40:01 it is over and the
        // time moves.
        QCOMPARE(save({supplier(QStringLiteral("alpha"))}, {}, "2026-03-01T09:39:59"), 0);
        QCOMPARE(supplierTimes().value(QStringLiteral("Alpha")), seen("2026-03-01T08:40:00Z", "2026-03-01T08:40:00Z"));
        QCOMPARE(save({supplier(QStringLiteral("alpha"))}, {}, "2026-03-01T09:40:01"), 0);
        QCOMPARE(supplierTimes().value(QStringLiteral("Alpha")), seen("2026-03-01T08:40:00Z", "2026-03-01T09:40:01Z"));
    }

    // A team store made by an earlier version keeps its rows apart by the
    // columns themselves: rows met again are found all the same.
    // Also when the first batch holds a record that cannot be sent (a NUL
    // character): the batch then goes a row at a time before the index's
    // key is known.
    void teamStoreWithColumnIndexes_data()
    {
        // Each row runs the test once on a store of its own, as cleanup() closes the store in
        // between.
        QTest::addColumn<bool>("refusedFirst");
        QTest::newRow("batch") << false;
        QTest::newRow("row by row") << true;
    }
    void teamStoreWithColumnIndexes()
    {
        if (!onServer())
            QSKIP("the indexes of a server store");
        QFETCH(bool, refusedFirst);
        openSaver(TestStores::freshLocation(m_engine, m_dir), true);
        // The new indexes take the names of those dropped but cover the bare columns, the shape an
        // older team store has.
        m_db->run(QStringLiteral("drop index Hq_Company_Username"));
        m_db->run(QStringLiteral("drop index Hq_Product_Offer"));
        m_db->run(QStringLiteral("create unique index Hq_Company_Username on Hq_Company(Username)"));
        m_db->run(QStringLiteral("create unique index Hq_Product_Offer on Hq_Product(Username, Pmodel, Pproductor, "
                                 "ProductDate, PPackage, Pquantity)"));
        CompanyBatch first{supplier(QStringLiteral("a")), supplier(QStringLiteral("A")), supplier(QStringLiteral("b"))};
        // PostgreSQL text cannot hold a NUL character. The record goes in at position 1, between
        // "a" and "A", so good records stand on both sides of it. The expected count is 3 with or
        // without it: it is not stored, and it keeps none of the others out.
        if (refusedFirst)
            first.insert(1, supplier(QStringLiteral("nul"), QStringLiteral(u"华强") + QChar(0)));
        QCOMPARE(save(first,
                      {stock(QStringLiteral("a"), QStringLiteral("lm358")), stock(QStringLiteral("A"), QStringLiteral("LM358"))},
                      "2026-03-01T08:00:00"),
                 3);
        QCOMPARE(save({supplier(QStringLiteral("B"))},
                      {stock(QStringLiteral("A"), QStringLiteral("Lm358")), stock(QStringLiteral("b"), QStringLiteral("NE555"))},
                      "2026-03-03T08:00:00"),
                 1);
        // "a" keeps its first time although its stock line was met again: a stock line does not
        // move its supplier's time. "B" was met as a supplier and moved "b".
        QCOMPARE(supplierTimes(), (QMap<QString, Seen>{{"a", seen("2026-03-01T08:00:00Z", "2026-03-01T08:00:00Z")},
                                                       {"b", seen("2026-03-01T08:00:00Z", "2026-03-03T08:00:00Z")}}));
        // Three spellings, lm358, LM358 and Lm358, remain one offer under the first. Of the second
        // batch only NE555 was new, which is the 1 counted.
        QCOMPARE(stockTimes(),
                 (QMap<QString, Seen>{{"a|lm358|100", seen("2026-03-01T08:00:00Z", "2026-03-03T08:00:00Z")},
                                      {"b|NE555|100", seen("2026-03-03T08:00:00Z", "2026-03-03T08:00:00Z")}}));
    }

    void storeMadeBeforeGetsTheColumnsWhenOpened()
    {
        const StoreLocation location = storeMadeBefore();
        // Opened, not created: opening alone has to add what is missing.
        openSaver(location, false);
        QVERIFY2(m_db->hasSeenTimes(), qPrintable(m_db->seenTimesAdvice()));
        QVERIFY(m_db->hasHarvestRecords());
        QVERIFY(m_db->seenTimesAdvice().isEmpty());
        // The new columns come after every column the tables had.
        QStringList company = columnNames(QStringLiteral("Hq_Company"));
        QStringList product = columnNames(QStringLiteral("Hq_Product"));
        QStringList queue = columnNames(QStringLiteral("hqmodel"));
        QCOMPARE(company.mid(0, 10), (QStringList{"username", "cmpname", "phone", "mobile", "fax", "address",
                                                  "postcode", "years", "qq", "msn"}));
        // Taken from the end instead of from a fixed position, since a table may have further
        // columns after the ten named above, such as the server's Seq.
        QCOMPARE(company.mid(company.size() - 2), (QStringList{"firstseen", "lastseen"}));
        QCOMPARE(product.mid(0, 7), (QStringList{"pmodel", "pproductor", "productdate", "ppackage", "pquantity",
                                                 "remark", "username"}));
        QCOMPARE(product.mid(product.size() - 2), (QStringList{"firstseen", "lastseen"}));
        QCOMPARE(queue.last(), QStringLiteral("lastrun"));
        {
            // The queue's finished models are found by their time.
            QSqlQuery q(m_db->connection());
            // The catalogues are searched by text, where letter case counts: PostgreSQL stored the
            // unquoted name in lower case, SQLite as it was written. The braces end this query
            // before the store is opened again below.
            QVERIFY(q.exec(onServer() ? QStringLiteral("select count(*) from pg_indexes where indexname = 'hqmodel_lastrun'")
                                      : QStringLiteral("select count(*) from sqlite_master where name = 'hqmodel_LastRun'")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
        m_saver->checkStore();

        // Rows stored before have no times until they are met again.
        QCOMPARE(save({supplier(QStringLiteral("new"))},
                      {stock(QStringLiteral("old"), QStringLiteral("LM358")),
                       stock(QStringLiteral("new"), QStringLiteral("NE555"))},
                      "2026-04-01T10:00:00"),
                 2);
        // The old supplier was not in the batch, so both its times are still missing. The old
        // stock line was, and gets a LastSeen only: when it was first met is not known, and
        // FirstSeen is not made up from the later meeting.
        QCOMPARE(supplierTimes(), (QMap<QString, Seen>{{"new", seen("2026-04-01T10:00:00Z", "2026-04-01T10:00:00Z")},
                                                       {"old", seen("-", "-")}}));
        QCOMPARE(stockTimes(),
                 (QMap<QString, Seen>{{"new|NE555|100", seen("2026-04-01T10:00:00Z", "2026-04-01T10:00:00Z")},
                                      {"old|LM358|100", seen("-", "2026-04-01T10:00:00Z")}}));

        // Opening it again finds nothing to add.
        openSaver(location, false);
        QVERIFY(m_db->hasSeenTimes());
        QCOMPARE(columnNames(QStringLiteral("Hq_Product")).size(), product.size());
    }

    // A team store's user that may write rows but not alter tables: the
    // harvest goes on without seen times, and the advice names what an
    // administrator must run.
    void teamStoreWhoseUserMayNotAlterTables()
    {
        if (!onServer())
            QSKIP("a file store has no users");
        StoreLocation location = storeMadeBefore();
        // Roles belong to the whole server and not to one database, so the database's name goes
        // into the role's to keep it apart from those of other runs.
        const QString clerk = QStringLiteral("clerk_%1").arg(location.database);
        // It signs in with the password the tests give every user.
        QVERIFY(TestStores::server().admin(QStringLiteral("create role %1 login password '%2'")
                                               .arg(clerk, QString::fromLatin1(qgetenv("PGPASSWORD")))));
        // A second connection next to the fixture's own, so that the owner can still act after
        // m_db has signed in as the clerk.
        Database owner(QStringLiteral("owner"));
        owner.open(location); // adds the columns, as the owner may: they go again
        dropUpgrades(owner);
        // These rights cover reading and writing rows. Altering a table is left to its owner in
        // PostgreSQL, so the clerk's opening cannot add the columns. The right to the sequences is
        // needed for inserts into tables that number their rows.
        owner.run(QStringLiteral("grant select, insert, update on Hq_Company, Hq_Product, hqmodel to %1").arg(clerk));
        owner.run(QStringLiteral("grant usage on all sequences in schema public to %1").arg(clerk));
        location.user = clerk;
        openSaver(location, false);
        QVERIFY(!m_db->hasSeenTimes());
        QVERIFY(!m_db->hasHarvestRecords());
        const QString advice = m_db->seenTimesAdvice();
        QVERIFY2(advice.contains(QStringLiteral("不记录这些时间")), qPrintable(advice));
        QVERIFY2(advice.contains(clerk), qPrintable(advice));
        // Compared with the statements Database builds itself, so the advice has to cover every
        // column in its list, also one added later.
        for (const Database::SeenTimeColumn &column : Database::seenTimeColumns())
            QVERIFY2(advice.contains(Database::addColumnStatement(m_engine, column)), qPrintable(advice));
        for (const Database::HarvestTable &table : Database::harvestTables(m_engine))
            QVERIFY2(advice.contains(table.statements.first()), qPrintable(advice));
        QCOMPARE(columnNames(QStringLiteral("Hq_Product")).size(), 8); // seven and Seq: nothing was added

        m_saver->checkStore();
        // Without time columns, saving still tells old from new: the old supplier and line are
        // recognised, and the two new records are the 2 counted.
        QCOMPARE(save({supplier(QStringLiteral("old")), supplier(QStringLiteral("new"))},
                      {stock(QStringLiteral("old"), QStringLiteral("LM358")),
                       stock(QStringLiteral("new"), QStringLiteral("NE555"))},
                      "2026-04-01T10:00:00"),
                 2);
        QSqlQuery q(m_db->connection());
        QVERIFY(q.exec(QStringLiteral("select count(*) from Hq_Product")) && q.next());
        QCOMPARE(q.value(0).toInt(), 2);

        // The statements it names, run by the owner, give the store its seen
        // times.
        const QStringList statements =
            advice.mid(advice.indexOf(QStringLiteral("alter table"))).split(u';', Qt::SkipEmptyParts);
        // The advice is prose followed by SQL. Everything from the first "alter table" on is cut
        // at the semicolons, so the advice must not put prose after its statements or a semicolon
        // inside one.
        for (const QString &statement : statements) {
            // What follows the last semicolon may be white space, which SkipEmptyParts does not
            // drop.
            if (!statement.trimmed().isEmpty())
                owner.run(statement.trimmed());
        }
        // The location still names the clerk, so this checks that the owner's work is enough for
        // the restricted user.
        openSaver(location, false);
        QVERIFY(m_db->hasSeenTimes());
        QVERIFY(m_db->hasHarvestRecords());
        // Run as the clerk on a table the owner has just made: it passes only if the advised
        // statements also gave the clerk the right to write there.
        m_db->run(QStringLiteral("insert into hqpagelog(At, NewRows) values (now(), 1)"));
        QCOMPARE(save({}, {stock(QStringLiteral("new"), QStringLiteral("NE555"))}, "2026-04-02T10:00:00"), 0);
        // The line was stored while the store had no time columns, so it has no FirstSeen, just
        // like a row from an older store.
        QCOMPARE(stockTimes().value(QStringLiteral("new|NE555|100")), seen("-", "2026-04-02T10:00:00Z"));
    }

    void timesReadBackAsTheyWereWritten()
    {
        openSaver(TestStores::freshLocation(m_engine, m_dir), true);
        // One second before the new year in UTC is 07:59:59 on 1 January at the offset of eight
        // hours used below. A lost or doubled offset would change the hour, the day and even the
        // year.
        const QDateTime written = utc("2026-12-31T23:59:59");
        QSqlQuery q(m_db->connection());
        // A bare placeholder in a select gives PostgreSQL no column to take its type from, so the
        // cast names it. SQLite needs none.
        QVERIFY(q.prepare(QStringLiteral("select %1").arg(onServer() ? QStringLiteral("?::timestamptz")
                                                                      : QStringLiteral("?"))));
        q.addBindValue(m_db->timeValue(written.toOffsetFromUtc(8 * 3600)));
        QVERIFY2(q.exec() && q.next(), qPrintable(q.lastError().text()));
        // QDateTime compares moments, not clock readings, so a value bound with an offset has to
        // come back as the same instant.
        QCOMPARE(Database::timeFromValue(q.value(0)), written);
        // A null must give an invalid time; shown() depends on it to print "-" for rows without
        // times.
        QVERIFY(!Database::timeFromValue(QVariant()).isValid());
    }
};

// A Q_OBJECT class declared in a .cpp file needs its moc output included in that same file, after
// the class; hence the include that follows.
ZORVEX_TEST_MAIN_BOTH_STORES(TestSeenTimes)
#include "tst_seentimes.moc"
