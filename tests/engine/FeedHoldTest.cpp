#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using enginetest::framesAt;
using enginetest::SongBuilder;

// A song of 6,400 notes a second: far more events than a cue decodes (half
// a second) or the feeder reads in one batch; of 30 s, more than its ring holds.
smf::Song denseSong(int seconds) {
  SongBuilder builder;
  for (int tick = 0; tick < seconds * 400; ++tick) {
    const double at = tick / 400.0;
    for (int i = 0; i < 16; ++i) {
      builder.noteOn(at, i, static_cast<std::uint8_t>(40 + (tick + i) % 40), 80);
      builder.noteOff(at + 0.002, i, static_cast<std::uint8_t>(40 + (tick + i) % 40));
    }
  }
  return builder.build();
}

// Reading from the song's file that blocks while the test says so, on every
// thread but the one named: a file system that stalls.
class StalledReads {
public:
  void stall() { set(true); }
  void release() { set(false); }
  std::function<void()> hook(std::thread::id spared) {
    return [this, spared] {
      if (std::this_thread::get_id() == spared) return;
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !stalled_; });
      --waiting_;
    };
  }
  // Until some thread waits in a read.
  void awaitWaiting() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ > 0; });
  }

private:
  void set(bool stalled) {
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  int waiting_ = 0;
};

// The feeder stalls on the file while the song plays on: the song holds at
// the last event decoded (the synthesizer sounding on), counts the
// underruns, and once the file answers again plays every note, none late.
TEST(FeedHold, TheSongHoldsWhereTheFeederStallsAndLosesNoNote) {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  ASSERT_NE(synth, nullptr) << reason;
  StalledReads reads;  // outlives the sequencer, whose feeder calls it
  engine::Sequencer sequencer(synth->synth(), engine::Sequencer::Feeding::Thread);
  sequencer.beforeEachRead(reads.hook(std::this_thread::get_id()));
  const smf::Song song = denseSong(3);
  sequencer.load(song);
  reads.stall();
  sequencer.play();  // its cue reads on this thread: half a second decoded
  reads.awaitWaiting();

  std::vector<float> left(512);
  std::vector<float> right(512);
  for (int i = 0; i < 200; ++i) sequencer.render(left.data(), right.data(), 512);  // 2.3 s
  const std::int64_t held = sequencer.position();
  EXPECT_GE(held, framesAt(0.5));
  EXPECT_LT(held, framesAt(1.0)) << "the song ran past what was decoded";
  EXPECT_GT(sequencer.stats().underruns, 0u);
  EXPECT_EQ(sequencer.stats().shedNoteOns, 0u);
  sequencer.render(left.data(), right.data(), 512);
  EXPECT_EQ(sequencer.position(), held);

  reads.release();
  // Until the song's end, however long the feeder takes.
  while (sequencer.transport() == engine::Transport::Playing) sequencer.render(left.data(), right.data(), 512);
  EXPECT_EQ(sequencer.position(), sequencer.length());
  EXPECT_EQ(sequencer.stats().startedNoteOns, 3u * 400u * 16u);
  EXPECT_EQ(sequencer.stats().shedNoteOns, 0u);
}

// A command that moves the song reads the file before it takes the render's
// lock: where that read stalls, the render thread goes on rendering.
TEST(FeedHold, ACommandWhoseReadStallsLeavesTheRenderRunning) {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  ASSERT_NE(synth, nullptr) << reason;
  StalledReads reads;  // outlives the sequencer, whose feeder calls it
  engine::Sequencer sequencer(synth->synth(), engine::Sequencer::Feeding::Thread);
  std::atomic<bool> running{true};
  std::atomic<int> renders{0};
  std::thread audio([&] {
    std::vector<float> left(256);
    std::vector<float> right(256);
    while (running.load()) {
      sequencer.render(left.data(), right.data(), 256);
      renders.fetch_add(1);
    }
  });
  sequencer.beforeEachRead(reads.hook(audio.get_id()));
  sequencer.load(denseSong(30));
  sequencer.play();

  reads.stall();
  std::thread control([&] { sequencer.seek(framesAt(2.0)); });
  reads.awaitWaiting();
  const int before = renders.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (renders.load() < before + 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const int during = renders.load() - before;
  reads.release();
  control.join();
  running.store(false);
  audio.join();
  EXPECT_GE(during, 20) << "render calls while a command's read stalled";
  EXPECT_GE(sequencer.position(), framesAt(2.0));
}

}  // namespace
