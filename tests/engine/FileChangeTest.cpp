// A song's file changed by another program while the song plays, with the
// render side on a thread that blocks every signal, as libpulse's does: a
// read of the file's mapping there would end the process where the file was
// cut short.

#include "EngineTestSupport.h"

#include "device/smf/SongFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using enginetest::framesAt;

// 16 tracks of a note every millisecond for 6 s: 192,000 events, more than the
// sequencer decodes ahead, so the file is read again after it changes.
std::vector<std::uint8_t> denseSong() {
  std::vector<smfgen::TrackWriter> tracks(16);
  for (int t = 0; t < 16; ++t) {
    smfgen::TrackWriter& track = tracks[static_cast<std::size_t>(t)];
    if (t == 0) track.tempo(0, 500'000);  // 2 ticks a millisecond at 1000 ticks a quarter
    for (std::uint64_t tick = 0; tick < 12'000; tick += 2) track.note(tick, 1, t, 48 + static_cast<int>(tick / 2 + t) % 24, 40);
  }
  return smfgen::writeSmf(tracks, 1, 1000);
}

struct Change {
  const char* name;
  void (*apply)(const fs::path& song, std::uintmax_t size);
  bool cutsTheSong;  // else it plays to its end as it was read
};

const Change kChanges[] = {
    {"cut to nothing", [](const fs::path& p, std::uintmax_t) { fs::resize_file(p, 0); }, true},
    {"cut to half", [](const fs::path& p, std::uintmax_t size) { fs::resize_file(p, size / 2); }, true},
    {"cut and grown back",
     [](const fs::path& p, std::uintmax_t size) {
       fs::resize_file(p, size / 2);
       fs::resize_file(p, size);
     },
     true},
    {"rewritten in place",
     [](const fs::path& p, std::uintmax_t size) {
       // Other bytes of the same size, written over the old ones.
       const int fd = ::open(p.c_str(), O_WRONLY);
       const std::vector<char> other(size, '\x5A');
       EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(size));
       ::close(fd);
     },
     true},
    {"removed", [](const fs::path& p, std::uintmax_t) { fs::remove(p); }, false},
};

TEST(FileChange, TheSongPlaysWhatWasReadAndEndsWhereItsFileChangedAndNothingFaults) {
  const fs::path folder = fs::path(testing::TempDir()) / ("file-change-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::vector<std::uint8_t> bytes = denseSong();
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    const fs::path path = folder / "dense.mid";
    ASSERT_TRUE(smfgen::saveFile(path, bytes));
    // An hour old, so that the change shows in the modification time
    // whatever the file system's clock tick.
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), anHourAgo, 0), 0);
    smf::LoadResult loaded = smf::loadSongFile(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error.reason;
    ASSERT_NE(loaded.song.source, nullptr) << "the song is read from its mapping";

    std::string reason;
    auto synth = enginetest::makeTestSynth(reason);
    ASSERT_NE(synth, nullptr) << reason;
    engine::Sequencer sequencer(synth->synth(), engine::Sequencer::Feeding::Thread);
    sequencer.load(std::move(loaded.song));
    sequencer.play();

    std::atomic<bool> rendering{true};
    std::thread audio([&] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      std::vector<float> left(512), right(512);
      while (rendering.load()) {
        // As fast as it goes: where the feeder lags, the song holds for it.
        sequencer.render(left.data(), right.data(), 512);
        std::this_thread::yield();
      }
    });
    const auto waitFor = [](const auto& done) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return done();
    };
    ASSERT_TRUE(waitFor([&] { return sequencer.position() >= framesAt(1.0); }));
    const std::int64_t changedAt = sequencer.position();
    change.apply(path, bytes.size());
    const bool ended = waitFor([&] { return sequencer.transport() == engine::Transport::Stopped; });
    rendering.store(false);
    audio.join();
    ASSERT_TRUE(ended);
    if (change.cutsTheSong) {
      // What was decoded before the change plays (the song may have been
      // holding at its end already); the rest is never played.
      EXPECT_GE(sequencer.position(), changedAt);
      EXPECT_LT(sequencer.position(), sequencer.length());
      // Played again from there, it ends at once: the file is not the song's any more.
      sequencer.play();
      std::vector<float> left(512), right(512);
      sequencer.render(left.data(), right.data(), 512);
      EXPECT_EQ(sequencer.transport(), engine::Transport::Stopped);
    } else {
      EXPECT_EQ(sequencer.position(), sequencer.length());
    }
  }
  fs::remove_all(folder);
}

}  // namespace
