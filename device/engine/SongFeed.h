#pragma once

#include "device/engine/EventFeed.h"
#include "device/smf/EventStream.h"
#include "device/smf/SourceFile.h"

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

// Decodes a song's channel events from its file ahead of the play position,
// for the render side to read from a ring (EventFeed).
//
// Threads: the control side cues (seeks the stream and decodes the first
// events, outside any lock the render side waits on) and swaps the cued ring
// in; a feeder thread of its own (Feeding::Thread) or the render call itself
// (Feeding::Inline) tops the ring up; the render side reads the ring and asks
// for more with wake(), which never blocks.
//
// Two rings: a cue fills the spare one while the render side still plays
// from the other, so a move costs the sound thread no read of the file.
class SongFeed {
public:
  enum class Feeding { Inline, Thread };

  explicit SongFeed(Feeding feeding);
  ~SongFeed();
  SongFeed(const SongFeed&) = delete;
  SongFeed& operator=(const SongFeed&) = delete;

  Feeding feeding() const { return feeding_; }

  // Control side. What a move needs from the file, read ahead of the move:
  // holds the feed (the feeder waits) until it is handed to swapIn(), as
  // every cue must be: the stream has left the place the other ring reads.
  class Cue {
  public:
    Cue() = default;
    bool ready() const { return lock_.owns_lock(); }

  private:
    friend class SongFeed;
    std::unique_lock<std::mutex> lock_;
  };
  // Seeks `stream` to `fromUs` and decodes into the spare ring until it
  // reaches `aheadUs` past it, the ring is full or the song ends. A null
  // stream cues nothing: no song.
  Cue cue(smf::EventStream* stream, const smf::SourceFile* source, std::uint64_t fromUs, std::uint64_t aheadUs);
  // With the render side kept out: the cued ring becomes the one it reads,
  // and the other one lets go of the stream.
  void swapIn(Cue cue);

  // For tests: runs before each batch is read from the file, on the thread
  // that reads it.
  void beforeEachRead(std::function<void()> hook);

  // Render side.
  const EventFeed& ring() const noexcept { return *active_; }
  EventFeed& ring() noexcept { return *active_; }
  // Feeding::Inline: tops the ring up now, on the render call's thread.
  void fillInline();
  // Asks the feeder for more now: the render reached what was decoded.
  void wake() noexcept;

private:
  void feedAhead();

  const Feeding feeding_;
  // Guards the stream and the producer side of both rings.
  std::mutex mutex_;
  std::array<EventFeed, 2> rings_;
  // Changed with the feed's lock held and the render side kept out.
  EventFeed* active_ = &rings_[0];
  EventFeed* spare_ = &rings_[1];
  // The feeder sleeps on this; posting it never blocks.
  sem_t wakeup_{};
  std::function<void()> beforeEachRead_;  // the feed's lock
  std::atomic<bool> quits_{false};
  std::thread feeder_;
};

}  // namespace engine
