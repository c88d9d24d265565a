#include "../common/eventwait.h"
#include "base64.h"
#include "database.h"
#include "databaseinit.h"
#include "demosite.h"
#include "gbktext.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

// The first start of an installed program makes the user's store. The
// window and the harvest service start together at login, so two first
// starts at the same moment must both end well, on one complete store.
class TestFirstStart : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_program;
    std::unique_ptr<DemoSite> m_site;

    QString root(const QString &relative) const { return QDir(m_root.path()).filePath(relative); }

    // The queue's models in stored order, decoded back to text.
    static QStringList storedQueue(const QString &path)
    {
        Database db(QStringLiteral("first-start-check"));
        db.open(path);
        QSqlQuery q(db.connection());
        QStringList models;
        if (!q.exec(QStringLiteral("select Pmodel from hqmodel order by rowid")))
            return {QStringLiteral("<no queue>")};
        while (q.next())
            models << Gbk::toUnicode(Base64::decode(q.value(0).toString().toLatin1()));
        return models;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // An install prefix of the user's own: the program in "bin" with its
        // menu entry in "../share/applications", so it keeps its files in the
        // user's folders. A link keeps the executable's own path.
        QVERIFY(QDir().mkpath(root(QStringLiteral("prefix/bin"))));
        QVERIFY(QDir().mkpath(root(QStringLiteral("prefix/share/applications"))));
        QFile entry(root(QStringLiteral("prefix/share/applications/zorvex.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.close();
        m_program = root(QStringLiteral("prefix/bin/zorvex"));
        if (::link(ZORVEX_EXECUTABLE, QFile::encodeName(m_program).constData()) != 0)
            QVERIFY(QFile::copy(QStringLiteral(ZORVEX_EXECUTABLE), m_program));

        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 2;
        m_site = std::make_unique<DemoSite>(options);
        QVERIFY(m_site->listen());
    }

    void cleanupTestCase() { m_site.reset(); }

    void twoFirstStartsAtOnce_data()
    {
        QTest::addColumn<int>("round");
        for (int round = 1; round <= 20; ++round)
            QTest::newRow(qPrintable(QStringLiteral("round %1").arg(round))) << round;
    }
    void twoFirstStartsAtOnce()
    {
        QFETCH(int, round);
        const QString base = root(QStringLiteral("round%1").arg(round));
        for (const char *folder : {"home", "data", "config", "cache", "runtime", "work"})
            QVERIFY(QDir().mkpath(QDir(base).filePath(QLatin1String(folder))));
        QVERIFY(QFile::setPermissions(QDir(base).filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QDir(base).filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(base).filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(base).filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(base).filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(base).filePath(QStringLiteral("runtime")));

        const QStringList arguments{QStringLiteral("--harvest"), QStringLiteral("--max-pages"), QStringLiteral("1"),
                                    QStringLiteral("--site-url"), m_site->baseUrl()};
        QProcess first, second;
        for (QProcess *p : {&first, &second}) {
            p->setProcessEnvironment(env);
            p->setWorkingDirectory(QDir(base).filePath(QStringLiteral("work")));
        }
        first.start(m_program, arguments);
        second.start(m_program, arguments);
        QVERIFY(first.waitForStarted() && second.waitForStarted());
        QVERIFY(waitUntil([&] {
            return first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning;
        }, 120000));

        int made = 0;
        for (QProcess *p : {&first, &second}) {
            const QString out = QString::fromUtf8(p->readAllStandardOutput());
            const QString err = QString::fromUtf8(p->readAllStandardError());
            QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0,
                     qPrintable(QStringLiteral("status %1\n%2\n%3").arg(p->exitCode()).arg(out, err)));
            QVERIFY2(out.contains(QStringLiteral("第 1 页")), qPrintable(out));
            if (out.contains(QStringLiteral("已新建数据库")))
                ++made;
        }
        QCOMPARE(made, 1);

        // One store with the whole queue once, and nothing else left in its
        // folder: no file it was made in, no lock.
        const QString folder = QDir(base).filePath(QStringLiteral("data/zorvex"));
        QCOMPARE(storedQueue(QDir(folder).filePath(QStringLiteral("h.db3"))), DatabaseInit::bundledModels());
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : left)
            QVERIFY2(QStringList({"h.db3", "h.db3-wal", "h.db3-shm"}).contains(name), qPrintable(left.join(' ')));
        QVERIFY(QDir(QDir(base).filePath(QStringLiteral("work"))).isEmpty(QDir::AllEntries | QDir::Hidden
                                                                           | QDir::NoDotAndDotDot));
    }

    // Relative XDG_* folders are invalid and ignored: the store is made in
    // the home's default data folder, and nothing lands in the working
    // folder the variables would be read against.
    void relativeXdgFoldersAreIgnored()
    {
        const QString base = root(QStringLiteral("relative"));
        for (const char *folder : {"home", "work"})
            QVERIFY(QDir().mkpath(QDir(base).filePath(QLatin1String(folder))));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QDir(base).filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("./config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("run"));
        QProcess zorvex;
        zorvex.setProcessEnvironment(env);
        zorvex.setWorkingDirectory(QDir(base).filePath(QStringLiteral("work")));
        zorvex.start(m_program, {QStringLiteral("--harvest"), QStringLiteral("--max-pages"), QStringLiteral("1"),
                                 QStringLiteral("--site-url"), m_site->baseUrl()});
        QVERIFY(zorvex.waitForStarted());
        QVERIFY(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 120000));
        const QString out = QString::fromUtf8(zorvex.readAllStandardOutput());
        QVERIFY2(zorvex.exitStatus() == QProcess::NormalExit && zorvex.exitCode() == 0,
                 qPrintable(out + QString::fromUtf8(zorvex.readAllStandardError())));
        const QString store = QDir(base).filePath(QStringLiteral("home/.local/share/zorvex/h.db3"));
        QVERIFY2(out.contains(QStringLiteral("已新建数据库 ") + store), qPrintable(out));
        QCOMPARE(storedQueue(store), DatabaseInit::bundledModels());
        const QStringList inWork = QDir(QDir(base).filePath(QStringLiteral("work")))
                                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(inWork.isEmpty(), qPrintable(inWork.join(' ')));
    }
};

QTEST_GUILESS_MAIN(TestFirstStart)
#include "tst_firststart.moc"
