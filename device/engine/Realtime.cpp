#include "device/engine/Realtime.h"

#include <dbus/dbus.h>

#include <sched.h>
#include <sys/resource.h>

#include <cstdint>

namespace engine {
namespace {

constexpr int kPriority = 5;
// rtkit only grants real time to a process that bounds its CPU time under
// it: a thread that spins is then stopped, not the machine.
constexpr rlim_t kRealtimeLimitUs = 200'000;
constexpr int kRtkitTimeoutMs = 1000;

bool boundRealtimeCpu() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= kRealtimeLimitUs) return true;
  limit.rlim_cur = limit.rlim_max = kRealtimeLimitUs;
  return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool askRtkit(pid_t thread) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (bus == nullptr) {
    dbus_error_free(&error);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  bool granted = false;
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                   "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
  if (call != nullptr) {
    const dbus_uint64_t id = static_cast<dbus_uint64_t>(thread);
    const dbus_uint32_t priority = kPriority;
    if (dbus_message_append_args(call, DBUS_TYPE_UINT64, &id, DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID)) {
      DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kRtkitTimeoutMs, &error);
      granted = reply != nullptr;
      if (reply != nullptr) dbus_message_unref(reply);
    }
    dbus_message_unref(call);
  }
  dbus_error_free(&error);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return granted;
}

}  // namespace

bool makeThreadRealtime(pid_t thread) {
  sched_param parameters{};
  parameters.sched_priority = kPriority;
  // A child of the player (none today) would not inherit real time.
  if (sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &parameters) == 0) return true;
  return boundRealtimeCpu() && askRtkit(thread);
}

}  // namespace engine
