#include "device/smf/NoteRuns.h"

#include <atomic>

namespace smf {

namespace {

bool processorReadsRunsFast() {
#if defined(SMF_BULK_NOTES)
  __builtin_cpu_init();
  // pdep is microcoded on AMD's families 15h (Bulldozer to Excavator) and 17h
  // (Zen 1 and 2): tens of cycles, more than the runs save.
  if (__builtin_cpu_is("amdfam15h") || __builtin_cpu_is("amdfam17h")) return false;
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

std::atomic<bool>& enabled() {
  static std::atomic<bool> on{bulkNotesSupported()};
  return on;
}

}  // namespace

bool bulkNotesSupported() {
  static const bool supported = processorReadsRunsFast();
  return supported;
}

bool bulkNotesEnabled() { return enabled().load(std::memory_order_relaxed); }

void enableBulkNotes(bool on) { enabled().store(on && bulkNotesSupported(), std::memory_order_relaxed); }

}  // namespace smf
