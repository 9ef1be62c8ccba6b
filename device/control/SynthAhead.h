#pragma once

#include "device/engine/Synth.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace device {

// Makes the synthesizer and loads its sound font on a thread of its own, so
// that the first "Open" finds them ready instead of waiting a second or more
// for them. Destroying it stops a load that still runs and waits for that
// thread, which ends within one slice of the font's reading.
class SynthAhead {
public:
  explicit SynthAhead(std::vector<std::filesystem::path> soundFonts);
  SynthAhead(const SynthAhead&) = delete;
  SynthAhead& operator=(const SynthAhead&) = delete;

  bool finished() const { return finished_.load(std::memory_order_acquire); }

  // Waits for what is left of the load; the synthesizer, or null with the
  // reason it could not be made.
  std::unique_ptr<engine::Synth> take(std::string& reason);

private:
  std::unique_ptr<engine::Synth> synth_;
  std::string reason_;
  std::atomic<bool> finished_{false};
  // Last, so that it is stopped and joined before what it writes goes.
  std::jthread thread_;
};

}  // namespace device
