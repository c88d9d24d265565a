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
    const QRect frame = window.frameGeometry();
    const QRect inside = window.geometry();
    if (inside.top() > frame.top())
        places << QRect(frame.left(), frame.top(), frame.width(), inside.top() - frame.top());
    for (const QWidget *w : window.findChildren<QWidget *>()) {
        // A control of a window of its own (a dialog) goes with that window.
        if (w->window() != &window || !w->isVisible() || !isControl(w) || insideScrollArea(w, window))
            continue;
        const QRect place(w->mapToGlobal(QPoint(0, 0)), w->size());
        places << place.intersected(inside);
    }
    places.removeAll(QRect());
    return places;
}
