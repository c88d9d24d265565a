/*
 * Lists the screen rectangles of a window's fixed controls and of the frame strip above it,
 * covering the shown windows among its descendants too, and works them out afresh at each call.
 */
#include "controlplaces.h"

#include "bannerlabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QWidget>

namespace {

bool isControl(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w)
           || qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
           || qobject_cast<const QTabBar *>(w) || qobject_cast<const BannerLabel *>(w);
}

// The walk starts at the parent, so a control that is itself a scroll area does not count as
// inside one.
bool insideScrollArea(const QWidget *w, const QWidget &window)
{
    for (const QWidget *p = w->parentWidget(); p && p != &window; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(p))
            return true;
    }
    return false;
}

} // namespace

QList<QRect> ControlPlaces::of(const QWidget &window)
{
    QList<QRect> places;
    if (!window.isVisible() || window.isMinimized())
        return places;
    // The window, and the windows of its own shown over it (its dialogs).
    QList<const QWidget *> windows{&window};
    for (const QWidget *w : window.findChildren<QWidget *>()) {
        if (w->isWindow() && w->isVisible() && !w->isMinimized())
            windows << w;
    }
    for (const QWidget *top : windows) {
        const QRect frame = top->frameGeometry();
        const QRect inside = top->geometry();
        // With the frame's top at 100 and the inside's at 130, the strip is 30 high; without a
        // frame above, the tops are equal and none is added.
        if (inside.top() > frame.top())
            places << QRect(frame.left(), frame.top(), frame.width(), inside.top() - frame.top());
        for (const QWidget *w : top->findChildren<QWidget *>()) {
            // findChildren also descends into child dialogs; the window() test keeps their
            // controls from being listed again under the parent window.
            if (w->window() != top || !w->isVisible() || !isControl(w) || insideScrollArea(w, *top))
                continue;
            places << QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).intersected(inside);
        }
    }
    // A control wholly outside its window's inside area intersects to a null rectangle, which is
    // dropped here.
    places.removeAll(QRect());
    return places;
}
