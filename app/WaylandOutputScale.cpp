/*
 * Asks the compositor, over a short connection of its own, for the largest scale among its
 * outputs. The registry listener binds the outputs and gives each the output listener, and both
 * reach one shared Outputs through their data pointer. The listeners run only while roundtripBy
 * dispatches events, so each must be attached before the trip that brings its events.
 */
#include "WaylandOutputScale.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A compositor answers its clients at once; one that does not is treated as
// if it scaled nothing, and the player starts on X11 as it would anyway.
constexpr std::chrono::milliseconds kAnswerBound{2000};

// wl_output tells its scale from version 2 on; version 1 outputs are at 1.
constexpr std::uint32_t kOutputVersionWithScale = 2;

struct Outputs {
  std::vector<wl_output*> bound;
  // Stays 1 when no scale event comes, which reads as unscaled.
  std::int32_t largestScale = 1;
};

// The slots follow the protocol's order of events. libwayland calls through them, so the unused
// ones are empty functions rather than null.
const wl_output_listener kOutputListener = {
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
       const char*, const char*, std::int32_t) {},
    [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
    [](void*, wl_output*) {},
    [](void* data, wl_output*, std::int32_t factor) {
      auto* outputs = static_cast<Outputs*>(data);
      outputs->largestScale = std::max(outputs->largestScale, factor);
    },
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t version) {
      if (std::strcmp(interface, wl_output_interface.name) != 0 || version < kOutputVersionWithScale)
        return;
      auto* outputs = static_cast<Outputs*>(data);
      // Bound at exactly version 2, so that a newer compositor sends no events of later versions.
      auto* output = static_cast<wl_output*>(
          wl_registry_bind(registry, name, &wl_output_interface, kOutputVersionWithScale));
      wl_output_add_listener(output, &kOutputListener, outputs);
      outputs->bound.push_back(output);
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

const wl_callback_listener kSyncListener = {
    [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
};

// wl_display_roundtrip, but giving up at the deadline instead of waiting on.
bool roundtripBy(wl_display* display, std::chrono::steady_clock::time_point deadline) {
  bool answered = false;
  wl_callback* sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &kSyncListener, &answered);
  while (!answered) {
    // Fails while events are still queued; those are dispatched first, and may already hold the
    // answer.
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) break;
      continue;
    }
    // Taken anew each turn, so that retries share the one deadline; less than a whole millisecond
    // counts as none left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{wl_display_get_fd(display), POLLIN, 0};
    const bool flushed = wl_display_flush(display) >= 0 || errno == EAGAIN;
    const int polled = flushed && left.count() > 0
                           ? ::poll(&ready, 1, static_cast<int>(left.count()))
                           : 0;
    // A prepared read must end in a read or a cancel, so a turn that will not read cancels here.
    if (polled <= 0) {
      wl_display_cancel_read(display);
      if (polled < 0 && errno == EINTR) continue;
      break;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
  }
  // After a timeout the callback still points at the local flag, so it must go before the return.
  wl_callback_destroy(sync);
  return answered;
}

}  // namespace

bool waylandScalesAnOutput() {
  if (std::getenv("WAYLAND_SOCKET") != nullptr) return false;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return false;
  Outputs outputs;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &outputs);
  // One deadline for both trips: if the first takes 1500 ms, the second has 500 left.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  // The first answer lists the outputs; the second brings what each tells.
  const bool answered = roundtripBy(display, deadline) && roundtripBy(display, deadline);
  for (wl_output* output : outputs.bound) wl_output_destroy(output);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  // A scale seen before a trip failed does not count.
  return answered && outputs.largestScale > 1;
}
