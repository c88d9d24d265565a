#pragma once

#include "webbrowser.h"

#include <array>

// The live search tab's three check boxes and what they do to the visible
// browser's download options.
struct SearchOptionBoxes
{
    bool noAnimations = true; // "屏蔽动画": no plug-ins (the animations of these sites)
    bool noPictures = false;  // "屏蔽图片"
    bool noScripts = true;    // "屏蔽脚本"
};

// The visible browser's options at start, which the boxes' start states show:
// pictures, videos and background sounds load; scripts and plug-ins do not run.
constexpr int kSearchStartOptions = WebBrowser::DownloadImages | WebBrowser::DownloadVideos
    | WebBrowser::DownloadBGSounds | WebBrowser::DontExecuteScripts | WebBrowser::DontExecuteActiveX;

// The option sets after each of the three steps a click makes, in order:
// animations, pictures, scripts. Other options are kept as in `options`.
std::array<int, 3> searchOptionSteps(int options, const SearchOptionBoxes &boxes);
