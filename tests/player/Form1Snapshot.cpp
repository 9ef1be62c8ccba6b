// Shows the window over a device that only records, on the display at hand,
// saves a picture of the screen area of its frame to the file named by the
// first argument, and closes the window, so that its place is saved in the
// settings file beside this program, as the player does.
#include "player/Form1.h"
#include "player/FrmOpenDlg.h"
#include "player/QtWarningBox.h"
#include "support/RecordingDevice.h"

#include <cstdio>
#include <string>

#include <QApplication>
#include <QScreen>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s picture.png\n", argv[0]);
    return 2;
  }
  const QString picture = QString::fromLocal8Bit(argv[1]);

  RecordingDevice device;
  player::FrmOpenDlg frmOpenDlg;
  player::QtWarningBox warningBox;
  player::Form1 form(device, frmOpenDlg, warningBox);
  form.show();

  // Long enough for the window manager to frame and place the window.
  QTimer::singleShot(1500, &form, [&] {
    const QRect frame = form.frameGeometry();
    const bool saved = form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                           .save(picture);
    std::string commands;
    for (const std::string& command : device.commands()) commands += " " + command;
    std::printf("commands sent:%s\n", commands.c_str());
    std::printf("frame %d,%d %dx%d, client %dx%d at %d,%d; picture %s\n", frame.x(), frame.y(),
                frame.width(), frame.height(), form.centralWidget()->width(),
                form.centralWidget()->height(), form.centralWidget()->mapToGlobal(QPoint()).x(),
                form.centralWidget()->mapToGlobal(QPoint()).y(), saved ? "saved" : "NOT saved");
    form.close();
  });
  return app.exec();
}
