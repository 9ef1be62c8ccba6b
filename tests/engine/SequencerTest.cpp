#include "AudioThreadAllocations.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

using enginetest::Audio;
using enginetest::framesAt;
using enginetest::renderInto;
using enginetest::SongBuilder;

// Quieter than any note here by far (they peak around -30 dBFS), louder than
// the reverb's faint remains (-80 dBFS) after a cut.
constexpr float kSilent = 1e-3f;
// Where a note's first samples rise out of the reverb's noise floor (-150 dBFS).
constexpr float kAudible = 1e-5f;
constexpr std::int64_t kBlock = 64;  // FluidSynth's block

std::int64_t firstAbove(const Audio& audio, float level, std::int64_t from = 0) {
  for (std::int64_t i = from; i < audio.frames(); ++i)
    if (std::fabs(audio.left[static_cast<std::size_t>(i)]) > level ||
        std::fabs(audio.right[static_cast<std::size_t>(i)]) > level)
      return i;
  return -1;
}

class SequencerTest : public ::testing::Test {
protected:
  void SetUp() override { fresh(); }
  // A new synthesizer and sequencer, for each case of a table.
  void fresh() {
    std::string reason;
    synth_ = enginetest::makeTestSynth(reason);
    ASSERT_NE(synth_, nullptr) << reason;
    sequencer_ = std::make_unique<engine::Sequencer>(synth_->synth());
  }
  fluid_synth_t* fluid() const { return synth_->synth(); }
  int voices() const { return fluid_synth_get_active_voice_count(fluid()); }

  std::unique_ptr<engine::Synth> synth_;
  std::unique_ptr<engine::Sequencer> sequencer_;
};

// Frames from the block where FluidSynth starts a piano note (key 60,
// velocity 100) to the first audible sample: the instrument's own attack.
std::int64_t pianoAttackFrames() {
  std::string reason;
  auto synth = enginetest::makeTestSynth(reason);
  if (!synth) return -1;
  fluid_synth_noteon(synth->synth(), 0, 60, 100);
  std::vector<float> left(1024);
  std::vector<float> right(1024);
  float* out[2] = {left.data(), right.data()};
  fluid_synth_process(synth->synth(), 1024, 2, out, 2, out);
  Audio audio{left, right};
  return firstAbove(audio, kAudible);
}

TEST_F(SequencerTest, NoteSoundsWithinOneBlockOfItsFrameWhateverTheBufferSize) {
  const std::int64_t attack = pianoAttackFrames();
  ASSERT_GE(attack, 0);
  struct Case {
    double seconds;
    int chunk;
  };
  // A late note shows that nothing drifts; odd buffer sizes that nothing depends on the callback's size.
  for (const Case c : {Case{1.0, 512}, Case{1.0, 37}, Case{2.5, 1000}, Case{7.25, 441}, Case{61.25, 4096}}) {
    ASSERT_NO_FATAL_FAILURE(fresh());
    sequencer_->load(SongBuilder().noteOn(c.seconds, 0, 60).noteOff(c.seconds + 0.5, 0, 60).build());
    sequencer_->play();
    Audio audio;
    const std::int64_t frame = framesAt(c.seconds);
    renderInto(*sequencer_, audio, frame + 2048, c.chunk);

    const std::int64_t onset = firstAbove(audio, kAudible);
    SCOPED_TRACE(testing::Message() << "note at " << c.seconds << " s, buffers of " << c.chunk);
    EXPECT_GE(onset - attack, frame);
    EXPECT_LT(onset - attack, frame + kBlock);
  }
}

TEST_F(SequencerTest, HaltingWhilePlayingSilencesEveryNoteAtOnce) {
  struct Case {
    const char* name;
    std::function<void(engine::Sequencer&)> command;
    engine::Transport transport;
    std::int64_t position;  // after the command, before rendering on
  };
  const std::int64_t played = framesAt(0.5);
  const std::vector<Case> cases = {
      {"pause", [](engine::Sequencer& s) { s.pause(); }, engine::Transport::Paused, played},
      {"stop", [](engine::Sequencer& s) { s.stop(); }, engine::Transport::Stopped, played},
      {"unload", [](engine::Sequencer& s) { s.unload(); }, engine::Transport::Stopped, 0},
      {"seek while playing", [](engine::Sequencer& s) { s.seek(framesAt(4.0)); }, engine::Transport::Playing,
       framesAt(4.0)},
      // As after an output that stopped taking sound: nothing rendered between.
      {"pause and play again",
       [](engine::Sequencer& s) {
         s.pause();
         s.play();
       },
       engine::Transport::Playing, played},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh());
    // An organ chord held by the sustain pedal: it would sound on forever.
    sequencer_->load(SongBuilder()
                         .program(0.0, 0, 19)
                         .control(0.0, 0, 64, 127)
                         .noteOn(0.0, 0, 60)
                         .noteOn(0.0, 0, 64)
                         .noteOff(0.1, 0, 60)
                         .noteOff(10.0, 0, 1)
                         .build());
    sequencer_->play();
    Audio before;
    renderInto(*sequencer_, before, played);
    ASSERT_GT(before.peak(played - 4096, played), 10 * kSilent);
    ASSERT_GT(voices(), 0);

    c.command(*sequencer_);
    EXPECT_EQ(sequencer_->transport(), c.transport);
    EXPECT_EQ(sequencer_->position(), c.position);

    // Not even the rest of the block rendered before: it would be a click.
    Audio after;
    renderInto(*sequencer_, after, 8192);
    EXPECT_LT(after.peak(0, after.frames()), kSilent);
    EXPECT_EQ(voices(), 0);
  }
}

TEST_F(SequencerTest, SongEndsAtItsLastEventItsNotesRingOutAndPlayStartsAgainFromTheBeginning) {
  // A piano chord held by the sustain pedal is never released; the song ends
  // with a controller at 1 s.
  sequencer_->load(SongBuilder().control(0.0, 0, 64, 127).noteOn(0.0, 0, 60).noteOn(0.0, 0, 64).control(1.0, 0, 7, 100).build());
  const std::int64_t length = framesAt(1.0);
  ASSERT_EQ(sequencer_->length(), length);
  sequencer_->play();
  Audio audio;
  renderInto(*sequencer_, audio, length + 4 * 44100, 500);

  EXPECT_EQ(sequencer_->transport(), engine::Transport::Stopped);
  EXPECT_EQ(sequencer_->position(), length);
  // Released, not cut: the chord goes on past the end and fades to nothing.
  const float atEnd = audio.peak(length - 4096, length);
  EXPECT_GT(atEnd, 5 * kSilent);
  EXPECT_GT(audio.peak(length + 2048, length + 4096), atEnd / 100);
  EXPECT_LT(audio.peak(length + 3 * 44100, audio.frames()), kSilent / 10);
  EXPECT_EQ(voices(), 0);

  sequencer_->play();
  EXPECT_EQ(sequencer_->position(), 0);
  Audio again;
  renderInto(*sequencer_, again, 22050);
  EXPECT_EQ(sequencer_->transport(), engine::Transport::Playing);
  EXPECT_EQ(sequencer_->position(), 22050);
  EXPECT_GT(again.peak(0, again.frames()), 10 * kSilent);
}

TEST_F(SequencerTest, EveryCommandCutsWhatRingsOutAfterTheEnd) {
  struct Case {
    const char* name;
    std::function<void(engine::Sequencer&)> command;
  };
  const std::vector<Case> cases = {
      {"pause", [](engine::Sequencer& s) { s.pause(); }},
      {"stop", [](engine::Sequencer& s) { s.stop(); }},
      {"a step back", [](engine::Sequencer& s) { s.seek(s.position() - 4410); }},
      {"unload", [](engine::Sequencer& s) { s.unload(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh());
    sequencer_->load(SongBuilder().noteOn(0.0, 0, 60).noteOn(0.0, 0, 67).control(0.5, 0, 7, 100).build());
    sequencer_->play();
    Audio ringing;
    renderInto(*sequencer_, ringing, framesAt(0.5) + 1024);
    ASSERT_EQ(sequencer_->transport(), engine::Transport::Stopped);
    ASSERT_GT(ringing.peak(ringing.frames() - 512, ringing.frames()), 10 * kSilent);

    c.command(*sequencer_);
    // Not even the rest of the block rendered before: it would be a click.
    Audio after;
    renderInto(*sequencer_, after, 8192);
    EXPECT_LT(after.peak(0, after.frames()), kSilent);
    EXPECT_EQ(voices(), 0);
  }
}

TEST_F(SequencerTest, PlayAfterAMoveSendsTheSongsChannelStateFirstAndNoNotes) {
  struct Case {
    const char* name;
    std::function<void(SongBuilder&)> song;
    std::function<void(fluid_synth_t*)> check;
  };
  const std::vector<Case> cases = {
      {"program", [](SongBuilder& s) { s.program(0.5, 0, 19); },
       [](fluid_synth_t* f) {
         int font = 0, bank = 0, program = 0;
         fluid_synth_get_program(f, 0, &font, &bank, &program);
         EXPECT_EQ(program, 19);
       }},
      {"programs of several channels", [](SongBuilder& s) { s.program(0.5, 1, 40).program(0.6, 2, 73); },
       [](fluid_synth_t* f) {
         int font = 0, bank = 0, program = 0;
         fluid_synth_get_program(f, 1, &font, &bank, &program);
         EXPECT_EQ(program, 40);
         fluid_synth_get_program(f, 2, &font, &bank, &program);
         EXPECT_EQ(program, 73);
       }},
      {"last controller value before the point",
       [](SongBuilder& s) { s.control(0.2, 0, 7, 100).control(0.6, 0, 7, 50).control(5.0, 0, 7, 20); },
       [](fluid_synth_t* f) {
         int value = 0;
         fluid_synth_get_cc(f, 0, 7, &value);
         EXPECT_EQ(value, 50);
       }},
      {"pitch bend range through RPN 0",
       [](SongBuilder& s) { s.control(0.5, 0, 101, 0).control(0.5, 0, 100, 0).control(0.5, 0, 6, 12); },
       [](fluid_synth_t* f) {
         int range = 0;
         fluid_synth_get_pitch_wheel_sens(f, 0, &range);
         EXPECT_EQ(range, 12);
       }},
      {"pitch bend", [](SongBuilder& s) { s.event(0.5, 0xE3, 0x00, 0x50); },
       [](fluid_synth_t* f) {
         int bend = 0;
         fluid_synth_get_pitch_bend(f, 3, &bend);
         EXPECT_EQ(bend, 0x50 << 7);
       }},
      // The song's tunings are made before it plays, from bank 127 down; the
      // message selects its own on the channels that use its program.
      {"system exclusive (a MIDI tuning change)",
       [](SongBuilder& s) {
         s.sysex(0.2, {0xF0, 0x7F, 0x7F, 0x08, 0x08, 0x00, 0x00, 0x01, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                       64, 64, 0xF7});
         s.sysex(0.5, {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 60, 61, 0, 0, 0xF7});
       },
       [](fluid_synth_t* f) {
         double pitches[128];
         ASSERT_EQ(fluid_synth_tuning_dump(f, 127, 1, nullptr, 0, pitches), FLUID_OK);
         EXPECT_EQ(pitches[60], 6100.0);
         EXPECT_EQ(pitches[61], 6100.0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh());
    SongBuilder builder;
    builder.noteOn(0.1, 0, 60);  // held across the point: must not be started by the chase
    c.song(builder);
    builder.noteOff(10.0, 0, 60);
    sequencer_->load(builder.build());

    sequencer_->seek(framesAt(3.0));
    sequencer_->play();
    Audio audio;
    renderInto(*sequencer_, audio, kBlock);
    c.check(fluid());
    EXPECT_EQ(voices(), 0);
  }
}

TEST_F(SequencerTest, MovingBackBeforeAChangeUndoesIt) {
  sequencer_->load(SongBuilder().program(1.0, 0, 19).control(1.0, 0, 7, 30).noteOff(10.0, 0, 1).build());
  sequencer_->play();
  Audio audio;
  renderInto(*sequencer_, audio, framesAt(2.0));
  int font = 0, bank = 0, program = 0, volume = 0;
  fluid_synth_get_program(fluid(), 0, &font, &bank, &program);
  ASSERT_EQ(program, 19);

  sequencer_->seek(framesAt(0.5));
  renderInto(*sequencer_, audio, kBlock);
  fluid_synth_get_program(fluid(), 0, &font, &bank, &program);
  fluid_synth_get_cc(fluid(), 0, 7, &volume);
  EXPECT_EQ(program, 0);
  EXPECT_EQ(volume, 100);  // the General MIDI default
}

TEST_F(SequencerTest, EmptyOrMissingSongsPlayNothingAndStop) {
  for (bool load : {false, true}) {
    SCOPED_TRACE(load ? "a song with no events" : "no song loaded");
    ASSERT_NO_FATAL_FAILURE(fresh());
    if (load) sequencer_->load(smf::Song{});
    sequencer_->play();
    Audio audio;
    renderInto(*sequencer_, audio, 1024);
    EXPECT_EQ(sequencer_->transport(), engine::Transport::Stopped);
    EXPECT_EQ(sequencer_->position(), 0);
    EXPECT_LT(audio.peak(0, audio.frames()), kSilent);
  }
}

// Nothing of the song before may sound in a song of no length: its first
// render both silences and ends, and the end must not let the old voices
// ring out, nor the reverb they fed. The loudest case: an organ chord on 15
// channels at full velocity, whose reverb rang on at -30 dBFS. Checked with
// the small font and the fullest, whose organs differ in voices and release.
TEST_F(SequencerTest, ASongOfNoLengthAfterALoudSongIsSilent) {
  struct Case {
    const char* name;
    std::function<void(engine::Sequencer&)> halt;
  };
  const std::vector<Case> cases = {
      {"pause", [](engine::Sequencer& s) { s.pause(); }},
      {"stop", [](engine::Sequencer& s) { s.stop(); }},
      {"nothing", [](engine::Sequencer&) {}},
  };
  SongBuilder organ;
  for (int channel = 0; channel < 16; ++channel) {
    if (channel == 9) continue;
    organ.program(0.0, channel, 19);
    for (const std::uint8_t key : std::array<std::uint8_t, 6>{48, 52, 55, 60, 64, 67}) organ.noteOn(0.0, channel, key, 127);
  }
  organ.noteOff(10.0, 0, 48);
  const smf::Song loudSong = organ.build();
  std::vector<std::filesystem::path> fonts;
  for (engine::Prefer prefer : {engine::Prefer::Small, engine::Prefer::Fullest}) {
    const auto candidates = engine::soundFontsToTry({}, prefer);
    if (!candidates.empty() && std::find(fonts.begin(), fonts.end(), candidates.front()) == fonts.end())
      fonts.push_back(candidates.front());
  }
  ASSERT_FALSE(fonts.empty()) << "no sound font installed";
  for (const std::filesystem::path& font : fonts) {
    std::string reason;
    const auto synth = engine::Synth::create(font, reason);
    ASSERT_NE(synth, nullptr) << reason;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " with " << font);
      engine::Sequencer sequencer(synth->synth());
      sequencer.load(loudSong);
      sequencer.play();
      Audio loud;
      renderInto(sequencer, loud, framesAt(2.5));
      ASSERT_GT(loud.peak(loud.frames() - 4096, loud.frames()), 100 * kSilent);

      c.halt(sequencer);
      // A song of no length: no tracks at all, or a tempo of 0 that puts every event at 0.
      sequencer.load(smf::Song{});
      sequencer.play();
      Audio after;
      renderInto(sequencer, after, 44100);
      const float peak = after.peak(0, after.frames());
      EXPECT_LT(peak, kSilent) << "peak " << 20 * std::log10(peak) << " dBFS, bound -60 dBFS";
      EXPECT_EQ(fluid_synth_get_active_voice_count(synth->synth()), 0);
      EXPECT_EQ(sequencer.transport(), engine::Transport::Stopped);
    }
  }
}

TEST_F(SequencerTest, SeekClampsToTheSong) {
  sequencer_->load(SongBuilder().noteOn(0.0, 0, 60).noteOff(2.0, 0, 60).build());
  for (const auto& [target, expected] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{-5, 0}, {framesAt(1.0), framesAt(1.0)}, {framesAt(9.0), framesAt(2.0)}}) {
    sequencer_->seek(target);
    EXPECT_EQ(sequencer_->position(), expected) << target;
    EXPECT_EQ(sequencer_->transport(), engine::Transport::Stopped);
  }
}

// The render side on its own thread, as under a sound server, while the
// control side moves the transport: every command has taken effect when it
// returns, whatever the render thread is doing, and the render thread never
// allocates, not even inside FluidSynth, on a song of every kind of message
// it sends: GM, GS and XG resets, tunings, banks, programs, controllers.
// The thread blocks every signal, as libpulse's does.
TEST_F(SequencerTest, CommandsTakeEffectWhileAnotherThreadRenders) {
  sequencer_ = std::make_unique<engine::Sequencer>(fluid(), engine::Sequencer::Feeding::Thread);
  SongBuilder builder;
  for (int i = 0; i < 600; ++i) {
    const double at = i * 1.0;
    const int channel = i % 16;
    if (i % 10 == 0) {
      builder.sysex(at, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});                                // GM on
      builder.sysex(at, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});  // GS reset
      builder.sysex(at, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});              // XG reset
      // An octave tuning on channels 0 to 2, each note its own step sharper.
      builder.sysex(at, {0xF0, 0x7F, 0x7F, 0x08, 0x08, 0x00, 0x00, 0x07, 64, 65, 66, 67, 68, 69, 70, 71, 72,
                         73, 74, static_cast<std::uint8_t>(75 + i % 40), 0xF7});
      // Key 60 of tuning program 5 raised by a semitone and a fraction.
      builder.sysex(at, {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x05, 0x01, 60, 61, static_cast<std::uint8_t>(i % 100), 0,
                         0xF7});
    }
    builder.control(at, channel, 0, static_cast<std::uint8_t>(i % 3))
        .control(at, channel, 32, 0)
        .program(at, channel, static_cast<std::uint8_t>(i % 128))
        .control(at, channel, 7, static_cast<std::uint8_t>(60 + i % 60))
        .control(at, channel, 10, static_cast<std::uint8_t>(i % 128))
        .control(at, channel, 64, 127)
        .event(at, static_cast<std::uint8_t>(0xE0 | channel), 0, static_cast<std::uint8_t>(i % 128))
        .noteOn(at, channel, 60)
        .control(at + 0.4, channel, 64, 0)
        .noteOff(at + 0.5, channel, 60);
  }
  const smf::Song song = builder.build();  // ten minutes
  sequencer_->load(song);

  std::atomic<bool> running{true};
  std::atomic<int> renders{0};
  std::thread audio([&] {
    std::vector<float> left(256);
    std::vector<float> right(256);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    enginetest::countAllocationsOnThisThread();
    while (running.load()) {
      sequencer_->render(left.data(), right.data(), 256);
      renders.fetch_add(1);
    }
    enginetest::stopCountingOnThisThread();
  });
  // Waits until the render thread has finished two more calls: one may have
  // been under way when the command was given.
  auto twoRenders = [&] {
    const int start = renders.load();
    while (renders.load() < start + 2) std::this_thread::yield();
  };

  for (int round = 0; round < 50; ++round) {
    const std::int64_t target = framesAt(1.0 + round * 7.3);
    sequencer_->seek(target);
    EXPECT_EQ(sequencer_->position(), target);
    sequencer_->play();
    twoRenders();
    EXPECT_EQ(sequencer_->transport(), engine::Transport::Playing);
    EXPECT_GT(sequencer_->position(), target);

    sequencer_->pause();
    const std::int64_t paused = sequencer_->position();
    twoRenders();
    EXPECT_EQ(sequencer_->transport(), engine::Transport::Paused);
    EXPECT_EQ(sequencer_->position(), paused);

    if (round % 10 == 9) {
      sequencer_->load(song);
      EXPECT_EQ(sequencer_->position(), 0);
      EXPECT_EQ(sequencer_->transport(), engine::Transport::Stopped);
    }
  }
  running.store(false);
  audio.join();
  EXPECT_EQ(enginetest::countedAllocations(), 0u);
}

}  // namespace
