#include "device/control/MciControl.h"

#include "device/control/ReadErrorNumber.h"
#include "device/control/SynthAhead.h"
#include "device/engine/AudioOutput.h"
#include "device/engine/Clock.h"
#include "device/engine/Sequencer.h"
#include "device/engine/SoundFont.h"
#include "device/engine/Synth.h"
#include "device/smf/SongFile.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

namespace device {
namespace {

// How long the output runs on after play halts or the song ends: its last
// notes ring out, and a resume is quick.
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
  // A sound output's thread renders, so the song is decoded ahead on a
  // thread of the sequencer's; offline, the caller's render decodes it.
  Engine(std::unique_ptr<engine::Synth> s, engine::Sequencer::Feeding feeding)
      : synth(std::move(s)), sequencer(synth->synth(), feeding) {}
  // A change of the song, heard at once: the output runs it while nothing
  // renders (see AudioOutput.h); its own thread then calls
  // Sequencer::render again, from PulseOutput::write or FluidSynth's driver
  // callback in FluidDriverOutput.
  void change(const engine::AudioOutput::Change& change) {
    if (output)
      output->change(change);
    else
      change(0);
  }
  std::unique_ptr<engine::Synth> synth;
  engine::Sequencer sequencer;
  std::unique_ptr<engine::AudioOutput> output;  // null for the offline output
};

struct MciControl::SongOfFile {
  std::string fileName;
  smf::FileStamp stamp;
  engine::PreparedSong song;
};

MciControl::MciControl() : MciControl(Options{}) {}

MciControl::MciControl(Options options) : options_(std::move(options)) {
  QObject::connect(&statusTimer_, &QTimer::timeout, &statusTimer_, [this] {
    if (events_ != nullptr) events_->StatusUpdate();
  });
  watch_.setInterval(options_.watchMs);
  QObject::connect(&watch_, &QTimer::timeout, &watch_, [this] { watchOutput(); });
  retry_.setInterval(options_.retryMs);
  QObject::connect(&retry_, &QTimer::timeout, &retry_, [this] { retryOutput(); });
  outputRest_.setSingleShot(true);
  outputRest_.setInterval(kOutputRestMs);
  QObject::connect(&outputRest_, &QTimer::timeout, &outputRest_, [this] {
    if (engine_ && engine_->output && !holding_ && engine_->sequencer.transport() != engine::Transport::Playing)
      engine_->output->rest();
  });
}

MciControl::~MciControl() = default;

engine::Sequencer* MciControl::sequencer() { return engine_ ? &engine_->sequencer : nullptr; }

engine::Synth* MciControl::synth() { return engine_ ? engine_->synth.get() : nullptr; }

engine::AudioOutput* MciControl::output() { return engine_ ? engine_->output.get() : nullptr; }

void MciControl::loadAhead() {
  if (!engine_ && !ahead_) ahead_ = std::make_unique<SynthAhead>(engine::soundFontsToTry(options_.soundFont));
}

bool MciControl::loadingAhead() const { return ahead_ && !ahead_->finished(); }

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
  SongSource source{fileName_, {}};
  engine::PreparedSong song;
  if (std::unique_ptr<SongOfFile> kept = takeKeptSong(fileName_)) {
    source.stamp = kept->stamp;
    song = std::move(kept->song);
  } else {
    smf::LoadResult loaded = smf::loadSongFile(std::filesystem::path(fileName_), &source.stamp);
    if (!loaded.ok()) throw MciError(errorNumberOf(loaded.error.kind), loaded.error.reason);
    song = engine::PreparedSong(std::move(loaded.song));
  }
  std::string reason;
  if (!ensureEngine(reason)) throw MciError(ErrDriverLoad, reason);
  tracks_ = song.song.tracks;
  engine_->sequencer.load(std::move(song));
  source_ = std::move(source);
  open_ = true;
}

std::unique_ptr<MciControl::SongOfFile> MciControl::takeKeptSong(const std::string& fileName) {
  std::unique_ptr<SongOfFile> kept = std::move(kept_);
  smf::FileStamp now;
  if (kept && kept->fileName == fileName && smf::stampFile(fileName, now) && now == kept->stamp) return kept;
  // Not the file read before, or changed since: its memory goes before the
  // new song is read.
  return nullptr;
}

bool MciControl::ensureEngine(std::string& reason) {
  if (engine_) return true;
  // Whatever fails while the synthesizer and the output are made (no thread,
  // no memory, a driver that throws) is a driver that could not be loaded.
  try {
    return createEngine(reason);
  } catch (const std::exception& error) {
    reason = std::string("the synthesizer or the sound output failed: ") + error.what();
    return false;
  }
}

bool MciControl::createEngine(std::string& reason) {
  std::unique_ptr<engine::Synth> synth;
  if (ahead_) synth = std::exchange(ahead_, nullptr)->take(reason);
  // Also where the load ahead failed: a sound font may have been installed since.
  if (!synth) synth = engine::Synth::createWithFirstOf(engine::soundFontsToTry(options_.soundFont), reason);
  if (!synth) return false;
  auto created = std::make_unique<Engine>(std::move(synth), options_.output == Output::Audio
                                                                 ? engine::Sequencer::Feeding::Thread
                                                                 : engine::Sequencer::Feeding::Inline);
  if (options_.output == Output::Audio) {
    // An output that opens now, so that a machine without sound output hears
    // about it at "Open".
    created->output = options_.makeOutput ? options_.makeOutput(*created->synth, created->sequencer)
                                          : engine::openAudioOutput(*created->synth, created->sequencer);
    if (!created->output) {
      reason = "no audio output could be opened";
      return false;
    }
  }
  engine_ = std::move(created);
  letOutputRest();
  return true;
}

std::int64_t MciControl::unheardOfSong(std::int64_t unheardFrames) {
  const engine::Sequencer& sequencer = engine_->sequencer;
  if (holding_) return 0;
  if (sequencer.transport() == engine::Transport::Playing) return unheardFrames;
  // Ended on its own: what the output rendered after the end is heard last.
  // The output's count also holds the sink's own latency, so it is bounded by
  // what was rendered of the song since play started: a song that ended
  // where it started (its file cut there) has nothing left to be heard.
  const std::int64_t pastEnd = sequencer.framesPastEnd();
  if (pastEnd < 0 || !engine_->output || engine_->output->lost()) return 0;
  const std::int64_t unheard = std::max<std::int64_t>(0, std::min(unheardFrames - pastEnd, sequencer.position() - playFrom_));
  // The output's count is an estimate that can rise between two reads; what
  // was heard of the end stays heard until play starts again.
  unheardOfEnd_ = std::min(unheardOfEnd_, unheard);
  return unheardOfEnd_;
}

std::int64_t MciControl::unheardOfSong() {
  return engine_->output ? unheardOfSong(engine_->output->unheardFrames()) : 0;
}

std::int64_t MciControl::heardPosition(std::int64_t unheardFrames) {
  const engine::Sequencer& sequencer = engine_->sequencer;
  const std::int64_t unheard = unheardOfSong(unheardFrames);
  if (unheard == 0) return sequencer.position();
  return std::max(playFrom_, sequencer.position() - unheard);
}

void MciControl::halt(const std::function<void(engine::Sequencer&)>& command) {
  endHold();
  // What was written ahead and not heard yet is dropped: play goes on from
  // what was heard.
  engine_->change([&](std::int64_t unheard) {
    const std::int64_t heard = heardPosition(unheard);
    command(engine_->sequencer);
    engine_->sequencer.seek(heard);
  });
  if (engine_->output) engine_->output->halt();
  letOutputRest();
}

void MciControl::close() {
  halt([](engine::Sequencer& sequencer) { sequencer.stop(); });
  // Taken once the output's thread no longer waits: the feeder may be in
  // the middle of a read of the file, and taking the song waits for it.
  kept_ = std::make_unique<SongOfFile>(SongOfFile{source_.fileName, source_.stamp, engine_->sequencer.take()});
  open_ = false;
  tracks_ = 0;
}

void MciControl::play() {
  engine::Sequencer& sequencer = engine_->sequencer;
  // A song that ended plays on until its end is heard.
  if (holding_ || sequencer.transport() == engine::Transport::Playing || unheardOfSong() > 0) return;
  // The song is read from its file here, before the output's thread waits.
  engine::Sequencer::Cue cue = sequencer.cue(sequencer.startFrame());
  engine_->change([&](std::int64_t) { sequencer.play(std::move(cue)); });
  playsFrom(sequencer.position());
  if (!engine_->output) return;
  outputRest_.stop();
  if (engine_->output->start())
    watch_.start();
  else
    holdForOutput();
}

void MciControl::pause() {
  // Stopped stays stopped; a song that ended pauses while its end is not heard.
  if (Mode() == ModeStopped) return stop();
  halt([](engine::Sequencer& sequencer) { sequencer.pause(); });
}

void MciControl::stop() {
  halt([](engine::Sequencer& sequencer) { sequencer.stop(); });
}

void MciControl::step(int direction) {
  engine::Sequencer& sequencer = engine_->sequencer;
  // One hundredth of the song, so that a unit of the window's progress bar is one step.
  const std::int64_t stepFrames = (sequencer.length() + 50) / 100;
  // A song that ended plays on until its end is heard, and steps as one that plays.
  const bool playingOut = sequencer.transport() != engine::Transport::Playing && unheardOfSong() > 0;
  if (!holding_ && (sequencer.transport() == engine::Transport::Playing || playingOut)) {
    // Read from the file before the output's thread waits: the place heard
    // now, which moves on by at most what the output renders meanwhile.
    const std::int64_t unheard = engine_->output ? engine_->output->unheardFrames() : 0;
    engine::Sequencer::Cue cue = sequencer.cue(heardPosition(unheard) + direction * stepFrames);
    engine_->change([&](std::int64_t) {
      if (playingOut)
        sequencer.play(std::move(cue));
      else
        sequencer.seek(std::move(cue));
      playsFrom(sequencer.position());
    });
    if (playingOut) {
      outputRest_.stop();
      watch_.start();
    }
  } else {
    engine_->change([&](std::int64_t) {
      sequencer.seek(sequencer.position() + direction * stepFrames);
      playsFrom(sequencer.position());
    });
  }
  // Play that waits for its output ends at the end of the song as playing
  // would, and does not start over from the beginning once the output is back.
  if (holding_ && sequencer.position() >= sequencer.length()) {
    endHold();
    engine_->change([&](std::int64_t) { sequencer.stop(); });
    letOutputRest();
  }
}

void MciControl::letOutputRest() {
  watch_.stop();
  if (engine_ && engine_->output) outputRest_.start();
}

void MciControl::watchOutput() {
  if (!engine_ || !engine_->output) return;
  if (engine_->sequencer.transport() != engine::Transport::Playing)
    letOutputRest();
  else if (engine_->output->lost())
    holdForOutput();
}

void MciControl::holdForOutput() {
  watch_.stop();
  engine::Sequencer& sequencer = engine_->sequencer;
  // The sound written ahead was lost with the output: play goes on from
  // where the sound stopped.
  engine_->change([&](std::int64_t unheard) {
    const std::int64_t heard = heardPosition(unheard);
    sequencer.pause();
    sequencer.seek(heard);
  });
  holding_ = true;
  retry_.start();
}

void MciControl::retryOutput() {
  engine::Sequencer& sequencer = engine_->sequencer;
  engine::Sequencer::Cue cue = sequencer.cue(sequencer.startFrame());
  engine_->change([&](std::int64_t) { sequencer.play(std::move(cue)); });
  if (!engine_->output->start()) {
    engine_->change([&](std::int64_t) { sequencer.pause(); });
    return;
  }
  endHold();
  playsFrom(sequencer.position());
  watch_.start();
}

void MciControl::playsFrom(std::int64_t position) {
  playFrom_ = position;
  unheardOfEnd_ = std::numeric_limits<std::int64_t>::max();
}

void MciControl::endHold() {
  holding_ = false;
  retry_.stop();
}

std::int32_t MciControl::Mode() {
  if (!isOpen()) return ModeNotOpen;
  if (holding_) return ModePlaying;
  switch (engine_->sequencer.transport()) {
    case engine::Transport::Playing: return ModePlaying;
    case engine::Transport::Paused: return ModePaused;
    case engine::Transport::Stopped: break;
  }
  return unheardOfSong() > 0 ? ModePlaying : ModeStopped;
}

std::int32_t MciControl::Length() { return isOpen() ? engine_->sequencer.song().lengthMs() : 0; }

std::int32_t MciControl::Position() {
  if (!isOpen()) return 0;
  const engine::Sequencer& sequencer = engine_->sequencer;
  const std::int64_t position = heardPosition(engine_->output ? engine_->output->unheardFrames() : 0);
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
