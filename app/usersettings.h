#pragma once

#include <QSettings>

// The user's settings, kept in ~/.config/Zorvex/zorvex.conf: the window's
// layout, the harvest's settings, the lists' choices.
inline QSettings userSettings()
{
    return QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex"));
}
