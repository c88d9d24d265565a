#pragma once

#include "base64.h"
#include "database.h"
#include "eventwait.h"
#include "gbktext.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

// `zorvex --harvest` as a process of its own (ZORVEX_EXE, which the test
// target defines), on an h.db3 of its own in a temporary working directory
// whose queue holds `models`. What it prints is gathered as it comes.
class HeadlessRun
{
public:
    QTemporaryDir dir;
    QProcess process;
    QString err;
    QString out;

    // `options` follow "--harvest --site-url URL": "--pages-at-once 1", say.
    HeadlessRun(const QStringList &models, const QString &siteUrl, const QStringList &options)
    {
        {
            Database db(QStringLiteral("headless-run-fixture"));
            db.create(dbPath());
            DbQuery insert(db);
            insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
            for (const QString &m : models)
                insert.execute({storedModel(m)});
        }
        process.setWorkingDirectory(dir.path());
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += QString::fromUtf8(process.readAllStandardError()); });
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += QString::fromUtf8(process.readAllStandardOutput()); });
        process.start(QStringLiteral(ZORVEX_EXE),
                      QStringList{QStringLiteral("--harvest"), QStringLiteral("--site-url"), siteUrl} + options);
    }
    ~HeadlessRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    HeadlessRun(const HeadlessRun &) = delete;
    HeadlessRun &operator=(const HeadlessRun &) = delete;

    bool running() const { return process.state() != QProcess::NotRunning; }

    // SIGTERM, and the end of the run within `withinMs`; what it printed
    // last is gathered too.
    bool stop(int withinMs)
    {
        if (running())
            ::kill(pid_t(process.processId()), SIGTERM);
        const bool ended = waitUntil([this] { return !running(); }, withinMs);
        err += QString::fromUtf8(process.readAllStandardError());
        out += QString::fromUtf8(process.readAllStandardOutput());
        return ended;
    }

    QString dbPath() const { return dir.filePath(QStringLiteral("h.db3")); }

    // A model as the queue stores it.
    static QString storedModel(const QString &model)
    {
        return QString::fromLatin1(Base64::encode(Gbk::fromUnicode(model)));
    }

    // The browser engine's renderer processes of the run: the processes
    // under it whose command line says "--type=renderer". The engine's
    // zygote forks them without a command line of their own, so the
    // children of the zygote that starts renderers (not the one for
    // helpers, "--no-zygote-sandbox") count as well.
    QList<pid_t> rendererPids() const
    {
        const pid_t root = pid_t(process.processId());
        QHash<pid_t, pid_t> parentOf;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...", the name in brackets of its own.
            // A process that has ended is no renderer, though not reaped yet.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.value(0) != "Z" && fields.value(0) != "X")
                parentOf.insert(pid, pid_t(fields.value(1).toInt()));
        }
        const auto arguments = [](pid_t pid) {
            QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
            return file.open(QIODevice::ReadOnly) ? file.readAll().split('\0') : QList<QByteArray>();
        };
        QList<pid_t> renderers;
        for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
            pid_t up = it.value();
            for (int depth = 0; up > 1 && up != root && depth < 64; ++depth)
                up = parentOf.value(up, 0);
            if (up != root)
                continue;
            const QList<QByteArray> parent = arguments(it.value());
            if (arguments(it.key()).contains("--type=renderer")
                || (parent.contains("--type=zygote") && !parent.contains("--no-zygote-sandbox")))
                renderers << it.key();
        }
        return renderers;
    }
};
