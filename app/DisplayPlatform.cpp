#include "DisplayPlatform.h"

#include "WaylandOutputScale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QByteArray>
#include <QtGlobal>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// The connection that asked the X server, held until Qt has made its own.
// An X server resets when its last client leaves (a bare Xvfb, or xinit's
// with nothing else running): ours leaving first reset it under Qt's
// connection, which then failed and aborted the program.
xcb_connection_t* heldProbe = nullptr;

}  // namespace

void endDisplayProbe() {
  if (heldProbe != nullptr) xcb_disconnect(heldProbe);
  heldProbe = nullptr;
}

namespace {

// A full connection, authorisation included, exactly as Qt's X11 platform
// will make it: a server that refuses us counts as none.
bool xServerAnswers() {
  heldProbe = xcb_connect(nullptr, nullptr);
  const bool answers = xcb_connection_has_error(heldProbe) == 0;
  if (!answers) endDisplayProbe();
  return answers;
}

// The socket libwayland-client connects to: WAYLAND_DISPLAY (by default
// "wayland-0"), an absolute path or a name in XDG_RUNTIME_DIR.
std::string waylandSocketPath() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') name = "wayland-0";
  if (name[0] == '/') return name;
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDir == nullptr || *runtimeDir == '\0') return {};
  return std::string(runtimeDir) + '/' + name;
}

bool waylandCompositorAnswers() {
  // A socket handed over by the compositor that started us.
  if (std::getenv("WAYLAND_SOCKET") != nullptr) return true;
  const std::string path = waylandSocketPath();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

}  // namespace

bool chooseDisplayPlatform() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  const bool wayland = waylandCompositorAnswers();
  // Xwayland's windows are drawn at scale 1 and enlarged on a scaled output,
  // soft and blocky; there the window's sharpness outweighs its place.
  if (xServerAnswers() && !(wayland && waylandScalesAnOutput())) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
  }
  endDisplayProbe();
  if (wayland) {
    qputenv("QT_QPA_PLATFORM", "wayland");
    return true;
  }
  std::fputs("midiplayer: no display to show the window on: neither an X server (DISPLAY) "
             "nor a Wayland compositor (WAYLAND_DISPLAY) answers\n",
             stderr);
  return false;
}
