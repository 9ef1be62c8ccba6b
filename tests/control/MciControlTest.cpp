/*
 * Drives MciControl by its command strings and checks mode, position, length and error number
 * after them. The fixture writes songs into a temporary folder and makes controls with offline
 * output, where renderMs is what moves the song forward, so positions can be compared exactly. The
 * status update test needs a Qt event loop instead, and the last tests wait on a font load that
 * loadAhead started in the background.
 */
#include "device/control/MciControl.h"
#include "device/engine/SoundFont.h"
#include "device/engine/Synth.h"

#include "tests/engine/EngineTestSupport.h"
#include "tools/smfgen/SmfWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using device::MciControl;

// At the writer's default division and tempo: 480 ticks a quarter note of 500 ms.
constexpr std::uint64_t ticks(int ms) { return static_cast<std::uint64_t>(ms) * 480 / 500; }

// GoogleTest makes a new fixture object for each test, so files written by one test are not there
// for the next and names such as ten.mid can be reused.
class MciControlTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const auto font = enginetest::testSoundFont();
    ASSERT_TRUE(font.has_value()) << "no sound font installed (install timgm6mb-soundfont)";
    soundFont_ = *font;
  }

  std::string path(const char* name) const { return dir_.filePath(name).toStdString(); }

  std::string writeBytes(const char* name, const std::vector<std::uint8_t>& bytes) const {
    // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
    // flushed and the file closed before its path is returned.
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

  std::string writeSong(const char* name, const std::vector<smfgen::TrackWriter>& tracks) const {
    return writeBytes(name, smfgen::writeSmf(tracks));
  }

  // Ten seconds: a held organ note, a program change at 0.5 s on channel 2,
  // the end of the track at 10 s.
  std::string tenSecondSong() const {
    smfgen::TrackWriter track;
    // ticks(500) is 500 * 480 / 500 = 480 and ticks(10'000) is 9600. No note-off is written, so
    // the note is still held wherever a test pauses, steps or closes.
    track.programChange(0, 0, 19).noteOn(0, 0, 60, 100).programChange(ticks(500), 1, 40).endAt(ticks(10'000));
    return writeSong("ten.mid", {track});
  }

  std::unique_ptr<MciControl> offline(std::filesystem::path soundFont = {}) const {
    return std::make_unique<MciControl>(
        MciControl::Options{MciControl::Output::Offline, soundFont.empty() ? soundFont_ : soundFont});
  }

  std::unique_ptr<MciControl> opened(const std::string& file) const {
    auto control = offline();
    control->setFileName(file);
    control->setCommand("Open");
    return control;
  }

  // Asks the sequencer for the frames of ms milliseconds and drops the audio; rendering 500 ms
  // takes a playing song 500 ms on, however long the machine needs. The sequencer is dereferenced,
  // so the control must have one.
  static void renderMs(MciControl& control, int ms) {
    enginetest::Audio audio;
    enginetest::renderInto(*control.sequencer(), audio, engine::framesFromMs(ms));
  }

  QTemporaryDir dir_;
  std::filesystem::path soundFont_;
};

// Each case starts from a new control, so no earlier success or failure can hide a wrong number.
// Faults of the song file split into a bad name and unsupported content, while the font cases use
// a good song so that the font is what fails.
TEST_F(MciControlTest, OpenFailsWithTheNumberOfItsCause) {
  struct Case {
    const char* name;
    std::function<std::string()> file;
    std::filesystem::path soundFont;  // empty: the test font
    std::int32_t number;
  };
  const std::string song = tenSecondSong();
  const std::string notAFont = writeBytes("font.sf2", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
  const std::vector<Case> cases = {
      {"no file name", [] { return std::string(); }, {}, device::ErrInvalidFileName},
      {"missing file", [this] { return path("missing.mid"); }, {}, device::ErrInvalidFileName},
      {"a folder", [this] { return dir_.path().toStdString(); }, {}, device::ErrInvalidFileName},
      {"a text file", [this] { return writeBytes("text.mid", {'h', 'e', 'l', 'l', 'o', '\n'}); }, {},
       device::ErrNotSupported},
      {"an empty file", [this] { return writeBytes("empty.mid", {}); }, {}, device::ErrNotSupported},
      {"a header cut short", [this] { return writeBytes("cut.mid", {'M', 'T', 'h', 'd', 0, 0}); }, {},
       device::ErrNotSupported},
      {"a song too big to hold (a sparse tebibyte)",
       [this] {
         const std::string file = writeBytes("huge.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0});
         // resize_file sets the length without writing the data, so the tebibyte (2 to the power
         // 40 bytes) is quick to make; Open has to refuse it and not try to hold it.
         std::filesystem::resize_file(file, std::uintmax_t{1} << 40);
         return file;
       },
       {}, device::ErrNotSupported},
      {"no sound font", [&] { return song; }, path("none.sf2"), device::ErrDriverLoad},
      {"a sound font that does not load", [&] { return song; }, notAFont, device::ErrDriverLoad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto control = offline(c.soundFont);
    const std::string file = c.file();
    control->setFileName(file);
    try {
      control->setCommand("Open");
      // Records a failure without leaving the loop, so the checks below and the later cases still
      // run.
      ADD_FAILURE() << "Open did not fail";
    } catch (const device::MciError& error) {
      EXPECT_EQ(error.number(), c.number);
      EXPECT_STRNE(error.what(), "");
    }
    EXPECT_EQ(control->lastError(), c.number);
    EXPECT_EQ(control->Mode(), device::ModeNotOpen);
    EXPECT_EQ(control->FileName(), file);
  }
}

// Stop closes and reopens the song's file: the song that "Close" took back
// is played again when the file's identity, size and modification time are
// unchanged, and the file is read anew otherwise.
TEST_F(MciControlTest, ReopeningAnUnchangedFileReadsItNoSecondTime) {
  smfgen::TrackWriter ten;
  ten.note(0, 480, 0, 60, 100).endAt(ticks(10'000));
  smfgen::TrackWriter five;
  five.note(0, 480, 0, 60, 100).endAt(ticks(5'000));
  const auto tenBytes = smfgen::writeSmf(std::vector{ten});
  const auto fiveBytes = smfgen::writeSmf(std::vector{five});
  // The sizes must match, or the rewrite would be noticed by size and the modification time would
  // go untested. The end ticks 9600 and 4800 both fit a two-byte delta time.
  ASSERT_EQ(tenBytes.size(), fiveBytes.size());

  const std::string file = writeBytes("song.mid", tenBytes);
  auto control = opened(file);
  ASSERT_EQ(control->Length(), 10'000);
  const auto written = std::filesystem::last_write_time(file);

  // Rewritten in place to the same size, its time put back: nothing tells
  // the change, so no second read happens and the kept song plays.
  control->setCommand("close");
  // Opening the stream truncates the existing file and does not make a new one, so its identity
  // stays the same; 10'000 below then shows that the kept song was used, as the file now holds the
  // five-second one.
  writeBytes("song.mid", fiveBytes);
  std::filesystem::last_write_time(file, written);
  control->setCommand("open");
  EXPECT_EQ(control->Length(), 10'000);
  EXPECT_EQ(control->Mode(), device::ModeStopped);

  // A new modification time: read again.
  control->setCommand("close");
  // The file already holds the five-second song; moving the time by one second is the sole change,
  // so 5'000 shows that it triggers the read.
  std::filesystem::last_write_time(file, written + std::chrono::seconds(1));
  control->setCommand("open");
  EXPECT_EQ(control->Length(), 5'000);

  // Another file of the same name's song is never taken for it.
  control->setCommand("close");
  control->setFileName(writeBytes("other.mid", tenBytes));
  control->setCommand("open");
  EXPECT_EQ(control->Length(), 10'000);
}

TEST_F(MciControlTest, OpenReportsLengthOfTheLongestTrackAndTheTrackCount) {
  smfgen::TrackWriter tempo;
  tempo.tempo(0, 250'000).endAt(0);  // twice as fast: 250 ms a quarter note
  smfgen::TrackWriter shortTrack;
  shortTrack.note(0, 480, 0, 60, 100);
  smfgen::TrackWriter longTrack;
  // The longest track ends at tick 480 * 12, twelve quarter notes, and the first track's tempo
  // applies to it: 12 * 250 ms = 3000 ms. At the default 500 ms it would be 6000.
  longTrack.note(480, 480, 1, 64, 100).endAt(480 * 12);
  auto control = opened(writeSong("three.mid", {tempo, shortTrack, longTrack}));

  EXPECT_EQ(control->Mode(), device::ModeStopped);
  EXPECT_EQ(control->Tracks(), 3);
  EXPECT_EQ(control->Length(), 12 * 250);
  EXPECT_EQ(control->Position(), 0);
}

TEST_F(MciControlTest, CommandsAreTakenWithoutRegardToCase) {
  auto control = offline();
  control->setFileName(tenSecondSong());
  struct Step {
    const char* command;
    std::int32_t mode;
  };
  // One control walks through the whole list, so each step starts in the mode the one before it
  // left. Step and Back keep it playing, and blanks around a command are ignored.
  for (const Step s : {Step{"open", device::ModeStopped}, Step{"PLAY", device::ModePlaying},
                       Step{"pAuSe", device::ModePaused}, Step{"Play", device::ModePlaying},
                       Step{"STEP", device::ModePlaying}, Step{"back", device::ModePlaying},
                       Step{"stop", device::ModeStopped}, Step{"Close", device::ModeNotOpen},
                       Step{"OPEN", device::ModeStopped}, Step{" Play ", device::ModePlaying},
                       Step{"CLOSE", device::ModeNotOpen}}) {
    control->setCommand(s.command);
    EXPECT_EQ(control->Mode(), s.mode) << s.command;
    EXPECT_EQ(control->lastError(), 0) << s.command;
    if (control->Mode() == device::ModePlaying) renderMs(*control, 50);
  }
}

TEST_F(MciControlTest, StepAndBackMoveByOneHundredthOfTheLengthWithinTheSong) {
  auto control = opened(tenSecondSong());
  ASSERT_EQ(control->Length(), 10'000);
  struct Move {
    const char* command;
    int times;
    std::int32_t position;
  };
  // The moves add up on one control, each step being 10'000 / 100 = 100 ms: five steps back from
  // 300 would give -200 and stop at 0, three forward from 9'900 would give 10'200 and stop at
  // 10'000.
  for (const Move m : {Move{"Step", 1, 100}, Move{"step", 3, 400}, Move{"Back", 1, 300}, Move{"Back", 5, 0},
                       Move{"Step", 99, 9'900}, Move{"Step", 3, 10'000}, Move{"Back", 2, 9'800}}) {
    for (int i = 0; i < m.times; ++i) control->setCommand(m.command);
    EXPECT_EQ(control->Position(), m.position) << m.command << " x" << m.times;
    EXPECT_EQ(control->Mode(), device::ModeStopped);
  }
}

TEST_F(MciControlTest, StepWhilePlayingPlaysOnFromTheNewPosition) {
  auto control = opened(tenSecondSong());
  control->setCommand("Play");
  renderMs(*control, 1'000);
  control->setCommand("Step");
  EXPECT_EQ(control->Mode(), device::ModePlaying);
  EXPECT_EQ(control->Position(), 1'100);
  renderMs(*control, 500);
  EXPECT_EQ(control->Position(), 1'600);
  control->setCommand("Back");
  control->setCommand("Back");
  EXPECT_EQ(control->Position(), 1'400);
  EXPECT_EQ(control->Mode(), device::ModePlaying);
}

TEST_F(MciControlTest, AProgramChangeBeforeTheStepsIsInForceWhenPlayResumes) {
  for (bool whilePlaying : {false, true}) {
    SCOPED_TRACE(whilePlaying ? "stepping while playing" : "stepping while stopped");
    auto control = opened(tenSecondSong());
    if (whilePlaying) {
      control->setCommand("Play");
      // Lets the held note start, so the steps have to silence it too and not just skip it.
      renderMs(*control, 100);
    }
    // Six steps of 100 ms reach 600 ms from a stop, or 700 ms after the 100 ms played.
    for (int i = 0; i < 6; ++i) control->setCommand("Step");  // past the change at 0.5 s
    if (!whilePlaying) control->setCommand("Play");
    renderMs(*control, 2);
    int font = 0, bank = 0, program = 0;
    // Channels count from 0 here, so 1 is the channel the song changed to program 40. A seek that
    // merely jumped would leave the old program.
    fluid_synth_get_program(control->synth()->synth(), 1, &font, &bank, &program);
    EXPECT_EQ(program, 40);
    // The held note of the start is not sounded again.
    EXPECT_EQ(fluid_synth_get_active_voice_count(control->synth()->synth()), 0);
  }
}

TEST_F(MciControlTest, PauseAndStopKeepThePositionAndPlayGoesOnFromIt) {
  auto control = opened(tenSecondSong());
  control->setCommand("Play");
  renderMs(*control, 1'500);
  control->setCommand("Pause");
  EXPECT_EQ(control->Mode(), device::ModePaused);
  EXPECT_EQ(control->Position(), 1'500);
  // Rendering goes on during a pause but the song must not: the position stays at 1'500 and the
  // held note gives no voice.
  renderMs(*control, 500);
  EXPECT_EQ(control->Position(), 1'500);
  EXPECT_EQ(fluid_synth_get_active_voice_count(control->synth()->synth()), 0);

  control->setCommand("Play");
  renderMs(*control, 500);
  EXPECT_EQ(control->Position(), 2'000);
  control->setCommand("Stop");
  EXPECT_EQ(control->Mode(), device::ModeStopped);
  EXPECT_EQ(control->Position(), 2'000);
  control->setCommand("Pause");  // nothing to halt
  EXPECT_EQ(control->Mode(), device::ModeStopped);
}

TEST_F(MciControlTest, TheEndOfTheSongStopsAtItsLengthAndPlayStartsAgain) {
  // A length that is no whole number of frames (10.001 s is 441044.1 frames).
  smfgen::TrackWriter track;
  track.tempo(0, 480'000).programChange(0, 0, 19).noteOn(0, 0, 60, 100).endAt(10'001);  // a tick is 1 ms
  auto control = opened(writeSong("odd.mid", {track}));
  ASSERT_EQ(control->Length(), 10'001);
  control->setCommand("Play");
  // Renders 499 ms past the end, so the stop has to come from the song itself.
  renderMs(*control, 10'500);
  EXPECT_EQ(control->Mode(), device::ModeStopped);
  // The exact length is expected: 441044 frames are 10'000.998 ms, which cut to whole milliseconds
  // would read 10'000.
  EXPECT_EQ(control->Position(), 10'001);

  // From the very end Play starts at 0, whereas after a Stop in mid-song it goes on from the
  // position.
  control->setCommand("Play");
  EXPECT_EQ(control->Mode(), device::ModePlaying);
  EXPECT_EQ(control->Position(), 0);
  renderMs(*control, 300);
  EXPECT_EQ(control->Position(), 300);
}

TEST_F(MciControlTest, CloseForgetsTheSongButKeepsTheFileNameForOpen) {
  const std::string file = tenSecondSong();
  auto control = opened(file);
  control->setCommand("Play");
  renderMs(*control, 700);
  control->setCommand("Close");
  EXPECT_EQ(control->Mode(), device::ModeNotOpen);
  EXPECT_EQ(control->Length(), 0);
  EXPECT_EQ(control->Position(), 0);
  EXPECT_EQ(control->Tracks(), 0);
  EXPECT_EQ(control->FileName(), file);
  renderMs(*control, 100);
  EXPECT_EQ(fluid_synth_get_active_voice_count(control->synth()->synth()), 0);

  control->setCommand("open");
  EXPECT_EQ(control->Mode(), device::ModeStopped);
  EXPECT_EQ(control->Length(), 10'000);
  EXPECT_EQ(control->Position(), 0);
  EXPECT_EQ(control->Tracks(), 1);
}

TEST_F(MciControlTest, UnknownCommandsAndCommandsWithoutAFileAreHarmless) {
  auto control = offline();
  for (const char* command : {"Play", "pause", "STOP", "Step", "back", "Close"}) {
    EXPECT_NO_THROW(control->setCommand(command)) << command;
    EXPECT_EQ(control->lastError(), device::ErrDeviceNotOpen) << command;
    EXPECT_EQ(control->Mode(), device::ModeNotOpen) << command;
    EXPECT_EQ(control->Position(), 0);
  }
  control->setFileName(tenSecondSong());
  control->setCommand("Open");
  control->setCommand("Play");
  renderMs(*control, 200);
  // Near misses such as Playing, Play Play and Prev show that a command must match as a whole, not
  // by its start. The song plays on, and as nothing is rendered in the loop the position stays at
  // 200.
  for (const char* command : {"", "Record", "Eject", "Seek", "Playing", "Play Play", "Prev", "\t"}) {
    EXPECT_NO_THROW(control->setCommand(command)) << command;
    EXPECT_EQ(control->lastError(), device::ErrNotSupported) << command;
    EXPECT_EQ(control->Mode(), device::ModePlaying) << command;
    EXPECT_EQ(control->Position(), 200) << command;
  }
}

class CountingEvents : public device::MciEvents {
public:
  std::function<void()> onStatusUpdate;
  int statusUpdates = 0;
  void StatusUpdate() override {
    ++statusUpdates;
    if (onStatusUpdate) onStatusUpdate();
  }
  void PlayClick(std::int16_t&) override {}
};

// Runs the event loop until `done` or, as a guard against a hang, ten seconds.
void processEventsUntil(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

TEST_F(MciControlTest, StatusUpdatesArriveWhileTheIntervalIsNotZero) {
  // QCoreApplication keeps references to argc and argv, so these must outlive it, and declaring
  // app before control makes it the last of the two to go. The name is a char array because argv
  // needs modifiable strings.
  int argc = 1;
  char name[] = "control_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  auto control = offline();
  CountingEvents events;
  control->setEvents(&events);
  control->setUpdateInterval(10);
  EXPECT_EQ(control->UpdateInterval(), 10);
  processEventsUntil([&] { return events.statusUpdates >= 3; });
  EXPECT_GE(events.statusUpdates, 3);

  // As the window does: the handler itself switches the updates off.
  events.onStatusUpdate = [&] { control->setUpdateInterval(0); };
  const int before = events.statusUpdates;
  processEventsUntil([&] { return events.statusUpdates > before; });
  const int after = events.statusUpdates;
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(events.statusUpdates, after);
  EXPECT_EQ(control->UpdateInterval(), 0);

  // events is declared after control and so destroyed first; detaching it leaves control no
  // pointer to it. An interval of 5 ms then runs for 50 ms without a listener, and the count must
  // not change.
  control->setEvents(nullptr);
  control->setUpdateInterval(5);
  idle.restart();
  while (idle.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(events.statusUpdates, after);
}


// ------------------------------------------------------- the synthesizer made ahead

// Waits for `condition`, at most a minute (a fault, not a slow machine, would
// take longer).
bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The condition is tested before the first sleep, so one already true returns at once. No Qt
  // events are processed here, so another thread has to make it true.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Bytes this process has read from files so far.
std::uint64_t bytesRead() {
  // Linux lists counters here as name and value pairs; rchar counts bytes handed over by read
  // calls for the whole process, page cache included, so it sees a loader thread's reads too. A
  // result of 0 can mean that the counter could not be read.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The font is taken away once the load ahead has ended: Open plays with what
// was made ahead, and opens no second synthesizer.
TEST_F(MciControlTest, TheFirstOpenTakesTheSynthesizerMadeAhead) {
  const std::string font = path("ahead.sf2");
  std::filesystem::copy_file(soundFont_, font);
  auto control = offline(font);
  control->loadAhead();
  ASSERT_TRUE(waitFor([&] { return !control->loadingAhead(); }));
  // Removed after the wait, so a synthesizer made in Open would find no font and fail.
  std::filesystem::remove(font);

  control->setFileName(tenSecondSong());
  control->setCommand("Open");
  EXPECT_EQ(control->Mode(), device::ModeStopped);
  EXPECT_EQ(control->Length(), 10'000);
  ASSERT_NE(control->synth(), nullptr);
  EXPECT_EQ(control->synth()->soundFont(), font);
}

// A load ahead that found no font fails nothing by itself: Open reports the
// missing font as it always has, and finds a font installed since.
TEST_F(MciControlTest, OpenAfterAFailedLoadAheadTriesAgain) {
  const std::string font = path("later.sf2");
  auto control = offline(font);
  control->loadAhead();
  ASSERT_TRUE(waitFor([&] { return !control->loadingAhead(); }));

  control->setFileName(tenSecondSong());
  try {
    control->setCommand("Open");
    ADD_FAILURE() << "Open did not fail without a sound font";
  } catch (const device::MciError& error) {
    EXPECT_EQ(error.number(), device::ErrDriverLoad);
  }
  EXPECT_EQ(control->lastError(), device::ErrDriverLoad);
  EXPECT_EQ(control->Mode(), device::ModeNotOpen);

  std::filesystem::copy_file(soundFont_, font);
  control->setCommand("Open");
  EXPECT_EQ(control->lastError(), 0);
  EXPECT_EQ(control->Mode(), device::ModeStopped);
}

// Closing the program while a large font loads stops the load where it
// stands: the control goes without reading the rest of the font.
TEST_F(MciControlTest, ClosingWhileTheFontLoadsStopsTheLoad) {
  std::filesystem::path largest;
  std::uintmax_t size = 0;
  for (const auto& candidate : engine::soundFontCandidates()) {
    std::error_code error;
    // On error file_size returns the largest uintmax_t, so without the error test a missing
    // candidate would win.
    if (const std::uintmax_t s = std::filesystem::file_size(candidate, error); !error && s > size) {
      largest = candidate;
      size = s;
    }
  }
  if (size < (std::uintmax_t{64} << 20)) GTEST_SKIP() << "no sound font of 64 MiB or more installed (fluid-soundfont-gm)";
  { std::ifstream(largest, std::ios::binary).ignore(std::numeric_limits<std::streamsize>::max()); }  // in the page cache

  // Taken after the warm-up read of the whole font, which counts in rchar as well.
  const std::uint64_t before = bytesRead();
  auto control = offline(largest);
  control->loadAhead();
  // Until its samples are being read: the headers and the first slice.
  ASSERT_TRUE(waitFor([&] { return bytesRead() - before > (std::uint64_t{2} << 20) || !control->loadingAhead(); }));
  if (!control->loadingAhead()) GTEST_SKIP() << "the load ended before the close could stop it";
  // Destroys the control in mid-load; the count is taken afterwards, so what was read while
  // closing is included.
  control.reset();
  const std::uint64_t read = bytesRead() - before;
  std::printf("read %llu of the font's %llu bytes before the load stopped\n", static_cast<unsigned long long>(read),
              static_cast<unsigned long long>(size));
  // The wait ends soon after 2 MiB, and half of the smallest font accepted is 32 MiB, which leaves
  // room for what is read before the load notices the stop.
  EXPECT_LT(read, size / 2);
}

}  // namespace
