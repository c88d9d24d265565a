#pragma once

#include "eventwait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A desktop of its own for a window test: a virtual X display (Xvfb) of the
// given size with a window manager (openbox) on it, and the user's mouse and
// keyboard (xdotool). It is made before the QApplication, which then shows
// its windows there (main() sets DISPLAY and the xcb platform). Without the
// programs, or when the display does not come up, `isReady()` says why not.
class VirtualDesktop
{
public:
    VirtualDesktop(int width, int height)
    {
        for (const char *program : {"Xvfb", "openbox", "xdotool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
                m_why = QStringLiteral("%1 is not installed").arg(QLatin1String(program));
                return;
            }
        }
        // Xvfb picks a free display itself and names it on its stdout.
        m_x.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_x.waitForStarted(10000) || !waitForLine(m_x, 20000)) {
            m_why = QStringLiteral("Xvfb did not start");
            return;
        }
        const QByteArray number = m_x.readAllStandardOutput().trimmed();
        m_display = ":" + QString::fromLatin1(number);
        qputenv("DISPLAY", m_display.toLatin1());

        // openbox runs the start-up command once it manages the screen.
        const QString ready = m_dir.filePath(QStringLiteral("wm-ready"));
        m_wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                               QStringLiteral("touch ") + ready});
        if (!m_wm.waitForStarted(10000) || !waitForFile(m_wm, ready, 20000)) {
            m_why = QStringLiteral("openbox did not start");
            return;
        }
        m_ready = true;
    }

    ~VirtualDesktop()
    {
        for (QProcess *p : {&m_wm, &m_x}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
    }

    VirtualDesktop(const VirtualDesktop &) = delete;
    VirtualDesktop &operator=(const VirtualDesktop &) = delete;

    bool isReady() const { return m_ready; }
    QString whyNot() const { return m_why; }
    QString display() const { return m_display; }

    // Runs xdotool with `args` to its end; false when it failed.
    static bool xdotool(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForStarted(10000))
            return false;
        // Its end is waited for with the event loop running, as the window
        // must handle what it does.
        waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000);
        return p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // A click of the left mouse button at `global`, as the user's mouse.
    static bool click(const QPoint &global)
    {
        return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                        QStringLiteral("click"), QStringLiteral("1")});
    }

    // The whole screen as a picture, when ZORVEX_SCREENSHOTS names a folder
    // to keep them in (for a person to look at).
    static void screenshot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("ZORVEX_SCREENSHOTS");
        if (folder.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
            return;
        QDir().mkpath(folder);
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QDir(folder).filePath(name + QStringLiteral(".png"))});
    }

private:
    // These two wait before there is an event loop to run.
    static bool waitForLine(QProcess &p, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!p.canReadLine() && p.state() != QProcess::NotRunning && !deadline.hasExpired())
            p.waitForReadyRead(100);
        return p.canReadLine();
    }

    static bool waitForFile(QProcess &p, const QString &path, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!QFile::exists(path) && !deadline.hasExpired()) {
            if (p.waitForFinished(50))
                return false;
        }
        return QFile::exists(path);
    }

    QTemporaryDir m_dir;
    QProcess m_x;
    QProcess m_wm;
    QString m_display;
    QString m_why;
    bool m_ready = false;
};
