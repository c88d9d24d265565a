#include "../common/scratchworkdir.h"
#include "base64.h"
#include "database.h"
#include "databaseinit.h"
#include "fileplaces.h"
#include "gbktext.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Where the program keeps its files: beside a program run from its own
// folder, in the user's folders for an installed one; and the user's store
// made on the first start.
class TestFilePlaces : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_home;
    // The working folder, where nothing may end up.
    std::unique_ptr<ScratchWorkDir> m_workDir;

    QString home(const QString &relative) const { return QDir(m_home->path()).filePath(relative); }

    static void touch(const QString &path)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    static int count(const QString &path, const QString &sql)
    {
        Database db(QStringLiteral("count"));
        db.open(path);
        QSqlQuery q(db.connection());
        if (!q.exec(sql) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    // A folder this process may not write: read-only by its mode, or for
    // root (who writes anywhere) a read-only file system mounted on it.
    // Returns false when neither can be had here.
    static bool makeReadOnly(const QString &folder)
    {
        if (geteuid() != 0)
            return QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        return QProcess::execute(QStringLiteral("mount"),
                                 {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                  QStringLiteral("ro,size=16k"), QStringLiteral("tmpfs"), folder})
            == 0;
    }
    static void undoReadOnly(const QString &folder)
    {
        if (geteuid() == 0)
            QProcess::execute(QStringLiteral("umount"), {folder});
        else
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private slots:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // The user's folders follow HOME and the XDG variables, as on a desktop.
        qputenv("HOME", m_home->path().toUtf8());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            qunsetenv(name);
        m_workDir = std::make_unique<ScratchWorkDir>();
    }
    void cleanup() { m_workDir.reset(); }

    void installedFolder_data()
    {
        QTest::addColumn<QString>("folder"); // "~/" is the temporary home
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("installed");

        QTest::newRow("build folder") << "~/build/app" << QStringList() << false;
        QTest::newRow("a folder named bin of the user's") << "~/bin" << QStringList() << false;
        QTest::newRow("the system's /usr/bin") << "/usr/bin" << QStringList() << true;
        QTest::newRow("/usr/local/bin") << "/usr/local/bin" << QStringList() << true;
        QTest::newRow("/bin") << "/bin" << QStringList() << true;
        QTest::newRow("/usr/bin/ spelt loosely") << "/usr/lib/../bin/" << QStringList() << true;
        QTest::newRow("an install prefix of the user's") << "~/.local/bin"
                                                       << QStringList{"~/.local/share/applications/zorvex.desktop"}
                                                       << true;
        QTest::newRow("an unpacked package") << "~/root/usr/bin"
                                             << QStringList{"~/root/usr/share/applications/zorvex.desktop"} << true;
        QTest::newRow("another program's menu entry") << "~/.local/bin"
                                                      << QStringList{"~/.local/share/applications/other.desktop"}
                                                      << false;
        QTest::newRow("the entry beside a folder not named bin")
            << "~/build/app" << QStringList{"~/build/share/applications/zorvex.desktop"} << false;
    }
    void installedFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, files);
        QFETCH(bool, installed);
        folder.replace(QLatin1String("~/"), m_home->path() + QLatin1Char('/'));
        if (folder.startsWith(m_home->path()))
            QVERIFY(QDir().mkpath(folder));
        for (QString file : files)
            touch(file.replace(QLatin1String("~/"), m_home->path() + QLatin1Char('/')));
        QCOMPARE(FilePlaces::isInstalledFolder(folder), installed);
    }

    void readOnlyFolderIsInstalled()
    {
        const QString folder = home(QStringLiteral("opt/zorvex/app"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!FilePlaces::isInstalledFolder(folder));
        if (!makeReadOnly(folder))
            QSKIP("no read-only folder can be had here (mounting one needs root)");
        const bool installed = FilePlaces::isInstalledFolder(folder);
        const FilePlaces places = FilePlaces::choose(folder, home(QStringLiteral("work")));
        undoReadOnly(folder);
        QVERIFY(installed);
        QVERIFY(places.perUser);
        QCOMPARE(places.pictureFolder, home(QStringLiteral(".local/share/zorvex")));
    }

    // A program in its own writable folder keeps everything as it always
    // has, whatever the working folder holds.
    void buildFolderKeepsFilesBesideItself_data()
    {
        QTest::addColumn<bool>("workingFolderHasStore");
        QTest::newRow("no h.db3 in the working folder") << false;
        QTest::newRow("h.db3 in the working folder") << true;
    }
    void buildFolderKeepsFilesBesideItself()
    {
        QFETCH(bool, workingFolderHasStore);
        const QString program = home(QStringLiteral("build/app"));
        QVERIFY(QDir().mkpath(program));
        QVERIFY(QDir().mkpath(home(QStringLiteral("work"))));
        if (workingFolderHasStore)
            touch(home(QStringLiteral("work/h.db3")));

        const FilePlaces places = FilePlaces::choose(program, home(QStringLiteral("work")));
        QVERIFY(!places.perUser);
        QCOMPARE(places.pictureFolder, program);
        QCOMPARE(places.exportFolder, program);
        QVERIFY(!places.store.isPostgres());
        QCOMPARE(places.store.path, QStringLiteral("h.db3")); // taken from the working folder
        QVERIFY(!places.storeIsUsers);
        QVERIFY(!QFileInfo::exists(home(QStringLiteral(".local"))));
    }

    void installedProgramUsesTheUsersFolders_data()
    {
        QTest::addColumn<bool>("workingFolderHasStore");
        QTest::addColumn<QString>("dataHome");    // XDG_DATA_HOME below the home; empty: unset
        QTest::addColumn<QString>("userDirs");    // ~/.config/user-dirs.dirs; empty: none
        QTest::addColumn<QString>("pictures");    // below the home
        QTest::addColumn<QString>("exports");     // below the home
        QTest::addColumn<QString>("store");       // below the home, or "h.db3" of the working folder

        QTest::newRow("started from the menu") << false << QString() << QString() << ".local/share/zorvex"
                                               << "Documents" << ".local/share/zorvex/h.db3";
        QTest::newRow("a terminal in a folder with h.db3")
            << true << QString() << QString() << ".local/share/zorvex" << "Documents" << "h.db3";
        QTest::newRow("XDG_DATA_HOME set") << false << "data" << QString() << "data/zorvex" << "Documents"
                                           << "data/zorvex/h.db3";
        QTest::newRow("a Chinese desktop's documents folder")
            << false << QString() << "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n" << ".local/share/zorvex" << "文档"
            << ".local/share/zorvex/h.db3";
    }
    void installedProgramUsesTheUsersFolders()
    {
        QFETCH(bool, workingFolderHasStore);
        QFETCH(QString, dataHome);
        QFETCH(QString, userDirs);
        QFETCH(QString, pictures);
        QFETCH(QString, exports);
        QFETCH(QString, store);
        if (!dataHome.isEmpty())
            qputenv("XDG_DATA_HOME", home(dataHome).toUtf8());
        if (!userDirs.isEmpty()) {
            touch(home(QStringLiteral(".config/user-dirs.dirs")));
            QFile file(home(QStringLiteral(".config/user-dirs.dirs")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(userDirs.toUtf8());
        }
        QVERIFY(QDir().mkpath(home(QStringLiteral("work"))));
        if (workingFolderHasStore)
            touch(home(QStringLiteral("work/h.db3")));

        const FilePlaces places = FilePlaces::choose(QStringLiteral("/usr/bin"), home(QStringLiteral("work")));
        QVERIFY(places.perUser);
        QCOMPARE(places.pictureFolder, home(pictures));
        QCOMPARE(places.exportFolder, home(exports));
        QCOMPARE(places.store.path, store == QLatin1String("h.db3") ? store : home(store));
        QCOMPARE(places.storeIsUsers, !workingFolderHasStore);
        // Nothing is made before it is used.
        QVERIFY(!QFileInfo::exists(home(pictures)));
        QVERIFY(!QFileInfo::exists(home(exports)));
    }

    // The desktop's rules call a relative path in an XDG_* base folder
    // variable invalid: it is dropped from the environment before anything
    // reads it, an absolute one is kept, a list keeps its absolute entries.
    void relativeXdgFoldersAreIgnored_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("after"); // empty: unset

        QTest::newRow("relative XDG_DATA_HOME") << "XDG_DATA_HOME" << "data" << QString();
        QTest::newRow("XDG_DATA_HOME below ./") << "XDG_DATA_HOME" << "./data" << QString();
        QTest::newRow("XDG_DATA_HOME with a ~ nobody expanded") << "XDG_DATA_HOME" << "~/data" << QString();
        QTest::newRow("absolute XDG_DATA_HOME") << "XDG_DATA_HOME" << "/srv/data" << "/srv/data";
        QTest::newRow("relative XDG_CONFIG_HOME") << "XDG_CONFIG_HOME" << "config" << QString();
        QTest::newRow("absolute XDG_CONFIG_HOME") << "XDG_CONFIG_HOME" << "/srv/config" << "/srv/config";
        QTest::newRow("relative XDG_CACHE_HOME") << "XDG_CACHE_HOME" << "cache" << QString();
        QTest::newRow("relative XDG_STATE_HOME") << "XDG_STATE_HOME" << "state" << QString();
        QTest::newRow("relative XDG_RUNTIME_DIR") << "XDG_RUNTIME_DIR" << "run" << QString();
        QTest::newRow("XDG_DATA_DIRS with relative entries")
            << "XDG_DATA_DIRS" << "share:/usr/local/share:./x::/usr/share" << "/usr/local/share:/usr/share";
        QTest::newRow("XDG_DATA_DIRS all absolute") << "XDG_DATA_DIRS" << "/usr/local/share:/usr/share"
                                                    << "/usr/local/share:/usr/share";
        QTest::newRow("XDG_CONFIG_DIRS all relative") << "XDG_CONFIG_DIRS" << "etc/xdg:xdg" << QString();
    }
    void relativeXdgFoldersAreIgnored()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, after);
        const QByteArray name = variable.toLatin1();
        qputenv(name.constData(), value.toUtf8());
        const QStringList changed = FilePlaces::ignoreRelativeXdgFolders();
        QCOMPARE(qEnvironmentVariable(name.constData()), after);
        QCOMPARE(qEnvironmentVariableIsSet(name.constData()), !after.isEmpty());
        QCOMPARE(changed, after == value ? QStringList() : QStringList{variable});
    }

    // The folders an installed program uses, with the environment as the
    // program leaves it at its start: a relative folder from the XDG_*
    // variables or from "user-dirs.dirs" gives the default below the home
    // folder, never one below the working folder.
    void installedProgramIgnoresRelativeFolders_data()
    {
        QTest::addColumn<QString>("dataHome");   // "~/" the home; empty: unset
        QTest::addColumn<QString>("configHome"); // "~/" the home; empty: unset
        QTest::addColumn<QString>("documents");  // the value in user-dirs.dirs; empty: none
        QTest::addColumn<QString>("pictures");   // below the home
        QTest::addColumn<QString>("exports");    // below the home

        QTest::newRow("relative XDG_DATA_HOME") << "data" << QString() << QString() << ".local/share/zorvex"
                                                << "Documents";
        QTest::newRow("XDG_DATA_HOME below ./") << "./data" << QString() << QString() << ".local/share/zorvex"
                                                << "Documents";
        QTest::newRow("absolute XDG_DATA_HOME") << "~/data" << QString() << QString() << "data/zorvex"
                                                << "Documents";
        QTest::newRow("relative XDG_CONFIG_HOME") << QString() << "config" << "\"$HOME/文档\""
                                                  << ".local/share/zorvex" << "文档";
        QTest::newRow("absolute XDG_CONFIG_HOME") << QString() << "~/config" << "\"$HOME/文档\""
                                                  << ".local/share/zorvex" << "文档";
        QTest::newRow("relative documents folder in user-dirs.dirs")
            << QString() << QString() << "\"docs\"" << ".local/share/zorvex" << "Documents";
        QTest::newRow("absolute documents folder in user-dirs.dirs")
            << QString() << QString() << "\"~/我的文档\"" << ".local/share/zorvex" << "我的文档";
    }
    void installedProgramIgnoresRelativeFolders()
    {
        QFETCH(QString, dataHome);
        QFETCH(QString, configHome);
        QFETCH(QString, documents);
        QFETCH(QString, pictures);
        QFETCH(QString, exports);
        const auto inHome = [this](QString value) {
            return value.replace(QLatin1String("~/"), m_home->path() + QLatin1Char('/'));
        };
        if (!dataHome.isEmpty())
            qputenv("XDG_DATA_HOME", inHome(dataHome).toUtf8());
        if (!configHome.isEmpty())
            qputenv("XDG_CONFIG_HOME", inHome(configHome).toUtf8());
        if (!documents.isEmpty()) {
            // The file where the variable says, and for a relative one the
            // file where it should have been looked for.
            const QString config = inHome(configHome);
            QStringList places{home(QStringLiteral(".config/user-dirs.dirs"))};
            if (!config.isEmpty())
                places = QStringList{QDir(config).filePath(QStringLiteral("user-dirs.dirs"))};
            if (!config.isEmpty() && QDir::isRelativePath(config))
                places << home(QStringLiteral(".config/user-dirs.dirs"));
            for (const QString &place : places) {
                touch(place);
                QFile file(place);
                QVERIFY(file.open(QIODevice::WriteOnly));
                const QString value = place.startsWith(m_home->path()) ? inHome(documents)
                                                                        : QStringLiteral("\"$HOME/不是这个\"");
                file.write("XDG_DOCUMENTS_DIR=" + value.toUtf8() + "\n");
            }
        }

        FilePlaces::ignoreRelativeXdgFolders();
        const FilePlaces places = FilePlaces::choose(QStringLiteral("/usr/bin"), QDir::currentPath());
        QCOMPARE(places.pictureFolder, home(pictures));
        QCOMPARE(places.exportFolder, home(exports));
        QCOMPARE(places.store.path, home(pictures + QStringLiteral("/h.db3")));
        QCOMPARE(FilePlaces::userDataFolder(), home(pictures));
        QCOMPARE(FilePlaces::userDocumentsFolder(), home(exports));
    }

    // The data and documents folders are right even where the environment
    // was left as it came.
    void usersFoldersIgnoreRelativePathsThemselves()
    {
        qputenv("XDG_DATA_HOME", "data");
        touch(home(QStringLiteral(".config/user-dirs.dirs")));
        QFile file(home(QStringLiteral(".config/user-dirs.dirs")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("XDG_DOCUMENTS_DIR=\"docs\"\n");
        file.close();
        QCOMPARE(FilePlaces::userDataFolder(), home(QStringLiteral(".local/share/zorvex")));
        QCOMPARE(FilePlaces::userDocumentsFolder(), home(QStringLiteral("Documents")));
    }

    // The first start makes the user's store, folders and all, with the
    // bundled models queued; later starts leave it as it is.
    void firstStartMakesTheUsersStore()
    {
        const QString path = home(QStringLiteral(".local/share/zorvex/h.db3"));
        const int bundled = int(DatabaseInit::bundledModels().size());
        QVERIFY(bundled > 0);
        QCOMPARE(DatabaseInit::createIfMissing(path), bundled);
        QCOMPARE(count(path, QStringLiteral("select count(*) from hqmodel where Runed = 0")), bundled);
        QCOMPARE(count(path, QStringLiteral("select count(*) from Hq_Product")), 0);
        QCOMPARE(count(path, QStringLiteral("select count(*) from Hq_Company")), 0);
        {
            Database db(QStringLiteral("first"));
            db.open(path);
            QSqlQuery q(db.connection());
            QVERIFY(q.exec(QStringLiteral("select Pmodel from hqmodel order by rowid limit 1")) && q.next());
            QCOMPARE(Gbk::toUnicode(Base64::decode(q.value(0).toString().toLatin1())),
                     DatabaseInit::bundledModels().first());
            QVERIFY(q.exec(QStringLiteral("insert into Hq_Product(Pmodel, Pquantity, Username) values('NE555', 7, 'u')")));
            QVERIFY(q.exec(QStringLiteral("update hqmodel set Runed = 1")));
        }

        QCOMPARE(DatabaseInit::createIfMissing(path), 0);
        QCOMPARE(count(path, QStringLiteral("select count(*) from Hq_Product")), 1);
        QCOMPARE(count(path, QStringLiteral("select count(*) from hqmodel where Runed = 1")), bundled);
    }

    void storeThatCannotBeMadeIsReported()
    {
        // The data folder's place is taken by a file.
        touch(home(QStringLiteral(".local/share/zorvex")));
        const QString path = home(QStringLiteral(".local/share/zorvex/h.db3"));
        try {
            DatabaseInit::createIfMissing(path);
            QFAIL("no error for a store that cannot be made");
        } catch (const DbError &e) {
            QVERIFY2(e.text().contains(path), qPrintable(e.text()));
        }
        QVERIFY(QFileInfo(home(QStringLiteral(".local/share/zorvex"))).isFile());
    }
};

QTEST_GUILESS_MAIN(TestFilePlaces)
#include "tst_fileplaces.moc"
