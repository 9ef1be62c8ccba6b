#include "device/control/MciControl.h"

#include "device/engine/Clock.h"
#include "device/control/ReadErrorNumber.h"
#include "device/smf/SongFile.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

namespace device {
namespace {

// How often a playing device looks whether its song has ended.
constexpr int kEndWatchMs = 200;
// How long the output runs on after play halts, for a quick resume.
constexpr int kOutputRestMs = 5000;

std::string normalized(std::string_view command) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!command.empty() && isSpace(static_cast<unsigned char>(command.front()))) command.remove_prefix(1);
  while (!command.empty() && isSpace(static_cast<unsigned char>(command.back()))) command.remove_suffix(1);
  std::string word(command);
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return word;
}

}  // namespace

// Destroyed in reverse order: the output's thread ends before the sequencer
// it calls, and the sequencer before the synthesizer it plays.
struct MciControl::Engine {
  explicit Engine(std::unique_ptr<engine::Synth> s) : synth(std::move(s)), sequencer(synth->synth()) {}
  std::unique_ptr<engine::Synth> synth;
  engine::Sequencer sequencer;
  std::unique_ptr<engine::AudioOutput> output;  // null for the offline output
};

MciControl::MciControl() : MciControl(Options{}) {}

MciControl::MciControl(Options options) : options_(std::move(options)) {
  QObject::connect(&statusTimer_, &QTimer::timeout, &statusTimer_, [this] {
    if (events_ != nullptr) events_->StatusUpdate();
  });
  endWatch_.setInterval(kEndWatchMs);
  QObject::connect(&endWatch_, &QTimer::timeout, &endWatch_, [this] { watchForEnd(); });
  outputRest_.setSingleShot(true);
  outputRest_.setInterval(kOutputRestMs);
  QObject::connect(&outputRest_, &QTimer::timeout, &outputRest_, [this] {
    if (engine_ && engine_->output && engine_->sequencer.transport() != engine::Transport::Playing)
      engine_->output->stop();
  });
}

MciControl::~MciControl() = default;

engine::Sequencer* MciControl::sequencer() { return engine_ ? &engine_->sequencer : nullptr; }

engine::Synth* MciControl::synth() { return engine_ ? engine_->synth.get() : nullptr; }

void MciControl::setCommand(const std::string& command) {
  const std::string word = normalized(command);
  lastError_ = 0;
  if (word == "open") {
    open();
    return;
  }
  const bool known = word == "close" || word == "play" || word == "pause" || word == "stop" || word == "back" ||
                     word == "step";
  if (!known) {
    lastError_ = ErrNotSupported;
    return;
  }
  if (!isOpen()) {
    lastError_ = ErrDeviceNotOpen;
    return;
  }
  if (word == "close") close();
  else if (word == "play") play();
  else if (word == "pause") pause();
  else if (word == "stop") stop();
  else if (word == "back") step(-1);
  else step(+1);
}

void MciControl::open() {
  // Whatever was open goes first, so a failed open leaves the device closed.
  if (isOpen()) close();
  // Every failure comes out as a numbered error: an exception left to escape
  // would end the program from inside the window's handler.
  try {
    openSong();
  } catch (const MciError& error) {
    lastError_ = error.number();
    throw;
  } catch (const std::bad_alloc&) {
    lastError_ = ErrNotSupported;
    throw MciError(lastError_, "the song is too big for the memory at hand");
  } catch (const std::exception& error) {
    lastError_ = ErrNotSupported;
    throw MciError(lastError_, error.what());
  }
}

void MciControl::openSong() {
  if (fileName_.empty()) throw MciError(ErrInvalidFileName, "no file name given");
  smf::LoadResult loaded = smf::loadSongFile(std::filesystem::path(fileName_));
  if (!loaded.ok()) throw MciError(errorNumberOf(loaded.error.kind), loaded.error.reason);
  std::string reason;
  if (!ensureEngine(reason)) throw MciError(ErrDriverLoad, reason);
  tracks_ = loaded.song.tracks;
  engine_->sequencer.load(std::move(loaded.song));
  open_ = true;
}

bool MciControl::ensureEngine(std::string& reason) {
  if (engine_) return true;
  auto synth = options_.soundFont.empty() ? engine::Synth::createWithDefaultSoundFont(reason)
                                          : engine::Synth::create(options_.soundFont, reason);
  if (!synth) return false;
  auto created = std::make_unique<Engine>(std::move(synth));
  if (options_.output == Output::Audio) {
    created->output = std::make_unique<engine::AudioOutput>(*created->synth, created->sequencer);
    // Find a driver that opens now, so that a machine without sound output
    // hears about it at "Open", and let it run on for a first "Play".
    if (!created->output->start()) {
      reason = "no audio output could be opened";
      return false;
    }
  }
  engine_ = std::move(created);
  letOutputRest();
  return true;
}

void MciControl::close() {
  engine_->sequencer.unload();
  letOutputRest();
  open_ = false;
  tracks_ = 0;
}

void MciControl::play() {
  engine::Sequencer& sequencer = engine_->sequencer;
  if (sequencer.transport() == engine::Transport::Playing) return;
  sequencer.play();
  if (engine_->output) {
    outputRest_.stop();
    if (!engine_->output->start()) {
      sequencer.stop();
      lastError_ = ErrDriverLoad;
      return;
    }
    endWatch_.start();
  }
}

void MciControl::pause() {
  engine_->sequencer.pause();
  letOutputRest();
}

void MciControl::stop() {
  engine_->sequencer.stop();
  letOutputRest();
}

void MciControl::step(int direction) {
  engine::Sequencer& sequencer = engine_->sequencer;
  // One hundredth of the song, so that a unit of the window's progress bar is one step.
  const std::int64_t stepFrames = (sequencer.length() + 50) / 100;
  sequencer.seek(sequencer.position() + direction * stepFrames);
}

void MciControl::letOutputRest() {
  endWatch_.stop();
  if (engine_ && engine_->output && engine_->output->running()) outputRest_.start();
}

void MciControl::watchForEnd() {
  if (engine_ && engine_->sequencer.transport() != engine::Transport::Playing) letOutputRest();
}

std::int32_t MciControl::Mode() {
  if (!isOpen()) return ModeNotOpen;
  switch (engine_->sequencer.transport()) {
    case engine::Transport::Playing: return ModePlaying;
    case engine::Transport::Paused: return ModePaused;
    case engine::Transport::Stopped: break;
  }
  return ModeStopped;
}

std::int32_t MciControl::Length() { return isOpen() ? engine_->sequencer.song().lengthMs() : 0; }

std::int32_t MciControl::Position() {
  if (!isOpen()) return 0;
  const engine::Sequencer& sequencer = engine_->sequencer;
  const std::int64_t position = sequencer.position();
  // At the end the position is the length exactly, whatever the rounding to frames.
  if (position >= sequencer.length()) return Length();
  return static_cast<std::int32_t>(engine::msFromFrames(position));
}

std::int32_t MciControl::Tracks() { return isOpen() ? tracks_ : 0; }

std::string MciControl::FileName() { return fileName_; }

void MciControl::setFileName(const std::string& fileName) { fileName_ = fileName; }

std::int16_t MciControl::UpdateInterval() { return updateInterval_; }

void MciControl::setUpdateInterval(std::int16_t ms) {
  updateInterval_ = ms;
  if (ms > 0)
    statusTimer_.start(ms);
  else
    statusTimer_.stop();
}

void MciControl::setWait(bool wait) { wait_ = wait; }

void MciControl::setProperty16(bool value) { property16_ = value; }

void MciControl::setProperty39(std::int32_t value) { property39_ = value; }

void MciControl::setEvents(MciEvents* events) { events_ = events; }

}  // namespace device
