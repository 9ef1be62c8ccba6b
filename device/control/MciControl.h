#pragma once

#include "device/MciDevice.h"
#include "device/smf/SongFile.h"

#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>

// The engine stays out of this header, so that the window's side does not
// compile FluidSynth's headers.
namespace engine {
class AudioOutput;
class Sequencer;
class Synth;
}  // namespace engine

namespace device {

class SynthAhead;

// The MIDI device the window drives: an MCI-style control over our sequencer,
// FluidSynth and a sound output. Lives on the UI thread and is called only
// there; it needs a Qt application for its timers.
//
// The synthesizer and sound output are set up at the first successful "Open"
// and kept until destruction; loadAhead() makes the synthesizer before then. The output takes sound while a song plays and
// for a few seconds after it halts or ends (so its last notes ring out), then
// rests: a stopped or paused device costs no CPU.
//
// While playing it watches the output. When the output is lost (its sound
// server went away), play holds where the sound stopped, the mode stays
// "playing", and the output is reopened every second in the background; play
// goes on from there once it opens. Every command works meanwhile, at once.
class MciControl final : public MciDevice {
public:
  enum class Output {
    Audio,    // the desktop's sound server, else FluidSynth's drivers (ALSA, JACK, ...)
    Offline,  // no device: the caller renders through sequencer()
  };
  using OutputFactory = std::function<std::unique_ptr<engine::AudioOutput>(engine::Synth&, engine::Sequencer&)>;
  struct Options {
    Output output = Output::Audio;
    std::filesystem::path soundFont;  // empty: the system's General MIDI font
    OutputFactory makeOutput = nullptr;  // none: engine::openAudioOutput
    int watchMs = 200;                   // how often a playing device looks at its output and the song's end
    int retryMs = 1000;                  // how often a lost output is reopened
  };

  MciControl();
  explicit MciControl(Options options);
  ~MciControl() override;
  MciControl(const MciControl&) = delete;
  MciControl& operator=(const MciControl&) = delete;

  void setCommand(const std::string& command) override;
  std::int32_t Mode() override;
  std::int32_t Length() override;
  std::int32_t Position() override;
  std::int32_t Tracks() override;
  std::string FileName() override;
  void setFileName(const std::string& fileName) override;
  std::int16_t UpdateInterval() override;
  void setUpdateInterval(std::int16_t ms) override;
  void setWait(bool wait) override;
  void setProperty16(bool value) override;
  void setProperty39(std::int32_t value) override;
  void setEvents(MciEvents* events) override;

  // Starts making the synthesizer and loading its sound font on a thread of
  // its own, so that the first "Open" takes only what is left of it. Opens no
  // sound output: that stays for "Open". A load that fails is tried again at
  // "Open", which reports the failure as it would have without it.
  void loadAhead();
  // The load started by loadAhead() has not ended yet.
  bool loadingAhead() const;

  // The error number of the last command, 0 when it succeeded. Only "Open"
  // raises its error; the others leave it here.
  std::int32_t lastError() const { return lastError_; }
  bool wait() const { return wait_; }
  bool property16() const { return property16_; }
  std::int32_t property39() const { return property39_; }

  // The engine, from the first successful "Open" on; null before. With the
  // offline output the caller renders the sound through the sequencer, and
  // there is no output.
  engine::Sequencer* sequencer();
  engine::Synth* synth();
  engine::AudioOutput* output();

private:
  // The synthesizer, the sequencer and the output.
  struct Engine;

  void open();
  // Open's work; every failure throws MciError or an exception open() maps to one.
  void openSong();
  void close();
  void play();
  void pause();
  void stop();
  void step(int direction);
  // The synthesizer and the output, made at the first Open; false, with the
  // reason, when they cannot be.
  bool ensureEngine(std::string& reason);
  bool createEngine(std::string& reason);
  // Where the listener is: the sequencer's position less what the output
  // holds and has not played yet.
  std::int64_t heardPosition(std::int64_t unheardFrames);
  // Frames of the song that its output still holds, not yet heard: while
  // playing, and after the song ended on its own until its end is heard.
  std::int64_t unheardOfSong(std::int64_t unheardFrames);
  std::int64_t unheardOfSong();
  // Halts the sequencer at the heard position and the output with it.
  void halt(const std::function<void(engine::Sequencer&)>& command);
  // The output keeps running a while after play halts, then rests.
  void letOutputRest();
  bool isOpen() const { return open_; }
  void watchOutput();
  void holdForOutput();
  void retryOutput();
  // Play (again) from `position`: a new end to be heard.
  void playsFrom(std::int64_t position);
  void endHold();

  // The song of the file last read, as that file was then.
  struct SongOfFile;
  // The song in the sequencer comes from this file.
  struct SongSource {
    std::string fileName;
    smf::FileStamp stamp;
  };
  // The song a "Close" took back, if it is that of this file unchanged, so
  // that reopening it (Stop does) costs no second read. Forgets it in any case.
  std::unique_ptr<SongOfFile> takeKeptSong(const std::string& fileName);

  Options options_;
  std::unique_ptr<SynthAhead> ahead_;
  std::unique_ptr<Engine> engine_;
  SongSource source_;
  std::unique_ptr<SongOfFile> kept_;
  bool open_ = false;
  std::int32_t tracks_ = 0;
  std::string fileName_;
  std::int16_t updateInterval_ = 0;
  bool wait_ = false;
  bool property16_ = false;
  std::int32_t property39_ = 0;
  std::int32_t lastError_ = 0;
  MciEvents* events_ = nullptr;
  QTimer statusTimer_;
  // Where the song was when play last started.
  std::int64_t playFrom_ = 0;
  // The least the output was found to hold of the song since it ended.
  std::int64_t unheardOfEnd_ = std::numeric_limits<std::int64_t>::max();
  // Play is wanted, but the output is lost: the sequencer is paused meanwhile.
  bool holding_ = false;
  // While a song plays through the output: notices the end of the song and a lost output.
  QTimer watch_;
  // While holding: reopens the output.
  QTimer retry_;
  // Once play has halted: closes the output when it has not resumed.
  QTimer outputRest_;
};

}  // namespace device
