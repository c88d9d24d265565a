#include "noticeplacement.h"

QPoint NoticePlacement::corner(const QRect &screen, const QSize &size)
{
    return QPoint(screen.left() + screen.width() - size.width() - kCornerGap,
                  screen.top() + screen.height() - size.height() - kCornerGap);
}

QPoint NoticePlacement::place(const QRect &screen, const QSize &size, const QList<QRect> &controls)
{
    QRect popup(corner(screen, size), size);
    // Each step lifts the popup above the highest control it covers, so it
    // ends after at most one step for each control.
    for (qsizetype step = 0; step <= controls.size(); ++step) {
        int highest = popup.bottom() + 1;
        for (const QRect &control : controls) {
            if (popup.intersects(control))
                highest = qMin(highest, control.top());
        }
        if (highest > popup.bottom())
            return popup.topLeft();
        popup.moveBottom(highest - 1 - kCornerGap);
        if (popup.top() < screen.top())
            break;
    }
    return corner(screen, size);
}

bool NoticePlacement::covers(const QRect &popup, const QList<QRect> &controls)
{
    for (const QRect &control : controls) {
        if (popup.intersects(control))
            return true;
    }
    return false;
}
