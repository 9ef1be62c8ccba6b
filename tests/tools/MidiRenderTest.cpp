// midirender as a user runs it: a song whose last chord has reverb, and
// songs of every kind of message, rendered as the engine always has.

#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tools/smfgen/DemoSongs.h"
#include "tools/smfgen/SmfWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

namespace {

// FNV-1a, 64 bits, of a whole file.
std::uint64_t hashOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    hash ^= static_cast<unsigned char>(*it);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

struct ReferenceSong {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint64_t hash;  // of its render by the engine before the render budget, with TimGM6mb
};

std::vector<ReferenceSong> referenceSongs() {
  std::vector<ReferenceSong> songs;
  const std::vector<smfgen::DemoSong> demos = smfgen::demoSongs();
  const std::uint64_t demoHashes[] = {0x9aa731ef3a3ca6d8ull, 0x4c705ccf6516dfaeull};
  for (std::size_t i = 0; i < demos.size() && i < std::size(demoHashes); ++i)
    songs.push_back({demos[i].fileName, demos[i].bytes, demoHashes[i]});

  // Notes struck again on a sounding key, ended by velocity 0, under the pedal.
  smfgen::TrackWriter overlap;
  overlap.tempo(0, 500'000);
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(i) * 120;
    const int channel = i % 4, key = 60 + i % 5;
    overlap.noteOn(t, channel, key, 90).noteOn(t + 60, channel, key, 70);
    overlap.noteOff(t + 200, channel, key).message(t + 260, 0x90 | channel, key, 0);
    if (i % 16 == 0) overlap.controller(t, channel, 64, 127).controller(t + 400, channel, 64, 0);
  }
  songs.push_back({"overlap.mid", smfgen::writeSmf(std::vector{overlap}, 0), 0xd8f65b49561fcc55ull});

  // Streams of pitch bend and expression on six instruments.
  smfgen::TrackWriter bends;
  bends.tempo(0, 500'000);
  for (int channel = 0; channel < 6; ++channel) {
    bends.programChange(0, channel, std::vector{0, 24, 33, 40, 56, 73}[static_cast<std::size_t>(channel)]);
    for (int t = 0; t < 9600; t += 4) {
      const int bend = static_cast<int>(8192 + 8000 * std::sin(t / 200.0 + channel));
      bends.message(static_cast<std::uint64_t>(t), 0xE0 | channel, bend & 0x7F, bend >> 7);
      if (t % 16 == 0)
        bends.controller(static_cast<std::uint64_t>(t), channel, 11, 64 + static_cast<int>(60 * std::sin(t / 300.0)));
    }
    for (int t = 0; t < 9600; t += 240)
      bends.note(static_cast<std::uint64_t>(t), 230, channel, 48 + channel * 4 + (t / 240) % 12, 100);
  }
  songs.push_back({"bends.mid", smfgen::writeSmf(std::vector{bends}, 0), 0x2516f08d9f14c624ull});

  // GM, GS and XG resets, an octave and a note tuning, banks and programs.
  smfgen::TrackWriter sysex;
  sysex.tempo(0, 500'000);
  sysex.sysex(0, std::vector<std::uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  sysex.sysex(0, std::vector<std::uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
  std::vector<std::uint8_t> octave{0xF0, 0x7F, 0x7F, 0x08, 0x08, 0x00, 0x00, 0x07};
  for (int i = 0; i < 12; ++i) octave.push_back(static_cast<std::uint8_t>(64 + (i * 7) % 20 - 10));
  octave.push_back(0xF7);
  sysex.sysex(10, octave);
  sysex.sysex(20, std::vector<std::uint8_t>{0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x02, 60, 60, 40, 0, 64, 64, 20, 0, 0xF7});
  for (int i = 0; i < 120; ++i) {
    const std::uint64_t t = 100 + static_cast<std::uint64_t>(i) * 80;
    const int channel = i % 3;
    if (i % 10 == 0)
      sysex.controller(t, channel, 0, i % 2).controller(t, channel, 32, 0).programChange(t, channel, (i * 5) % 128);
    if (i == 60) sysex.sysex(t, std::vector<std::uint8_t>{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
    sysex.note(t, 70, channel, 55 + i % 12, 100);
  }
  songs.push_back({"sysex.mid", smfgen::writeSmf(std::vector{sysex}, 0), 0x47edbff308ce4320ull});

  // Eight instruments on their own tracks, two tempo changes.
  std::vector<smfgen::TrackWriter> tracks(9);
  tracks[0].tempo(0, 500'000).tempo(1920, 327'680).tempo(3840, 589'824);
  for (int channel = 0; channel < 8; ++channel) {
    smfgen::TrackWriter& track = tracks[static_cast<std::size_t>(channel) + 1];
    track.programChange(0, channel, channel * 11);
    for (int i = 0; i < 64; ++i)
      track.note(static_cast<std::uint64_t>(i * 90 + channel * 7), 85, channel, 40 + channel * 5 + (i * 3) % 12,
                 60 + channel * 8);
  }
  songs.push_back({"tracks.mid", smfgen::writeSmf(tracks), 0x72ed9e2e6a241c1dull});
  return songs;
}

// Offline renders sound as they did before the render budget and the feed
// came in: byte for byte the same WAV files, with the small font the hashes
// were made with. (A halt once rendered one more block first, and a load
// halts: every song started 64 frames further into the synthesizer's state.)
TEST(MidiRender, SongsRenderByteForByteAsBefore) {
  const auto font = enginetest::testSoundFont();
  if (!font || font->filename() != "TimGM6mb.sf2") GTEST_SKIP() << "the hashes were made with TimGM6mb.sf2";
  TempFolder folder;
  for (const ReferenceSong& song : referenceSongs()) {
    SCOPED_TRACE(song.name);
    const std::filesystem::path midi = folder.path() / song.name;
    const std::filesystem::path wav = folder.path() / (song.name + ".wav");
    ASSERT_TRUE(smfgen::saveFile(midi, song.bytes));
    const std::string command = std::string(MIDIRENDER) + " --soundfont '" + font->string() + "' '" +
                                midi.string() + "' '" + wav.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(hashOfFile(wav), song.hash) << std::hex << "0x" << hashOfFile(wav);
  }
}

}  // namespace
