#pragma once

#include <sys/types.h>

namespace engine {

// Asks for a low real-time priority (round-robin, priority 5) for one thread
// of this process, so a busy machine at normal priority does not starve it:
// directly where the process may, else through the desktop's RealtimeKit
// (rtkit) on the system bus. False when neither gives it; the thread then
// runs on at normal priority. Waits at most a second for rtkit.
bool makeThreadRealtime(pid_t thread);

}  // namespace engine
