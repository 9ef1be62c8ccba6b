#include "device/smf/SongFile.h"

#include "tests/smf/SmfBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace smftest;
namespace fs = std::filesystem;

class SongFile : public testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) / ("smf-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const char* name, const Bytes& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path folder_;
};

TEST_F(SongFile, ReadsAMidiFileAsReadSongDoes) {
  const Bytes bytes = midiFile(1, 480, {tempo(0, 250000) + endOfTrack(), Bytes{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00} + endOfTrack()});
  const smf::LoadResult r = smf::loadSongFile(write("song.mid", bytes));
  ASSERT_TRUE(r.ok()) << r.error.reason;
  EXPECT_EQ(events(r.song), events(smf::readSong(bytes).song));
  EXPECT_EQ(r.song.tracks, 2);
  EXPECT_EQ(r.song.lengthUs, 250000u);
}

TEST_F(SongFile, FailsWithTheKindOfItsCause) {
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  fs::create_directory(folder_ / "folder.mid");
  struct Case {
    fs::path path;
    smf::ReadFailure kind;
  };
  const Case cases[] = {
      {"", smf::ReadFailure::CannotRead},
      {folder_ / "missing.mid", smf::ReadFailure::CannotRead},
      {folder_ / "no-such-folder" / "song.mid", smf::ReadFailure::CannotRead},
      {folder_ / "folder.mid", smf::ReadFailure::CannotRead},
      {folder_ / "pipe", smf::ReadFailure::CannotRead},
      {write("notes.txt", text("C D E F G A B C\n")), smf::ReadFailure::NotMidi},
      {write("empty.mid", {}), smf::ReadFailure::NotMidi},
  };
  for (const Case& c : cases) {
    const smf::LoadResult r = smf::loadSongFile(c.path);
    EXPECT_EQ(r.error.kind, c.kind) << c.path;
    EXPECT_EQ(r.error.offset, 0u) << c.path;
    EXPECT_FALSE(r.error.reason.empty()) << c.path;
  }
}

// Files of a tebibyte, sparse: no memory could hold one. The header decides
// before the rest is read, so one that is not MIDI is refused as such; one
// that could be a song is too big.
TEST_F(SongFile, HeaderIsCheckedBeforeTheRestIsRead) {
  struct Case {
    const char* name;
    Bytes start;
    bool huge;  // false: the file is as short as its bytes
    smf::ReadFailure kind;
  };
  const Case cases[] = {
      {"wave.mid", text("RIFF") + littleEndian32(0xFFFFFFF0) + text("WAVEfmt "), true, smf::ReadFailure::NotMidi},
      {"zeros.mid", {}, true, smf::ReadFailure::NotMidi},
      {"cut-header.mid", text("MThd") + bigEndian32(6) + Bytes{0, 1}, false, smf::ReadFailure::NotMidi},
      {"song.mid", header(1, 1) + text("MTrk") + bigEndian32(0xFFFFFFFF), true, smf::ReadFailure::TooBig},
  };
  constexpr off_t kTebibyte = off_t{1} << 40;
  for (const Case& c : cases) {
    const fs::path path = write(c.name, c.start);
    if (c.huge) {
      ASSERT_EQ(::truncate(path.c_str(), kTebibyte), 0) << c.name;
    }
    const smf::LoadResult r = smf::loadSongFile(path);
    EXPECT_EQ(r.error.kind, c.kind) << c.name << ": " << r.error.reason;
    EXPECT_FALSE(r.error.reason.empty()) << c.name;
  }
}

// On a thread that lets SIGBUS through, as the reader's and the feeder's do.
TEST_F(SongFile, AMappedFileCutShortReadsAsZerosInsteadOfFaulting) {
  // Many pages of notes, so that the cut leaves pages the song still reads.
  Bytes body;
  for (int i = 0; i < 20000; ++i) body = body + Bytes{0x00, 0x90, 0x3C, 0x64, 0x10, 0x80, 0x3C, 0x00};
  const Bytes bytes = midiFile(0, 480, {body + endOfTrack()});
  const fs::path path = write("song.mid", bytes);
  const smf::LoadResult r = smf::loadSongFile(path);
  ASSERT_TRUE(r.ok()) << r.error.reason;
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  // What lay past the cut reads as zeros: events of the running status, all
  // within the track as counted at open.
  const auto played = playOrder(r.song);
  EXPECT_GE(played.size(), 1u);
  EXPECT_LE(played.size(), bytes.size() / 2);
  for (const smf::ChannelEvent& e : played) EXPECT_LE(e.timeUs, r.song.lengthUs);
}

}  // namespace
