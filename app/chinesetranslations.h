#pragma once

#include <QStringList>

// Qt's own texts (the standard buttons, the text boxes' and the browsers'
// context menus) come from Qt's Chinese catalogues, whatever the machine's
// locale, and so are the browser engine's (its error pages, its form
// messages).

// The engine's own language is set with its other switches (see
// EngineSwitches); the program's own locale (number formats in the grids)
// is left alone.

// The catalogues, from Qt's translations folder (Debian's
// qt6-translations-l10n package). Returns the files that could not be
// loaded; their texts stay English.
QStringList installChineseTranslations();

// The warning printed for catalogues that could not be loaded.
QString missingTranslationsText(const QStringList &missing);
