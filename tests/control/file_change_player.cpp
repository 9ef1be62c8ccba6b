// The player's device playing a song while another program changes the
// song's file, through a real sound output:
//   file_change_player OUTPUT CHANGE STATE SONG OTHER_SONG
//   OUTPUT  pulse (our PulseAudio client) or alsa (FluidSynth's ALSA driver
//           on the ALSA device "pulse", so that it also plays to the server)
//   CHANGE  cut (to nothing), half (cut to half), regrow (cut to half and
//           grown back with zeros), rewrite (cut and written anew with
//           OTHER_SONG's bytes), remove
//   STATE   playing, paused (changed while paused, then played on), seeking
//           (steps back and forth right after the change)
// Plays with the small font the tests use. Prints it, and what a user of the
// device sees, a line each, positions in ms:
//   soundfont PATH
//   playing                   the song's position is past its first notes;
//                             the file is changed once a line arrives on
//                             stdin (the harness sends one once the sink's
//                             recording holds the song)
//   changed position=P        heard when the file changed
//   ended position=P          the song came to a stop there
//   final mode=M position=P length=L
// and "ended never" where the song did not stop within twice its length.
#include "device/control/MciControl.h"
#include "device/engine/FluidDriverOutput.h"
#include "device/engine/SoundFont.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Runs the event loop until `done` or for `boundMs`; gives whether it was
// done. Asked once a turn: the heard position follows the sound server's
// timing, which may move it back by a few milliseconds.
bool runUntil(const std::function<bool()>& done, qint64 boundMs) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (done()) return true;
    if (clock.elapsed() >= boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// Whether a line (or the end) has arrived on stdin, without waiting.
bool lineArrived() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return ::poll(&in, 1, 0) > 0;
}

bool change(const std::string& kind, const std::filesystem::path& song, const std::filesystem::path& other) {
  namespace fs = std::filesystem;
  const auto size = fs::file_size(song);
  if (kind == "cut") fs::resize_file(song, 0);
  else if (kind == "half") fs::resize_file(song, size / 2);
  else if (kind == "regrow") {
    fs::resize_file(song, size / 2);
    fs::resize_file(song, size);
  } else if (kind == "rewrite") {
    fs::resize_file(song, 0);
    std::ifstream in(other, std::ios::binary);
    std::ofstream out(song, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  } else if (kind == "remove") {
    fs::remove(song);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s pulse|alsa CHANGE playing|paused|seeking SONG OTHER_SONG\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::string output = argv[1], kind = argv[2], state = argv[3];
  const std::filesystem::path song = argv[4], other = argv[5];

  device::MciControl::Options options;
  const auto fonts = engine::soundFontsToTry({}, engine::Prefer::Small);
  if (!fonts.empty()) options.soundFont = fonts.front();
  std::printf("soundfont %s\n", options.soundFont.c_str());
  if (output == "alsa") {
    options.makeOutput = [](engine::Synth& synth, engine::Sequencer& sequencer) {
      fluid_settings_setstr(synth.settings(), "audio.alsa.device", "pulse");
      auto driver = std::make_unique<engine::FluidDriverOutput>(synth, sequencer);
      return driver->start() ? std::unique_ptr<engine::AudioOutput>(std::move(driver)) : nullptr;
    };
  }
  device::MciControl control(options);
  control.setFileName(song.string());
  try {
    control.setCommand("Open");
  } catch (const device::MciError& error) {
    std::fprintf(stderr, "Open failed: %d %s\n", error.number(), error.what());
    return 1;
  }
  const qint64 boundMs = 2 * control.Length() + 10'000;
  control.setCommand("Play");
  // Changed once the song is heard, well before the end of what was decoded
  // ahead. The position alone does not say the sink has played it: a starved
  // sound server plays late, and a pause drops what it has not played.
  if (!runUntil([&] { return control.Position() >= 300; }, boundMs)) {
    std::fprintf(stderr, "the song was not heard: position %d\n", control.Position());
    return 1;
  }
  std::printf("playing\n");
  std::fflush(stdout);
  if (!runUntil(lineArrived, boundMs)) {
    std::fprintf(stderr, "no word that the sink played the song\n");
    return 1;
  }
  if (state == "paused") control.setCommand("Pause");
  std::printf("changed position=%d\n", control.Position());
  if (!change(kind, song, other)) {
    std::fprintf(stderr, "unknown change: %s\n", kind.c_str());
    return 2;
  }
  // The first stop after the change, wherever it comes: steps that follow
  // it move a stopped song.
  int endedAt = -1;
  const auto ended = [&] {
    if (endedAt < 0 && control.Mode() == device::ModeStopped) endedAt = control.Position();
    return endedAt >= 0;
  };
  if (state == "paused") {
    control.setCommand("Play");
  } else if (state == "seeking") {
    for (const char* step : {"Step", "Back", "Step", "Step", "Back"}) {
      control.setCommand(step);
      runUntil(ended, 40);
    }
  }
  if (runUntil(ended, boundMs))
    std::printf("ended position=%d\n", endedAt);
  else
    std::printf("ended never\n");
  std::printf("final mode=%d position=%d length=%d\n", control.Mode(), control.Position(), control.Length());
  control.setCommand("Close");
  return 0;
}
