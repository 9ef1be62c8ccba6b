#pragma once

#include "device/engine/Clock.h"
#include "device/engine/Sequencer.h"
#include "device/engine/SoundFont.h"
#include "device/engine/Synth.h"
#include "device/smf/SmfReader.h"
#include "device/smf/Song.h"
#include "tools/smfgen/SmfWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace enginetest {

// The small General MIDI font the tests are meant to run with (package
// timgm6mb-soundfont), else whatever the system has.
inline std::optional<std::filesystem::path> testSoundFont() {
  const auto fonts = engine::soundFontsToTry({}, engine::Prefer::Small);
  if (fonts.empty()) return std::nullopt;
  return fonts.front();
}

inline std::unique_ptr<engine::Synth> makeTestSynth(std::string& reason) {
  auto font = testSoundFont();
  if (!font) {
    reason = "no sound font installed (install timgm6mb-soundfont)";
    return nullptr;
  }
  return engine::Synth::create(*font, reason);
}

inline std::uint64_t us(double seconds) { return static_cast<std::uint64_t>(std::llround(seconds * 1e6)); }

// A song written event by event in one track, at 1 us a tick, and read as
// the player reads a file; its length is the time of its last event. Events
// of one time keep the order they were written in, but for note-ons, which
// the reader plays after the rest of their instant.
class SongBuilder {
public:
  SongBuilder() { track_.tempo(0, 1000); }  // 1000 us a quarter note of 1000 ticks

  SongBuilder& event(double seconds, std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0) {
    track_.message(us(seconds), status, data1, data2);
    return *this;
  }
  SongBuilder& noteOn(double seconds, int channel, std::uint8_t key, std::uint8_t velocity = 100) {
    return event(seconds, static_cast<std::uint8_t>(0x90 | channel), key, velocity);
  }
  SongBuilder& noteOff(double seconds, int channel, std::uint8_t key) {
    return event(seconds, static_cast<std::uint8_t>(0x80 | channel), key, 0);
  }
  SongBuilder& control(double seconds, int channel, std::uint8_t controller, std::uint8_t value) {
    return event(seconds, static_cast<std::uint8_t>(0xB0 | channel), controller, value);
  }
  SongBuilder& program(double seconds, int channel, std::uint8_t program) {
    return event(seconds, static_cast<std::uint8_t>(0xC0 | channel), program);
  }
  // A whole message from 0xF0 to its closing 0xF7.
  SongBuilder& sysex(double seconds, std::vector<std::uint8_t> bytes) {
    track_.sysex(us(seconds), bytes);
    return *this;
  }
  smf::Song build() const {
    smf::LoadResult loaded = smf::readSong(smfgen::writeSmf({&track_, 1}, 0, 1000));
    return std::move(loaded.song);
  }

private:
  smfgen::TrackWriter track_;
};

struct Audio {
  std::vector<float> left;
  std::vector<float> right;

  // First frame at or after `from` with any sound on either side, or -1.
  std::int64_t firstSound(std::int64_t from = 0) const {
    for (std::size_t i = static_cast<std::size_t>(from); i < left.size(); ++i)
      if (left[i] != 0.0f || right[i] != 0.0f) return static_cast<std::int64_t>(i);
    return -1;
  }
  // Largest magnitude over frames [from, to).
  float peak(std::int64_t from, std::int64_t to) const {
    float peak = 0.0f;
    for (auto i = static_cast<std::size_t>(from); i < static_cast<std::size_t>(to) && i < left.size(); ++i)
      peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    return peak;
  }
  std::int64_t frames() const { return static_cast<std::int64_t>(left.size()); }
};

// Renders `frames` frames in calls of `chunk` frames, appending to `audio`.
inline void renderInto(engine::Sequencer& sequencer, Audio& audio, std::int64_t frames, int chunk = 512) {
  std::vector<float> left(static_cast<std::size_t>(chunk));
  std::vector<float> right(static_cast<std::size_t>(chunk));
  while (frames > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(chunk, frames));
    sequencer.render(left.data(), right.data(), n);
    audio.left.insert(audio.left.end(), left.begin(), left.begin() + n);
    audio.right.insert(audio.right.end(), right.begin(), right.begin() + n);
    frames -= n;
  }
}

inline std::int64_t framesAt(double seconds) { return engine::framesFromUs(us(seconds)); }

}  // namespace enginetest
