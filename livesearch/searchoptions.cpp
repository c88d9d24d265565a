#include "searchoptions.h"

namespace {

int withFlag(int options, int flag, bool on)
{
    return on ? (options | flag) : (options & ~flag);
}

} // namespace

std::array<int, 3> searchOptionSteps(int options, const SearchOptionBoxes &boxes)
{
    std::array<int, 3> steps{};
    steps[0] = withFlag(options, WebBrowser::DontExecuteActiveX, boxes.noAnimations);
    steps[1] = withFlag(steps[0], WebBrowser::DownloadImages, !boxes.noPictures);
    steps[2] = withFlag(steps[1], WebBrowser::DontExecuteScripts, boxes.noScripts);
    return steps;
}
