#pragma once

#include "storelocation.h"

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

// A PostgreSQL server of Debian's packages for the tests: its own data folder
// in a temporary directory, a free port on 127.0.0.1, stopped and removed
// with this object. The server refuses to run as root, which is how tests
// and CI run, so it then runs as the "postgres" account (or "nobody").
// Clients sign in as kUser with a password the server checks; the tests give
// it the way a user does, in PGPASSWORD.
class PgTestServer
{
public:
    static constexpr const char *kUser = "zorvex_test";
    static constexpr const char *kPassword = "pw-for-tests-only";

    PgTestServer() = default;
    ~PgTestServer() { stop(); }
    PgTestServer(const PgTestServer &) = delete;
    PgTestServer &operator=(const PgTestServer &) = delete;

    // Creates the data folder and starts the server; false with the reason
    // in `error` when it cannot.
    // `settings` are further server settings ("shared_buffers=384MB").
    // Tests trade durability for speed (no flush to disk, which a throw-away
    // folder does not need); a benchmark that measures the server as Debian
    // installs it asks for AsInstalled, which leaves every setting as is.
    enum class Profile { Tests, AsInstalled };
    bool start(QString *error, const QStringList &settings = {}, Profile profile = Profile::Tests)
    {
        m_settings = settings;
        m_profile = profile;
        m_bin = findBinDir();
        if (m_bin.isEmpty())
            return fail(error, QStringLiteral("PostgreSQL's programs are not installed (Debian package postgresql-15)"));
        if (!m_dir.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        if (::geteuid() == 0) {
            const passwd *account = ::getpwnam("postgres");
            if (!account)
                account = ::getpwnam("nobody");
            if (!account)
                return fail(error, QStringLiteral("no unprivileged account to run the server"));
            m_account = QString::fromLocal8Bit(account->pw_name);
            if (::chown(QFile::encodeName(m_dir.path()).constData(), account->pw_uid, account->pw_gid) != 0)
                return fail(error, QStringLiteral("cannot hand the temporary folder to %1").arg(m_account));
        }
        QFile pw(m_dir.filePath(QStringLiteral("pw")));
        if (!pw.open(QIODevice::WriteOnly))
            return fail(error, QStringLiteral("cannot write the password file"));
        pw.write(kPassword);
        pw.close();
        if (!m_account.isEmpty()) {
            const passwd *account = ::getpwnam(m_account.toLocal8Bit().constData());
            [[maybe_unused]] int rc = ::chown(QFile::encodeName(pw.fileName()).constData(), account->pw_uid,
                                              account->pw_gid);
        }
        QString output;
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), QLatin1String(kUser),
                  QStringLiteral("--pwfile=") + pw.fileName(), QStringLiteral("--auth-local=trust"),
                  QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")},
                 &output))
            return fail(error, QStringLiteral("initdb failed: %1").arg(output));
        QFile::remove(pw.fileName());
        m_port = freePort();
        qputenv("PGPASSWORD", kPassword);
        return startServer(error);
    }

    // Starts the server again on the same port and data (after stop()).
    bool startServer(QString *error)
    {
        QString output;
        const QString options =
            QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1").arg(m_port).arg(m_dir.path())
            + (m_profile == Profile::AsInstalled
                   ? QString()
                   : QStringLiteral(" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"))
            + (m_settings.isEmpty() ? QString() : QStringLiteral(" -c ") + m_settings.join(QStringLiteral(" -c ")));
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
                  QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("start")},
                 &output)) {
            QFile log(m_dir.filePath(QStringLiteral("log")));
            log.open(QIODevice::ReadOnly);
            return fail(error, QStringLiteral("the server did not start: %1 %2")
                                   .arg(output, QString::fromLocal8Bit(log.readAll())));
        }
        m_running = true;
        return true;
    }

    // Stops the server at once (connections are cut) and waits for it.
    void stop()
    {
        if (!m_running)
            return;
        QString output;
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
             QStringLiteral("stop")},
            &output);
        m_running = false;
    }

    // Stops the server at once (connections are cut) and starts it again on
    // the same port and data, as quickly as pg_ctl restarts it. This
    // thread's event loop runs meanwhile: a server the test runs in it (a
    // demo site) keeps answering while the store is down.
    bool restart(QString *error)
    {
        QString output;
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
                  QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("restart")},
                 &output, true)) {
            m_running = false;
            return fail(error, QStringLiteral("the server did not restart: %1").arg(output));
        }
        m_running = true;
        return true;
    }

    int port() const { return m_port; }
    // A port nothing listens on (at the moment of asking).
    static int freePortForTests() { return freePort(); }

    StoreLocation location(const QString &database) const
    {
        StoreLocation l;
        l.engine = StoreLocation::Engine::PostgreSQL;
        l.user = QLatin1String(kUser);
        l.host = QStringLiteral("127.0.0.1");
        l.port = m_port;
        l.database = database;
        return l;
    }

    // A new empty database; its name is made here, so it is safe to put
    // into the statement.
    QString createDatabase()
    {
        const QString name = QStringLiteral("store_%1").arg(++m_databases);
        admin(QStringLiteral("create database %1").arg(name));
        return name;
    }

    // Runs a statement as the server's administrator in database "postgres".
    bool admin(const QString &sql)
    {
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg-test-admin"));
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(m_port);
            db.setDatabaseName(QStringLiteral("postgres"));
            db.setUserName(QLatin1String(kUser));
            if (db.open()) {
                QSqlQuery q(db);
                ok = q.exec(sql);
                if (!ok)
                    qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            } else {
                qWarning("cannot reach the test server: %s", qPrintable(db.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("pg-test-admin"));
        return ok;
    }

private:
    static bool fail(QString *error, const QString &text)
    {
        if (error)
            *error = text;
        return false;
    }

    static QString findBinDir()
    {
        QDir versions(QStringLiteral("/usr/lib/postgresql"));
        QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
        for (const QString &v : found) {
            const QString bin = versions.filePath(v + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return QString();
    }

    static int freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

    // Runs one of the server's programs, as the unprivileged account when
    // this process is root; with `eventLoop` this thread's events are
    // handled while it runs.
    bool run(const QString &program, const QStringList &arguments, QString *output, bool eventLoop = false)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_dir.path());
        const QString path = m_bin + QLatin1Char('/') + program;
        if (m_account.isEmpty())
            p.start(path, arguments);
        else
            p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), m_account, QStringLiteral("--"), path}
                                                   + arguments);
        bool finished = false;
        if (eventLoop) {
            QEventLoop loop;
            QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
            QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
            QTimer::singleShot(180000, &loop, &QEventLoop::quit);
            if (p.state() != QProcess::NotRunning)
                loop.exec();
            finished = p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit;
        } else {
            finished = p.waitForFinished(180000);
        }
        *output = QString::fromLocal8Bit(p.readAll());
        return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_account;
    QStringList m_settings;
    Profile m_profile = Profile::Tests;
    int m_port = 0;
    int m_databases = 0;
    bool m_running = false;
};
