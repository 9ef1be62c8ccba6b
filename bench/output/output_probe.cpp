// Drives a real device control (with sound output) from standard input, one
// command a line, for the output benchmarks: "open FILE", then any device
// command ("Play", "Pause", ...), or "status". Each line is answered on
// standard output with the monotonic clock in ms when the command returned:
//   done t=12345.678 mode=526 position=1000 error=0
#include "device/control/MciControl.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  device::MciControl control;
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
      } else if (line != "status") {
        control.setCommand(line);
      }
      error = control.lastError();
    } catch (const device::MciError& e) {
      error = e.number();
    }
    std::printf("done t=%.3f mode=%d position=%d error=%d\n", nowMs(), control.Mode(), control.Position(), error);
    std::fflush(stdout);
  });
  return app.exec();
}
