// Drives a real device control (with sound output) from standard input, one
// command a line, for the output benchmarks: "open FILE", then any device
// command ("Play", "Pause", ...), "status", "stats" or "soundfont". Each line
// is answered on standard output with the monotonic clock in ms when the
// command returned:
//   done t=12345.678 mode=526 position=1000 error=0
// Once a song has been opened, "stats" adds what the sequencer's render calls
// did so far, the process's CPU time and how often the sound output ran dry,
// and "soundfont" the font that loaded (the rest of the line, as it may hold
// spaces):
//   done ... shed=0 longest_call_ms=1.234 longest_call_frames=512 cpu_s=2.345 ran_dry=0
//   done ... soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
#include "device/control/MciControl.h"
#include "device/engine/AudioOutput.h"
#include "device/engine/Sequencer.h"
#include "device/engine/Synth.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

double clockMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void printStats(device::MciControl& control) {
  const engine::Sequencer* sequencer = control.sequencer();
  if (sequencer == nullptr) return;
  const engine::Sequencer::RenderStats stats = sequencer->stats();
  std::printf(" started=%llu shed=%llu underruns=%llu longest_call_ms=%.3f longest_call_frames=%lld cpu_s=%.3f",
              static_cast<unsigned long long>(stats.startedNoteOns), static_cast<unsigned long long>(stats.shedNoteOns),
              static_cast<unsigned long long>(stats.underruns), static_cast<double>(stats.longestCallNs) / 1e6,
              static_cast<long long>(stats.longestCallFrames), clockMs(CLOCK_PROCESS_CPUTIME_ID) / 1e3);
  // The times the output's sound ran dry, as its server says.
  if (const engine::AudioOutput* output = control.output())
    std::printf(" ran_dry=%llu", static_cast<unsigned long long>(output->underflows()));
}

void printSoundFont(device::MciControl& control) {
  if (const engine::Synth* synth = control.synth()) std::printf(" soundfont=%s", synth->soundFont().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  device::MciControl control;
  // As the player does once its window is shown.
  control.loadAhead();
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      app.quit();
      return;
    }
    int error = 0;
    try {
      if (line.rfind("open ", 0) == 0) {
        control.setFileName(line.substr(5));
        control.setCommand("Open");
      } else if (line != "status" && line != "stats" && line != "soundfont") {
        control.setCommand(line);
      }
      error = control.lastError();
    } catch (const device::MciError& e) {
      error = e.number();
    }
    std::printf("done t=%.3f mode=%d position=%d error=%d", clockMs(CLOCK_MONOTONIC), control.Mode(),
                control.Position(), error);
    if (line == "stats") printStats(control);
    if (line == "soundfont") printSoundFont(control);
    std::printf("\n");
    std::fflush(stdout);
  });
  return app.exec();
}
