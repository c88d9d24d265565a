#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

// The desktop's programs replaced by recorders: "xdg-open" and
// "x-www-browser" early on PATH, each call writing a file of its own with the
// program's name and arguments, each followed by "|".
class DesktopRecorder
{
public:
    DesktopRecorder()
        : m_path(qgetenv("PATH"))
    {
        for (const char *name : {"xdg-open", "x-www-browser"}) {
            QFile script(m_bin.filePath(QLatin1String(name)));
            if (!script.open(QIODevice::WriteOnly))
                qFatal("cannot write the recorder");
            script.write("#!/bin/sh\nprintf '%s|' \"$(basename \"$0\")\" \"$@\" > '" + m_calls.path().toUtf8()
                         + "/call.'$$\n");
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", m_bin.path().toUtf8() + ':' + m_path);
    }
    ~DesktopRecorder() { qputenv("PATH", m_path); }

    QStringList calls() const
    {
        QStringList calls;
        for (const QFileInfo &info : QDir(m_calls.path()).entryInfoList(QDir::Files)) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                calls << QString::fromUtf8(file.readAll());
        }
        return calls;
    }

    // The address of each call, sorted, as the programs run side by side and
    // may record in either order. A call that is not one program with one
    // address, or whose file is still being written, shows as unexpected.
    QStringList addresses() const
    {
        QStringList got;
        for (const QString &call : calls()) {
            const QStringList parts = call.split(QLatin1Char('|'));
            if (parts.size() != 3 || (parts.at(0) != QLatin1String("xdg-open") && parts.at(0) != QLatin1String("x-www-browser")))
                got << QStringLiteral("unexpected call: ") + call;
            else
                got << parts.at(1);
        }
        got.sort();
        return got;
    }

private:
    QTemporaryDir m_bin;
    QTemporaryDir m_calls;
    QByteArray m_path;
};
