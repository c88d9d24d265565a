#include "../common/scratchworkdir.h"
#include "../common/teststores.h"
#include "base64.h"
#include "database.h"
#include "databaseinit.h"
#include "gbktext.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <atomic>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

// `zorvex --init-db`: the sample database with its model queue, as the file
// h.db3 or in an empty PostgreSQL database.
class TestDatabaseInit : public QObject
{
    Q_OBJECT

public:
    explicit TestDatabaseInit(TestStores::Engine engine) : m_engine(engine) {}

private:
    TestStores::Engine m_engine;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    StoreLocation m_location;

    bool onServer() const { return m_engine == TestStores::Engine::PostgreSQL; }

    struct QueueRow
    {
        QString model;
        int runed;
    };

    // The queue in stored order, each model decoded back to text.
    static QList<QueueRow> readQueue(const StoreLocation &location)
    {
        Database db(QStringLiteral("check"));
        db.open(location);
        DbQuery q(db);
        q.setStatement(QStringLiteral("select Pmodel, Runed from hqmodel order by ") + TestStores::naturalOrder(db));
        q.open();
        QList<QueueRow> rows;
        for (bool row = q.hasRow(); row; row = q.next())
            rows.append({Gbk::toUnicode(Base64::decode(q.fieldText(0).toLatin1())), q.value(1).toInt()});
        return rows;
    }

    static int countRows(const StoreLocation &location, const QString &table)
    {
        Database db(QStringLiteral("count"));
        db.open(location);
        DbQuery q(db);
        q.setStatement(QStringLiteral("select count(*) from ") + table);
        q.open();
        return q.value(0).toInt();
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    // The hidden files in the working folder, sorted.
    static QStringList hiddenFiles()
    {
        QStringList names = QDir().entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeIf([](const QString &name) { return !name.startsWith(QLatin1Char('.')); });
        names.sort();
        return names;
    }

    // The number of a process that has ended.
    static qint64 endedProcess()
    {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    int run(const QString &modelsFile, QString *out = nullptr, QString *err = nullptr)
    {
        QString o, e;
        QTextStream os(&o), es(&e);
        const int status = DatabaseInit::run(m_location, modelsFile, os, es);
        os.flush();
        es.flush();
        if (out)
            *out = o;
        if (err)
            *err = e;
        return status;
    }

private slots:
    void init()
    {
        m_workDir = std::make_unique<ScratchWorkDir>();
        if (onServer())
            m_location = TestStores::server().location(TestStores::server().createDatabase());
        else
            m_location = StoreLocation::file(QStringLiteral("h.db3"));
    }

    void cleanup() { m_workDir.reset(); }

    void bundledListIsUsable()
    {
        if (onServer())
            QSKIP("no store involved");
        const QStringList models = DatabaseInit::bundledModels();
        QVERIFY(models.size() >= 200);
        const QSet<QString> distinct(models.begin(), models.end());
        QCOMPARE(distinct.size(), models.size());
        static const QRegularExpression partNumber(QStringLiteral("^[A-Z0-9][A-Z0-9.\\-]*$"));
        for (const QString &m : models)
            QVERIFY2(partNumber.match(m).hasMatch(), qPrintable(m));
    }

    void createsWithBundledList()
    {
        QString out;
        QCOMPARE(run(QString(), &out), 0);
        const QStringList bundled = DatabaseInit::bundledModels();
        QVERIFY(out.contains(QString::number(bundled.size())));

        const QList<QueueRow> rows = readQueue(m_location);
        QCOMPARE(rows.size(), bundled.size());
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows.at(i).model, bundled.at(i));
            QCOMPARE(rows.at(i).runed, 0);
        }
        QCOMPARE(countRows(m_location, QStringLiteral("Hq_Company")), 0);
        QCOMPARE(countRows(m_location, QStringLiteral("Hq_Product")), 0);
    }

    void createsFromModelsFile()
    {
        const QString model = QStringLiteral("电源管理芯片");
        writeFile(QStringLiteral("models.txt"),
                  "  STM32F103C8T6 \r\n\r\n\t\nLM358\n" + model.toUtf8() + "\n   \nAMS1117-3.3");
        QString out;
        QCOMPARE(run(QStringLiteral("models.txt"), &out), 0);
        QVERIFY(out.contains(QLatin1String(" 4 ")));

        const QList<QueueRow> rows = readQueue(m_location);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0).model, QStringLiteral("STM32F103C8T6"));
        QCOMPARE(rows.at(1).model, QStringLiteral("LM358"));
        QCOMPARE(rows.at(2).model, model);
        QCOMPARE(rows.at(3).model, QStringLiteral("AMS1117-3.3"));

        // The queue holds the Base64 of the GBK bytes, not of UTF-8.
        Database db(QStringLiteral("raw"));
        db.open(m_location);
        DbQuery q(db);
        q.setStatement(QStringLiteral("select Runed from hqmodel where Pmodel = ?"));
        q.open({textValue(QString::fromLatin1(Base64::encode(Gbk::fromUnicode(model))))});
        QVERIFY(q.hasRow());
        QCOMPARE(q.value(0).toInt(), 0);
    }

    void refusesExistingFile()
    {
        if (onServer())
            QSKIP("files are the SQLite store's");
        const QByteArray content = "not to be touched";
        writeFile(QStringLiteral("h.db3"), content);
        QString err;
        QCOMPARE(run(QString(), nullptr, &err), 2);
        QVERIFY(err.contains(QStringLiteral("已经存在")));
        QFile f(QStringLiteral("h.db3"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }

    // A second --init-db on the same database is refused with status 2 and
    // leaves the first one's queue as it was.
    void refusesDatabaseWithTables()
    {
        if (!onServer())
            QSKIP("see refusesExistingFile");
        writeFile(QStringLiteral("models.txt"), "LM358\n");
        QCOMPARE(run(QStringLiteral("models.txt")), 0);
        writeFile(QStringLiteral("models.txt"), "NE555\nTL431\n");
        QString err;
        QCOMPARE(run(QStringLiteral("models.txt"), nullptr, &err), 2);
        QVERIFY2(err.contains(QStringLiteral("已经有")), qPrintable(err));
        const QList<QueueRow> rows = readQueue(m_location);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).model, QStringLiteral("LM358"));
    }

    // A database that holds only the queue: --init-db leaves it as it is,
    // and says which tables are there, which are missing and what to do.
    void refusesDatabaseWithSomeTables()
    {
        if (!onServer())
            QSKIP("see refusesExistingFile");
        writeFile(QStringLiteral("models.txt"), "LM358\n");
        QCOMPARE(run(QStringLiteral("models.txt")), 0);
        {
            Database db(QStringLiteral("drop"));
            db.open(m_location);
            db.run(QStringLiteral("drop table Hq_Company"));
            db.run(QStringLiteral("drop table Hq_Product"));
        }
        writeFile(QStringLiteral("models.txt"), "NE555\nTL431\n");
        QString err;
        QCOMPARE(run(QStringLiteral("models.txt"), nullptr, &err), 2);
        QVERIFY2(err.contains(QStringLiteral("已经有 Zorvex 的表 hqmodel，缺少 Hq_Company、Hq_Product")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("请换一个空的数据库")), qPrintable(err));
        // The queue as it was, and no table added.
        const QString connection = QStringLiteral("raw");
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            raw.setHostName(m_location.host);
            raw.setPort(m_location.port);
            raw.setDatabaseName(m_location.database);
            raw.setUserName(m_location.user);
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("select count(*) from information_schema.tables where table_name in "
                                          "('hq_company', 'hq_product')")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 0);
            QVERIFY(q.exec(QStringLiteral("select count(*) from hqmodel")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
        QSqlDatabase::removeDatabase(connection);
    }

    void unusableModelsFileCreatesNothing_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing file") << false << QByteArray();
        QTest::newRow("no model in it") << true << QByteArray(" \n\n\t\n");
    }

    void unusableModelsFileCreatesNothing()
    {
        QFETCH(bool, fileExists);
        QFETCH(QByteArray, content);
        if (fileExists)
            writeFile(QStringLiteral("models.txt"), content);
        QString err;
        QCOMPARE(run(QStringLiteral("models.txt"), nullptr, &err), 2);
        QVERIFY(err.contains(QLatin1String("models.txt")));
        QVERIFY(!QFile::exists(QStringLiteral("h.db3")));
        Database db(QStringLiteral("none"));
        QVERIFY_THROWS_EXCEPTION(DbError, db.open(m_location));
    }

    // A file that cannot be used is refused whole with its bad line's number
    // and at most 80 characters of it, shown safely; nothing is created.
    void badModelsFileIsRefusedClearly_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("excerpt");

        // A model of 190 GBK bytes is one too many for the queue's column.
        QTest::newRow("model too long") << "LM358\n" + QByteArray(190, 'X') + "\nNE555\n"
                                        << QStringLiteral("第 2 行的型号太长") << QString(80, QLatin1Char('X')) + "…";
        QTest::newRow("Chinese model too long")
            << "LM358\n\n" + QStringLiteral("芯").repeated(95).toUtf8() << QStringLiteral("第 3 行的型号太长")
            << QStringLiteral("芯").repeated(80) + "…";
        QByteArray utf16;
        for (char c : QByteArray("LM358\nNE555\n"))
            utf16 += QByteArray(1, c) + '\0';
        QTest::newRow("UTF-16 without a byte order mark") << utf16 << QStringLiteral("不是文本文件") << QString();
        QTest::newRow("NUL bytes") << QByteArray("LM358\0\nNE555\n", 13) << QStringLiteral("NUL") << QString();
        QTest::newRow("binary line") << QByteArray("LM358\n\x1b[31m\xff\xfe\x07x\n")
                                     << QStringLiteral("第 2 行既不是 UTF-8 也不是 GBK（GB18030）文本")
                                     << QStringLiteral("?[31m???x");
    }
    void badModelsFileIsRefusedClearly()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(QString, excerpt);
        writeFile(QStringLiteral("models.txt"), content);
        QString err;
        QCOMPARE(run(QStringLiteral("models.txt"), nullptr, &err), 2);
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY2(err.contains(excerpt), qPrintable(err));
        QVERIFY2(!err.contains(QChar(0x1b)) && !err.contains(QChar(7)), qPrintable(err));
        QVERIFY2(err.size() < 260, qPrintable(err));
        QVERIFY(!QFile::exists(QStringLiteral("h.db3")));
        QVERIFY(!QFile::exists(QStringLiteral("h.db3-wal")));
        // Nor tables in a server database: it can be set up again.
        Database db(QStringLiteral("none"));
        QVERIFY_THROWS_EXCEPTION(DbError, db.open(m_location));
        writeFile(QStringLiteral("models.txt"), "LM358\n");
        QCOMPARE(run(QStringLiteral("models.txt")), 0);
    }

    // The longest model the queue's column holds is stored.
    void longestModelIsStored()
    {
        writeFile(QStringLiteral("models.txt"), QByteArray(189, 'X') + "\n");
        QCOMPARE(run(QStringLiteral("models.txt")), 0);
        QCOMPARE(readQueue(m_location).value(0).model, QString(189, QLatin1Char('X')));
    }

    // A model the engine refuses while the queue is filled (one that no
    // models file lets through) names the model and leaves nothing behind:
    // no file, no tables in a server database, which can be set up again.
    void refusedModelLeavesNothingBehind()
    {
        QString text;
        try {
            DatabaseInit::createDatabase(m_location, {QStringLiteral("LM358"), QString(300, QLatin1Char('X'))});
        } catch (const DbError &e) {
            text = e.text();
        }
        QVERIFY2(text.contains(QStringLiteral("第 2 个型号")), qPrintable(text));
        QVERIFY(!QFile::exists(QStringLiteral("h.db3")));
        QVERIFY(!QFile::exists(QStringLiteral("h.db3-wal")));
        Database db(QStringLiteral("none"));
        QVERIFY_THROWS_EXCEPTION(DbError, db.open(m_location));
        writeFile(QStringLiteral("models.txt"), "LM358\n");
        QCOMPARE(run(QStringLiteral("models.txt")), 0);
        QCOMPARE(readQueue(m_location).size(), 1);
    }

    // A new store gets its name only when complete, and never over a file
    // that appeared at that name meanwhile; the file it was made in is gone
    // afterwards whatever happened.
    void moveIntoPlace_data()
    {
        QTest::addColumn<QString>("atPlace"); // "", "store" or "link"
        QTest::addColumn<bool>("logLeft");    // the engine left rows in its log
        QTest::addColumn<QString>("error");   // "", "exists" or "other"

        QTest::newRow("nothing at the place") << QString() << false << QString();
        QTest::newRow("a store made there meanwhile") << "store" << false << "exists";
        QTest::newRow("a link put there meanwhile") << "link" << false << "exists";
        QTest::newRow("rows still in the engine's log") << QString() << true << "other";
    }
    void moveIntoPlace()
    {
        if (onServer())
            QSKIP("files are the SQLite store's");
        QFETCH(QString, atPlace);
        QFETCH(bool, logLeft);
        QFETCH(QString, error);
        const QString aside = QStringLiteral(".h.db3.making-test");
        writeFile(aside, "made here");
        if (logLeft)
            writeFile(aside + QStringLiteral("-wal"), "rows");
        if (atPlace == QLatin1String("store"))
            writeFile(QStringLiteral("h.db3"), "made by another program");
        if (atPlace == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("elsewhere.db3"), QStringLiteral("h.db3")));

        QString raised;
        try {
            DatabaseInit::moveIntoPlace(aside, QStringLiteral("h.db3"));
        } catch (const StoreExistsError &e) {
            raised = QStringLiteral("exists");
            QVERIFY2(e.text().contains(QStringLiteral("已经存在")), qPrintable(e.text()));
        } catch (const DbError &e) {
            raised = QStringLiteral("other");
            QVERIFY2(e.text().contains(QLatin1String("h.db3")), qPrintable(e.text()));
        }
        QCOMPARE(raised, error);
        QCOMPARE(hiddenFiles(), QStringList());
        if (atPlace == QLatin1String("store"))
            QCOMPARE(readFile(QStringLiteral("h.db3")), QByteArray("made by another program"));
        else if (atPlace == QLatin1String("link"))
            QCOMPARE(QFileInfo(QStringLiteral("h.db3")).symLinkTarget(), QDir().absoluteFilePath("elsewhere.db3"));
        else if (error.isEmpty())
            QCOMPARE(readFile(QStringLiteral("h.db3")), QByteArray("made here"));
        else
            QVERIFY(!QFileInfo(QStringLiteral("h.db3")).exists());
    }

    // A program that died while it made a store left its files under a
    // hidden name; the next one removes them and makes the store. Files of a
    // maker that still runs, of another host (a shared home) or of another
    // store are left alone.
    void leftoversOfADeadMaker_data()
    {
        QTest::addColumn<QString>("name"); // HOST, PID (ended) and OWN (this process) filled in
        QTest::addColumn<bool>("removed");

        const QString random = QStringLiteral("0123456789abcdef");
        QTest::newRow("maker ended") << ".h.db3.making-HOST-PID-" + random << true;
        QTest::newRow("maker ended, its log") << ".h.db3.making-HOST-PID-" + random + "-wal" << true;
        QTest::newRow("maker ended, its journal") << ".h.db3.making-HOST-PID-" + random + "-journal" << true;
        QTest::newRow("maker still running") << ".h.db3.making-HOST-OWN-" + random << false;
        QTest::newRow("maker on another host") << ".h.db3.making-elsewhere-PID-" + random << false;
        QTest::newRow("another store's") << ".other.db3.making-HOST-PID-" + random << false;
        QTest::newRow("not a name this program makes") << ".h.db3.making-HOST-PID-xyz" << false;
    }
    void leftoversOfADeadMaker()
    {
        if (onServer())
            QSKIP("files are the SQLite store's");
        QFETCH(QString, name);
        QFETCH(bool, removed);
        name.replace(QLatin1String("HOST"), QSysInfo::machineHostName());
        name.replace(QLatin1String("PID"), QString::number(endedProcess()));
        name.replace(QLatin1String("OWN"), QString::number(QCoreApplication::applicationPid()));
        writeFile(name, "half made");

        writeFile(QStringLiteral("models.txt"), "LM358\n");
        QCOMPARE(run(QStringLiteral("models.txt")), 0);
        QCOMPARE(readQueue(m_location).size(), 1);
        QCOMPARE(hiddenFiles(), removed ? QStringList() : QStringList{name});
    }

    // A start that finds another one making the user's store (holding its
    // lock) waits for it and takes the store it made.
    void firstStartWaitsForAnotherMaker()
    {
        if (onServer())
            QSKIP("the user's store is a file");
        const QString path = QDir().absoluteFilePath(QStringLiteral("data/zorvex/h.db3"));
        QVERIFY(QDir().mkpath(QStringLiteral("data/zorvex")));
        const QString lockPath = QDir().absoluteFilePath(QStringLiteral("data/zorvex/.h.db3.lock"));
        QLockFile other(lockPath);
        QVERIFY(other.tryLock(0));

        // The other maker goes on once this start has looked at its lock.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(lockPath).constData(), IN_OPEN) >= 0);
        std::atomic<bool> looked{false}, made{false};
        std::thread maker([&] {
            pollfd wait{watch, POLLIN, 0};
            looked = ::poll(&wait, 1, 60000) == 1;
            try {
                Database db(QStringLiteral("other-maker"));
                db.create(path);
                db.run(QStringLiteral("insert into hqmodel(Pmodel, Runed) values('T1RIRVI=', 0)")); // "OTHER"
                made = true;
            } catch (const DbError &) {
            }
            other.unlock();
        });
        const int queued = DatabaseInit::createIfMissing(path);
        maker.join();
        ::close(watch);
        QVERIFY(looked);
        QVERIFY(made);
        QCOMPARE(queued, 0);
        const QList<QueueRow> rows = readQueue(StoreLocation::file(path));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).model, QStringLiteral("OTHER"));
        QCOMPARE(QDir(QStringLiteral("data/zorvex")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"h.db3"});
    }

    // The lock of a start that died while making the user's store does not
    // keep the next start from making it.
    void lockOfADeadMakerIsTakenOver()
    {
        if (onServer())
            QSKIP("the user's store is a file");
        QVERIFY(QDir().mkpath(QStringLiteral("data/zorvex")));
        writeFile(QStringLiteral("data/zorvex/.h.db3.lock"),
                  QString::number(endedProcess()).toLatin1() + "\nzorvex\n" + QSysInfo::machineHostName().toUtf8()
                      + "\n");
        const QString path = QDir().absoluteFilePath(QStringLiteral("data/zorvex/h.db3"));
        QCOMPARE(DatabaseInit::createIfMissing(path), int(DatabaseInit::bundledModels().size()));
        QCOMPARE(readQueue(StoreLocation::file(path)).size(), DatabaseInit::bundledModels().size());
        QCOMPARE(QDir(QStringLiteral("data/zorvex")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"h.db3"});
    }
};

ZORVEX_TEST_MAIN_BOTH_STORES(TestDatabaseInit)
#include "tst_databaseinit.moc"
