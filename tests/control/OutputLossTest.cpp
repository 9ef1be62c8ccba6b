// The device over an output that can be lost and come back, as a sound
// server that goes away and starts again.

#include "device/control/MciControl.h"
#include "device/engine/AudioOutput.h"

#include "tests/engine/EngineTestSupport.h"
#include "tools/smfgen/SmfWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using device::MciControl;
using enginetest::Audio;

constexpr float kSilent = 1e-3f;

// A stand-in for a sound server's stream: it holds `aheadFrames` rendered and
// not yet heard, as a real output writes ahead, and can be lost.
class OutputDouble final : public engine::AudioOutput {
public:
  OutputDouble(engine::Sequencer& sequencer, std::int64_t aheadFrames)
      : sequencer_(sequencer), ahead_(aheadFrames) {}

  void change(const Change& change) override {
    change(unheardFrames());
    held_ = Audio{};
  }
  bool start() override {
    ++starts;
    if (lost_ && !serverBack) return false;
    lost_ = false;
    taking_ = true;
    return true;
  }
  void halt() override {
    taking_ = false;
    held_ = Audio{};
  }
  void rest() override { halt(); }
  bool lost() const override { return lost_; }
  std::int64_t unheardFrames() const override { return held_.frames() + sinkLatency; }

  // The server goes away, and with it what it held; the output still knows
  // how much that was.
  void lose() {
    lost_ = true;
    serverBack = false;
    taking_ = false;
  }

  // What the listener hears in the next `frames` frames: silence while
  // nothing is taken, else the sound rendered `aheadFrames` before.
  Audio hear(std::int64_t frames) {
    Audio heard;
    constexpr std::int64_t kPeriod = 441;
    for (std::int64_t done = 0; done < frames; done += kPeriod) {
      if (!taking_) {
        heard.left.resize(heard.left.size() + kPeriod, 0.0f);
        heard.right.resize(heard.right.size() + kPeriod, 0.0f);
        continue;
      }
      enginetest::renderInto(sequencer_, held_, ahead_ + kPeriod - held_.frames(), kPeriod);
      heard.left.insert(heard.left.end(), held_.left.begin(), held_.left.begin() + kPeriod);
      heard.right.insert(heard.right.end(), held_.right.begin(), held_.right.begin() + kPeriod);
      held_.left.erase(held_.left.begin(), held_.left.begin() + kPeriod);
      held_.right.erase(held_.right.begin(), held_.right.begin() + kPeriod);
    }
    return heard;
  }

  bool taking() const { return taking_; }

  bool serverBack = false;  // a start after a loss succeeds
  // Frames a sound server's sink holds besides the stream, counted as
  // unheard as a server counts them: what was there before the song too.
  std::int64_t sinkLatency = 0;
  int starts = 0;

private:
  engine::Sequencer& sequencer_;
  const std::int64_t ahead_;
  bool lost_ = false;
  bool taking_ = false;
  Audio held_;
};

// Runs the event loop until `done` or, as a guard against a hang, five seconds.
bool processEventsUntil(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 5'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  return done();
}

// How often the device tries a lost output again.
constexpr int kRetryMs = 20;

// Runs the event loop until a timer of the device's retry interval has fired
// `times` times: as long as that many retries of the device's would take,
// however slowly a loaded machine runs the loop.
void processEventsForRetries(int times) {
  QTimer tick;
  int fired = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++fired; });
  tick.start(kRetryMs);
  processEventsUntil([&] { return fired >= times; });
}

class OutputLossTest : public ::testing::Test {
protected:
  static constexpr std::int64_t kAhead = 4410;  // 100 ms

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const auto font = enginetest::testSoundFont();
    ASSERT_TRUE(font.has_value()) << "no sound font installed (install timgm6mb-soundfont)";
    soundFont_ = *font;
    // Ten seconds of a piano note struck every 100 ms: any silence comes from the output.
    smfgen::TrackWriter track;
    track.tempo(0, 480'000);  // a tick is 1 ms
    for (std::uint64_t ms = 0; ms < 10'000; ms += 100) track.note(ms, 90, 0, 60, 100);
    track.endAt(10'000);
    song_ = dir_.filePath("notes.mid").toStdString();
    ASSERT_TRUE(smfgen::saveFile(song_, smfgen::writeSmf(std::vector{track})));
  }

  enum class Opening { Opens, Refuses, Throws };

  // A control over a double whose output opens, or not.
  std::unique_ptr<MciControl> control(Opening opening = Opening::Opens) {
    MciControl::Options options;
    options.soundFont = soundFont_;
    options.watchMs = 5;
    options.retryMs = kRetryMs;
    options.makeOutput = [this, opening](engine::Synth&, engine::Sequencer& sequencer) {
      if (opening == Opening::Refuses) return std::unique_ptr<engine::AudioOutput>();
      if (opening == Opening::Throws) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      auto output = std::make_unique<OutputDouble>(sequencer, kAhead);
      output_ = output.get();
      return std::unique_ptr<engine::AudioOutput>(std::move(output));
    };
    auto made = std::make_unique<MciControl>(options);
    made->setFileName(song_);
    return made;
  }

  static std::int32_t heardMs(const Audio& audio) { return static_cast<std::int32_t>(engine::msFromFrames(audio.frames())); }

  int argc_ = 1;
  char name_[14] = "control_tests";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  QTemporaryDir dir_;
  std::filesystem::path soundFont_;
  std::string song_;
  OutputDouble* output_ = nullptr;
};

TEST_F(OutputLossTest, PositionIsWhatWasHeardNotWhatWasRendered) {
  auto device = control();
  device->setCommand("Open");
  device->setCommand("Play");
  output_->hear(engine::framesFromMs(1'000));
  EXPECT_EQ(device->sequencer()->position(), engine::framesFromMs(1'100));
  EXPECT_EQ(device->Position(), 1'000);

  // Paused where it was heard: what was written ahead is played again.
  device->setCommand("Pause");
  EXPECT_EQ(device->Position(), 1'000);
  device->setCommand("Play");
  output_->hear(engine::framesFromMs(500));
  EXPECT_EQ(device->Position(), 1'500);
  // A step goes from what is heard.
  device->setCommand("Step");
  EXPECT_EQ(device->Position(), 1'600);
}

// The output holds the song's last 100 ms when the song is rendered to its
// end: until they are heard it plays on, and commands take it as playing.
TEST_F(OutputLossTest, TheSongEndsWhenItsEndIsHeardNotWhenItIsRendered) {
  struct Case {
    const char* command;   // given 50 ms before the end is heard, or none
    std::int32_t mode;     // then
    std::int32_t position;
    std::int32_t modeLater;  // 50 ms later
    std::int32_t positionLater;
  };
  const std::vector<Case> cases = {
      {nullptr, device::ModePlaying, 9'950, device::ModeStopped, 10'000},
      // Not started over: the end is still to be heard.
      {"Play", device::ModePlaying, 9'950, device::ModeStopped, 10'000},
      {"Pause", device::ModePaused, 9'950, device::ModePaused, 9'950},
      {"Stop", device::ModeStopped, 9'950, device::ModeStopped, 9'950},
      {"Back", device::ModePlaying, 9'850, device::ModePlaying, 9'900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command ? c.command : "nothing");
    auto device = control();
    device->setCommand("Open");
    device->setCommand("Play");
    output_->hear(engine::framesFromMs(9'950));
    ASSERT_EQ(device->sequencer()->transport(), engine::Transport::Stopped) << "rendered to its end";
    EXPECT_EQ(device->Mode(), device::ModePlaying);
    EXPECT_EQ(device->Position(), 9'950);

    if (c.command != nullptr) device->setCommand(c.command);
    EXPECT_EQ(device->Mode(), c.mode);
    EXPECT_EQ(device->Position(), c.position);
    output_->hear(engine::framesFromMs(50));
    EXPECT_EQ(device->Mode(), c.modeLater);
    EXPECT_EQ(device->Position(), c.positionLater);
  }
}

// A sound server's count of what it holds is an estimate that can rise
// between two reads: an end once heard is not taken back.
TEST_F(OutputLossTest, AnEndOnceHeardStaysHeardThoughTheOutputCountsMoreLater) {
  auto device = control();
  device->setCommand("Open");
  device->setCommand("Play");
  output_->hear(engine::framesFromMs(10'050));
  ASSERT_EQ(device->Mode(), device::ModeStopped);

  output_->sinkLatency = engine::framesFromMs(300);
  EXPECT_EQ(device->Mode(), device::ModeStopped);
  EXPECT_EQ(device->Position(), 10'000);

  // Played again, the song has a new end to be heard.
  device->setCommand("Play");
  output_->hear(engine::framesFromMs(500));
  EXPECT_EQ(device->Mode(), device::ModePlaying);
  EXPECT_EQ(device->Position(), 200);
}

// The sink's own latency is not the song's: a song that ends where it
// starts has nothing left to be heard.
TEST_F(OutputLossTest, ASongThatEndsWhereItStartsStopsAtOnceWhateverTheSinkHolds) {
  smfgen::TrackWriter track;
  track.endAt(0);
  song_ = dir_.filePath("nothing.mid").toStdString();
  ASSERT_TRUE(smfgen::saveFile(song_, smfgen::writeSmf(std::vector{track})));
  auto device = control();
  device->setCommand("Open");
  output_->sinkLatency = engine::framesFromMs(50);
  device->setCommand("Play");
  output_->hear(engine::framesFromMs(10));
  EXPECT_EQ(device->Mode(), device::ModeStopped);
  EXPECT_EQ(device->Position(), 0);
}

TEST_F(OutputLossTest, ALostOutputHoldsThePositionAndPlayGoesOnWhereTheSoundStopped) {
  struct Case {
    const char* name;
    const char* duringLoss;  // a command while the output is lost, or none
    int times;               // how often it is given
    std::int32_t mode;       // during the loss and after the server is back
    std::int32_t position;   // held during the loss
    bool soundsAgain;        // when the server is back
  };
  const std::vector<Case> cases = {
      {"nothing", nullptr, 0, device::ModePlaying, 1'000, true},
      {"Play", "Play", 1, device::ModePlaying, 1'000, true},
      {"Stop", "Stop", 1, device::ModeStopped, 1'000, false},
      {"Pause", "Pause", 1, device::ModePaused, 1'000, false},
      {"Step", "Step", 1, device::ModePlaying, 1'100, true},
      {"Back", "Back", 1, device::ModePlaying, 900, true},
      {"Close", "Close", 1, device::ModeNotOpen, 0, false},
      // As without a loss: stopped at the end, not started over from the beginning.
      {"Steps past the end", "Step", 95, device::ModeStopped, 10'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = control();
    device->setCommand("Open");
    device->setCommand("Play");
    ASSERT_GT(output_->hear(engine::framesFromMs(1'000)).peak(0, engine::framesFromMs(1'000)), kSilent);

    output_->lose();
    const int startsBefore = output_->starts;
    // Noticed, and reopening is under way.
    ASSERT_TRUE(processEventsUntil([&] { return output_->starts > startsBefore + 1; }));
    EXPECT_EQ(device->Mode(), device::ModePlaying);
    EXPECT_EQ(device->Position(), 1'000);

    if (c.duringLoss != nullptr) {
      const int startsAtCommands = output_->starts;
      for (int i = 0; i < c.times; ++i) device->setCommand(c.duringLoss);
      // At once, not after the output: a command tries it once at most and
      // leaves the rest to the retries.
      EXPECT_LE(output_->starts - startsAtCommands, c.times);
      EXPECT_EQ(device->lastError(), 0);
    }
    EXPECT_EQ(device->Mode(), c.mode);
    const Audio lost = output_->hear(engine::framesFromMs(300));
    EXPECT_LT(lost.peak(0, lost.frames()), kSilent);
    EXPECT_EQ(device->Position(), c.position);

    output_->serverBack = true;
    if (c.soundsAgain)
      processEventsUntil([&] { return output_->taking(); });
    else
      processEventsForRetries(5);
    EXPECT_EQ(output_->taking(), c.soundsAgain);
    EXPECT_EQ(device->Mode(), c.mode);
    const Audio back = output_->hear(engine::framesFromMs(500));
    if (c.soundsAgain) {
      // From where the sound stopped, not from what was written ahead and lost.
      EXPECT_GT(back.peak(0, back.frames()), kSilent);
      EXPECT_EQ(device->Position(), c.position + 500);
    } else {
      EXPECT_LT(back.peak(0, back.frames()), kSilent);
      EXPECT_EQ(device->Position(), c.position);
    }
  }
}

TEST_F(OutputLossTest, PlayWhileTheOutputIsLostWaitsForItAndPauseWins) {
  for (const bool pauseMeanwhile : {false, true}) {
    SCOPED_TRACE(pauseMeanwhile ? "paused while waiting" : "waiting");
    auto device = control();
    device->setCommand("Open");
    output_->lose();
    device->setCommand("Play");
    EXPECT_EQ(device->Mode(), device::ModePlaying);
    EXPECT_EQ(device->lastError(), 0);
    const int startsBefore = output_->starts;
    ASSERT_TRUE(processEventsUntil([&] { return output_->starts > startsBefore + 1; }));
    EXPECT_EQ(device->Position(), 0);
    if (pauseMeanwhile) device->setCommand("Pause");

    output_->serverBack = true;
    if (pauseMeanwhile)
      processEventsForRetries(5);
    else
      processEventsUntil([&] { return output_->taking(); });
    output_->hear(engine::framesFromMs(400));
    EXPECT_EQ(device->Position(), pauseMeanwhile ? 0 : 400);
    EXPECT_EQ(device->Mode(), pauseMeanwhile ? device::ModePaused : device::ModePlaying);
  }
}

TEST_F(OutputLossTest, OpenFailsWithDriverLoadWhenNoOutputOpens) {
  // An output may also fail by throwing (no thread to be had, no memory).
  for (const Opening opening : {Opening::Refuses, Opening::Throws}) {
    auto device = control(opening);
    try {
      device->setCommand("Open");
      ADD_FAILURE() << "Open did not fail";
    } catch (const device::MciError& error) {
      EXPECT_EQ(error.number(), device::ErrDriverLoad);
    }
    EXPECT_EQ(device->Mode(), device::ModeNotOpen);
  }
}

}  // namespace
