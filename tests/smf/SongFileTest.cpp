#include "device/smf/SmfReader.h"

#include "tests/smf/SmfBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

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

TEST_F(SongFile, FailsWithTheDevicesNumbers) {
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  fs::create_directory(folder_ / "folder.mid");
  struct Case {
    fs::path path;
    std::int32_t number;
  };
  const Case cases[] = {
      {"", 30304},
      {folder_ / "missing.mid", 30304},
      {folder_ / "no-such-folder" / "song.mid", 30304},
      {folder_ / "folder.mid", 30304},
      {folder_ / "pipe", 30304},
      {write("notes.txt", text("C D E F G A B C\n")), 30274},
      {write("empty.mid", {}), 30274},
  };
  for (const Case& c : cases) {
    const smf::LoadResult r = smf::loadSongFile(c.path);
    EXPECT_EQ(r.error.number, c.number) << c.path;
    EXPECT_EQ(r.error.offset, 0u) << c.path;
    EXPECT_FALSE(r.error.reason.empty()) << c.path;
  }
}

}  // namespace
