// The player's device playing a song while another program changes the
// song's file, through a real sound output:
//   file_change_player OUTPUT CHANGE STATE SONG
//   OUTPUT  pulse (our PulseAudio client) or alsa (FluidSynth's ALSA driver
//           on the ALSA device "pulse", so that it also plays to the server)
//   CHANGE  cut (to nothing), half (cut to half), regrow (cut to half and
//           grown back with zeros), rewrite (cut and written anew with
//           other bytes), remove
//   STATE   playing, paused (changed while paused, then played on), seeking
//           (steps back and forth right after the change)
// Prints the device's mode and position at the end; the test that runs it
// wants it to end normally with nothing on stderr.
#include "device/control/MciControl.h"
#include "device/engine/FluidDriverOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void runFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool change(const std::string& kind, const std::filesystem::path& song) {
  namespace fs = std::filesystem;
  const auto size = fs::file_size(song);
  if (kind == "cut") fs::resize_file(song, 0);
  else if (kind == "half") fs::resize_file(song, size / 2);
  else if (kind == "regrow") {
    fs::resize_file(song, size / 2);
    fs::resize_file(song, size);
  } else if (kind == "rewrite") {
    fs::resize_file(song, 0);
    std::ofstream out(song, std::ios::binary | std::ios::trunc);
    const std::vector<char> other(size, '\x5A');
    out.write(other.data(), static_cast<std::streamsize>(other.size()));
  } else if (kind == "remove") {
    fs::remove(song);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s pulse|alsa CHANGE playing|paused|seeking SONG\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::string output = argv[1], kind = argv[2], state = argv[3];
  const std::filesystem::path song = argv[4];

  device::MciControl::Options options;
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
  control.setCommand("Play");
  runFor(400);
  if (state == "paused") control.setCommand("Pause");
  if (!change(kind, song)) {
    std::fprintf(stderr, "unknown change: %s\n", kind.c_str());
    return 2;
  }
  if (state == "paused") {
    runFor(200);
    control.setCommand("Play");
  } else if (state == "seeking") {
    for (const char* step : {"Step", "Back", "Step", "Step", "Back"}) {
      control.setCommand(step);
      runFor(40);
    }
  }
  runFor(800);
  std::printf("mode=%d position=%d length=%d\n", control.Mode(), control.Position(), control.Length());
  control.setCommand("Close");
  return 0;
}
