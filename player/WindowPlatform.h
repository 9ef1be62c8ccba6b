#pragma once

class QString;

namespace player {

// False on Wayland, where a client can neither place its window nor learn
// where the compositor put it: what Qt reports there as the window's place
// is not where it is.
bool PlatformKnowsWindowPlace();

// Tests stand in another platform's name ("wayland", "xcb"); an empty name
// gives back the one the program runs on.
void setWindowPlatformName(const QString& name);

}  // namespace player
