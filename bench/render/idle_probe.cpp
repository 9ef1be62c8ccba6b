// Holds a real device control (with sound output) in one state so that
// idle_cpu.sh can measure what it costs: idle_probe FILE stopped|paused|playing
// Prints "ready" once the state is reached, then runs the event loop, as the
// window would, until it is terminated.
#include "device/control/MciControl.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "stopped") != 0 && std::strcmp(argv[2], "paused") != 0 &&
                    std::strcmp(argv[2], "playing") != 0)) {
    std::fprintf(stderr, "usage: %s FILE stopped|paused|playing\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::string state = argv[2];
  device::MciControl control;
  control.setFileName(argv[1]);
  try {
    control.setCommand("Open");
  } catch (const device::MciError& error) {
    std::fprintf(stderr, "error=%d %s\n", error.number(), error.what());
    return 1;
  }
  if (state != "stopped") control.setCommand("Play");
  // A second of play first, so that pausing has something to halt.
  QTimer::singleShot(state == "paused" ? 1000 : 0, [&] {
    if (state == "paused") control.setCommand("Pause");
    std::printf("ready mode=%d position=%d\n", control.Mode(), control.Position());
    std::fflush(stdout);
  });
  return app.exec();
}
