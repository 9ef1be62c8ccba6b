#include "EngineTestSupport.h"

#include "device/engine/CallMeter.h"
#include "device/engine/NoteBudget.h"
#include "device/engine/NoteOnShedding.h"
#include "device/engine/NotePlan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using enginetest::framesAt;
using enginetest::SongBuilder;

// A machine whose render calls cost what the model says, wherever the test
// runs: per frame synthesized, per note-on started, per other message; and
// as wall time, that CPU time times `wallFactor`, as when other work takes
// the core for a while.
class ModelledMeter final : public engine::CallMeter {
public:
  ModelledMeter(double nsPerFrame, double nsPerNoteOn, double nsPerMessage)
      : perFrame_(nsPerFrame), perNoteOn_(nsPerNoteOn), perMessage_(nsPerMessage) {}
  void begin() noexcept override {}
  engine::CallCost end(int frames, std::int64_t noteOns, std::int64_t messages) noexcept override {
    auto ns = static_cast<std::int64_t>(frames * perFrame_ + static_cast<double>(noteOns) * perNoteOn_ +
                                        static_cast<double>(messages) * perMessage_);
    if (stallEvery > 0 && ++calls % stallEvery == 0) ns += stallNs;
    longestNs = std::max(longestNs, ns);
    longestShare = std::max(longestShare, static_cast<double>(ns) / (1e9 * frames / engine::kSampleRate));
    totalNs += ns;
    lastWallNs = static_cast<std::int64_t>(static_cast<double>(ns) * wallFactor);
    return {ns, lastWallNs};
  }
  std::int64_t longestNs = 0;
  double longestShare = 0;  // of a call's own duration
  std::int64_t totalNs = 0;
  // Every stallEvery-th call takes stallNs more, as when the machine
  // stalled the thread on a page fault or another process's cache misses.
  int stallEvery = 0;
  std::int64_t stallNs = 0;
  int calls = 0;
  double wallFactor = 1;
  std::int64_t lastWallNs = 0;

private:
  double perFrame_;
  double perNoteOn_;
  double perMessage_;
};

// A sound output that holds up to 400 ms ahead, as the sound output does:
// the server plays on while a call renders, and what the call adds counts
// once it is written. A full output waits for the server.
struct ModelledOutput {
  static constexpr double kHolds = engine::kSampleRate * 0.4;
  double lead;  // frames
  double leastLead = kHolds;
  void rendered(int frames, std::int64_t wallNs) {
    lead -= static_cast<double>(wallNs) * engine::kSampleRate / 1e9;
    leastLead = std::min(leastLead, lead);
    lead = std::min(lead + frames, kHolds);
  }
  double leastMs() const { return leastLead * 1000 / engine::kSampleRate; }
};

// Renders the whole song in calls of `frames`, on this thread.
void renderToEnd(engine::Sequencer& sequencer, int frames) {
  std::vector<float> left(static_cast<std::size_t>(frames));
  std::vector<float> right(static_cast<std::size_t>(frames));
  while (sequencer.transport() == engine::Transport::Playing) sequencer.render(left.data(), right.data(), frames);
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

// Chords of up to the synthesizer's polyphony, in calls of any size, on a
// machine fast enough for them, live and offline: every note-on starts, in
// the very call where it is due.
TEST(RenderBudget, EveryChordUpToThePolyphonyStartsInTheCallWhereItIsDue) {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  ASSERT_NE(synth, nullptr) << reason;
  constexpr double kChordTimes[] = {0.1, 0.25, 0.4};
  for (const int chord : {16, 64, 256}) {
    SongBuilder builder;
    for (const double at : kChordTimes) {
      for (int i = 0; i < chord; ++i) builder.noteOn(at, i % 16, static_cast<std::uint8_t>(30 + i / 16 * 4), 90);
      for (int i = 0; i < chord; ++i) builder.noteOff(at + 0.1, i % 16, static_cast<std::uint8_t>(30 + i / 16 * 4));
    }
    const smf::Song song = builder.build();
    for (const int frames : {1, 20, 32, 64, 512, 8192}) {
      for (const bool live : {true, false}) {
        SCOPED_TRACE(testing::Message() << chord << "-note chords, calls of " << frames << " frames, "
                                        << (live ? "live on a fast machine" : "offline"));
        ModelledMeter fast(100, 1000, 500);
        std::unique_ptr<engine::Sequencer> sequencer =
            live ? std::make_unique<engine::Sequencer>(synth->synth(), engine::Sequencer::Feeding::Inline, fast)
                 : std::make_unique<engine::Sequencer>(synth->synth());
        sequencer->load(song);
        sequencer->play();
        std::vector<float> left(static_cast<std::size_t>(frames));
        std::vector<float> right(static_cast<std::size_t>(frames));
        while (sequencer->transport() == engine::Transport::Playing) {
          sequencer->render(left.data(), right.data(), frames);
          // Every chord due by the end of this call has started in it.
          std::uint64_t due = 0;
          for (const double at : kChordTimes)
            if (framesAt(at) < sequencer->position()) due += static_cast<std::uint64_t>(chord);
          if (sequencer->transport() == engine::Transport::Playing) {
            ASSERT_EQ(sequencer->stats().startedNoteOns, due) << "at frame " << sequencer->position();
          }
        }
        EXPECT_EQ(sequencer->stats().startedNoteOns, 3u * chord);
        EXPECT_EQ(sequencer->stats().shedNoteOns, 0u);
      }
    }
  }
}

// A call plays only the events its plan saw. Here more events fall in one
// call than the feed holds, so that the rest is decoded while the call
// renders, as the feeder thread does when the song is at its edge: a chord
// decoded then starts in the next call, where a budget was granted for it,
// rather than being shed by a plan that saw no note-on.
TEST(RenderBudget, EventsDecodedDuringACallWaitForTheNextCallsPlan) {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  ASSERT_NE(synth, nullptr) << reason;
  SongBuilder builder;
  for (std::size_t i = 0; i < engine::EventFeed::kCapacity + 100; ++i)
    builder.control(0.01, static_cast<int>(i % 16), 7, static_cast<std::uint8_t>(100 + i % 20));
  for (int i = 0; i < 16; ++i) builder.noteOn(0.05, i, 60, 90).noteOff(0.3, i, 60);
  const smf::Song song = builder.build();
  ModelledMeter fast(100, 1000, 500);
  engine::Sequencer sequencer(synth->synth(), engine::Sequencer::Feeding::Inline, fast);
  sequencer.load(song);
  sequencer.play();
  renderToEnd(sequencer, 8192);
  EXPECT_EQ(sequencer.stats().startedNoteOns, 16u);
  EXPECT_EQ(sequencer.stats().shedNoteOns, 0u);
  EXPECT_EQ(sequencer.position(), sequencer.length());
}

// A dense song that takes well over half of real time, with three 128-note
// chords (more than the polyphony) in every call and now and then a call
// that stalls for far longer than its sound lasts: every note starts, since
// the render stays within its share of real time over the song.
TEST(RenderBudget, AStalledCallShedsNothingWhereTheSongFitsTheShare) {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  ASSERT_NE(synth, nullptr) << reason;
  constexpr int kFrames = 512;
  constexpr int kChords = 1200;  // three a call, each ending the one before
  SongBuilder builder;
  for (int c = 0; c < kChords; ++c) {
    const double at = 0.1 + c * (kFrames / 3.0) / engine::kSampleRate;
    for (int i = 0; i < 128; ++i) {
      const auto key = static_cast<std::uint8_t>(30 + i / 16 * 4 + c % 2);
      if (c > 0) builder.noteOff(at, i % 16, static_cast<std::uint8_t>(30 + i / 16 * 4 + (c - 1) % 2));
      builder.noteOn(at, i % 16, key, static_cast<std::uint8_t>(40 + i % 80));
    }
  }
  const smf::Song song = builder.build();

  ModelledMeter meter(11000, 2000, 500);
  meter.stallEvery = 97;
  meter.stallNs = 25'000'000;
  engine::Sequencer sequencer(synth->synth(), engine::Sequencer::Feeding::Inline, meter);
  sequencer.load(song);
  sequencer.play();
  renderToEnd(sequencer, kFrames);
  const double songNs = 1e9 * static_cast<double>(sequencer.position()) / engine::kSampleRate;
  const double share = static_cast<double>(meter.totalNs) / songNs;
  EXPECT_LT(share, engine::NoteBudget::kShare) << "the modelled song's share of real time";
  EXPECT_EQ(sequencer.stats().shedNoteOns, 0u) << "at " << share << " of real time, with "
                                               << meter.calls / meter.stallEvery << " stalls";
  EXPECT_EQ(sequencer.stats().startedNoteOns, 128u * kChords);
}

// A song the machine plays whole at a third of real time, through an output
// that holds 400 ms ahead, as the sound output does. For two seconds other
// work takes the core three quarters of the time: each call then lasts four
// times its CPU time. Told the output's lead, the render sheds notes while
// the lead is short, the lead never runs out, and every note before and
// after that while starts. Not told it, the same machine runs the output dry.
TEST(RenderBudget, ABusyWhileShedsNotesRatherThanRunTheOutputDry) {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  ASSERT_NE(synth, nullptr) << reason;
  constexpr int kFrames = 512;
  constexpr double kBusyFrom = 1.0;
  constexpr double kBusyUntil = 3.0;
  constexpr double kSongSeconds = 4.5;
  SongBuilder builder;
  const int chords = static_cast<int>(kSongSeconds * engine::kSampleRate / 256);
  for (int c = 0; c < chords; ++c) {
    const double at = 0.05 + c * 256.0 / engine::kSampleRate;
    for (int i = 0; i < 64; ++i) {
      if (c > 0) builder.noteOff(at, i % 16, static_cast<std::uint8_t>(30 + i / 16 * 4 + (c - 1) % 2));
      builder.noteOn(at, i % 16, static_cast<std::uint8_t>(30 + i / 16 * 4 + c % 2), static_cast<std::uint8_t>(20 + i));
    }
  }
  const smf::Song song = builder.build();

  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "told the output's lead" : "not told it");
    ModelledMeter meter(3000, 20000, 500);
    engine::Sequencer sequencer(synth->synth(), engine::Sequencer::Feeding::Inline, meter);
    sequencer.load(song);
    sequencer.play();
    ModelledOutput output{ModelledOutput::kHolds};
    std::uint64_t shedBeforeBusy = 0;
    std::uint64_t shedSoonAfter = 0;
    std::vector<float> left(kFrames);
    std::vector<float> right(kFrames);
    while (sequencer.transport() == engine::Transport::Playing) {
      const double at = static_cast<double>(sequencer.position()) / engine::kSampleRate;
      if (at < kBusyFrom) shedBeforeBusy = sequencer.stats().shedNoteOns;
      if (at < kBusyUntil + 0.5) shedSoonAfter = sequencer.stats().shedNoteOns;
      meter.wallFactor = at >= kBusyFrom && at < kBusyUntil ? 4 : 1;
      sequencer.render(left.data(), right.data(), kFrames,
                       told ? static_cast<std::int64_t>(output.lead) : engine::NoteBudget::kLeadUnknown);
      output.rendered(kFrames, meter.lastWallNs);
    }
    const engine::Sequencer::RenderStats stats = sequencer.stats();
    const double leastMs = output.leastMs();
    if (told) {
      EXPECT_GT(leastMs, 0) << "the output ran dry";
      EXPECT_GT(stats.shedNoteOns, 0u);
      EXPECT_EQ(shedBeforeBusy, 0u);
      EXPECT_EQ(stats.shedNoteOns, shedSoonAfter) << "notes shed after the busy while";
      EXPECT_EQ(stats.startedNoteOns + stats.shedNoteOns, 64u * static_cast<std::uint64_t>(chords));
    } else {
      EXPECT_LT(leastMs, 0) << "the model no longer runs a CPU-time budget dry: it tests nothing";
    }
    std::printf("[ modelled ] %s: least lead %.0f ms, %llu note-ons shed\n", told ? "told" : "not told", leastMs,
                static_cast<unsigned long long>(stats.shedNoteOns));
  }
}

// A dense song the machine plays whole at under three quarters of real time,
// in chords of 128 note-ons every 168 frames: a call of 512 frames holds
// three, or now and then four, which cost more than the call's own share of
// real time. The credit the other calls leave pays for those, where the
// output's lead covers a call that takes longer than its sound: while the
// output holds its whole 400 ms, and while it fills after the sound started
// early (its lead short, the render paying its way call by call). Where the
// lead is unknown, no call spends more than its share on note-ons, and the
// four-chord calls lose notes.
TEST(RenderBudget, TheOutputsLeadPaysForACallThatTakesLongerThanItsSound) {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  ASSERT_NE(synth, nullptr) << reason;
  constexpr int kFrames = 512;
  constexpr int kChordFrames = 168;
  constexpr int kChords = 1000;
  SongBuilder builder;
  for (int c = 0; c < kChords; ++c) {
    const double at = 0.01 + static_cast<double>(c * kChordFrames) / engine::kSampleRate;
    for (int i = 0; i < 128; ++i) {
      if (c > 0) builder.noteOff(at, i % 16, static_cast<std::uint8_t>(30 + i / 16 * 4 + (c - 1) % 2));
      builder.noteOn(at, i % 16, static_cast<std::uint8_t>(30 + i / 16 * 4 + c % 2), static_cast<std::uint8_t>(40 + i % 80));
    }
  }
  const smf::Song song = builder.build();

  struct Case {
    const char* name;
    double leadFrom;  // frames; below 0: not told
    bool sheds;
  };
  const Case cases[] = {
      {"holding its whole buffer", ModelledOutput::kHolds, false},
      {"filling from 100 ms", engine::kSampleRate * 0.1, false},
      {"lead unknown", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelledMeter meter(2500, 18000, 100);
    engine::Sequencer sequencer(synth->synth(), engine::Sequencer::Feeding::Inline, meter);
    sequencer.load(song);
    sequencer.play();
    ModelledOutput output{c.leadFrom};
    const bool told = c.leadFrom >= 0;
    std::vector<float> left(kFrames);
    std::vector<float> right(kFrames);
    while (sequencer.transport() == engine::Transport::Playing) {
      sequencer.render(left.data(), right.data(), kFrames,
                       told ? static_cast<std::int64_t>(output.lead) : engine::NoteBudget::kLeadUnknown);
      if (told) output.rendered(kFrames, meter.lastWallNs);
    }
    const double songNs = 1e9 * static_cast<double>(sequencer.position()) / engine::kSampleRate;
    const double share = static_cast<double>(meter.totalNs) / songNs;
    ASSERT_LT(share, engine::NoteBudget::kShare) << "the modelled song's share of real time";
    const engine::Sequencer::RenderStats stats = sequencer.stats();
    EXPECT_EQ(stats.startedNoteOns + stats.shedNoteOns, 128u * kChords);
    if (c.sheds) {
      EXPECT_GT(stats.shedNoteOns, 0u) << "the model has no call that its share cannot pay for: it tests nothing";
    } else {
      EXPECT_EQ(stats.shedNoteOns, 0u) << "at " << share << " of real time; least lead " << output.leastMs() << " ms";
    }
    if (told) {
      EXPECT_GT(output.leastLead, 0) << "the output ran dry";
    }
  }
}

// An instant of 100,000 note-ons, as black-MIDI songs hold. Offline every one
// starts. Live, on a machine three times slower than the one this was
// measured on, the loudest start and the quietest are shed: the render never
// takes more than its share of real time beyond the budget's reserve, so a
// real-time thread stays far from rtkit's limit (200 ms of CPU without
// sleeping), and the clock goes on as the song says.
TEST(RenderBudget, ADenseInstantStartsEveryNoteOfflineAndWhatTheMachineCanLive) {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  ASSERT_NE(synth, nullptr) << reason;

  constexpr int kNotes = 100'000;
  SongBuilder builder;
  builder.program(0.0, 15, 19);
  for (int i = 0; i < kNotes; ++i)
    builder.noteOn(1.0, i % 15, static_cast<std::uint8_t>(24 + i % 80), static_cast<std::uint8_t>(1 + i % 100));
  builder.noteOn(1.0, 15, 72, 127);  // the loudest, last of all in the file
  for (int i = 0; i < 2048; ++i) builder.noteOff(1.5, i / 128, static_cast<std::uint8_t>(i % 128));
  builder.control(2.0, 0, 7, 100);  // the song ends here
  const smf::Song song = builder.build();

  {
    SCOPED_TRACE("offline");
    engine::Sequencer sequencer(synth->synth());
    sequencer.load(song);
    sequencer.play();
    renderToEnd(sequencer, 8192);
    EXPECT_EQ(sequencer.stats().startedNoteOns, kNotes + 1u);
    EXPECT_EQ(sequencer.stats().shedNoteOns, 0u);
  }

  // A sound output's burst (2048 frames) and a period of FluidSynth's drivers (64).
  for (const int frames : {2048, 64}) {
    SCOPED_TRACE(testing::Message() << "live in calls of " << frames << " frames");
    ModelledMeter slow(3 * 850, 3 * 3000, 3 * 1500);
    engine::Sequencer sequencer(synth->synth(), engine::Sequencer::Feeding::Inline, slow);
    sequencer.load(song);
    sequencer.play();
    std::vector<float> left(static_cast<std::size_t>(frames));
    std::vector<float> right(static_cast<std::size_t>(frames));
    std::int64_t rendered = 0;
    bool loudestSounded = false;
    while (sequencer.transport() == engine::Transport::Playing) {
      sequencer.render(left.data(), right.data(), frames);
      rendered += frames;
      if (sequencer.transport() == engine::Transport::Playing) {
        ASSERT_EQ(sequencer.position(), rendered);
      }
      std::vector<fluid_voice_t*> voices(256);
      fluid_synth_get_voicelist(synth->synth(), voices.data(), static_cast<int>(voices.size()), -1);
      for (fluid_voice_t* v : voices)
        if (v != nullptr && fluid_voice_get_channel(v) == 15 && fluid_voice_get_key(v) == 72) loudestSounded = true;
    }
    EXPECT_EQ(sequencer.position(), framesAt(2.0));
    EXPECT_TRUE(loudestSounded);
    const engine::Sequencer::RenderStats stats = sequencer.stats();
    EXPECT_EQ(stats.startedNoteOns + stats.shedNoteOns, kNotes + 1u);
    EXPECT_GT(stats.shedNoteOns, 0u);
    EXPECT_GE(stats.startedNoteOns, 256u) << "a whole chord of the polyphony starts";
    // What the modelled machine spent: its share of real time over the song, and
    // the reserve (or a chord of the polyphony) beyond it.
    const double songNs = 1e9 * static_cast<double>(rendered) / engine::kSampleRate;
    const double creditNs = std::max(256 * 3 * 3000.0 + frames * 3 * 850.0, engine::NoteBudget::kReserveNs);
    EXPECT_LE(static_cast<double>(slow.totalNs), engine::NoteBudget::kShare * songNs + creditNs)
        << "modelled CPU " << static_cast<double>(slow.totalNs) / 1e6 << " ms of a " << songNs / 1e6 << " ms song";
    EXPECT_LT(slow.longestNs, 20'000'000) << "the longest call: " << static_cast<double>(slow.longestNs) / 1e6
                                          << " ms of modelled CPU, against rtkit's 200 ms";
  }
}

// The plan is made with the volume and expression that will be in force when
// each note-on is due, as the decision is: where a call may start ten of
// twenty, the ten loudest start, though their channel was turned up only in
// that very call.
TEST(RenderBudget, TheQuietestAreShedAsTheyWillSoundWhenDue) {
  SongBuilder builder;
  builder.control(0.0, 1, 7, 127);  // channel 1 turned up at the instant itself
  for (int i = 0; i < 10; ++i) builder.noteOn(0.0, 0, static_cast<std::uint8_t>(40 + i), 120);  // 120 at volume 100: 94
  for (int i = 0; i < 10; ++i) builder.noteOn(0.0, 1, static_cast<std::uint8_t>(40 + i), 100);  // 100 at 127: 100
  builder.control(0.1, 0, 7, 100);
  const smf::Song song = builder.build();
  smf::EventStream stream(song);
  engine::EventFeed feed;
  feed.restart(&stream, nullptr, 0);
  while (feed.fill(engine::EventFeed::kCapacity)) {
  }

  ModelledMeter meter(100, 1000, 500);
  engine::NotePlan plan(10, meter);  // its first call grants ten note-ons
  plan.begin(64, feed, 64, engine::NoteBudget::kLeadUnknown);
  std::vector<int> startedOnChannel(2);
  for (; feed.queued() > 0 && engine::framesFromUs(feed.at(0).timeUs) < 64; feed.pop()) {
    const smf::ChannelEvent& event = feed.at(0);
    if (!engine::NotePlan::isNoteOn(event) || plan.starts(event, 0)) {
      if (engine::NotePlan::isNoteOn(event)) ++startedOnChannel[event.status & 0x0F];
      plan.sent(event);
    }
  }
  plan.end(64);
  EXPECT_EQ(startedOnChannel, (std::vector<int>{0, 10}));
  EXPECT_EQ(plan.shed(), 10u);
}

}  // namespace
