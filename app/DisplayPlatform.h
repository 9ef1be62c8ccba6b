#pragma once

// Chooses the windowing platform before the application is made. Where only
// an X server answers, the window runs on X11. Where a Wayland compositor
// answers too (Xwayland beside it), it runs on X11 while every output is at
// scale 1, the only place where it can be put at its saved place, and
// natively on Wayland, crisp, once the compositor scales any output. Where
// only a compositor answers, natively on Wayland. A platform the user chose
// (QT_QPA_PLATFORM) is left alone.
// False when no display answers at all; one line on stderr then says so.
bool chooseDisplayPlatform();

// Lets go of the X connection the choice was made with; call it once Qt's
// own connection is made.
void endDisplayProbe();
