/*
 * Checks one storage engine, picked by the constructor, against a live database made in
 * initTestCase and held open in m_db. Statements go through run(), which turns a DbError into its
 * text, so that a data row can simply say whether the engine accepts or refuses it. The tables are
 * shared by the tests and emptied in cleanup(), so each test puts in the rows it counts. Tests
 * that expect opening or creating to fail use a second Database object and leave m_db connected.
 */
#include "../common/teststores.h"
#include "database.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The rules the store's engine keeps for the program: column sizes, empty
// texts, letter case of names and values, the like wildcards, natural order,
// and opening only real stores. Both engines keep the same rules.
class TestDatabase : public QObject
{
    Q_OBJECT

    TestStores::Engine m_engine;
    // Declared before m_db on purpose: members are destroyed in reverse order, so the database
    // object is gone before the directory and its files are removed.
    QTemporaryDir m_dir;
    Database m_db{QStringLiteral("rules")};
    StoreLocation m_location;

public:
    explicit TestDatabase(TestStores::Engine engine) : m_engine(engine) {}

private:

    // Runs `sql` with `values`; the engine's error text, or empty on success.
    QString run(const QString &sql, const QVariantList &values = {})
    {
        // Only text that begins with "select", in any letter case, is opened as a query;
        // everything else is executed. A leading space would send a select down the wrong branch.
        DbQuery q(m_db);
        q.setStatement(sql);
        try {
            if (sql.startsWith(QLatin1String("select"), Qt::CaseInsensitive))
                q.open(values);
            else
                q.execute(values);
        } catch (const DbError &e) {
            // An error without text still has to differ from success, because callers read an
            // empty result as "accepted".
            return e.text().isEmpty() ? QStringLiteral("error") : e.text();
        }
        return QString();
    }

    // Unlike run(), this lets a DbError escape, so a failed select cannot pass for zero rows.
    int count(const QString &sql, const QVariantList &values = {})
    {
        DbQuery q(m_db);
        q.setStatement(sql);
        q.open(values);
        int rows = 0;
        // open() already stands on the first row, so hasRow() is asked first and next() only moves
        // on from there; an empty result never enters the loop.
        for (bool row = q.hasRow(); row; row = q.next())
            ++rows;
        return rows;
    }

private slots:
    void initTestCase()
    {
        m_location = TestStores::freshLocation(m_engine, m_dir);
        m_db.create(m_location);
        QVERIFY(m_db.isOpen());
        QCOMPARE(m_db.engine(), m_engine);
    }

    // Qt Test calls this after every data row too, not just after each test function. The fixed
    // row counts in comparisons() and the zero in createRefusesAnExistingStore() depend on it.
    void cleanup()
    {
        run(QStringLiteral("delete from Hq_Company"));
        run(QStringLiteral("delete from Hq_Product"));
        run(QStringLiteral("delete from hqmodel"));
    }

    void rules_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<bool>("accepted");

        const QString company = QStringLiteral(
            "Insert into Hq_Company(Username,CmpName,Phone,Mobile,Fax,Address,Postcode,Years,QQ,Msn)"
            "values(?,?,?,?,?,?,?,?,?,?)");
        // Ten values in the order of the column list above; the post code is the seventh. Only the
        // fields under test can be set, the others stay empty text.
        auto supplier = [](const QString &user, const QString &cmp = QStringLiteral("公司"),
                           const QString &postCode = QString()) {
            return QVariantList{textValue(user), textValue(cmp), textValue(QString()), textValue(QString()),
                                textValue(QString()), textValue(QString()), textValue(postCode),
                                textValue(QString()), textValue(QString()), textValue(QString())};
        };
        const QString stock = QStringLiteral(
            "Insert into Hq_Product(Pmodel,PProductor,productDate,Ppackage,Pquantity,Remark,Username)"
            "values(?,?,?,?,?,?,?)");
        // The quantity is bound as the caller's own number type, not as text, so the range rows
        // reach the engine as numbers. No row for supplier "u" is inserted, so an accepted line
        // also shows that stock does not need one.
        auto line = [](const QString &model, const QVariant &quantity) {
            return QVariantList{textValue(model), textValue(QStringLiteral("TI")), textValue(QString()),
                                textValue(QString()), quantity, textValue(QString()), textValue(QStringLiteral("u"))};
        };

        QTest::newRow("20-character user name") << company << supplier(QString(20, QLatin1Char('u'))) << true;
        QTest::newRow("21-character user name") << company << supplier(QString(21, QLatin1Char('u'))) << false;
        // This character takes three bytes in UTF-8, so the text is 60 bytes long; a limit counted
        // in bytes would refuse it.
        QTest::newRow("20 Chinese characters count as 20")
            << company << supplier(QString(20, QChar(0x82AF))) << true;
        QTest::newRow("100-character company") << company << supplier("a", QString(100, QLatin1Char('c'))) << true;
        QTest::newRow("101-character company") << company << supplier("a", QString(101, QLatin1Char('c'))) << false;
        QTest::newRow("7-character post code") << company << supplier("a", "c", "1234567") << false;
        QTest::newRow("all texts empty") << company << supplier(QString(), QString()) << true;
        QTest::newRow("apostrophe is only data") << company << supplier("it's", "O'Neil") << true;
        QTest::newRow("30-character model") << stock << line(QString(30, QLatin1Char('m')), 1) << true;
        QTest::newRow("31-character model") << stock << line(QString(31, QLatin1Char('m')), 1) << false;
        // The engine's own length() stops at a NUL character.
        const QString nul(1, QChar(0));
        // 1 + 1 + 204 = 206 characters against a limit of 100, yet a length that stops at the NUL
        // would be 1 and let the text through.
        QTest::newRow("company of 206 with a NUL at 2")
            << company << supplier("a", "c" + nul + QString(204, QLatin1Char('c'))) << false;
        QTest::newRow("model of 102 with a NUL at 2")
            << stock << line("m" + nul + QString(100, QLatin1Char('m')), 1) << false;
        // A server text holds no NUL at all; the value is refused whole.
        QTest::newRow("short text holding a NUL")
            << company << supplier("a", "c" + nul + "c") << (m_engine == TestStores::Engine::SQLite);
        QTest::newRow("largest quantity") << stock << line("m", 2147483647) << true;
        // The two values beyond the positive int range are passed as qint64, so that nothing is
        // narrowed before the engine sees it. This one is the last that fits 32 bits; 2147483648
        // in the next row is one too many.
        QTest::newRow("smallest quantity") << stock << line("m", qint64(-2147483648LL)) << true;
        QTest::newRow("quantity past 32 bits") << stock << line("m", qint64(2147483648LL)) << false;
        QTest::newRow("names in any letter case")
            << QStringLiteral("insert into HQMODEL(pmodel, RUNED) values(?, 0)") << QVariantList{textValue(QStringLiteral("QQ=="))}
            << true;
        QTest::newRow("unknown column") << QStringLiteral("insert into hqmodel(Nope) values(1)") << QVariantList{}
                                        << false;
    }

    void rules()
    {
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QFETCH(bool, accepted);
        const QString error = run(sql, values);
        // Fails both ways: on an unexpected error, which is then printed, and on a statement that
        // should have been refused but gave no error.
        QVERIFY2(error.isEmpty() == accepted, qPrintable(error));
    }

    void comparisons_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("rows");
        // Stored: "LM358N", "lm358dr", "", "NE555", "AB_1", "AB%1"
        QTest::newRow("= ignores letter case") << "Pmodel = ?" << "lm358n" << 1;
        QTest::newRow("= finds the empty text") << "Pmodel = ?" << "" << 1;
        QTest::newRow("like % any run, any case") << "Pmodel like ?" << "%LM358%" << 2;
        QTest::newRow("like _ one character") << "Pmodel like ?" << "NE55_" << 1;
        // The underscore in the pattern is a wildcard, so it finds both "AB_1" and "AB%1"; taken
        // literally it would find one.
        QTest::newRow("like _ also matches % and _") << "Pmodel like ?" << "AB_1" << 2;
        // The six include the empty text, since % also matches a run of no characters.
        QTest::newRow("like % alone lists everything") << "Pmodel like ?" << "%" << 6;
        QTest::newRow("no partial match with =") << "Pmodel = ?" << "LM358" << 0;
    }

    void comparisons()
    {
        QFETCH(QString, where);
        QFETCH(QString, value);
        QFETCH(int, rows);
        for (const char *model : {"LM358N", "lm358dr", "", "NE555", "AB_1", "AB%1"})
            QCOMPARE(run(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"),
                         {textValue(QString::fromUtf8(model))}),
                     QString());
        QCOMPARE(count(QStringLiteral("select pmodel from Hqmodel where ") + where, {textValue(value)}), rows);
    }

    void limitKeepsNaturalOrder()
    {
        // Names fall while insertion goes on: the first row is m249, the last m0. Sorting by name
        // therefore cannot be mistaken for insertion order. The flag alternates 0, 1, 0, 1.
        for (int i = 0; i < 250; ++i)
            QCOMPARE(run(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, ?)"),
                         {textValue(QStringLiteral("m%1").arg(249 - i)), i % 2}),
                     QString());
        DbQuery q(m_db);
        q.setStatement(QStringLiteral("select * from hqmodel limit 200"));
        q.open();
        QStringList seen;
        for (bool row = q.hasRow(); row; row = q.next())
            seen << q.fieldText(0);
        QCOMPARE(seen.size(), 200);
        QCOMPARE(seen.first(), QStringLiteral("m249"));
        // The 200th row has i = 199, and 249 - 199 = 50.
        QCOMPARE(seen.last(), QStringLiteral("m50"));
        // The queue's look-up, served by the flag index, in insertion order too.
        q.setStatement(QStringLiteral("select pmodel from hqmodel where Runed=1 limit 1"));
        q.open();
        // The first row with the flag set is i = 1, hence m248.
        QCOMPARE(q.fieldText(0), QStringLiteral("m248"));
    }

    void openRefusesWhatIsNoDatabase_data()
    {
        // A skip in the data function leaves out the whole test, not just one row.
        if (m_engine != TestStores::Engine::SQLite)
            QSKIP("files are the SQLite store's");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("not a database") << QByteArray("this is a text file, not a database\n").repeated(50) << true;
    }

    void openRefusesWhatIsNoDatabase()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        const QString path = m_dir.filePath(QStringLiteral("other.db3"));
        // The rows share one path and cleanup() does not touch files, so a leftover would spoil
        // the "missing" case.
        QFile::remove(path);
        if (exists) {
            // The inner block closes the file, and so writes it out, before the database tries to
            // open it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Database db(QStringLiteral("other"));
        QVERIFY_THROWS_EXCEPTION(DbError, db.open(path));
        QVERIFY(!db.isOpen());
        QCOMPARE(QFile::exists(path), exists); // never created
    }

    // A database without the tables, a server that does not answer, a
    // refused sign-in: one clear error, and no password in it.
    void openRefusesWhatIsNoStore_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("says");
        if (m_engine != TestStores::Engine::PostgreSQL)
            QSKIP("servers are the PostgreSQL store's");
        PgTestServer &server = TestStores::server();
        const QByteArray right = PgTestServer::kPassword;
        QTest::newRow("no tables") << server.createDatabase() << server.port() << right
                                   << QStringLiteral("zorvex --init-db --database");
        // Only the queue: the message names the missing tables, and says
        // that --init-db needs a database without any of them.
        const StoreLocation partial = server.location(server.createDatabase());
        {
            // A complete store is made first and two tables are dropped, which leaves hqmodel
            // alone.
            Database setup(QStringLiteral("partial"));
            setup.create(partial);
            setup.run(QStringLiteral("drop table Hq_Company"));
            setup.run(QStringLiteral("drop table Hq_Product"));
        }
        QTest::newRow("only the queue") << partial.database << server.port() << right
                                        << QStringLiteral("缺少 Zorvex 的表 Hq_Company、Hq_Product（只有 hqmodel）");
        QTest::newRow("only the queue, what to do") << partial.database << server.port() << right
                                                    << QStringLiteral("请换一个空的数据库");
        QTest::newRow("no such database") << QStringLiteral("nowhere") << server.port() << right
                                          << QStringLiteral("nowhere");
        // The expected words come from the PostgreSQL server itself, so this row relies on its
        // messages being in English.
        QTest::newRow("wrong password") << m_location.database << server.port() << QByteArray("not-the-password")
                                        << QStringLiteral("password authentication failed");
        QTest::newRow("no server") << m_location.database << PgTestServer::freePortForTests() << right
                                   << QStringLiteral("127.0.0.1");
    }

    void openRefusesWhatIsNoStore()
    {
        QFETCH(QString, database);
        QFETCH(int, port);
        QFETCH(QByteArray, password);
        QFETCH(QString, says);
        StoreLocation location = m_location;
        location.database = database;
        location.port = port;
        // The PostgreSQL client library reads the password from this variable, which holds for the
        // whole process.
        qputenv("PGPASSWORD", password);
        Database db(QStringLiteral("other"));
        // Stays empty if open() throws nothing, and then the check for the expected words fails.
        QString text;
        try {
            db.open(location);
        } catch (const DbError &e) {
            text = e.text();
        }
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // the wrong password to later connections.
        qputenv("PGPASSWORD", PgTestServer::kPassword);
        QVERIFY2(text.contains(says), qPrintable(text));
        QVERIFY(!text.contains(QString::fromLatin1(password)));
        QVERIFY(!db.isOpen());
    }

    void createRefusesAnExistingStore()
    {
        Database db(QStringLiteral("again"));
        QVERIFY_THROWS_EXCEPTION(StoreExistsError, db.create(m_location));
        QVERIFY(m_db.isOpen());
        // Refusing must also leave the store as it was: the table can still be read, and is as
        // empty as cleanup() left it.
        QCOMPARE(count(QStringLiteral("select pmodel from hqmodel")), 0);
    }

    // The server cannot keep a NUL character, and the driver's statement
    // would be cut at it: the statement is refused before it is sent, with
    // an error that says why, and a transaction open around it stays usable.
    void textWithNulRefusedOnTheServer()
    {
        const QString insert = QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)");
        // QStringLiteral takes the length from the literal, so all three characters are kept; a
        // conversion from a plain char pointer would stop after "a".
        const QString held = QStringLiteral("a\0b");
        m_db.beginTransaction();
        const QString error = run(insert, {textValue(held)});
        // PostgreSQL rejects further statements in a transaction once one has failed on the
        // server. That this insert succeeds shows the refused one never got there.
        QCOMPARE(run(insert, {textValue(QStringLiteral("c"))}), QString());
        m_db.commit();
        DbQuery q(m_db);
        q.setStatement(QStringLiteral("select Pmodel from hqmodel order by ") + TestStores::naturalOrder(m_db));
        q.open();
        QStringList stored;
        for (bool row = q.hasRow(); row; row = q.next())
            stored << q.fieldText(0);
        if (m_engine == TestStores::Engine::SQLite) {
            QVERIFY(error.isEmpty());
            QCOMPARE(stored, (QStringList{held, QStringLiteral("c")}));
        } else {
            QVERIFY2(error.contains(QLatin1String("NUL")), qPrintable(error));
            QCOMPARE(stored, QStringList{QStringLiteral("c")});
        }
    }
};

// The class has no default constructor, so the plain QTEST_MAIN, which needs one, would not
// compile here.
ZORVEX_TEST_MAIN_BOTH_STORES(TestDatabase)
#include "tst_database.moc"
