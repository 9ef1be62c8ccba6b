#pragma once

#include "device/MciDevice.h"
#include "device/engine/AudioOutput.h"
#include "device/engine/Sequencer.h"
#include "device/engine/Synth.h"

#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace device {

// The MIDI device the window drives: an MCI-style control over our sequencer,
// FluidSynth and a sound output. Lives on the UI thread and is called only
// there; it needs a Qt application for its status-update timer.
//
// The synthesizer and sound output are set up at the first successful "Open"
// and kept until destruction. The output's stream runs while a song plays and
// for a few seconds after it halts, so that play resumes at once (a new
// stream can take a sound server a second or two to start); then it closes,
// and a stopped or paused device has no audio thread and costs no CPU.
class MciControl final : public MciDevice {
public:
  enum class Output {
    Audio,    // FluidSynth's audio drivers: PipeWire, PulseAudio, ALSA, JACK, ...
    Offline,  // no device: the caller renders through sequencer()
  };
  struct Options {
    Output output = Output::Audio;
    std::filesystem::path soundFont;  // empty: the system's General MIDI font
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

  // The error number of the last command, 0 when it succeeded. Only "Open"
  // raises its error; the others leave it here.
  std::int32_t lastError() const { return lastError_; }
  bool wait() const { return wait_; }
  bool property16() const { return property16_; }
  std::int32_t property39() const { return property39_; }

  // The engine, from the first successful "Open" on; null before. With the
  // offline output the caller renders the sound through the sequencer.
  engine::Sequencer* sequencer();
  engine::Synth* synth();

private:
  struct Engine;

  void open();
  // Open's work; every failure throws MciError or an exception open() maps to one.
  void openSong();
  void close();
  void play();
  void pause();
  void stop();
  void step(int direction);
  bool ensureEngine(std::string& reason);
  // The output keeps running a while after play halts, then rests.
  void letOutputRest();
  bool isOpen() const { return open_; }
  void watchForEnd();

  Options options_;
  std::unique_ptr<Engine> engine_;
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
  // While a song plays through the output: notices the end of the song.
  QTimer endWatch_;
  // Once play has halted: closes the output when it has not resumed.
  QTimer outputRest_;
};

}  // namespace device
