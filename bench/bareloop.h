#pragma once

#include <QUrl>

#include <functional>

// The engine's own pace, as the harvest's yardstick: a hidden view loads a
// result page, runs one script on it that counts its result blocks and
// clicks its "下一页" link, and goes on with the page that follows, nothing
// else. Prints "start" once the engine is set up, then "page N: B blocks"
// for every page, and returns once `pages` pages were handled (0), or 1 when
// a page could not be loaded or has no "下一页" link.
// With `readScript`, that script (given whether to follow) takes the
// place of the block count, to show what reading a page costs the engine.
int runBareLoop(const QUrl &firstPage, int pages,
                const std::function<QString(bool follow)> &readScript = {});
