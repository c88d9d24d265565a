#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QSettings;

// Where the main window was, how large, and how wide the grids' columns
// were when it last closed, kept in the user's settings so that the next
// start looks the same. Nothing saved: the window keeps its first-start
// layout. The file may have been edited: a value that is missing or no
// number is left out, a size out of bounds takes the nearest bound.
struct WindowLayout
{
    static constexpr int kSmallestSide = 200;
    static constexpr int kLargestSide = 16384;
    static constexpr int kWidestColumn = 4000;

    // The frame's top left corner and the window's own size, as they are
    // when it is not maximized.
    std::optional<QPoint> position;
    std::optional<QSize> size;
    bool maximized = false;

    static WindowLayout load(QSettings &store);
    void save(QSettings &store) const;

    // Whether enough of the title bar of a window at `position` would be on
    // one of `screens` (their available areas) to take hold of it: a place
    // on a monitor since removed is not.
    static bool isReachable(const QPoint &position, const QSize &size, const QList<QRect> &screens);

    // The widths of grid `grid`'s columns, by column; 0 for one with no
    // usable width saved (the grid keeps its own).
    static QList<int> loadColumnWidths(QSettings &store, const QString &grid, int columns);
    static void saveColumnWidths(QSettings &store, const QString &grid, const QList<int> &widths);
};
