#pragma once

// Whether the Wayland compositor (WAYLAND_DISPLAY) scales any of its outputs,
// as wl_output's scale tells it (fractional scales are announced rounded up,
// so they count too). False where no compositor answers within a moment, or
// where the compositor handed its one connection over (WAYLAND_SOCKET): that
// one is Qt's, not ours to use up.
bool waylandScalesAnOutput();
