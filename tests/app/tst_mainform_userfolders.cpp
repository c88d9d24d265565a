#include "windowhooks.h"
#include "../common/scratchworkdir.h"
#include "scratchsettings.h"
#include "database.h"
#include "databaseinit.h"
#include "gbktext.h"
#include "harvestpool.h"
#include "mainform.h"

#include <QLabel>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// The main window of an installed program: its first start makes the user's
// store and says so, the exports go to the user's documents folder (made on
// the first export), and the status text says where its files are. A program
// run from its own folder shows nothing of this.
class TestMainFormUserFolders : public QObject
{
    Q_OBJECT

private:
    LocalHttpServer *m_maker = nullptr;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config;
    QStringList m_errors;
    QStringList m_messages;
    QStringList m_opened;

    QString home(const QString &relative) const { return QDir(m_home->path()).filePath(relative); }

    // The settings the program gives itself when installed.
    AppSettings userSettings() const
    {
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(m_maker->port());
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(m_maker->port());
        s.perUserFolders = true;
        s.programFolder = home(QStringLiteral("data/zorvex"));
        s.exportFolder = home(QStringLiteral("文档"));
        s.store = StoreLocation::file(home(QStringLiteral("data/zorvex/h.db3")));
        s.userStore = true;
        return s;
    }

    MainFormHooks hooks()
    {
        MainFormHooks h = WindowHooks::collectingErrors(&m_errors);
        h.showMessage = [this](const QString &text) { m_messages << text; };
        h.openFile = [this](const QString &path) { m_opened << path; };
        h.confirm = [](const QString &) { return true; };
        return h;
    }

    static QLabel *statusPanel(TMainForm &w) { return w.findChild<QLabel *>(QStringLiteral("StatusPanel1")); }

private slots:
    void initTestCase()
    {
        m_maker = WindowHooks::plainMaker(this);
        QVERIFY(m_maker);
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_errors.clear();
        m_messages.clear();
        m_opened.clear();
    }

    void cleanup()
    {
        m_workDir.reset();
        m_home.reset();
        m_config.reset();
    }

    void firstStartMakesTheStoreAndStartWorksAtOnce()
    {
        const AppSettings settings = userSettings();
        const int bundled = int(DatabaseInit::bundledModels().size());
        {
            TMainForm w(settings, hooks());
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
            QVERIFY(QFileInfo::exists(settings.store.path));
            QVERIFY(!QFileInfo::exists(QStringLiteral("h.db3"))); // nothing in the working folder
            QLabel *panel = statusPanel(w);
            QVERIFY(panel);
            QCOMPARE(panel->text(), QStringLiteral("已新建数据库（%1 个型号），可以按“开始”采集").arg(bundled));
            for (const QString &where : {settings.store.path, settings.programFolder, settings.exportFolder})
                QVERIFY2(panel->toolTip().contains(where), qPrintable(panel->toolTip()));

            // "开始" takes the queue's first model at once; the hint to press
            // it is no longer true, and the store's name takes its place.
            w.ToolButton1Click();
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
            QVERIFY(!w.stopFlag());
            QCOMPARE(panel->text(), QStringLiteral("数据库：%1").arg(settings.store.path));
            QVERIFY2(panel->toolTip().contains(settings.exportFolder), qPrintable(panel->toolTip()));
            QCOMPARE(Gbk::toUnicode(w.harvest()->currentModel()), DatabaseInit::bundledModels().first());
            w.ToolButton2Click();
            QVERIFY(w.stopFlag());
        }

        // The next start finds the store and names it.
        TMainForm again(settings, hooks());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        QCOMPARE(statusPanel(again)->text(), QStringLiteral("数据库：%1").arg(settings.store.path));
    }

    void exportGoesToTheDocumentsFolder_data()
    {
        QTest::addColumn<bool>("stock");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("导出库存") << true << "qzic.csv";
        QTest::newRow("导出供应商") << false << "qzCmp.csv";
    }
    void exportGoesToTheDocumentsFolder()
    {
        QFETCH(bool, stock);
        QFETCH(QString, fileName);
        const AppSettings settings = userSettings();
        QVERIFY(DatabaseInit::createIfMissing(settings.store.path) > 0);
        {
            Database db(QStringLiteral("rows"));
            db.open(settings.store);
            QSqlQuery q(db.connection());
            QVERIFY(q.exec(QStringLiteral("insert into Hq_Company(Username, CmpName) values('u1', '深圳电子')")));
            QVERIFY(q.exec(QStringLiteral("insert into Hq_Product(Pmodel, Pquantity, Username) values('LM358', 5, 'u1')")));
        }
        TMainForm w(settings, hooks());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        QVERIFY(!QFileInfo::exists(settings.exportFolder));

        stock ? w.ToolButton3Click() : w.ToolButton4Click();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        const QString path = QDir(settings.exportFolder).filePath(fileName);
        QCOMPARE(m_opened, QStringList{path});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(stock ? QByteArray("LM358") : Gbk::fromUnicode(QStringLiteral("深圳电子"))));
        QCOMPARE(statusPanel(w)->text(), QStringLiteral("已导出到 %1").arg(path));
        QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName));
    }

    // A documents folder that cannot be made: the export says so, and the
    // status text still names the store.
    void exportFolderThatCannotBeMade()
    {
        const AppSettings settings = userSettings();
        QVERIFY(DatabaseInit::createIfMissing(settings.store.path) > 0);
        {
            Database db(QStringLiteral("rows"));
            db.open(settings.store);
            QSqlQuery q(db.connection());
            QVERIFY(q.exec(QStringLiteral("insert into Hq_Product(Pmodel, Pquantity, Username) values('LM358', 5, 'u1')")));
        }
        QFile blocker(settings.exportFolder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TMainForm w(settings, hooks());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));

        w.ToolButton3Click();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QDir(settings.exportFolder).filePath(QStringLiteral("qzic.csv"))),
                 qPrintable(m_errors.first()));
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(statusPanel(w)->text(), QStringLiteral("数据库：%1").arg(settings.store.path));
    }

    void storeThatCannotBeMadeShowsOneError()
    {
        AppSettings settings = userSettings();
        // A file stands where the data folder belongs.
        QFile blocker(home(QStringLiteral("data")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TMainForm w(settings, hooks());
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(settings.store.path), qPrintable(m_errors.first()));
        QVERIFY(!w.harvest());
        QVERIFY(statusPanel(w)->text().isEmpty());
    }

    // A store file that is no database any more: the window names it, and
    // when the user agrees keeps it under another name and starts with a new
    // store in its place; when not, the file stays as it was. Neither answer
    // sends the user to --init-db, which makes h.db3 in the working folder.
    void damagedStoreIsKeptAndReplacedWhenAsked_data()
    {
        QTest::addColumn<bool>("agree");
        QTest::newRow("agreed") << true;
        QTest::newRow("refused") << false;
    }

    void damagedStoreIsKeptAndReplacedWhenAsked()
    {
        QFETCH(bool, agree);
        const AppSettings settings = userSettings();
        QVERIFY(QDir().mkpath(settings.programFolder));
        const QByteArray damaged = QByteArray("这不是数据库\n").repeated(1000);
        {
            QFile f(settings.store.path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(damaged);
        }
        QStringList asked;
        MainFormHooks h = hooks();
        h.confirm = [&](const QString &text) {
            asked << text;
            return agree;
        };
        TMainForm w(settings, h);
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().contains(settings.store.path), qPrintable(asked.first()));
        const QStringList kept = QDir(settings.programFolder)
                                     .entryList({QStringLiteral("h.db3.damaged-*")}, QDir::Files, QDir::Name);
        if (agree) {
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
            QCOMPARE(kept.size(), 1);
            QVERIFY2(asked.first().contains(kept.first()), qPrintable(asked.first()));
            QFile old(QDir(settings.programFolder).filePath(kept.first()));
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), damaged);
            QCOMPARE(statusPanel(w)->text(),
                     QStringLiteral("已把损坏的数据库改名为 %1 保留，并新建了数据库（%2 个型号）")
                         .arg(kept.first())
                         .arg(DatabaseInit::bundledModels().size()));
            // The new store works: "开始" takes its first model.
            w.ToolButton1Click();
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
            QCOMPARE(Gbk::toUnicode(w.harvest()->currentModel()), DatabaseInit::bundledModels().first());
            w.ToolButton2Click();
        } else {
            QVERIFY(kept.isEmpty());
            QCOMPARE(m_errors.size(), 1);
            QVERIFY2(m_errors.first().contains(settings.store.path), qPrintable(m_errors.first()));
            QVERIFY2(!m_errors.first().contains(QLatin1String("--init-db")), qPrintable(m_errors.first()));
            QFile same(settings.store.path);
            QVERIFY(same.open(QIODevice::ReadOnly));
            QCOMPARE(same.readAll(), damaged);
            QVERIFY(!w.harvest());
            QCOMPARE(statusPanel(w)->text(), QStringLiteral("数据库无法使用：%1").arg(settings.store.path));
        }
        QVERIFY(!QFileInfo::exists(QStringLiteral("h.db3"))); // nothing in the working folder
    }

    // A program run from its own folder: no store is made, the missing one
    // is reported as always, and the status text stays empty.
    void programInItsOwnFolderMakesNoStore()
    {
        AppSettings settings;
        settings.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(m_maker->port());
        settings.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(m_maker->port());
        TMainForm w(settings, hooks());
        QCOMPARE(m_errors.size(), 1);
        QVERIFY(!QFileInfo::exists(QStringLiteral("h.db3")));
        QVERIFY(statusPanel(w)->text().isEmpty());
    }
};

QTEST_MAIN(TestMainFormUserFolders)
#include "tst_mainform_userfolders.moc"
