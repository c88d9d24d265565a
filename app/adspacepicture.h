#pragma once

#include <QPixmap>

// The 270 x 60 advertising-space notice shown at the right of each tab's
// strip; it has no action.
QPixmap adSpacePicture();
