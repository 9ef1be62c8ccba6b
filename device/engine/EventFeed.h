#pragma once

#include "device/smf/EventStream.h"
#include "device/smf/Song.h"
#include "device/smf/SourceFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace engine {

// A song's channel events, decoded ahead of the play position into a ring
// that the render side reads. So the audio thread never reads the song's
// file: another program may cut it short (a fault there would end the
// program, since libpulse's thread blocks the signal that could answer it),
// rewrite it, or the kernel may have to read it back from the disk.
//
// One producer (whoever holds the sequencer's feed lock: its feeding thread,
// or a command) and one consumer (the render side). The ring is allocated
// once; nothing here allocates afterwards.
//
// Events are published only after the file has been found unchanged since
// they were read from it, so the render side never plays bytes of two files:
// where the file changed, the song is cut, and its events end there.
class EventFeed {
public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 17;  // 1 MiB of events
  static constexpr std::uint64_t kNoCut = std::numeric_limits<std::uint64_t>::max();

  EventFeed() : slots_(kCapacity) {}

  // Producer side.

  // Starts over from where `stream` stands (song time `fromUs`), dropping
  // everything queued. The render side must not read meanwhile. `source` is
  // the file the stream reads, null when the song's bytes are its own.
  void restart(smf::EventStream* stream, const smf::SourceFile* source, std::uint64_t fromUs);
  // Decodes up to `most` events, as far as the ring has room. False when
  // there was nothing to do: the ring is full, every event is queued, or the
  // file has changed.
  bool fill(std::size_t most);
  // Every event is queued, or the song was cut: nothing more will come.
  bool complete() const { return complete_; }

  // Consumer side.

  // Events queued now; `at(i)` for i below it, `at(0)` the next.
  std::size_t queued() const noexcept {
    return static_cast<std::size_t>(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
  }
  const smf::ChannelEvent& at(std::size_t i) const noexcept {
    return slots_[(read_.load(std::memory_order_relaxed) + i) & kMask];
  }
  void pop() noexcept { read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  // The song time after which its file no longer holds what was read, or kNoCut.
  std::uint64_t cutUs() const noexcept { return cutUs_.load(std::memory_order_acquire); }
  // How far the queue reaches: every event before this song time is queued
  // (later ones may be still to come, at this very time too), or kNoCut when
  // nothing more will come. Read it before queued() and cutUs(): what they
  // say then covers it.
  std::uint64_t decodedUntilUs() const noexcept { return decodedUntilUs_.load(std::memory_order_acquire); }

private:
  static constexpr std::uint64_t kMask = kCapacity - 1;

  std::vector<smf::ChannelEvent> slots_;
  alignas(64) std::atomic<std::uint64_t> write_{0};  // the producer's, published
  alignas(64) std::atomic<std::uint64_t> read_{0};   // the consumer's
  std::atomic<std::uint64_t> cutUs_{kNoCut};
  std::atomic<std::uint64_t> decodedUntilUs_{kNoCut};

  // Producer side only.
  smf::EventStream* stream_ = nullptr;
  const smf::SourceFile* source_ = nullptr;
  bool complete_ = true;
  // Up to this time the events are known to be the file's as it was read.
  std::uint64_t knownUntilUs_ = 0;
};

}  // namespace engine
