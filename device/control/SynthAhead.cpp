/*
 * Builds the synthesizer on a worker thread and passes it over at the join.
 */
#include "device/control/SynthAhead.h"

#include <exception>
#include <utility>

namespace device {

SynthAhead::SynthAhead(std::vector<std::filesystem::path> soundFonts)
    : thread_([this, fonts = std::move(soundFonts)](std::stop_token stop) {
        try {
          synth_ = engine::Synth::createWithFirstOf(fonts, reason_, stop);
        } catch (const std::exception& error) {
          // Open makes the synthesizer again, and reports what fails then.
          reason_ = error.what();
        }
        // Set after a failure too, so finished() means the attempt is over, not that a synthesizer
        // exists.
        finished_.store(true, std::memory_order_release);
      }) {}

// The join makes the worker's writes visible here; a second call returns null.
std::unique_ptr<engine::Synth> SynthAhead::take(std::string& reason) {
  if (thread_.joinable()) thread_.join();
  reason = std::move(reason_);
  return std::move(synth_);
}

}  // namespace device
