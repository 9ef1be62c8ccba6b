#include "device/engine/EventFeed.h"

#include <algorithm>

namespace engine {

void EventFeed::restart(smf::EventStream* stream, const smf::SourceFile* source) {
  read_.store(0, std::memory_order_relaxed);
  write_.store(0, std::memory_order_release);
  cutUs_.store(kNoCut, std::memory_order_release);
  stream_ = stream;
  source_ = source;
  complete_ = stream == nullptr;
}

bool EventFeed::fill(std::size_t most) {
  if (complete_) return false;
  const std::uint64_t write = write_.load(std::memory_order_relaxed);
  const std::size_t room = kCapacity - static_cast<std::size_t>(write - read_.load(std::memory_order_acquire));
  const std::size_t wanted = std::min(room, most);
  if (wanted == 0) return false;
  // Staged past the published end, where the render side does not look.
  std::size_t staged = 0;
  for (; staged < wanted; ++staged) {
    const smf::ChannelEvent* event = stream_->next();
    if (event == nullptr) break;
    slots_[(write + staged) & kMask] = *event;
    stream_->pop();
  }
  const bool ended = staged < wanted;
  if (staged > 0 && source_ != nullptr && !source_->unchanged()) {
    // What was just read may be the new file's: the song ends before it.
    cutUs_.store(slots_[write & kMask].timeUs, std::memory_order_release);
    complete_ = true;
    return false;
  }
  write_.store(write + staged, std::memory_order_release);
  complete_ = ended;
  return staged > 0;
}

}  // namespace engine
