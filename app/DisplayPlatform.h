#pragma once

// Chooses the windowing platform before the application is made. Where an X
// server answers (an X11 session, or Xwayland beside a Wayland compositor)
// the window runs on X11, the only place where it can be put at its saved
// place; where only a Wayland compositor answers, natively on Wayland. A
// platform the user chose (QT_QPA_PLATFORM) is left alone.
// False when no display answers at all; one line on stderr then says so.
bool chooseDisplayPlatform();
