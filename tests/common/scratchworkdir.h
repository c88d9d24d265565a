#pragma once

#include <QDir>
#include <QTemporaryDir>

// A fresh empty folder that is the working directory (where the program
// keeps h.db3) for as long as this object lives.
class ScratchWorkDir
{
public:
    ScratchWorkDir()
        : m_previous(QDir::currentPath())
    {
        if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
            qFatal("no temporary working directory");
    }
    ~ScratchWorkDir() { QDir::setCurrent(m_previous); }
    ScratchWorkDir(const ScratchWorkDir &) = delete;
    ScratchWorkDir &operator=(const ScratchWorkDir &) = delete;

    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
