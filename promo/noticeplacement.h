#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the notice popup goes on the screen. Its place is the screen's
// bottom-right corner (the whole screen, not its work area), its own
// bottom-right corner 8 pixels inside the screen's, where a notice is looked
// for and where it hides the least of a window. A control of the program's
// window that lies under that place could only be reached through the
// popup, and a click meant for it would open the notice's page instead: the
// popup then rises, along the screen's right edge, just above the highest
// such control, as little as it takes. Where no place on that edge leaves
// them all clear, it keeps the corner.
class NoticePlacement
{
public:
    static constexpr int kCornerGap = 8;

    // The corner place of a popup of `size` on `screen`.
    static QPoint corner(const QRect &screen, const QSize &size);

    // The place of a popup of `size` on `screen` that leaves each of
    // `controls` (in the screen's coordinates) uncovered.
    static QPoint place(const QRect &screen, const QSize &size, const QList<QRect> &controls);

    // Whether a popup at `popup` covers any of `controls`.
    static bool covers(const QRect &popup, const QList<QRect> &controls);
};
