// Every file of the damaged-file corpus opens, or fails as not a MIDI file
// when its name says so, and gives a sound song.
#include "device/smf/SongFile.h"
#include "tests/fuzz/SongChecks.h"
#include "tests/smf/PassComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A directory is listed in no fixed order; sorting keeps the order of the tests the same on each
// run.
std::vector<std::string> corpusFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(SMF_CORPUS_DIR)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DamagedFile : public testing::TestWithParam<std::string> {};

TEST_P(DamagedFile, OpensOrIsRefusedAsNotMidi) {
  const fs::path path = fs::path(SMF_CORPUS_DIR) / GetParam();
  const smf::LoadResult fromFile = smf::loadSongFile(path);
  // The file's name alone decides which outcome is expected. A refused file has no song to
  // compare, so the test ends here.
  if (GetParam().starts_with("not-midi-")) {
    EXPECT_EQ(fromFile.error.kind, smf::ReadFailure::NotMidi) << fromFile.error.reason;
    return;
  }
  ASSERT_TRUE(fromFile.ok()) << fromFile.error.reason;
  EXPECT_EQ(smftest::songProblem(fromFile.song), "");

  // Reads the same file again as plain bytes: loading by path and reading from memory must give
  // the same song.
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const smf::LoadResult fromBytes = smf::readSong(bytes);
  EXPECT_EQ(fromBytes.song.channelEvents, fromFile.song.channelEvents);
  EXPECT_EQ(fromBytes.song.lengthUs, fromFile.song.lengthUs);
  EXPECT_EQ(fromBytes.song.tracks, fromFile.song.tracks);
  EXPECT_EQ(smftest::passDifference(bytes), "");
}

// GoogleTest takes only letters, digits and underscores in these names, so format0.mid becomes
// format0_mid. Two files whose names differ only in punctuation would collide. The cast matters
// because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFile, testing::ValuesIn(corpusFiles()), [](const auto& p) {
  std::string name = p.param;
  std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
});

}  // namespace
