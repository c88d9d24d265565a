#pragma once

#include <QStringList>

// Qt's own texts (the standard buttons, the text boxes' and the browsers'
// context menus) come from Qt's Chinese catalogues, whatever the machine's
// locale. The browser engine takes its locale (its error pages, its form
// messages) from the program's default locale when it starts.

// Before the QApplication is made: the program's default locale is Chinese.
void useChineseLocale();

// The catalogues, from Qt's translations folder (Debian's
// qt6-translations-l10n package). Returns the files that could not be
// loaded; their texts stay English.
QStringList installChineseTranslations();

// The warning printed for catalogues that could not be loaded.
QString missingTranslationsText(const QStringList &missing);
