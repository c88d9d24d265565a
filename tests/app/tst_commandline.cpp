#include "commandline.h"
#include "zorvexversion.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(CommandLine::Mode)

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };

    static Run runProgram(const QStringList &arguments, const QString &workingDirectory = QString())
    {
        QProcess process;
        if (!workingDirectory.isEmpty())
            process.setWorkingDirectory(workingDirectory);
        process.start(QStringLiteral(ZORVEX_EXECUTABLE), arguments);
        Run run;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.status = process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

private slots:
    void defaults()
    {
        const ParsedCommandLine parsed = parseCommandLine({});
        QVERIFY(parsed.ok());
        QCOMPARE(parsed.command.mode, CommandLine::Mode::Window);
        QVERIFY(parsed.command.settings.siteUrl.contains(QLatin1String("hqew")));
        QCOMPARE(parsed.command.settings.siteUrl, QStringLiteral("http://www.hqew.com"));
        QCOMPARE(parsed.command.settings.makerAddress(QStringLiteral("/conact.html")),
                 QStringLiteral("http://www.zorvex.com.cn/conact.html"));
        QVERIFY(parsed.command.modelsFile.isEmpty());
        QCOMPARE(parsed.command.maxPages, -1);
    }

    void accepted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Mode>("mode");
        QTest::addColumn<QString>("siteUrl");
        QTest::addColumn<QString>("makerUrl");
        QTest::addColumn<QString>("modelsFile");
        QTest::addColumn<int>("maxPages");

        const QString site = QStringLiteral("http://www.hqew.com");
        const QString maker = QStringLiteral("http://www.zorvex.com.cn");
        using M = CommandLine::Mode;
        QTest::newRow("help") << QStringList{"--help"} << M::Help << site << maker << QString() << -1;
        QTest::newRow("help wins") << QStringList{"--init-db", "--help"} << M::Help << site << maker << QString() << -1;
        QTest::newRow("version") << QStringList{"--version"} << M::Version << site << maker << QString() << -1;
        QTest::newRow("version over a mode") << QStringList{"--harvest", "--version"} << M::Version << site << maker
                                             << QString() << -1;
        QTest::newRow("help over version") << QStringList{"--version", "--help"} << M::Help << site << maker
                                           << QString() << -1;
        QTest::newRow("site url") << QStringList{"--site-url", "http://hqew.localhost:8080"} << M::Window
                                  << "http://hqew.localhost:8080" << maker << QString() << -1;
        QTest::newRow("site url, inline, trailing slash")
            << QStringList{"--site-url=https://hqew.localhost/"} << M::Window << "https://hqew.localhost" << maker
            << QString() << -1;
        QTest::newRow("maker url") << QStringList{"--maker-url", "http://maker.localhost:81"} << M::Window << site
                                   << "http://maker.localhost:81" << QString() << -1;
        QTest::newRow("init-db") << QStringList{"--init-db"} << M::InitDb << site << maker << QString() << -1;
        QTest::newRow("init-db with models") << QStringList{"--init-db", "--models", "m.txt"} << M::InitDb << site
                                             << maker << "m.txt" << -1;
        QTest::newRow("models before init-db") << QStringList{"--models=dir/m.txt", "--init-db"} << M::InitDb << site
                                               << maker << "dir/m.txt" << -1;
        QTest::newRow("harvest") << QStringList{"--harvest"} << M::Harvest << site << maker << QString() << -1;
        QTest::newRow("harvest with pages and site")
            << QStringList{"--harvest", "--max-pages", "5", "--site-url=http://hqew.localhost:9"} << M::Harvest
            << "http://hqew.localhost:9" << maker << QString() << 5;
        QTest::newRow("max-pages inline") << QStringList{"--max-pages=12", "--harvest"} << M::Harvest << site << maker
                                          << QString() << 12;
        QTest::newRow("status") << QStringList{"--status"} << M::Status << site << maker << QString() << -1;
        QTest::newRow("status of a team store")
            << QStringList{"--database", "postgresql://zorvex@127.0.0.1/zorvex", "--status"} << M::Status << site
            << maker << QString() << -1;
    }

    void accepted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Mode, mode);
        QFETCH(QString, siteUrl);
        QFETCH(QString, makerUrl);
        QFETCH(QString, modelsFile);
        QFETCH(int, maxPages);

        const ParsedCommandLine parsed = parseCommandLine(arguments);
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        QCOMPARE(parsed.command.mode, mode);
        QCOMPARE(parsed.command.settings.siteUrl, siteUrl);
        QCOMPARE(parsed.command.settings.makerUrl, makerUrl);
        QCOMPARE(parsed.command.modelsFile, modelsFile);
        QCOMPARE(parsed.command.maxPages, maxPages);
        if (mode == CommandLine::Mode::Status)
            QVERIFY(usageText().contains(QStringLiteral("[--status]")) && usageText().contains(QStringLiteral("  --status  ")));
    }

    // --add-models FILE: a mode of its own, with the store options only.
    void addModels_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file"); // empty: refused

        QTest::newRow("file") << QStringList{"--add-models", "m.txt"} << "m.txt";
        QTest::newRow("inline, team store") << QStringList{"--add-models=dir/m.txt", "--database",
                                                           "postgresql://zorvex@127.0.0.1/zorvex"}
                                            << "dir/m.txt";
        QTest::newRow("no file") << QStringList{"--add-models"} << QString();
        QTest::newRow("empty file name") << QStringList{"--add-models="} << QString();
        QTest::newRow("with init-db") << QStringList{"--init-db", "--add-models", "m.txt"} << QString();
        QTest::newRow("with harvest") << QStringList{"--add-models", "m.txt", "--harvest"} << QString();
        QTest::newRow("with models") << QStringList{"--add-models", "m.txt", "--models", "n.txt"} << QString();
        QTest::newRow("with a harvest option") << QStringList{"--add-models", "m.txt", "--page-interval", "5"}
                                               << QString();
    }
    void addModels()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        const ParsedCommandLine parsed = parseCommandLine(arguments);
        if (file.isEmpty()) {
            QVERIFY(!parsed.ok());
            return;
        }
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        QCOMPARE(parsed.command.mode, CommandLine::Mode::AddModels);
        QCOMPARE(parsed.command.addModelsFile, file);
        QVERIFY(usageText().contains(QStringLiteral("--add-models 文件")));
    }

    void searchHostSuffix_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("none: the real sites") << QStringList() << true;
        QTest::newRow("loopback with port") << QStringList{"--search-host-suffix", ".localhost:8080"} << true;
        QTest::newRow("inline") << QStringList{"--search-host-suffix=.localhost"} << true;
        QTest::newRow("no leading dot") << QStringList{"--search-host-suffix", "localhost:8080"} << false;
        QTest::newRow("a path") << QStringList{"--search-host-suffix", ".localhost/x"} << false;
        QTest::newRow("user info") << QStringList{"--search-host-suffix", ".x@evil.localhost"} << false;
        QTest::newRow("bad port") << QStringList{"--search-host-suffix", ".localhost:port"} << false;
        QTest::newRow("a dot alone") << QStringList{"--search-host-suffix", "."} << false;
        QTest::newRow("without value") << QStringList{"--search-host-suffix"} << false;
    }

    void searchHostSuffix()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        const ParsedCommandLine parsed = parseCommandLine(arguments);
        QCOMPARE(parsed.ok(), accepted);
        if (accepted) {
            const QString expected = arguments.isEmpty() ? QString() : arguments.join('=').section('=', 1);
            QCOMPARE(parsed.command.settings.searchHostSuffix, expected);
            QCOMPARE(parsed.command.mode, CommandLine::Mode::Window);
        }
    }

    void database_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");

        QTest::newRow("full") << QStringList{"--database", "postgresql://harvest@10.0.0.5:5433/zorvex"} << QString()
                              << "harvest" << "10.0.0.5" << 5433 << "zorvex";
        QTest::newRow("default port, with harvest")
            << QStringList{"--harvest", "--database=postgresql://sales@db.example/team"} << QString() << "sales"
            << "db.example" << -1 << "team";
        QTest::newRow("postgres scheme, init-db")
            << QStringList{"--init-db", "--database", "postgres://u@localhost/d"} << QString() << "u" << "localhost"
            << -1 << "d";
        QTest::newRow("plain names") << QStringList{"--database", "postgresql://team_1-a.b@DB-2.Example.com/zorvex.2026"}
                                     << QString() << "team_1-a.b" << "db-2.example.com" << -1 << "zorvex.2026";
        QTest::newRow("Chinese names") << QStringList{"--database", "postgresql://采集@h:1/团队库存"} << QString()
                                       << "采集" << "h" << 1 << "团队库存";
        QTest::newRow("IPv6 host") << QStringList{"--database", "postgresql://u@[::1]:65535/d"} << QString() << "u"
                                   << "::1" << 65535 << "d";
        QTest::newRow("encoded names") << QStringList{"--database", "postgresql://a%40b@h/x%20y"}
                                       << QStringLiteral("“%”编码") << QString() << QString() << 0 << QString();
        QTest::newRow("user name with '@'") << QStringList{"--database", "postgresql://a@b@h/d"}
                                            << QStringLiteral("用户名只能") << QString() << QString() << 0 << QString();
        QTest::newRow("database name with a blank") << QStringList{"--database", "postgresql://u@h/x y"}
                                                    << QStringLiteral("数据库名只能") << QString() << QString() << 0
                                                    << QString();
        QTest::newRow("empty port") << QStringList{"--database", "postgresql://u@h:/d"}
                                    << QStringLiteral("不是有效的地址") << QString() << QString() << 0 << QString();
        QTest::newRow("port 0") << QStringList{"--database", "postgresql://u@h:0/d"} << QStringLiteral("端口 0")
                                << QString() << QString() << 0 << QString();
        QTest::newRow("port with a letter") << QStringList{"--database", "postgresql://u@h:54x/d"}
                                            << QStringLiteral("不是有效的地址") << QString() << QString() << 0
                                            << QString();
        QTest::newRow("host with a blank") << QStringList{"--database", "postgresql://u@h x/d"}
                                           << QStringLiteral("主机名只能") << QString() << QString() << 0 << QString();
        QTest::newRow("no host") << QStringList{"--database", "postgresql://u@/d"} << QStringLiteral("没有主机名")
                                 << QString() << QString() << 0 << QString();
        QTest::newRow("two path parts") << QStringList{"--database", "postgresql://u@h/d/e"}
                                        << QStringLiteral("没有数据库名") << QString() << QString() << 0 << QString();
        QTest::newRow("not an address") << QStringList{"--database", "h.db3"} << QStringLiteral("postgresql://")
                                        << QString() << QString() << 0 << QString();
        QTest::newRow("password") << QStringList{"--database", "postgresql://u:secret@h/d"}
                                  << QStringLiteral("PGPASSWORD") << QString() << QString() << 0 << QString();
        QTest::newRow("empty password") << QStringList{"--database", "postgresql://u:@h/d"}
                                        << QStringLiteral("密码") << QString() << QString() << 0 << QString();
        QTest::newRow("other scheme") << QStringList{"--database", "mysql://u@h/d"}
                                      << QStringLiteral("postgresql://") << QString() << QString() << 0 << QString();
        QTest::newRow("no user") << QStringList{"--database", "postgresql://h/d"} << QStringLiteral("没有用户名")
                                 << QString() << QString() << 0 << QString();
        QTest::newRow("no database") << QStringList{"--database", "postgresql://u@h"}
                                     << QStringLiteral("没有数据库名") << QString() << QString() << 0 << QString();
        QTest::newRow("options") << QStringList{"--database", "postgresql://u@h/d?sslmode=disable"}
                                 << QStringLiteral("选项") << QString() << QString() << 0 << QString();
        QTest::newRow("bad port") << QStringList{"--database", "postgresql://u@h:99999/d"}
                                  << QStringLiteral("不是有效的地址") << QString() << QString() << 0 << QString();
        QTest::newRow("no value") << QStringList{"--database"} << QStringLiteral("需要一个值") << QString()
                                  << QString() << 0 << QString();
    }

    void database()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const ParsedCommandLine parsed = parseCommandLine(arguments);
        if (!error.isEmpty()) {
            QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
            QVERIFY(!parsed.error.contains(QLatin1String("secret")));
            return;
        }
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        const StoreLocation &store = parsed.command.settings.store;
        QVERIFY(store.isPostgres());
        QTEST(store.user, "user");
        QTEST(store.host, "host");
        QTEST(store.port, "port");
        QTEST(store.database, "database");
    }

    // Whatever the mistake, a password typed into an address is not echoed.
    void passwordNeverEchoed()
    {
        for (const QStringList &arguments :
             {QStringList{"--databse", "postgresql://u:secret@h/d"}, QStringList{"postgresql://u:secret@h/d"},
              QStringList{"--databse=postgresql://u:secret@h/d"}}) {
            const ParsedCommandLine parsed = parseCommandLine(arguments);
            QVERIFY(!parsed.ok());
            QVERIFY2(!parsed.error.contains(QLatin1String("secret")), qPrintable(parsed.error));
        }
        const Run run = runProgram({"--harvest", "--database", "postgresql://u:secret@127.0.0.1/d"});
        QCOMPARE(run.status, 2);
        QVERIFY(!run.err.contains("secret"));
    }

    // A password or a connection keyword reaches an address in many
    // spellings: after the user name percent-encoded once or more, in the
    // database name after decoding, as an option. Each is refused, and
    // neither the refusal nor anything the program prints holds the secret;
    // the address is shown up to its user name.
    void secretInAnyAddressForm_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shown"); // in the error, where it names the address

        const QString zorvex = QStringLiteral("postgresql://zorvex…");
        const QString zteam = QStringLiteral("postgresql://zteam…");
        auto address = [](const QString &text) { return QStringList{"--database", text}; };
        QTest::newRow("encoded colon") << address("postgresql://zorvex%3AS3cret@host/db") << zorvex;
        QTest::newRow("encoded colon, lower case") << address("postgresql://zorvex%3aS3cret@host/db") << zorvex;
        QTest::newRow("colon encoded twice") << address("postgresql://zorvex%253AS3cret@host/db") << zorvex;
        QTest::newRow("colon encoded three times") << address("postgresql://zorvex%25253aS3cret@host:5432/db")
                                                   << zorvex;
        QTest::newRow("plain colon") << address("postgresql://zorvex:S3cret@host/db") << zorvex;
        QTest::newRow("colon and '@' encoded")
            << address("postgresql://zorvex%3AS3cret%40host/db") << zorvex;
        QTest::newRow("keyword in the database name")
            << address("postgresql://zteam@host/db%20password%3DS3cret") << zteam;
        QTest::newRow("keyword encoded twice in the database name")
            << address("postgresql://zteam@host/db%2520password%253DS3cret") << zteam;
        QTest::newRow("keyword after a blank") << address("postgresql://zteam@host/db password=S3cret") << zteam;
        QTest::newRow("'=' in the database name") << address("postgresql://zteam@host/db=S3cret") << zteam;
        QTest::newRow("';' and keyword") << address("postgresql://zteam@host/db%3Bpassword%3DS3cret") << zteam;
        QTest::newRow("NUL and keyword") << address("postgresql://zteam@host/db%00password=S3cret") << zteam;
        QTest::newRow("password option") << address("postgresql://zteam@host/db?password=S3cret") << zteam;
        QTest::newRow("password among options")
            << address("postgresql://zteam@host/db?sslmode=require&password=S3cret") << zteam;
        QTest::newRow("after '#'") << address("postgresql://zteam@host/db#S3cret") << zteam;
        QTest::newRow("empty password and option") << address("postgres://zorvex:@host/db?password=S3cret")
                                                   << QStringLiteral("postgres://zorvex…");
        QTest::newRow("inline") << QStringList{"--database=postgresql://zorvex%3AS3cret@host/db"} << zorvex;
        QTest::newRow("with harvest") << QStringList{"--database", "postgresql://zteam@host/db%20password%3DS3cret",
                                                     "--max-pages", "1"}
                                      << zteam;
        QTest::newRow("keyword list, no address") << address("host=h user=zteam password=S3cret") << QString();
        QTest::newRow("misspelt option") << QStringList{"--databse=postgresql://zorvex%3AS3cret@host/db"}
                                         << QStringLiteral("--databse");
        QTest::newRow("stray address, encoded colon") << QStringList{"postgresql://zorvex%3AS3cret@host/db"}
                                                      << QStringLiteral("无法识别的参数：postgresql://zorvex…");
        QTest::newRow("stray address") << QStringList{"postgresql://zteam@host/db%20password%3DS3cret"} << zteam;
    }

    void secretInAnyAddressForm()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shown);
        const ParsedCommandLine parsed = parseCommandLine(QStringList{"--harvest"} + arguments);
        QVERIFY(!parsed.ok());
        QVERIFY(!parsed.error.isEmpty());
        QVERIFY2(!parsed.error.contains(QLatin1String("S3cret"), Qt::CaseInsensitive), qPrintable(parsed.error));
        QVERIFY(!parsed.command.settings.store.isPostgres());
        if (!shown.isEmpty())
            QVERIFY2(parsed.error.contains(shown), qPrintable(parsed.error));

        const Run run = runProgram(QStringList{"--harvest"} + arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(!run.err.toLower().contains("s3cret"), run.err.constData());
        QVERIFY2(!run.out.toLower().contains("s3cret"), run.out.constData());
        QVERIFY2(run.err.contains(parsed.error.toUtf8()), run.err.constData());
    }

    // The harvested site and the maker's server are read without signing
    // in: an address with a user name or password is refused, and the
    // refusal shows it without them.
    void siteAddressWithCredentials_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("site, user and password") << QStringList{"--site-url", "http://user:secret@hqew.localhost:9"};
        QTest::newRow("site, inline") << QStringList{"--site-url=https://secret@www.hqew.com/"};
        QTest::newRow("site, empty password") << QStringList{"--site-url", "http://secret:@hqew.localhost"};
        QTest::newRow("site, no hqew as well") << QStringList{"--site-url", "http://secret:x@127.0.0.1"};
        QTest::newRow("maker") << QStringList{"--maker-url", "http://secret:pw@maker.localhost:81"};
    }

    void siteAddressWithCredentials()
    {
        QFETCH(QStringList, arguments);
        const ParsedCommandLine parsed = parseCommandLine(arguments);
        QVERIFY(!parsed.ok());
        QVERIFY2(parsed.error.contains(QStringLiteral("不能含有用户名或密码")), qPrintable(parsed.error));
        QVERIFY2(!parsed.error.contains(QLatin1String("secret")), qPrintable(parsed.error));

        const Run run = runProgram(QStringList{"--harvest"} + arguments);
        QCOMPARE(run.status, 2);
        QVERIFY(!run.err.contains("secret"));
        QVERIFY(!run.out.contains("secret"));
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("unknown option") << QStringList{"--bogus"};
        QTest::newRow("short option") << QStringList{"-h"};
        QTest::newRow("stray word") << QStringList{"h.db3"};
        QTest::newRow("site url without value") << QStringList{"--site-url"};
        QTest::newRow("site url not an address") << QStringList{"--site-url", "hqew"};
        QTest::newRow("site url other scheme") << QStringList{"--site-url", "ftp://www.hqew.com"};
        QTest::newRow("site url without hqew in its host") << QStringList{"--site-url", "http://127.0.0.1:8080"};
        QTest::newRow("site url with hqew in its path only") << QStringList{"--site-url", "http://shop.localhost/hqew"};
        QTest::newRow("maker url without host") << QStringList{"--maker-url", "http://"};
        QTest::newRow("maker url empty inline") << QStringList{"--maker-url="};
        QTest::newRow("max-pages zero") << QStringList{"--harvest", "--max-pages", "0"};
        QTest::newRow("max-pages negative") << QStringList{"--harvest", "--max-pages", "-3"};
        QTest::newRow("max-pages not a number") << QStringList{"--harvest", "--max-pages", "ten"};
        QTest::newRow("max-pages without harvest") << QStringList{"--max-pages", "3"};
        QTest::newRow("models without init-db") << QStringList{"--models", "m.txt"};
        QTest::newRow("models without file") << QStringList{"--init-db", "--models"};
        QTest::newRow("init-db and harvest") << QStringList{"--init-db", "--harvest"};
        QTest::newRow("flag with value") << QStringList{"--help=yes"};
        QTest::newRow("status and harvest") << QStringList{"--status", "--harvest"};
        QTest::newRow("status and init-db") << QStringList{"--init-db", "--status"};
        QTest::newRow("status and add-models") << QStringList{"--status", "--add-models", "m.txt"};
        QTest::newRow("status with a harvest option") << QStringList{"--status", "--max-pages", "3"};
        QTest::newRow("status with value") << QStringList{"--status=yes"};
        QTest::newRow("no-results text without harvest") << QStringList{"--no-results-text", "没有找到"};
        QTest::newRow("no-results text blank") << QStringList{"--harvest", "--no-results-text", "  "};
        QTest::newRow("no-results text too long") << QStringList{"--harvest", "--no-results-text=" + QString(101, u'无')};
    }

    // --no-results-text: the text of the site's own page without results,
    // trimmed.
    void noResultsText()
    {
        const ParsedCommandLine parsed = parseCommandLine({"--harvest", "--no-results-text", " 没有找到相关库存 "});
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        QCOMPARE(parsed.command.noResultsText, QStringLiteral("没有找到相关库存"));
        QCOMPARE(parseCommandLine({"--harvest"}).command.noResultsText, QString());
        QVERIFY(usageText().contains(QStringLiteral("--no-results-text 文字")));
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        const ParsedCommandLine parsed = parseCommandLine(arguments);
        QVERIFY(!parsed.ok());
        QVERIFY(!parsed.error.isEmpty());
    }

    // The real program: exit status and where the usage text goes.
    void programExitStatus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("usageOnStdout");
        QTest::addColumn<bool>("usageOnStderr");

        QTest::newRow("help") << QStringList{"--help"} << 0 << true << false;
        QTest::newRow("version") << QStringList{"--version"} << 0 << false << false;
        QTest::newRow("version with a value") << QStringList{"--version=2"} << 2 << false << true;
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << false << true;
        QTest::newRow("bad value") << QStringList{"--harvest", "--max-pages", "x"} << 2 << false << true;
        QTest::newRow("site without hqew") << QStringList{"--harvest", "--site-url", "http://localhost:1"} << 2 << false
                                           << true;
        QTest::newRow("status with harvest") << QStringList{"--status", "--harvest"} << 2 << false << true;
    }

    void programExitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(bool, usageOnStdout);
        QFETCH(bool, usageOnStderr);

        const Run run = runProgram(arguments);
        QCOMPARE(run.status, status);
        QCOMPARE(run.out.contains("用法：zorvex"), usageOnStdout);
        QCOMPARE(run.err.contains("用法：zorvex"), usageOnStderr);
    }

    // The version comes from the build: the program prints it alone, and
    // the usage text names the option.
    void programVersion()
    {
        const Run run = runProgram({"--version"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.trimmed(), QByteArray("zorvex ") + kZorvexVersion);
        QVERIFY(QByteArray(kZorvexVersion).contains('.'));
        QVERIFY(usageText().contains(QLatin1String("--version")));
    }

    void programInitDb()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Run first = runProgram({"--init-db"}, dir.path());
        QCOMPARE(first.status, 0);
        QVERIFY(QFile::exists(dir.filePath("h.db3")));
        QVERIFY(first.out.contains("型号"));

        QFile file(dir.filePath("h.db3"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        const Run second = runProgram({"--init-db"}, dir.path());
        QCOMPARE(second.status, 2);
        QVERIFY(second.err.contains("已经存在"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
