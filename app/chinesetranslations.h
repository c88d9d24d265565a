#pragma once

#include <QLocale>
#include <QStringList>

// Qt's own texts (the standard buttons, the text boxes' and the browsers'
// context menus) come from Qt's Chinese catalogues, whatever the machine's
// locale, and so are the browser engine's (its error pages, its form
// messages).

// The engine's own language is set with its other switches (see
// EngineSwitches).

// The catalogues, from Qt's translations folder (Debian's
// qt6-translations-l10n package), and the few texts of Qt they lack (the
// file dialog's "Folder"); and Chinese as the program's locale, for the
// dates, sizes and file kinds Qt words by it. Numbers keep their digits
// without group separators, as before. Returns the files that could not be
// loaded; their texts stay English.
QStringList installChineseTranslations();

// The program's locale: Chinese (China), numbers without group separators.
QLocale chineseLocale();

// The warning printed for catalogues that could not be loaded.
QString missingTranslationsText(const QStringList &missing);
