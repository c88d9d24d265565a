/*
 * Checks how a store file that cannot be read is recognised, and how it is moved out of the way.
 * The first tests open a store that was overwritten, cut short or never made, and look at how
 * DamagedStore judges the DbError that comes back. The others set a file aside and compare names
 * and bytes before and after. A ScratchWorkDir is made before each test and dropped after it, for
 * the relative names the tests use. The order inside the log test matters: a writer stays
 * connected while the files are read and moved, because the last SQLite connection to close folds
 * its log into the store.
 */
#include "../common/scratchworkdir.h"
#include "damagedstore.h"
#include "database.h"
#include "databaseinit.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

// A store file the engine cannot read is told from one it may not open for
// now, and is kept, with its log, under a name that takes nothing's place.
class TestDamagedStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchWorkDir> m_workDir;

    // Opening for writing empties a file already there. The size check catches a short write,
    // which would otherwise make a damaged store by accident.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), content.size());
    }

    // A file that cannot be opened reads as empty, just like an empty one, so a caller that needs
    // real content has to check for it.
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Opening the store at `path` fails; the failure, or none.
    static std::optional<DbError> openFailure(const QString &path)
    {
        Database db(QStringLiteral("probe"));
        try {
            db.open(StoreLocation::file(path));
        } catch (const DbError &e) {
            // Returned by value, as the caught object ends with this handler.
            return e;
        }
        return std::nullopt;
    }

private slots:
    void init() { m_workDir = std::make_unique<ScratchWorkDir>(); }
    void cleanup() { m_workDir.reset(); }

    void damageIsToldFromOtherFailures_data()
    {
        // "opens" and "damaged" are separate columns because a failure to open is not always
        // damage: the last three rows expect false for both.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("a store") << "store" << true << false;
        QTest::newRow("a text file") << "text" << false << true;
        QTest::newRow("a store whose header is overwritten") << "header" << false << true;
        QTest::newRow("a store cut inside its first page") << "cut" << false << true;
        QTest::newRow("no file") << "missing" << false << false;
        QTest::newRow("a folder") << "folder" << false << false;
        QTest::newRow("a file in a missing folder") << "nofolder" << false << false;
    }

    void damageIsToldFromOtherFailures()
    {
        QFETCH(QString, file);
        QFETCH(bool, opens);
        QFETCH(bool, damaged);

        QString path = QStringLiteral("h.db3");
        DatabaseInit::createDatabase(QStringLiteral("good.db3"), {QStringLiteral("LM358")});
        const QByteArray store = readFile(QStringLiteral("good.db3"));
        // Proves that the read worked and that the store is longer than one 4096-byte page, so the
        // cut at 1000 bytes below really removes something.
        QVERIFY(store.size() > 4096);
        if (file == QLatin1String("store")) {
            writeFile(path, store);
        } else if (file == QLatin1String("text")) {
            // 24 bytes repeated 400 times make 9600, so the file is refused for its content and
            // not for being short.
            writeFile(path, QByteArray("型号,数量\nLM358,100\n").repeated(400));
        } else if (file == QLatin1String("header")) {
            // An SQLite file starts with a header of 100 bytes. Only that is replaced; the size
            // and all bytes after it stay as they were.
            writeFile(path, QByteArray(100, 'x') + store.mid(100));
        } else if (file == QLatin1String("cut")) {
            // The header survives here, but the file ends long before its first page does.
            writeFile(path, store.left(1000));
        } else if (file == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else if (file == QLatin1String("nofolder")) {
            path = QStringLiteral("nowhere/h.db3");
        }

        // "missing" has no branch above, so nothing was written at the path.
        const std::optional<DbError> failure = openFailure(path);
        QCOMPARE(!failure.has_value(), opens);
        // With no failure there is no error to judge, so "damaged" is compared only for stores
        // that did not open.
        if (failure)
            QVERIFY2(DamagedStore::isDamage(*failure) == damaged,
                     qPrintable(failure->sqlState() + QLatin1Char(' ') + failure->text()));
    }

    // The server's codes are no file damage.
    void serverCodesAreNoDamage()
    {
        // The message is the same for each code, so only the state differs.
        for (const char *state : {"", "40P01", "42P01", "08006", "26000"})
            QVERIFY2(!DamagedStore::isDamage(DbError(QStringLiteral("x"), QLatin1String(state))), state);
    }

    // The file, its log and its shared memory move together, unchanged; a
    // store made afterwards in the old place starts clean, and the kept file
    // still opens with what its log held.
    void setAsideKeepsTheFileAndItsLog()
    {
        DatabaseInit::createDatabase(QStringLiteral("h.db3"), {QStringLiteral("LM358")});
        // A row that lives only in the log while a connection stays open.
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        writer.setDatabaseName(QStringLiteral("h.db3"));
        QVERIFY(writer.open());
        QSqlQuery q(writer);
        QVERIFY(q.exec(QStringLiteral("pragma journal_mode=wal")));
        // Without automatic checkpoints SQLite does not copy the log into the store by itself, so
        // the row below stays in the log.
        QVERIFY(q.exec(QStringLiteral("pragma wal_autocheckpoint=0")));
        QVERIFY(q.exec(QStringLiteral("insert into Hq_Company (Username, CmpName) values ('in-log', '深圳')")));
        QVERIFY(QFile::exists(QStringLiteral("h.db3-wal")));
        // Both files are read after the last write and before the move, to be compared byte for
        // byte afterwards.
        const QByteArray store = readFile(QStringLiteral("h.db3"));
        const QByteArray log = readFile(QStringLiteral("h.db3-wal"));

        const QDateTime now(QDate(2026, 12, 14), QTime(21, 30, 5));
        const QString aside = DamagedStore::setAside(QStringLiteral("h.db3"), now);
        // The time is written as year to day, then hour to second, each padded with zeros: second
        // 5 becomes 05.
        QCOMPARE(aside, QStringLiteral("h.db3.damaged-20261214-213005"));
        for (const char *gone : {"h.db3", "h.db3-wal", "h.db3-shm"})
            QVERIFY2(!QFile::exists(QLatin1String(gone)), gone);
        QCOMPARE(readFile(aside), store);
        // SQLite looks for the log under the store's own name plus "-wal", so the log has to
        // follow the new name.
        QCOMPARE(readFile(aside + QStringLiteral("-wal")), log);
        // The query goes first, then the connection, then the handle: Qt wants nothing to use a
        // connection when it is removed.
        q = QSqlQuery();
        writer.close();
        writer = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));

        DatabaseInit::createDatabase(QStringLiteral("h.db3"), {QStringLiteral("NE555")});
        {
            QSqlDatabase fresh = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fresh"));
            fresh.setDatabaseName(QStringLiteral("h.db3"));
            QVERIFY(fresh.open());
            QSqlQuery count(fresh);
            QVERIFY(count.exec(QStringLiteral("select count(*) from Hq_Company")));
            QVERIFY(count.next());
            // The writer's row must not turn up in the new store, as it could if the old log were
            // still beside it.
            QCOMPARE(count.value(0).toInt(), 0);

            QSqlDatabase kept = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kept"));
            kept.setDatabaseName(aside);
            QVERIFY(kept.open());
            QSqlQuery row(kept);
            QVERIFY(row.exec(QStringLiteral("select CmpName from Hq_Company where Username = 'in-log'")));
            QVERIFY(row.next());
            // The row was only in the log, so finding it shows that the log was moved and is read
            // with the kept file.
            QCOMPARE(row.value(0).toString(), QStringLiteral("深圳"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fresh"));
        QSqlDatabase::removeDatabase(QStringLiteral("kept"));
    }

    // A name already taken, by a kept file or only by its log, gets a number.
    void asideNameTakesNothingsPlace()
    {
        const QDateTime now(QDate(2026, 12, 14), QTime(9, 0, 0));
        const QString first = QStringLiteral("h.db3.damaged-20261214-090000");
        QCOMPARE(DamagedStore::asideName(QStringLiteral("h.db3"), now), first);
        writeFile(first, "kept before");
        QCOMPARE(DamagedStore::asideName(QStringLiteral("h.db3"), now), first + QStringLiteral("-2"));
        // Only a log has this name, but a store moved to "-2" would be paired with it, so the
        // number goes on to 3.
        writeFile(first + QStringLiteral("-2-wal"), "a log left");
        QCOMPARE(DamagedStore::asideName(QStringLiteral("h.db3"), now), first + QStringLiteral("-3"));

        // Setting aside works on the file as such: this one was never a store.
        writeFile(QStringLiteral("h.db3"), "not a store");
        QCOMPARE(DamagedStore::setAside(QStringLiteral("h.db3"), now), first + QStringLiteral("-3"));
        QCOMPARE(readFile(first), QByteArray("kept before"));
        QCOMPARE(readFile(first + QStringLiteral("-3")), QByteArray("not a store"));
    }
};

QTEST_GUILESS_MAIN(TestDamagedStore)
#include "tst_damagedstore.moc"
