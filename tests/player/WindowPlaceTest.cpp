// A saved place is set with move(), which Qt carries to device pixels; at
// closing it comes back from device pixels. At every scale factor it must
// come back as the twips it was saved as, or it creeps at each start.
#include "player/Twips.h"
#include "player/WindowPlace.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cmath>

using player::DeviceIndependentPixels;
using player::kTwipsPerPixel;

namespace {

// Where Qt puts a device-independent coordinate on a screen at that origin.
int devicePixelsAsQtPlaces(int pixels, int screenOrigin, double factor) {
  return qRound((pixels - screenOrigin) * factor) + screenOrigin;
}

}  // namespace

TEST(WindowPlace, SavedTwipsComeBackFromDevicePixelsAtEveryScaleFactor) {
  const double factors[] = {1, 1.25, 1.5, 1.75, 2, 2.5, 3};
  // 915 and 930 land between device pixels at 1.5; -60 lies off screen.
  const int places[] = {0, 15, 900, 915, 930, 945, 1500, 4500, 14985, -60, -915, 32760};
  const int screenOrigins[] = {0, 1280, -1920};  // the first, a right and a left screen
  for (const double factor : factors) {
    for (const int origin : screenOrigins) {
      for (const int twips : places) {
        const int pixels = static_cast<int>(std::lround(twips / kTwipsPerPixel));
        const int device = devicePixelsAsQtPlaces(pixels, origin, factor);
        EXPECT_EQ(DeviceIndependentPixels(device, origin, factor) * kTwipsPerPixel, twips)
            << "factor " << factor << ", screen at " << origin << ", device pixel " << device;
      }
    }
  }
}

// Each device pixel is read as the nearest device-independent one, so that
// a window the user dragged anywhere is saved where it shows.
TEST(WindowPlace, AnyDevicePixelReadsAsTheNearestPixel) {
  const struct {
    int device;
    double factor;
    int pixels;
  } cases[] = {
      {91, 1.5, 61}, {92, 1.5, 61}, {93, 1.5, 62}, {94, 1.5, 63},
      {107, 1.75, 61}, {108, 1.75, 62}, {-91, 1.5, -61}, {125, 1.25, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeviceIndependentPixels(c.device, 0, c.factor), c.pixels)
        << c.device << " at factor " << c.factor;
}
