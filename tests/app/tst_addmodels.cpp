#include "../common/programrun.h"
#include "../common/scratchworkdir.h"
#include "../common/teststores.h"
#include "base64.h"
#include "database.h"
#include "databaseinit.h"
#include "gbktext.h"
#include "modellist.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

// `zorvex --add-models FILE` run as the real program: on h.db3 in the
// working directory and on a team store, its line, its exit status, and a
// bad file or a missing store refused without a change.
class TestAddModels : public QObject
{
    Q_OBJECT

public:
    explicit TestAddModels(TestStores::Engine engine) : m_engine(engine) {}

private:
    TestStores::Engine m_engine;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    StoreLocation m_location;

    bool onServer() const { return m_engine == TestStores::Engine::PostgreSQL; }

    using Run = ProgramRun;

    Run addModels(const QString &file)
    {
        QStringList arguments{QStringLiteral("--add-models"), file};
        if (onServer())
            arguments << QStringLiteral("--database") << m_location.displayName();
        return runProgram(QStringLiteral(ZORVEX_EXECUTABLE), arguments);
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
    }

    // The queue as "model:flag", in its order.
    QStringList queue() const
    {
        Database db(QStringLiteral("check"));
        db.open(m_location);
        DbQuery q(db);
        q.setStatement(QStringLiteral("select Pmodel, Runed from hqmodel order by ") + db.rowKey());
        q.open();
        QStringList rows;
        for (bool row = q.hasRow(); row; row = q.next())
            rows << Gbk::toUnicode(Base64::decode(q.fieldText(0).toLatin1())) + QLatin1Char(':') + q.fieldText(1);
        return rows;
    }

private slots:
    void init()
    {
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_location = onServer() ? TestStores::server().location(TestStores::server().createDatabase())
                                : StoreLocation::file(QStringLiteral("h.db3"));
    }
    void cleanup() { m_workDir.reset(); }

    void addsToTheQueue()
    {
        DatabaseInit::createDatabase(m_location, {QStringLiteral("LM358"), QStringLiteral("NE555")});
        {
            Database db(QStringLiteral("mark"));
            db.open(m_location);
            db.run(QStringLiteral("update hqmodel set Runed=1"));
        }
        writeFile(QStringLiteral("more.txt"), "TL431\nNE555\n电源芯片\n\nTL431\n");
        const Run run = addModels(QStringLiteral("more.txt"));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("已向型号队列添加 2 个型号，2 个已在队列中，没有重复添加。\n"));
        QCOMPARE(run.err, QString());
        // The marks of this cycle stay; the new ones are due.
        QCOMPARE(queue(), (QStringList{"LM358:1", "NE555:1", "TL431:0", QStringLiteral("电源芯片:0")}));
        // Again: nothing new.
        QCOMPARE(addModels(QStringLiteral("more.txt")).out,
                 QStringLiteral("已向型号队列添加 0 个型号，4 个已在队列中，没有重复添加。\n"));
        QCOMPARE(queue().size(), 4);
    }

    // Lists as a Chinese Windows saves them: Notepad's "ANSI" (GBK) and
    // "Unicode" (UTF-16 with its mark); a model in other letter case is the
    // one queued.
    void addsFromWindowsFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray utf16 = "\xFF\xFE";
        for (QChar c : QStringLiteral("ne555\r\n电源芯片\r\nTL431\r\n"))
            utf16 += QByteArray(1, char(c.unicode() & 0xFF)) + QByteArray(1, char(c.unicode() >> 8));
        QTest::newRow("GBK") << Gbk::fromUnicode(QStringLiteral("ne555\r\n电源芯片\r\nTL431\r\n"));
        QTest::newRow("UTF-16") << utf16;
    }
    void addsFromWindowsFiles()
    {
        QFETCH(QByteArray, content);
        DatabaseInit::createDatabase(m_location, {QStringLiteral("LM358"), QStringLiteral("NE555")});
        writeFile(QStringLiteral("more.txt"), content);
        const Run run = addModels(QStringLiteral("more.txt"));
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("已向型号队列添加 2 个型号，1 个已在队列中，没有重复添加。\n"));
        QCOMPARE(queue(), (QStringList{"LM358:0", "NE555:0", QStringLiteral("电源芯片:0"), "TL431:0"}));
    }

    // A file that cannot be used is refused whole, with the words of
    // --init-db --models and its status; the queue stays as it was.
    void badFileIsRefusedWhole_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("model too long") << "AD620\n" + QByteArray(190, 'X') + "\n";
        QTest::newRow("UTF-16 without its mark") << QByteArray("L\0M\0\n\0", 6);
        QTest::newRow("neither UTF-8 nor GBK") << QByteArray("AD620\n\xC3\x28\xFF\n");
        QTest::newRow("no model") << QByteArray("\n  \n");
    }
    void badFileIsRefusedWhole()
    {
        QFETCH(QByteArray, content);
        DatabaseInit::createDatabase(m_location, {QStringLiteral("LM358")});
        if (!content.isEmpty())
            writeFile(QStringLiteral("models.txt"), content);
        QStringList models;
        QString error;
        QVERIFY(!ModelList::readFile(QStringLiteral("models.txt"), &models, &error));
        const Run run = addModels(QStringLiteral("models.txt"));
        QCOMPARE(run.status, 2);
        if (content.isEmpty()) // the system's reason, in Chinese in the program
            QVERIFY2(run.err.startsWith(QStringLiteral("zorvex: 无法读取型号文件 models.txt：")), qPrintable(run.err));
        else
            QCOMPARE(run.err, QStringLiteral("zorvex: %1\n").arg(error));
        QCOMPARE(run.out, QString());
        QCOMPARE(queue(), QStringList{"LM358:0"});
    }

    // No store is made: a missing file, or a team database without the
    // tables, is an error of status 1.
    void missingStoreIsNotMade()
    {
        writeFile(QStringLiteral("models.txt"), "LM358\n");
        const Run run = addModels(QStringLiteral("models.txt"));
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.startsWith(QStringLiteral("zorvex: ")), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        if (onServer()) {
            QVERIFY2(run.err.contains(QStringLiteral("数据库中没有 Zorvex 的表")), qPrintable(run.err));
            Database db(QStringLiteral("none"));
            QVERIFY_THROWS_EXCEPTION(DbError, db.open(m_location));
        } else {
            QCOMPARE(run.err, QStringLiteral("zorvex: 没有数据库 %1：--add-models 只向已有数据库的型号队列添加型号，"
                                             "不新建数据库（新建请用 zorvex --init-db）\n")
                                  .arg(QDir::toNativeSeparators(QFileInfo(QStringLiteral("h.db3")).absoluteFilePath())));
            QVERIFY(!QFile::exists(QStringLiteral("h.db3")));
        }
    }

    // A store that cannot take the models says so, status 1, and keeps
    // its queue.
    void readOnlyStoreIsRefused()
    {
        if (onServer())
            QSKIP("a read-only server store is the store tests' case");
        if (::geteuid() == 0)
            QSKIP("root writes any file");
        DatabaseInit::createDatabase(m_location, {QStringLiteral("LM358")});
        QFile::setPermissions(QStringLiteral("h.db3"), QFile::ReadOwner);
        writeFile(QStringLiteral("models.txt"), "NE555\n");
        const Run run = addModels(QStringLiteral("models.txt"));
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral("只读")), qPrintable(run.err));
        QCOMPARE(queue(), QStringList{"LM358:0"});
    }
};

ZORVEX_TEST_MAIN_BOTH_STORES(TestAddModels)
#include "tst_addmodels.moc"
