#include "../common/teststores.h"
#include "batchsaver.h"
#include "database.h"
#include "gbktext.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(THcompany)
Q_DECLARE_METATYPE(TStock)

namespace {

using Rows = QList<QStringList>;

QByteArray gbk(const QString &text) { return Gbk::fromUnicode(text); }

// n Chinese characters (two bytes each), varied so that a cut shows where it fell.
QString chinese(int n)
{
    const QString pool = QStringLiteral(u"深圳市福田区华强北电子市场");
    QString text;
    for (int i = 0; i < n; ++i)
        text += pool.at(i % pool.size());
    return text;
}

QString digits(int n)
{
    QString text;
    for (int i = 0; i < n; ++i)
        text += QChar(u'0' + i % 10);
    return text;
}

THcompany supplier(const QString &user, const QString &phone = QStringLiteral("0755-8888"),
                   const QString &mobile = QStringLiteral("13912345678"))
{
    THcompany c;
    c.ChatId = "1001";
    c.Username = gbk(user);
    c.CmpName = gbk(QStringLiteral(u"华强") + user);
    c.Phone = gbk(phone);
    c.Mobile = gbk(mobile);
    c.Address = gbk(QStringLiteral(u"深圳"));
    c.Years = "3";
    c.Web = "http://shop.example/" + c.Username;
    return c;
}

// Hq_Company columns as stored: Username, CmpName, Phone, Mobile, Fax,
// Address, PostCode, Years, QQ, MSN.
QStringList supplierRow(const QString &user, const QString &phone = QStringLiteral("0755-8888"),
                        const QString &mobile = QStringLiteral("139*****567"))
{
    return {user, QStringLiteral(u"华强") + user, phone, mobile, QString(), QStringLiteral(u"深圳"), QString(),
            QStringLiteral("3"), QString(), QString()};
}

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

// Hq_Product columns as stored: Pmodel, Pproductor, ProductDate, PPackage,
// Pquantity, Remark, Username.
QStringList stockRow(const QString &user, const QString &model, qint32 quantity = 100,
                     const QString &remark = QString())
{
    return {model, QStringLiteral("TI"), QStringLiteral("2023+"), QStringLiteral("SOP8"), QString::number(quantity),
            remark, user};
}

const QString kCompanyColumns = QStringLiteral("Username, CmpName, Phone, Mobile, Fax, Address, PostCode, Years, QQ, MSN");
const QString kStockColumns = QStringLiteral("Pmodel, Pproductor, ProductDate, PPackage, Pquantity, Remark, Username");

// An empty store and the objects the main window would hand the saver: a
// new file, or the test's server database emptied.
struct Store
{
    QTemporaryDir dir;
    Database db;
    DbQuery scratch{db};
    QByteArray apostrophe = "'";
    std::function<void()> onApostrophe; // lets a test act in the middle of a save
    BatchSaver saver{db, scratch, [this] {
                         if (onApostrophe)
                             onApostrophe();
                         return apostrophe;
                     }};

    explicit Store(const StoreLocation &server)
    {
        if (!server.isPostgres()) {
            db.create(dir.filePath(QString::fromLatin1(Database::kFileName)));
            return;
        }
        db.open(server);
        db.run(QStringLiteral("truncate Hq_Company, Hq_Product, hqmodel restart identity"));
    }

    // Rows in natural order; NULL shows as "<null>" so that it never passes
    // for an empty text.
    Rows rows(const QString &table, const QString &columns)
    {
        QSqlQuery q(db.connection());
        if (!q.exec(QStringLiteral("select %1 from %2 order by %3").arg(columns, table, TestStores::naturalOrder(db))))
            qFatal("cannot read %s", qPrintable(table));
        Rows result;
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
            result << row;
        }
        return result;
    }
    Rows companies() { return rows(QStringLiteral("Hq_Company"), kCompanyColumns); }
    Rows stocks() { return rows(QStringLiteral("Hq_Product"), kStockColumns); }

    void insertRows(const QString &table, const QString &columns, const Rows &rows)
    {
        const QString marks = QStringLiteral("?,").repeated(columns.count(u',')) + QStringLiteral("?");
        DbQuery insert(db);
        insert.setStatement(QStringLiteral("insert into %1(%2) values(%3)").arg(table, columns, marks));
        for (const QStringList &row : rows) {
            QVariantList values;
            for (const QString &value : row)
                values << textValue(value);
            insert.execute(values);
        }
    }
};

} // namespace

class TestBatchSaver : public QObject
{
    Q_OBJECT

public:
    explicit TestBatchSaver(TestStores::Engine engine) : m_engine(engine) {}

private:
    TestStores::Engine m_engine;
    QTemporaryDir m_dir;
    StoreLocation m_server; // the server database the tests share; unset for SQLite
    std::unique_ptr<Store> m_store;

    bool onServer() const { return m_engine == TestStores::Engine::PostgreSQL; }

private slots:
    void initTestCase()
    {
        if (onServer()) {
            m_server = TestStores::server().location(TestStores::server().createDatabase());
            Database db(QStringLiteral("setup"));
            db.create(m_server);
        }
    }
    void init() { m_store = std::make_unique<Store>(m_server); }
    void cleanup() { m_store.reset(); }

    void saveCompanies_data()
    {
        QTest::addColumn<Rows>("before");
        QTest::addColumn<QByteArray>("apostrophe");
        QTest::addColumn<CompanyBatch>("batch");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<Rows>("after");
        const QByteArray ap = "'";

        QTest::newRow("phone 86- removed") << Rows() << ap << CompanyBatch{supplier("a", "86-0755-1234")} << 1
                                           << Rows{supplierRow("a", "0755-1234")};
        QTest::newRow("phone 086- loses its 86- first")
            << Rows() << ap << CompanyBatch{supplier("a", "086-755-1234")} << 1 << Rows{supplierRow("a", "0755-1234")};
        // Neither pass looks again at what it joined: the first one makes "086-",
        // the second one removes it.
        QTest::newRow("phone 086- formed by the first pass")
            << Rows() << ap << CompanyBatch{supplier("a", "0886-6-1234")} << 1 << Rows{supplierRow("a", "1234")};
        QTest::newRow("phone 90 bytes unchanged")
            << Rows() << ap << CompanyBatch{supplier("a", digits(90))} << 1 << Rows{supplierRow("a", digits(90))};
        QTest::newRow("phone 91 bytes cut to 80")
            << Rows() << ap << CompanyBatch{supplier("a", digits(91))} << 1 << Rows{supplierRow("a", digits(80))};
        QTest::newRow("phone measured after the prefix goes")
            << Rows() << ap << CompanyBatch{supplier("a", "86-" + digits(90))} << 1
            << Rows{supplierRow("a", digits(90))};
        QTest::newRow("phone 91 bytes double-byte kept whole")
            << Rows() << ap << CompanyBatch{supplier("a", "1" + chinese(45))} << 1
            << Rows{supplierRow("a", "1" + chinese(45))};
        QTest::newRow("phone 160 bytes double-byte kept whole")
            << Rows() << ap << CompanyBatch{supplier("a", chinese(80))} << 1 << Rows{supplierRow("a", chinese(80))};
        QTest::newRow("phone 162 bytes double-byte cut to 80 characters")
            << Rows() << ap << CompanyBatch{supplier("a", chinese(81))} << 1 << Rows{supplierRow("a", chinese(80))};
        QTest::newRow("phone apostrophe becomes a blank")
            << Rows() << ap << CompanyBatch{supplier("a", "it's")} << 1 << Rows{supplierRow("a", "it s")};
        QTest::newRow("phone apostrophe as the main window gives it")
            << Rows() << QByteArray("#") << CompanyBatch{supplier("a", "1#2'3")} << 1
            << Rows{supplierRow("a", "1 2'3")};
        QTest::newRow("phone unchanged without an apostrophe to replace")
            << Rows() << QByteArray() << CompanyBatch{supplier("a", "it's")} << 1 << Rows{supplierRow("a", "it's")};

        const QStringList masks = {
            "*****",          "a*****a",     "ab*****ab",   "abc*****abc", "abc*****abc", "abc*****bcd",
            "abc*****cde",    "abc*****def", "abc*****efg", "abc*****fgh", "abc*****ghi", "abc*****hij",
        };
        const QString letters = QStringLiteral("abcdefghijk");
        for (int length = 0; length <= 11; ++length) {
            QTest::addRow("mobile of %d bytes", length)
                << Rows() << ap << CompanyBatch{supplier("a", "1", letters.left(length))} << 1
                << Rows{supplierRow("a", "1", masks.at(length))};
        }
        // Byte positions: the mask splits the second character.
        QTest::newRow("mobile mask counts bytes")
            << Rows() << ap << CompanyBatch{supplier("a", "1", QStringLiteral(u"手机"))} << 1
            << Rows{supplierRow("a", "1", QStringLiteral(u"手?*****手?"))};

        CompanyBatch gated{supplier("a"), supplier("b"), supplier("c"), supplier("d")};
        gated[0].ChatId = "";
        gated[1].ChatId = "0";
        gated[2].ChatId = "00";
        QTest::newRow("ChatId empty or 0 not stored")
            << Rows() << ap << gated << 2 << Rows{supplierRow("c"), supplierRow("d")};

        QTest::newRow("duplicate inside one batch")
            << Rows() << ap << CompanyBatch{supplier("a", "1"), supplier("a", "2"), supplier("b", "3")} << 2
            << Rows{supplierRow("a", "1"), supplierRow("b", "3")};
        const QStringList old = {"acme", "Old", "", "", "", "", "", "", "", ""};
        QTest::newRow("duplicate of a stored supplier never updated")
            << Rows{old} << ap << CompanyBatch{supplier("acme"), supplier("b")} << 1 << Rows{old, supplierRow("b")};
        QTest::newRow("duplicate test ignores letter case")
            << Rows{old} << ap << CompanyBatch{supplier("ACME")} << 0 << Rows{old};
        QTest::newRow("empty Username stored once")
            << Rows() << ap << CompanyBatch{supplier("", "1"), supplier("", "2")} << 1 << Rows{supplierRow("", "1")};

        THcompany quoted = supplier("o'neil");
        quoted.CmpName = "O'Neil Trading";
        quoted.Address = "Lane 'A'";
        QStringList quotedRow = supplierRow("o'neil");
        quotedRow[1] = "O'Neil Trading";
        quotedRow[5] = "Lane 'A'";
        QTest::newRow("apostrophes outside the phone stored as they are")
            << Rows() << ap << CompanyBatch{quoted} << 1 << Rows{quotedRow};

        THcompany longName = supplier("b");
        longName.CmpName = QByteArray(101, 'x');
        QTest::newRow("too long values skipped alone")
            << Rows() << ap
            << CompanyBatch{supplier("a"), supplier(QString(21, u'u')), longName, supplier(QString(20, u'v')),
                            supplier(chinese(20))}
            << 3 << Rows{supplierRow("a"), supplierRow(QString(20, u'v')), supplierRow(chinese(20))};
    }
    void saveCompanies()
    {
        QFETCH(Rows, before);
        QFETCH(QByteArray, apostrophe);
        QFETCH(CompanyBatch, batch);
        QFETCH(int, inserted);
        QFETCH(Rows, after);

        m_store->insertRows(QStringLiteral("Hq_Company"), kCompanyColumns, before);
        m_store->apostrophe = apostrophe;
        QCOMPARE(m_store->saver.SaveCompanies(&batch), inserted);
        QCOMPARE(m_store->companies(), after);
        QVERIFY(batch.isEmpty());
    }

    void saveStocks_data()
    {
        QTest::addColumn<Rows>("before");
        QTest::addColumn<StockBatch>("batch");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<Rows>("after");

        QTest::newRow("blank Username or Pmodel skipped")
            << Rows()
            << StockBatch{stock(" \t", "LM358"), stock("a", "\r\n "), stock("", "NE555"), stock("a", ""),
                          stock("a", "LM358")}
            << 1 << Rows{stockRow("a", "LM358")};
        QTest::newRow("differs only in Remark: second not stored")
            << Rows() << StockBatch{stock("a", "LM358", 100, "first"), stock("a", "LM358", 100, "second")} << 1
            << Rows{stockRow("a", "LM358", 100, "first")};
        QTest::newRow("duplicate test ignores letter case")
            << Rows() << StockBatch{stock("a", "lm358"), stock("A", "LM358")} << 1 << Rows{stockRow("a", "lm358")};

        StockBatch variants{stock("a", "LM358"), stock("a", "LM358", 200), stock("b", "LM358"), stock("a", "LM358")};
        variants[3].Pproductor = "ST";
        StockBatch more{stock("a", "LM358"), stock("a", "LM358")};
        more[0].ProductDate = "2024+";
        more[1].PPackage = "DIP8";
        variants << more;
        Rows variantRows{stockRow("a", "LM358"), stockRow("a", "LM358", 200), stockRow("b", "LM358"),
                         stockRow("a", "LM358"), stockRow("a", "LM358"), stockRow("a", "LM358")};
        variantRows[3][1] = "ST";
        variantRows[4][2] = "2024+";
        variantRows[5][3] = "DIP8";
        QTest::newRow("every compared column tells lines apart") << Rows() << variants << 6 << variantRows;

        QTest::newRow("values stored untrimmed")
            << Rows() << StockBatch{stock(" a ", " LM358 "), stock("a", "LM358")} << 2
            << Rows{stockRow(" a ", " LM358 "), stockRow("a", "LM358")};
        QTest::newRow("quantity 0") << Rows() << StockBatch{stock("a", "LM358", 0)} << 1
                                    << Rows{stockRow("a", "LM358", 0)};
        QTest::newRow("negative quantity") << Rows() << StockBatch{stock("a", "LM358", -5)} << 1
                                           << Rows{stockRow("a", "LM358", -5)};
        QTest::newRow("32-bit extremes")
            << Rows() << StockBatch{stock("a", "X", INT32_MIN), stock("a", "X", INT32_MAX)} << 2
            << Rows{stockRow("a", "X", INT32_MIN), stockRow("a", "X", INT32_MAX)};

        TStock empties = stock("a", "LM358");
        empties.Pproductor.clear();
        empties.ProductDate.clear();
        empties.PPackage.clear();
        QTest::newRow("empty texts stored empty and found again")
            << Rows() << StockBatch{empties, empties} << 1
            << Rows{{"LM358", "", "", "", "100", "", "a"}};

        QTest::newRow("apostrophe in the third line: the whole batch stored")
            << Rows()
            << StockBatch{stock("a", "M1"), stock("a", "M2"), stock("o'neil", "74HC'00", 5, "it's"), stock("a", "M4")}
            << 4
            << Rows{stockRow("a", "M1"), stockRow("a", "M2"), stockRow("o'neil", "74HC'00", 5, "it's"),
                    stockRow("a", "M4")};

        TStock longRemark = stock("a", "M3");
        longRemark.Remark = QByteArray(51, 'r');
        QTest::newRow("too long values in the middle skipped alone")
            << Rows()
            << StockBatch{stock("a", "M1"), stock("a", QString(31, u'm')), longRemark, stock(QString(21, u'u'), "M4"),
                          stock("a", QString(30, u'm')), stock("a", "M6")}
            << 3 << Rows{stockRow("a", "M1"), stockRow("a", QString(30, u'm')), stockRow("a", "M6")};
        QTest::newRow("column sizes count characters")
            << Rows() << StockBatch{stock("a", chinese(31)), stock("a", chinese(30))} << 1
            << Rows{stockRow("a", chinese(30))};

        const QStringList old = stockRow("a", "LM358", 100, "old");
        QTest::newRow("duplicate of a stored line never updated")
            << Rows{old} << StockBatch{stock("a", "LM358", 100, "new"), stock("b", "LM358")} << 1
            << Rows{old, stockRow("b", "LM358")};
    }
    void saveStocks()
    {
        QFETCH(Rows, before);
        QFETCH(StockBatch, batch);
        QFETCH(int, inserted);
        QFETCH(Rows, after);

        m_store->insertRows(QStringLiteral("Hq_Product"), kStockColumns, before);
        QCOMPARE(m_store->saver.SaveStocks(&batch), inserted);
        QCOMPARE(m_store->stocks(), after);
        QVERIFY(batch.isEmpty());
    }

    // A saver that began or committed anything would commit the caller's
    // open transaction, and the rolled-back row would survive.
    void emptyBatchStartsNoTransaction()
    {
        Store &s = *m_store;
        s.db.beginTransaction();
        s.insertRows(QStringLiteral("Hq_Company"), kCompanyColumns, {supplierRow("pending")});
        CompanyBatch companies;
        StockBatch stocks;
        QCOMPARE(s.saver.SaveCompanies(&companies), 0);
        QCOMPARE(s.saver.SaveStocks(&stocks), 0);
        QCOMPARE(s.saver.SaveCompanies(nullptr), 0);
        QCOMPARE(s.saver.SaveStocks(nullptr), 0);
        QVERIFY(s.db.connection().rollback());
        QCOMPARE(s.companies(), Rows());
    }

    // The company and stock batches of a page are independent: a supplier
    // gated out by its ChatId still has its stock line stored.
    void gatedSupplierKeepsItsStockLine()
    {
        Store &s = *m_store;
        THcompany company = supplier("a");
        company.ChatId = "0";
        CompanyBatch companies{company};
        StockBatch stocks{stock("a", "LM358")};
        QCOMPARE(s.saver.SaveCompanies(&companies), 0);
        QCOMPARE(s.saver.SaveStocks(&stocks), 1);
        QCOMPARE(s.stocks(), Rows{stockRow("a", "LM358")});
    }

    // Both commits fail (the transaction was ended under the saver): the
    // error reaches the caller and the batch stays as the parser filled it,
    // so the next save cleans each record once, not twice.
    void failedCommitKeepsBatchUncleaned()
    {
        if (onServer())
            QSKIP("a server's transaction ends only by its own statements; see lostConnectionKeepsBatch");
        Store &s = *m_store;
        bool ended = false;
        s.onApostrophe = [&] {
            if (!ended)
                ended = s.db.connection().rollback();
        };
        const CompanyBatch original{supplier("a", "86-1", "13912345678"), supplier("b", "2", "abcde")};
        CompanyBatch batch = original;
        QVERIFY_THROWS_EXCEPTION(DbError, s.saver.SaveCompanies(&batch));
        QVERIFY(ended);
        QCOMPARE(batch.size(), original.size());
        for (int i = 0; i < batch.size(); ++i) {
            QCOMPARE(batch.at(i).Phone, original.at(i).Phone);
            QCOMPARE(batch.at(i).Mobile, original.at(i).Mobile);
        }

        // Outside a transaction each insert stood on its own, so the rows are
        // there; saving the kept batch again finds them as duplicates.
        const Rows stored{supplierRow("a", "1"), supplierRow("b", "2", "abc*****bcd")};
        QCOMPARE(s.companies(), stored);
        QCOMPARE(s.saver.SaveCompanies(&batch), 0);
        QVERIFY(batch.isEmpty());
        QCOMPARE(s.companies(), stored);
    }

    // Both commits fail with the transaction still open (a deferred
    // constraint broken in the middle of the save): it is undone, so the
    // next page's save begins its own and stores the kept records with its
    // new ones instead of dropping them.
    void failedCommitLeavesNoTransactionOpen()
    {
        Store &s = *m_store;
        QSqlQuery q(s.db.connection());
        CompanyBatch batch{supplier("a"), supplier("b")};
        if (onServer()) {
            // A server store saves a batch in a statement of its own, and
            // once more a row at a time: a check the engine makes only at
            // the commit fails both.
            QVERIFY(q.exec(QStringLiteral("create or replace function refuse() returns trigger language plpgsql "
                                          "as $$ begin raise exception 'refused at commit'; end $$")));
            QVERIFY(q.exec(QStringLiteral("create constraint trigger refuse_at_commit after insert on Hq_Company "
                                          "deferrable initially deferred for each row execute function refuse()")));
            QVERIFY_THROWS_EXCEPTION(DbError, s.saver.SaveCompanies(&batch));
            QVERIFY(q.exec(QStringLiteral("drop trigger refuse_at_commit on Hq_Company")));
            QVERIFY(q.exec(QStringLiteral("drop function refuse")));
        } else {
            q.exec(QStringLiteral("drop table if exists Child"));
            q.exec(QStringLiteral("drop table if exists Parent"));
            QVERIFY(q.exec(QStringLiteral("pragma foreign_keys=on")));
            QVERIFY(q.exec(QStringLiteral("create table Parent(id integer primary key)")));
            QVERIFY(q.exec(QStringLiteral(
                "create table Child(parent integer references Parent(id) deferrable initially deferred)")));
            bool broken = false;
            s.onApostrophe = [&] {
                if (!broken)
                    broken = QSqlQuery(s.db.connection()).exec(QStringLiteral("insert into Child values(99)"));
            };
            QVERIFY_THROWS_EXCEPTION(DbError, s.saver.SaveCompanies(&batch));
            QVERIFY(broken);
            QVERIFY(q.exec(QStringLiteral("drop table Child")));
            QVERIFY(q.exec(QStringLiteral("drop table Parent")));
        }
        QCOMPARE(batch.size(), 2);
        QCOMPARE(s.companies(), Rows());

        batch.append(supplier("c"));
        QCOMPARE(s.saver.SaveCompanies(&batch), 3);
        QCOMPARE(s.companies(), (Rows{supplierRow("a"), supplierRow("b"), supplierRow("c")}));
    }

    // The server restarts in the middle of a save: the save raises and keeps
    // the batch as the parser filled it; the next save makes the connection
    // again, says so, and stores the kept records with its own.
    void lostConnectionKeepsBatch()
    {
        if (!onServer())
            QSKIP("a file has no connection to lose");
        Store &s = *m_store;
        QStringList told;
        s.db.setConnectionReporter([&told](const QString &text) { told << text; });
        bool stopped = false;
        s.onApostrophe = [&] {
            if (!stopped) {
                stopped = true;
                TestStores::server().stop();
            }
        };
        const CompanyBatch original{supplier("a", "86-1"), supplier("b", "2", "abcde")};
        CompanyBatch companies = original;
        StockBatch stocks{stock("a", "LM358")};
        QVERIFY_THROWS_EXCEPTION(DbError, s.saver.SaveCompanies(&companies));
        QVERIFY_THROWS_EXCEPTION(DbError, s.saver.SaveStocks(&stocks));
        QCOMPARE(companies.size(), 2);
        QCOMPARE(companies.at(0).Phone, original.at(0).Phone);
        QCOMPARE(companies.at(1).Mobile, original.at(1).Mobile);
        QCOMPARE(stocks.size(), 1);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.at(0).contains(QStringLiteral("断开")), qPrintable(told.at(0)));

        QString error;
        QVERIFY2(TestStores::server().startServer(&error), qPrintable(error));
        companies.append(supplier("c"));
        QCOMPARE(s.saver.SaveCompanies(&companies), 3);
        QCOMPARE(s.saver.SaveStocks(&stocks), 1);
        QCOMPARE(s.companies(), (Rows{supplierRow("a", "1"), supplierRow("b", "2", "abc*****bcd"), supplierRow("c")}));
        QCOMPARE(s.stocks(), Rows{stockRow("a", "LM358")});
        QCOMPARE(told.size(), 2);
        QVERIFY2(told.at(1).contains(QStringLiteral("重新连接")), qPrintable(told.at(1)));
    }

    // Two harvests save overlapping batches at the same moment, each on its
    // own connection: every supplier and stock line is stored once whatever
    // the letter case each harvest found, and the rows each one reports add
    // up to the rows stored.
    void concurrentSavesStoreEachRowOnce()
    {
        if (!onServer())
            QSKIP("one PC's file has one harvest");
        constexpr int kRounds = 20;
        constexpr int kRecords = 60;
        auto batches = [](int round, bool reversed) {
            CompanyBatch companies;
            StockBatch stocks;
            for (int i = 0; i < kRecords; ++i) {
                const int n = reversed ? kRecords - 1 - i : i;
                // The other harvest found the same suppliers written in capitals.
                QString user = QStringLiteral("u%1_%2").arg(round).arg(n % 40);
                if (reversed)
                    user = user.toUpper();
                companies << supplier(user);
                stocks << stock(user, QStringLiteral("M%1").arg(n % 40 % 7));
            }
            return std::make_pair(companies, stocks);
        };
        int reported[2] = {0, 0};
        QString failures;
        auto harvest = [&](int which) {
            Database db(QStringLiteral("harvest%1").arg(which));
            db.open(m_server);
            DbQuery scratch(db);
            BatchSaver saver(db, scratch, [] { return QByteArray("'"); });
            for (int round = 0; round < kRounds; ++round) {
                auto [companies, stocks] = batches(round, which == 1);
                try {
                    reported[which] += saver.SaveCompanies(&companies);
                    reported[which] += saver.SaveStocks(&stocks);
                } catch (const DbError &e) {
                    failures += e.sqlState() + QLatin1Char(' ') + e.text();
                }
            }
        };
        std::unique_ptr<QThread> other(QThread::create(harvest, 1));
        other->start();
        harvest(0);
        QVERIFY(other->wait(120000));
        QCOMPARE(failures, QString());
        const int companies = m_store->companies().size();
        const int stocks = m_store->stocks().size();
        QCOMPARE(companies, kRounds * 40);
        QCOMPARE(stocks, kRounds * 40); // the model follows the user: 40 distinct lines a round
        QCOMPARE(reported[0] + reported[1], companies + stocks);
    }

    // A server store keeps rows apart exactly as its columns compare: two
    // stock lines are one when every compared column is equal to the
    // column's own letter-case-blind comparison, beyond ASCII as well, and
    // two otherwise.
    void serverKeepsLinesApartAsColumnsCompare_data()
    {
        if (!onServer())
            QSKIP("one PC's file compares letter case in ASCII only");
        QTest::addColumn<int>("column"); // in stockRow order
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        // Texts come from the site in GBK, so only what GBK can write matters.
        QTest::newRow("full-width letters") << 0 << QStringLiteral("ＬＭ358") << QStringLiteral("ｌｍ358") << true;
        QTest::newRow("full-width is not ASCII") << 0 << QStringLiteral("ＬＭ358") << QStringLiteral("LM358") << false;
        QTest::newRow("Greek") << 1 << QStringLiteral("ΣΑΒ") << QStringLiteral("σαβ") << true;
        QTest::newRow("Cyrillic supplier") << 6 << QStringLiteral("ЁЖУК") << QStringLiteral("ёжук") << true;
        QTest::newRow("Roman numerals") << 2 << QStringLiteral("Ⅳ+") << QStringLiteral("ⅳ+") << true;
        QTest::newRow("marks are kept") << 3 << QStringLiteral("āü") << QStringLiteral("au") << false;
        QTest::newRow("Chinese with a Latin letter") << 0 << QStringLiteral("深圳A") << QStringLiteral("深圳a") << true;
        QTest::newRow("Chinese only") << 0 << QStringLiteral("深圳") << QStringLiteral("深川") << false;
        QTest::newRow("one trailing blank") << 3 << QStringLiteral("SOP8") << QStringLiteral("SOP8 ") << false;
        QTest::newRow("empty and blank") << 1 << QString() << QStringLiteral(" ") << false;
    }
    void serverKeepsLinesApartAsColumnsCompare()
    {
        QFETCH(int, column);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);

        // The case's claim holds for the column type itself.
        QSqlQuery q(m_store->db.connection());
        QVERIFY(q.prepare(QStringLiteral("select cast(? as citext) = cast(? as citext)")));
        q.addBindValue(textValue(first));
        q.addBindValue(textValue(second));
        QVERIFY2(q.exec() && q.next(), qPrintable(q.lastError().text()));
        QCOMPARE(q.value(0).toBool(), same);
        q.finish();

        auto line = [&](const QString &value) {
            TStock s = stock("u1", "LM358");
            QByteArray *fields[] = {&s.Pmodel, &s.Pproductor, &s.ProductDate, &s.PPackage, nullptr, nullptr,
                                    &s.Username};
            *fields[column] = gbk(value);
            return s;
        };
        StockBatch batch{line(first)};
        QCOMPARE(m_store->saver.SaveStocks(&batch), 1);
        // Once in a batch of its own, after the first was committed, and
        // once more in the same batch as a line that is new.
        batch = {line(second), stock("u2", "NE555")};
        QCOMPARE(m_store->saver.SaveStocks(&batch), same ? 1 : 2);
        batch = {line(first), line(second)};
        QCOMPARE(m_store->saver.SaveStocks(&batch), 0);
        QCOMPARE(m_store->stocks().size(), same ? 2 : 3);
    }

    // A team store made before the unique indexes were keyed by lower-case
    // forms (their columns were indexed as they are) still keeps each
    // supplier and stock line once and counts what it inserted.
    void serverStoreWithColumnIndexes()
    {
        if (!onServer())
            QSKIP("the indexes of a server store");
        const StoreLocation old = TestStores::server().location(TestStores::server().createDatabase());
        Database db(QStringLiteral("old-store"));
        db.create(old);
        db.run(QStringLiteral("drop index Hq_Company_Username"));
        db.run(QStringLiteral("drop index Hq_Product_Offer"));
        db.run(QStringLiteral("create unique index Hq_Company_Username on Hq_Company(Username)"));
        db.run(QStringLiteral("create unique index Hq_Product_Offer on Hq_Product(Username, Pmodel, Pproductor, "
                              "ProductDate, PPackage, Pquantity)"));
        DbQuery scratch(db);
        BatchSaver saver(db, scratch, [] { return QByteArray("'"); });
        CompanyBatch companies{supplier("a"), supplier("A"), supplier("b")};
        QCOMPARE(saver.SaveCompanies(&companies), 2);
        StockBatch stocks{stock("a", "lm358"), stock("A", "LM358"), stock("a", "LM358", 200)};
        QCOMPARE(saver.SaveStocks(&stocks), 2);
        stocks = {stock("A", "Lm358"), stock("b", "LM358")};
        QCOMPARE(saver.SaveStocks(&stocks), 1);
        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select (select count(*) from Hq_Company), (select count(*) from Hq_Product)")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 2);
        QCOMPARE(q.value(1).toInt(), 3);
    }

    // Beginning fails inside an open transaction: one more commit ends it,
    // and the batch is dropped unsaved.
    void failedBeginCommitsAndDropsBatch()
    {
        if (onServer())
            QSKIP("a server begins no transaction inside another; nothing in the program leaves one open");
        Store &s = *m_store;
        s.db.beginTransaction();
        s.insertRows(QStringLiteral("Hq_Company"), kCompanyColumns, {supplierRow("pending")});
        CompanyBatch companies{supplier("a")};
        QCOMPARE(s.saver.SaveCompanies(&companies), 0);
        QVERIFY(companies.isEmpty());
        QVERIFY(!s.db.connection().rollback()); // nothing left open
        QCOMPARE(s.companies(), Rows{supplierRow("pending")});

        s.db.beginTransaction();
        StockBatch stocks{stock("a", "LM358")};
        QCOMPARE(s.saver.SaveStocks(&stocks), 0);
        QVERIFY(stocks.isEmpty());
        QVERIFY(!s.db.connection().rollback());
        QCOMPARE(s.stocks(), Rows());
    }

    // The engine ends the whole transaction on some failures (a full disk;
    // here a trigger's rollback stands in for one): the batch fails with
    // that error, not with the commit's "no transaction is active", and is
    // kept whole for the next save.
    void transactionEndedByTheEngineKeepsBatchAndFirstError()
    {
        if (onServer())
            QSKIP("a server's failed statement leaves its transaction open, failed; see lostConnectionKeepsBatch");
        Store &s = *m_store;
        QSqlQuery q(s.db.connection());
        QVERIFY(q.exec(QStringLiteral("create trigger full_disk before insert on Hq_Company when new.Username = 'b' "
                                      "begin select raise(rollback, 'database or disk is full'); end")));
        CompanyBatch batch{supplier("a"), supplier("b"), supplier("c")};
        try {
            s.saver.SaveCompanies(&batch);
            QFAIL("the save did not fail");
        } catch (const DbError &e) {
            QCOMPARE(e.text(), QStringLiteral("database or disk is full"));
        }
        QCOMPARE(batch.size(), 3);
        QCOMPARE(s.companies(), Rows());
        QVERIFY(!s.db.inTransaction());

        QVERIFY(q.exec(QStringLiteral("drop trigger full_disk")));
        QCOMPARE(s.saver.SaveCompanies(&batch), 3);
        QCOMPARE(s.companies(), (Rows{supplierRow("a"), supplierRow("b"), supplierRow("c")}));
    }

    // Another program writes to the file and holds its lock for a second
    // while a page is saved: the save waits for it and loses nothing.
    void anotherWriterHoldingTheLockIsWaitedFor()
    {
        if (onServer())
            QSKIP("the lock of one PC's file; a server's saves take turns, see concurrentSavesStoreEachRowOnce");
        Store &s = *m_store;
        const QString path = s.dir.filePath(QString::fromLatin1(Database::kFileName));
        QAtomicInt locked = 0;
        QString writerError;
        QThread *writer = QThread::create([&] {
            {
                QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
                other.setDatabaseName(path);
                QSqlQuery w(other);
                if (!other.open() || !w.exec(QStringLiteral("begin immediate"))
                    || !w.exec(QStringLiteral("insert into Hq_Company(Username, CmpName, Phone, Mobile, Fax, "
                                              "Address, PostCode, Years, QQ, MSN) "
                                              "values('other', '', '', '', '', '', '', '', '', '')"))) {
                    writerError = w.lastError().text();
                } else {
                    locked = 1;
                    QThread::msleep(1000);
                    if (!w.exec(QStringLiteral("commit")))
                        writerError = w.lastError().text();
                }
                w = QSqlQuery();
                other.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("writer"));
            locked = 1;
        });
        // A read first, as the page's save does, so that the save's view of
        // the file is older than the other writer's commit.
        QCOMPARE(s.companies(), Rows());
        writer->start();
        QVERIFY(QTest::qWaitFor([&] { return locked.loadRelaxed() == 1; }, 10000));
        CompanyBatch companies{supplier("a"), supplier("b")};
        StockBatch stocks{stock("a", "LM358")};
        QCOMPARE(s.saver.SaveCompanies(&companies), 2);
        QCOMPARE(s.saver.SaveStocks(&stocks), 1);
        QVERIFY(writer->wait(10000));
        delete writer;
        QCOMPARE(writerError, QString());
        QCOMPARE(s.companies().size(), 3);
        QCOMPARE(s.stocks(), Rows{stockRow("a", "LM358")});
    }

    // A page script can put a NUL character into a value. One PC's file
    // stores such a value whole when it fits its column, and refuses it when
    // the whole text does not; a server text cannot hold one, so there the
    // record is refused alone, never stored cut short at the NUL, and the
    // rest of the batch is stored.
    void valueHoldingNulIsStoredWholeOrRefusedAlone()
    {
        Store &s = *m_store;
        const QByteArray nul(1, '\0');
        THcompany held = supplier("b");
        held.CmpName = "Acme" + nul + "Trading";
        THcompany tooLong = supplier("c");
        tooLong.CmpName = "c" + nul + QByteArray(204, 'c');
        CompanyBatch companies{supplier("a"), held, tooLong, supplier("d")};
        TStock line = stock("a", "LM358");
        line.Remark = "x" + nul + "y";
        TStock longModel = stock("a", "M");
        longModel.Pmodel = "m" + nul + QByteArray(100, 'm');
        StockBatch stocks{line, longModel, stock("a", "NE555")};

        const int suppliersStored = s.saver.SaveCompanies(&companies);
        const int suppliersRefused = s.saver.lastRefused();
        const int stocksStored = s.saver.SaveStocks(&stocks);
        const int stocksRefused = s.saver.lastRefused();
        QVERIFY(companies.isEmpty());
        QVERIFY(stocks.isEmpty());
        // What was refused is said so, never counted as stored.
        QCOMPARE(suppliersRefused, onServer() ? 2 : 1);
        QCOMPARE(stocksRefused, onServer() ? 2 : 1);
        if (onServer()) {
            QCOMPARE(suppliersStored, 2);
            QCOMPARE(s.companies(), (Rows{supplierRow("a"), supplierRow("d")}));
            QCOMPARE(stocksStored, 1);
            QCOMPARE(s.stocks(), Rows{stockRow("a", "NE555")});
        } else {
            QStringList heldRow = supplierRow("b");
            heldRow[1] = QString::fromLatin1(held.CmpName);
            QCOMPARE(suppliersStored, 3);
            QCOMPARE(s.companies(), (Rows{supplierRow("a"), heldRow, supplierRow("d")}));
            QCOMPARE(stocksStored, 2);
            QCOMPARE(s.stocks(), (Rows{stockRow("a", "LM358", 100, QString::fromLatin1(line.Remark)),
                                       stockRow("a", "NE555")}));
        }
    }

    // A store that cannot take a batch at all, whatever its values: the
    // save raises an error that cannot heal, stores nothing of the batch
    // (not even the rows before the failure) and keeps it whole; the check
    // made before a harvest starts finds the same.
    void storeThatCannotTakeTheBatch_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("table"); // whose batch fails
        QTest::newRow("read only") << "readonly" << "Hq_Company";
        QTest::newRow("stock table missing") << "notable" << "Hq_Product";
        QTest::newRow("supplier column missing") << "nocolumn" << "Hq_Company";
    }
    void storeThatCannotTakeTheBatch()
    {
        QFETCH(QString, fault);
        QFETCH(QString, table);
        // The table goes: not in the server database the others share.
        StoreLocation server;
        if (onServer()) {
            server = TestStores::server().location(TestStores::server().createDatabase());
            Database setup(QStringLiteral("setup-") + fault);
            setup.create(server);
        }
        Store s(server);
        QSqlQuery q(s.db.connection());
        if (fault == QLatin1String("readonly")) {
            QVERIFY(q.exec(onServer() ? QStringLiteral("set default_transaction_read_only = on")
                                      : QStringLiteral("pragma query_only = 1")));
        } else if (fault == QLatin1String("notable")) {
            QVERIFY(q.exec(QStringLiteral("drop table Hq_Product")));
        } else {
            QVERIFY(q.exec(QStringLiteral("alter table Hq_Company drop column Fax")));
        }
        try {
            s.saver.checkStore();
            QFAIL("the check found nothing");
        } catch (const DbError &e) {
            QVERIFY2(e.cannotHeal(), qPrintable(e.text()));
        }

        const CompanyBatch companies{supplier("a"), supplier("b")};
        const StockBatch stocks{stock("a", "LM358"), stock("b", "NE555")};
        CompanyBatch companyBatch = companies;
        StockBatch stockBatch = stocks;
        bool companiesFailed = false;
        bool stocksFailed = false;
        try {
            s.saver.SaveCompanies(&companyBatch);
        } catch (const DbError &e) {
            QVERIFY2(e.cannotHeal(), qPrintable(e.text()));
            companiesFailed = true;
        }
        try {
            s.saver.SaveStocks(&stockBatch);
        } catch (const DbError &e) {
            QVERIFY2(e.cannotHeal(), qPrintable(e.text()));
            stocksFailed = true;
        }
        QCOMPARE(companiesFailed, table == QLatin1String("Hq_Company") || fault == QLatin1String("readonly"));
        QCOMPARE(stocksFailed, table == QLatin1String("Hq_Product") || fault == QLatin1String("readonly"));
        QCOMPARE(companyBatch.size(), companiesFailed ? companies.size() : 0);
        QCOMPARE(stockBatch.size(), stocksFailed ? stocks.size() : 0);
        QVERIFY(!s.db.inTransaction());
        if (fault == QLatin1String("readonly"))
            q.exec(onServer() ? QStringLiteral("set default_transaction_read_only = off")
                              : QStringLiteral("pragma query_only = 0"));
        if (companiesFailed && fault != QLatin1String("nocolumn"))
            QCOMPARE(s.companies(), Rows());
        if (stocksFailed && fault != QLatin1String("notable"))
            QCOMPARE(s.stocks(), Rows());
    }

    // The same while a harvest runs: another program (or the store's own
    // settings) breaks the store between two saves, after the first one
    // prepared the saver's statements. Each batch that can no longer be
    // stored raises an error that cannot heal, whichever statement meets the
    // fault first; nothing of it is stored or counted as refused, and it is
    // kept whole. A value the table refuses still costs its record alone.
    void storeBrokenBetweenSaves_data()
    {
        QTest::addColumn<QString>("fault"); // run by another connection unless "read only"
        QTest::addColumn<bool>("suppliersFail");
        QTest::addColumn<bool>("stocksFail");
        QTest::newRow("stock table dropped") << "drop table Hq_Product" << false << true;
        QTest::newRow("supplier table dropped") << "drop table Hq_Company" << true << false;
        QTest::newRow("supplier column dropped") << "alter table Hq_Company drop column Fax" << true << false;
        QTest::newRow("compared stock column dropped") << "alter table Hq_Product drop column PPackage" << false
                                                       << true;
        QTest::newRow("stock remark column dropped") << "alter table Hq_Product drop column Remark" << false << true;
        QTest::newRow("read only") << "read only" << true << true;
        QTest::newRow("nothing: one value refused alone") << QString() << false << false;
    }
    void storeBrokenBetweenSaves()
    {
        QFETCH(QString, fault);
        QFETCH(bool, suppliersFail);
        QFETCH(bool, stocksFail);
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        StoreLocation location = TestStores::freshLocation(m_engine, m_dir);
        {
            Database setup(QStringLiteral("setup-") + name);
            setup.create(location);
        }
        Database db(QStringLiteral("broken-") + name);
        db.open(location);
        DbQuery scratch(db);
        BatchSaver saver(db, scratch, [] { return QByteArray("'"); });

        // The first save prepares every statement a save uses, the one
        // record at a time of a server store included (a value too long
        // for its column sends the batch that way).
        THcompany longName = supplier("z");
        longName.CmpName = QByteArray(101, 'x');
        TStock longRemark = stock("z", "M");
        longRemark.Remark = QByteArray(51, 'r');
        CompanyBatch companies{supplier("a"), longName, supplier("b")};
        StockBatch stocks{stock("a", "LM358"), longRemark, stock("b", "LM358")};
        QCOMPARE(saver.SaveCompanies(&companies), 2);
        QCOMPARE(saver.lastRefused(), 1);
        QCOMPARE(saver.SaveStocks(&stocks), 2);
        QCOMPARE(saver.lastRefused(), 1);

        if (fault == QLatin1String("read only")) {
            db.run(onServer() ? QStringLiteral("set default_transaction_read_only = on")
                              : QStringLiteral("pragma query_only = 1"));
        } else if (!fault.isEmpty()) {
            Database other(QStringLiteral("other-") + name);
            other.open(location);
            other.run(fault);
        }

        // The same shapes as the first save, so that the kept statements
        // are the ones that run.
        const CompanyBatch nextCompanies{supplier("c"), longName, supplier("d")};
        const StockBatch nextStocks{stock("c", "NE555"), longRemark, stock("d", "NE555")};
        companies = nextCompanies;
        stocks = nextStocks;
        auto save = [&saver](auto batch, auto function) {
            try {
                const int stored = (saver.*function)(batch);
                return std::make_pair(QString(), stored);
            } catch (const DbError &e) {
                if (!e.cannotHeal())
                    return std::make_pair(QStringLiteral("heals: ") + e.text(), -1);
                return std::make_pair(e.text().isEmpty() ? QStringLiteral("no text") : QStringLiteral("halts"), -1);
            }
        };
        const auto supplierSave = save(&companies, &BatchSaver::SaveCompanies);
        const int suppliersRefused = saver.lastRefused();
        const auto stockSave = save(&stocks, &BatchSaver::SaveStocks);
        const int stocksRefused = saver.lastRefused();
        QVERIFY(!db.inTransaction());

        QCOMPARE(supplierSave.first, suppliersFail ? QStringLiteral("halts") : QString());
        QCOMPARE(stockSave.first, stocksFail ? QStringLiteral("halts") : QString());
        QCOMPARE(suppliersRefused, suppliersFail ? 0 : 1);
        QCOMPARE(stocksRefused, stocksFail ? 0 : 1);
        QCOMPARE(companies.size(), suppliersFail ? nextCompanies.size() : 0);
        QCOMPARE(stocks.size(), stocksFail ? nextStocks.size() : 0);
        if (!suppliersFail)
            QCOMPARE(supplierSave.second, 2);
        if (!stocksFail)
            QCOMPARE(stockSave.second, 2);

        // What the tables hold: nothing of a failed batch.
        if (fault == QLatin1String("read only"))
            db.run(onServer() ? QStringLiteral("set default_transaction_read_only = off")
                              : QStringLiteral("pragma query_only = 0"));
        auto count = [&db](const QString &table) {
            QSqlQuery q(db.connection());
            if (!q.exec(QStringLiteral("select count(*) from ") + table) || !q.next())
                return -1;
            return q.value(0).toInt();
        };
        if (!fault.contains(QLatin1String("drop table Hq_Company")))
            QCOMPARE(count(QStringLiteral("Hq_Company")), suppliersFail ? 2 : 4);
        if (!fault.contains(QLatin1String("drop table Hq_Product")))
            QCOMPARE(count(QStringLiteral("Hq_Product")), stocksFail ? 2 : 4);

        // The check made before a harvest starts finds the same.
        if (!fault.isEmpty()) {
            if (fault == QLatin1String("read only"))
                db.run(onServer() ? QStringLiteral("set default_transaction_read_only = on")
                                  : QStringLiteral("pragma query_only = 1"));
            try {
                saver.checkStore();
                QFAIL("the check found nothing");
            } catch (const DbError &e) {
                QVERIFY2(e.cannotHeal(), qPrintable(e.text()));
            }
        }
    }

    void closedDatabaseRaisesAndKeepsBatches()
    {
        Store &s = *m_store;
        s.db.close();
        CompanyBatch companies{supplier("a")};
        StockBatch stocks{stock("a", "LM358")};
        QVERIFY_THROWS_EXCEPTION(DbError, s.saver.SaveCompanies(&companies));
        QVERIFY_THROWS_EXCEPTION(DbError, s.saver.SaveStocks(&stocks));
        QCOMPARE(companies.size(), 1);
        QCOMPARE(stocks.size(), 1);
    }

    // Each batch ends on a duplicate, so its last statement is a look-up
    // that found a row. The saver must not leave it holding a read snapshot:
    // the write-ahead log could then never be written back and would grow
    // for as long as the harvest runs.
    void savesLeaveTheLogFreeToWriteBack()
    {
        if (onServer())
            QSKIP("the write-ahead log of a file");
        Store &s = *m_store;
        for (int page = 0; page < 2; ++page) {
            CompanyBatch companies{supplier("a"), supplier("a")};
            StockBatch stocks{stock("a", "LM358"), stock("a", "LM358")};
            s.saver.SaveCompanies(&companies);
            s.saver.SaveStocks(&stocks);
        }
        QSqlQuery checkpoint(s.db.connection());
        QVERIFY(checkpoint.exec(QStringLiteral("pragma wal_checkpoint(truncate)")));
        QVERIFY(checkpoint.next());
        QCOMPARE(checkpoint.value(0).toInt(), 0); // not blocked
        checkpoint.finish();
        QCOMPARE(QFileInfo(s.dir.filePath(QStringLiteral("h.db3-wal"))).size(), 0);
    }

    // The duplicate tests stay one index look-up however large the tables grow
    // (a stock line's: its supplier's offers of that model).
    void duplicateTestsUseIndexes_data()
    {
        if (onServer())
            QSKIP("the look-ups of one PC's file; a server keeps rows once by unique indexes");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("index");
        QTest::newRow("supplier") << QStringLiteral("select Username from Hq_Company where Username=?")
                                  << QVariantList{textValue(QStringLiteral("a"))}
                                  << QStringLiteral("USING COVERING INDEX Hq_Company_Username (Username=?)");
        QTest::newRow("stock line")
            << QStringLiteral("select Username from Hq_Product where Username=? and Pmodel=? and PProductor=? "
                              "and productDate=? and Ppackage=? and Pquantity=?")
            << QVariantList{textValue(QStringLiteral("a")), textValue(QStringLiteral("b")),
                            textValue(QStringLiteral("c")), textValue(QStringLiteral("d")),
                            textValue(QStringLiteral("e")), QVariant(qint32(1))}
            << QStringLiteral("USING INDEX Hq_Product_Offer (Username=? AND Pmodel=?)");
    }
    void duplicateTestsUseIndexes()
    {
        QFETCH(QString, statement);
        QFETCH(QVariantList, values);
        QFETCH(QString, index);
        QSqlQuery q(m_store->db.connection());
        QVERIFY(q.prepare(QStringLiteral("explain query plan ") + statement));
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        QVERIFY(q.exec());
        QStringList plan;
        while (q.next())
            plan << q.value(3).toString();
        QCOMPARE(plan, QStringList{QStringLiteral("SEARCH ") + statement.section(u' ', 3, 3) + u' ' + index});
    }
};

ZORVEX_TEST_MAIN_BOTH_STORES(TestBatchSaver)
#include "tst_batchsaver.moc"
