#pragma once

#include <QList>
#include <QRect>

class QWidget;

// Where on the screen the controls of a window and of its shown dialogs are
// that the user can reach only where they stand: their buttons, boxes, tabs
// and banners, and the strip of the window manager's frame above each with
// its own buttons. What
// a list or a page shows scrolls, so the controls inside scroll areas are
// left out. Nothing while the window is not shown or is minimized.
namespace ControlPlaces {

QList<QRect> of(const QWidget &window);

} // namespace ControlPlaces
