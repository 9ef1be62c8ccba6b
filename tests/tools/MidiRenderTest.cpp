// midirender as a user runs it: a song whose last chord has reverb.

#include "tests/engine/EngineTestSupport.h"
#include "tools/smfgen/SmfWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// 16-bit stereo samples of a WAV file as midirender writes it (44-byte header).
std::vector<std::int16_t> readWav(const std::string& path, std::uint32_t& dataBytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return {};
  std::memcpy(&dataBytes, bytes.data() + 40, 4);
  std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// Largest magnitude of the stereo frames [from, to), full scale 1.
double peak(const std::vector<std::int16_t>& samples, std::int64_t from, std::int64_t to) {
  int largest = 0;
  for (auto i = static_cast<std::size_t>(2 * from); i < static_cast<std::size_t>(2 * to) && i < samples.size(); ++i)
    largest = std::max(largest, std::abs(static_cast<int>(samples[i])));
  return largest / 32768.0;
}

TEST(MidiRender, TheLastChordRingsOutToSilenceAfterTheSongsLength) {
  const auto font = enginetest::testSoundFont();
  ASSERT_TRUE(font.has_value()) << "no sound font installed (install timgm6mb-soundfont)";
  const std::string dir = ::testing::TempDir();
  const std::string song = dir + "/reverb-chord.mid";
  const std::string wav = dir + "/reverb-chord.wav";
  // A piano chord with full reverb, held by the pedal to the end at 2 s.
  smfgen::TrackWriter track;
  track.tempo(0, 480'000).controller(0, 0, 91, 127).controller(0, 0, 64, 127);  // a tick is 1 ms
  for (int key : {48, 55, 60, 64, 67}) track.noteOn(1'000, 0, key, 110);
  track.controller(2'000, 0, 7, 100);
  ASSERT_TRUE(smfgen::saveFile(song, smfgen::writeSmf(std::vector{track})));

  const std::string command = std::string(MIDIRENDER) + " --soundfont '" + font->string() + "' '" + song + "' '" + wav + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  const bool printed = std::fgets(line, sizeof line, pipe) != nullptr;
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_TRUE(printed);
  EXPECT_STREQ(line, "length_ms=2000 tracks=1 events=8\n");  // the song's length, not the ring-out's

  std::uint32_t dataBytes = 0;
  const std::vector<std::int16_t> samples = readWav(wav, dataBytes);
  ASSERT_EQ(dataBytes, samples.size() * 2);
  const auto frames = static_cast<std::int64_t>(samples.size() / 2);
  const std::int64_t end = 2 * 44100;
  ASSERT_GT(frames, end + 44100 / 2);
  EXPECT_LE(frames, end + 10 * 44100);

  // No cut at the end: the sound just after it is as loud as just before,
  // then falls, step by step, to below -90 dBFS.
  const double atEnd = peak(samples, end - 2048, end);
  ASSERT_GT(atEnd, 0.01);
  EXPECT_GT(peak(samples, end, end + 2048), atEnd / 2);
  double previous = atEnd;
  for (std::int64_t at = end + 22050; at + 22050 <= frames - 8192; at += 22050) {
    const double level = peak(samples, at, at + 22050);
    EXPECT_LT(level, previous * 1.1) << "at frame " << at;
    previous = level;
  }
  EXPECT_LE(peak(samples, frames - 8192, frames), 1.0 / 32768);
}

}  // namespace
