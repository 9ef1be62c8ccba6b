#pragma once

#include <cstdint>

namespace engine {

// The one sample rate of synthesis, sound output and offline renders.
inline constexpr int kSampleRate = 44100;

// The frame at which an event of the song's time (microseconds) falls, rounded to the nearest.
constexpr std::int64_t framesFromUs(std::uint64_t us) {
  return static_cast<std::int64_t>((us * kSampleRate + 500'000) / 1'000'000);
}

// The earliest song time whose event falls at or after `frame`: the events at
// or after a frame are those at or after this time.
constexpr std::uint64_t firstUsAtFrame(std::int64_t frame) {
  if (frame <= 0) return 0;
  const std::uint64_t scaled = static_cast<std::uint64_t>(frame) * 1'000'000 - 500'000;
  return (scaled + kSampleRate - 1) / kSampleRate;
}

// Whole milliseconds elapsed at a frame.
constexpr std::int64_t msFromFrames(std::int64_t frames) {
  return frames * 1000 / kSampleRate;
}

constexpr std::int64_t framesFromMs(std::int64_t ms) {
  return ms * kSampleRate / 1000;
}

}  // namespace engine
