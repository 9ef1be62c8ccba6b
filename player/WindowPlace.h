#pragma once

#include <QPoint>

class QWidget;

namespace player {

// Where the window's frame has its top-left corner, in device-independent
// pixels, the unit move() takes. Qt's pos() converts the window's area and
// its frame's edges from device pixels each on its own, each rounded: at a
// fractional scale factor their difference comes out a pixel off the place
// move() set, and a saved place crept on by 15 twips at each close. Where
// the X server and its window manager tell the frame's corner in device
// pixels, it is converted here once; elsewhere pos() is the place.
QPoint WindowPlace(const QWidget& window);

// A coordinate in device pixels back to device-independent pixels, on a
// screen whose top-left edge lies at screenOrigin (the same in both units, as
// Qt keeps it) and whose scale factor is factor: the nearest pixel. Qt maps
// the other way by (pixels - origin) * factor + origin, rounded; at a factor
// of 1 or more, this gives back the pixel it started from.
int DeviceIndependentPixels(int devicePixels, int screenOrigin, double factor);

}  // namespace player
