#include "EngineTestSupport.h"

#include "device/engine/NoteOnShedding.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace {

using enginetest::Audio;
using enginetest::framesAt;
using enginetest::SongBuilder;

// Under a sanitizer (an unoptimized build, our own code slowed many times
// over, FluidSynth's not) a call's CPU time says nothing of the budget: it
// is measured in the ordinary build only.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

std::int64_t threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

TEST(NoteOnShedding, KeepsTheLoudestUpToTheBudgetInOrderAtTheThreshold) {
  struct Case {
    const char* name;
    std::vector<int> loudness;  // of the note-ons, in the order they come
    std::int64_t budget;
    std::vector<bool> kept;
  };
  const std::vector<Case> cases = {
      {"within the budget", {10, 0, 127}, 3, {true, true, true}},
      {"the quietest go", {10, 90, 50, 127}, 2, {false, true, false, true}},
      {"ties kept in order", {60, 60, 60, 100}, 3, {true, true, false, true}},
      {"nothing at all", {30, 40}, 0, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::NoteOnShedding shedding;
    shedding.clear();
    for (int l : c.loudness) shedding.count(l);
    shedding.plan(std::min<std::int64_t>(c.budget, static_cast<std::int64_t>(c.loudness.size())));
    std::vector<bool> kept;
    for (int l : c.loudness) kept.push_back(c.budget > 0 && shedding.keep(l));
    EXPECT_EQ(kept, c.kept);
  }
  EXPECT_EQ(engine::NoteOnShedding::loudness(127, 127, 127), 127);
  EXPECT_EQ(engine::NoteOnShedding::loudness(127, 0, 127), 0);
}

// An instant of 100,000 note-ons, as black-MIDI songs hold: every call stays
// well within its own duration (it took 25 times that before the budget),
// the clock goes on as the song says, the loudest note is among those
// started, and what was left out is counted.
TEST(RenderBudget, ADenseInstantKeepsEveryCallWithinItsDurationAndTheClock) {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  ASSERT_NE(synth, nullptr) << reason;
  engine::Sequencer sequencer(synth->synth());

  constexpr int kNotes = 100'000;
  SongBuilder builder;
  builder.program(0.0, 15, 19);
  for (int i = 0; i < kNotes; ++i)
    builder.noteOn(1.0, i % 15, static_cast<std::uint8_t>(24 + i % 80), static_cast<std::uint8_t>(1 + i % 100));
  builder.noteOn(1.0, 15, 72, 127);  // the loudest, last of all in the file
  for (int i = 0; i < 2048; ++i) builder.noteOff(1.5, i / 128, static_cast<std::uint8_t>(i % 128));
  builder.control(2.0, 0, 7, 100);  // the song ends here
  sequencer.load(builder.build());
  sequencer.play();

  constexpr int kChunk = 512;
  constexpr double kCallNs = 1e9 * kChunk / engine::kSampleRate;
  std::vector<float> left(kChunk);
  std::vector<float> right(kChunk);
  std::int64_t rendered = 0;
  std::int64_t longestNs = 0;
  bool loudestSounded = false;
  while (rendered < framesAt(1.4)) {
    const std::int64_t started = threadCpuNs();
    sequencer.render(left.data(), right.data(), kChunk);
    longestNs = std::max(longestNs, threadCpuNs() - started);
    rendered += kChunk;
    EXPECT_EQ(sequencer.position(), rendered);
    std::vector<fluid_voice_t*> voices(256);
    fluid_synth_get_voicelist(synth->synth(), voices.data(), static_cast<int>(voices.size()), -1);
    for (fluid_voice_t* v : voices)
      if (v != nullptr && fluid_voice_get_channel(v) == 15 && fluid_voice_get_key(v) == 72) loudestSounded = true;
  }
  if (kTimed) {
    EXPECT_LT(static_cast<double>(longestNs), kCallNs)
        << "the longest call took " << static_cast<double>(longestNs) / 1e6 << " ms of CPU";
  }
  EXPECT_TRUE(loudestSounded);
  const engine::Sequencer::RenderStats stats = sequencer.stats();
  EXPECT_GE(stats.shedNoteOns, static_cast<std::uint64_t>(kNotes - 512));
  EXPECT_LT(stats.shedNoteOns, static_cast<std::uint64_t>(kNotes));

  Audio rest;
  enginetest::renderInto(sequencer, rest, framesAt(1.0), kChunk);
  EXPECT_EQ(sequencer.transport(), engine::Transport::Stopped);
  EXPECT_EQ(sequencer.position(), framesAt(2.0));
}

}  // namespace
