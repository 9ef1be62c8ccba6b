#include "device/engine/EventFeed.h"

#include <algorithm>

namespace engine {

void EventFeed::restart(smf::EventStream* stream, const smf::SourceFile* source, std::uint64_t fromUs) {
  read_.store(0, std::memory_order_relaxed);
  write_.store(0, std::memory_order_release);
  cutUs_.store(kNoCut, std::memory_order_release);
  decodedUntilUs_.store(stream == nullptr ? kNoCut : fromUs, std::memory_order_release);
  stream_ = stream;
  source_ = source;
  complete_ = stream == nullptr;
  knownUntilUs_ = fromUs;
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
  if (source_ != nullptr && !source_->unchanged()) {
    // What was just read, or found missing, may be the new file's: the song
    // ends with what was read before.
    cutUs_.store(knownUntilUs_, std::memory_order_release);
    decodedUntilUs_.store(kNoCut, std::memory_order_release);
    complete_ = true;
    return false;
  }
  if (staged > 0) knownUntilUs_ = slots_[(write + staged - 1) & kMask].timeUs;
  // After the events: a reader that sees the point sees every event before it.
  write_.store(write + staged, std::memory_order_release);
  decodedUntilUs_.store(ended ? kNoCut : knownUntilUs_, std::memory_order_release);
  complete_ = ended;
  return staged > 0;
}

}  // namespace engine
