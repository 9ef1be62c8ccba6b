#include "WindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace player {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
  const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The frame's left and top edge, where the window manager tells them, as
// the managers of the desktops do. Qt takes them from here first, and so
// does the manager placing the frame. Without them (no manager, or one such
// as weston's for Xwayland that tells nothing) Qt's place has no frame edges
// to be rounded apart from, and stands.
std::optional<QPoint> frameEdges(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t extents = atomNamed(connection, "_NET_FRAME_EXTENTS");
  if (extents == XCB_ATOM_NONE) return std::nullopt;
  const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
      nullptr));
  if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || reply->value_len != 4)
    return std::nullopt;
  const auto* edges = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return QPoint(static_cast<int>(edges[0]), static_cast<int>(edges[2]));  // left, right, top, bottom
}

// The window's area's top-left corner on the root window, in device pixels.
std::optional<QPoint> areaCorner(xcb_connection_t* connection, xcb_window_t window,
                                 xcb_window_t root) {
  const ReplyPtr<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
  if (!reply) return std::nullopt;
  return QPoint(reply->dst_x, reply->dst_y);
}

std::optional<QPoint> x11FrameCorner(const QWidget& window) {
  // Other platforms may offer the X11 interface too (offscreen does, for
  // its GLX), with no connection of the window's behind it.
  if (QGuiApplication::platformName() != QStringLiteral("xcb") ||
      !window.testAttribute(Qt::WA_WState_Created))
    return std::nullopt;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const auto edges = frameEdges(connection, id);
  if (!edges) return std::nullopt;
  const ReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
  const auto corner = tree ? areaCorner(connection, id, tree->root) : std::nullopt;
  if (!corner) return std::nullopt;
  return *corner - *edges;
}

}  // namespace

int DeviceIndependentPixels(int devicePixels, int screenOrigin, double factor) {
  return static_cast<int>(std::lround((devicePixels - screenOrigin) / factor)) + screenOrigin;
}

QPoint WindowPlace(const QWidget& window) {
  const std::optional<QPoint> corner = x11FrameCorner(window);
  const QWindow* handle = window.windowHandle();
  if (!corner || handle == nullptr || handle->screen() == nullptr) return window.pos();
  const double factor = handle->devicePixelRatio();
  const QPoint origin = handle->screen()->geometry().topLeft();
  return {DeviceIndependentPixels(corner->x(), origin.x(), factor),
          DeviceIndependentPixels(corner->y(), origin.y(), factor)};
}

}  // namespace player
