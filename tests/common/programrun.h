#pragma once

#include "eventwait.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// What a run of a program said and how it ended.
struct ProgramRun
{
    int status = -1; // -1: it did not start, crashed or ran past its limit
    QString out;
    QString err;
};

// Runs `program` as a user would and waits for its end, serving this
// process's events meanwhile (a demo site or another server the test runs
// answers it).
inline ProgramRun runProgram(const QString &program, const QStringList &arguments, int limitMs = 120000)
{
    QProcess process;
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted(30000)
        || !waitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs)
        || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(10000);
        return run;
    }
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
