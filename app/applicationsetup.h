#pragma once

#include <QtGlobal>

class QString;

// What has to be in place before the QApplication is created: the browser
// engine shares OpenGL contexts with the widgets and starts with the
// program's switches (in Chinese, each page's script heap capped), the
// Chinese font names the window asks for map to a CJK font that is
// installed here, and the engine's start-up report stays out of the
// terminal and the service's journal.
void prepareApplication();

// The installed font that stands in for "宋体" and "新宋体".
constexpr const char *kCjkFontFamily = "WenQuanYi Micro Hei";

// Makes the program's pictures and the bundled model list available under
// ":/zorvex/"; the library that holds them is static, so this is done by hand.
void registerAppResources();

// At every start the browser engine reports its graphics set-up and the
// switches it runs with (Qt's category "qt.webenginecontext", some 25 lines)
// and, without a display, two graphics notes that Qt logs without a
// category, although the pages load and render all the same. None of it
// tells a user anything, so it is left out; every other warning and error,
// Qt's and the program's, is printed as before. A user's own rules win:
// QT_LOGGING_RULES="qt.webenginecontext.info=true" brings all of it back.
void quietEngineStartupReport();

// Whether a message is one of those two graphics notes, while the report is
// switched off.
bool isEngineStartupNote(QtMsgType type, const char *category, const QString &message);
