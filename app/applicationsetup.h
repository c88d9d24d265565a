#pragma once

// What has to be in place before the QApplication is created: the browser
// engine shares OpenGL contexts with the widgets and starts in Chinese, and
// the Chinese font names the window asks for map to a CJK font that is
// installed here.
void prepareApplication();

// The installed font that stands in for "宋体" and "新宋体".
constexpr const char *kCjkFontFamily = "WenQuanYi Micro Hei";

// Makes the program's pictures and the bundled model list available under
// ":/zorvex/"; the library that holds them is static, so this is done by hand.
void registerAppResources();
