#pragma once

#include <QSettings>
#include <QTemporaryDir>

// A fresh, empty folder for the user's settings (the window's place, the
// grids' column widths, the harvest settings) for as long as this object
// lives: a test never reads what the machine's user saved, nor writes there.
class ScratchSettings
{
public:
    ScratchSettings()
    {
        if (m_dir.isValid())
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }
    ScratchSettings(const ScratchSettings &) = delete;
    ScratchSettings &operator=(const ScratchSettings &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
