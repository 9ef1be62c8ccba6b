#include "CloseOnSignal.h"
#include "DisplayPlatform.h"
#include "device/control/MciControl.h"
#include "player/Form1.h"
#include "player/FrmOpenDlg.h"
#include "player/QtTranslations.h"
#include "player/QtWarningBox.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>

int main(int argc, char* argv[]) {
  // Qt aborts where it finds no display; the player says so and ends.
  if (!chooseDisplayPlatform()) return 1;
  QApplication app(argc, argv);
  endDisplayProbe();
  // The warning box is titled with the application's name, which is also
  // the X11 window class that the desktop file's StartupWMClass names.
  QApplication::setApplicationName(QStringLiteral("midiplayer"));
  // On Wayland the window's app_id: a dock finds the launcher and icon by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.midiplayer.midiplayer"));
  player::InstallQtTranslations(QLocale());

  // Declared before the window, so that they outlive it.
  device::MciControl mciWave;
  player::FrmOpenDlg frmOpenDlg;
  player::QtWarningBox warningBox;
  player::Form1 form1(mciWave, frmOpenDlg, warningBox);
  warningBox.setOwner(&form1);
  closeOnTerminationSignals(form1);
  form1.show();
  // Once the window is up, the synthesizer and its sound font are made on a
  // thread of their own: the first Open then does not wait for them.
  QTimer::singleShot(0, &form1, [&mciWave] { mciWave.loadAhead(); });
  return QApplication::exec();
}
