// The window's handlers: what each event sends to the device and shows. The
// menu and the buttons are built and tied to theirs in Form1Layout.cpp.
#include "Form1.h"

#include "CommonDialog.h"
#include "CurrentDirectory.h"
#include "DialogHost.h"
#include "FileSystemNames.h"
#include "ShowDeviceError.h"
#include "SongPercent.h"
#include "TextFormats.h"
#include "Twips.h"
#include "WindowPlace.h"
#include "WindowPlatform.h"
#include "settings/ExecutableLocation.h"
#include "settings/Module1.h"

#include <cmath>
#include <exception>

#include <QCloseEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

namespace player {
namespace {

struct ModeText {
  std::int32_t mode;
  const char16_t* text;
};

constexpr ModeText kModeTexts[] = {
    {device::ModeNotOpen, u"No MIDI-file opened."},
    {device::ModeStopped, u"Stopped."},
    {device::ModePlaying, u"Playing..."},
    {device::ModeRecording, u" Gerät ist im Aufnahmemodus."},
    {device::ModeSeeking, u"Gerät ist im Suchmodus."},
    {device::ModePaused, u"Suspended."},
    {device::ModeReady, u"Ready."},
};

// Added to the elapsed estimate per status update while playing.
constexpr double kMsPerStatusUpdate = 55;
constexpr std::int16_t kPlayUpdateIntervalMs = 50;
constexpr int kTimerIntervalMs = 500;

// Runs one step of opening or reopening a song and passes over its failure:
// the user hears only of a failed "Open", and the steps around it go on.
template <class Step>
void passOver(Step&& step) {
  try {
    step();
  } catch (const std::exception&) {
  }
}

}  // namespace

Form1::Form1(device::MciDevice& mciWave, DialogHost& frmOpenDlg, WarningBox& warningBox,
             QWidget* parent)
    : QMainWindow(parent), mciWave_(mciWave), frmOpenDlg_(frmOpenDlg), warningBox_(warningBox) {
  buildLayout();
  mciWave_.setEvents(this);

  // The timer counts from the load on; its ticks are handled once Form_Load
  // has returned, as everything runs on this one thread.
  Timer1_ = new QTimer(this);
  Timer1_->setObjectName(QStringLiteral("Timer1"));
  Timer1_->setInterval(kTimerIntervalMs);
  connect(Timer1_, &QTimer::timeout, this, &Form1::Timer1_Timer);
  Timer1_->start();

  Form_Load();
}

Form1::~Form1() { mciWave_.setEvents(nullptr); }

void Form1::Form_Load() {
  Module1::LoadSettings();
  move(static_cast<int>(std::lround(Module1::WindowXPos / kTwipsPerPixel)),
       static_cast<int>(std::lround(Module1::WindowYPos / kTwipsPerPixel)));
  mciWave_.setWait(true);
  ChDir(settings::executableFolder());
}

void Form1::Form_Unload(std::int16_t&) {
  // The place is the frame's top-left corner, the place move() sets, so a
  // saved place comes back unchanged under a frame of any size and at any
  // scale factor. Where the platform cannot tell the place, the last one
  // known stays stored.
  if (PlatformKnowsWindowPlace()) {
    const QPoint place = WindowPlace(*this);
    Module1::SaveSettings(place.x() * kTwipsPerPixel, place.y() * kTwipsPerPixel);
  } else {
    Module1::SaveSettingsKeepingWindowPlace();
  }
  frmOpenDlg_.Unload();
}

void Form1::closeEvent(QCloseEvent* event) {
  if (!unloaded_) {
    std::int16_t cancel = 0;
    Form_Unload(cancel);
    if (cancel != 0) {
      event->ignore();
      return;
    }
    unloaded_ = true;
    Timer1_->stop();
    mciWave_.setEvents(nullptr);
  }
  event->accept();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == hsbWave_ && event->type() == QEvent::FocusIn) {
    // The handler runs when the user brings the focus to the bar (click,
    // Tab) and once as the window is first shown. A menu handing the focus
    // back, or the window merely being activated again (after the open dialog
    // or the warning box, or coming back from another program), does not
    // count: it would pause a playing song and move it to the estimate.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const bool reactivated = reason == Qt::ActiveWindowFocusReason && firstFocusSeen_;
    if (reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason && !reactivated) {
      firstFocusSeen_ = true;
      hsbWave_GotFocus();
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void Form1::StatusUpdate() { mciWave_StatusUpdate(); }
void Form1::PlayClick(std::int16_t& cancel) { mciWave_PlayClick(cancel); }

void Form1::ID_FileOpen_Click() {
  // Both fail quietly here, where there are no drive letters, and the dialog
  // opens in the current directory.
  ChDrive("J:");
  ChDir("J:\\MIDIPOOL");

  CommonDialog& dlgOpenFile = frmOpenDlg_.dlgOpenFile();
  dlgOpenFile.setFilter(QStringLiteral("MIDI-Datei (*.mid)|*.mid"));
  mciWave_.setUpdateInterval(0);
  dlgOpenFile.setFilterIndex(1);
  dlgOpenFile.setFlags(0);
  dlgOpenFile.setCancelError(true);
  dlgOpenFile.setFileName(QString());

  // A cancel ends the operation; until "Open", a failing step is passed over.
  try {
    dlgOpenFile.ShowOpen();
  } catch (const std::exception&) {
    return;
  }
  bool holdsFile = true;
  passOver([&] { holdsFile = mciWave_.Mode() != device::ModeNotOpen; });
  if (holdsFile) passOver([&] { mciWave_.setCommand("Close"); });
  passOver([&] { mciWave_.setFileName(FileSystemPath(dlgOpenFile.FileName())); });

  try {
    mciWave_.setCommand("Open");
  } catch (const device::MciError& error) {
    // The display keeps the previous song; nothing else is closed or shown.
    ShowDeviceError(warningBox_, error.number());
    return;
  }

  mciWave_.setProperty39(0);
  lblWave_->setText(QStringLiteral("0,0"));
  const std::int32_t lengthMs = mciWave_.Length();
  Label4_->setText(QString::number(mciWave_.Tracks()));
  Label11_->setText(ReadablePath(mciWave_.FileName()));
  lblWaveSec_->setText(LengthText(lengthMs));
  hsbWave_->setValue(0);
  ElapsedMs = 0;
  hsbWave_->setMaximum(100);
}

void Form1::Command1_Click() {
  mciWave_.setUpdateInterval(kPlayUpdateIntervalMs);
  mciWave_.setProperty16(true);
  mciWave_.setCommand("Play");
}

void Form1::Command2_Click() {
  mciWave_.setCommand("Pause");
  mciWave_.setProperty39(0);
}

void Form1::Command3_Click() {
  for (int i = 0; i < 12; ++i) mciWave_.setCommand("Back");
}

void Form1::Command4_Click() {
  mciWave_.setCommand("Step");
  mciWave_.setCommand("step");
  mciWave_.setCommand("step");
}

void Form1::Command5_Click() {
  mciWave_.setCommand("Stop");
  mciWave_.setCommand("close");
  // "open" raises when no song was ever opened or its file has gone since;
  // like any other failed command it is passed over, and Stop goes on.
  passOver([&] { mciWave_.setCommand("open"); });
  mciWave_.setProperty39(0);
  hsbWave_->setValue(0);
  SongPercent = 0;
  ElapsedMs = 0;
}

void Form1::mciWave_PlayClick(std::int16_t&) {
  mciWave_.setUpdateInterval(kPlayUpdateIntervalMs);
  mciWave_.setProperty16(true);
}

void Form1::mciWave_StatusUpdate() {
  if (mciWave_.Mode() != device::ModePlaying) {
    mciWave_.setUpdateInterval(0);
    return;
  }
  ElapsedMs += kMsPerStatusUpdate;
  const std::int32_t lengthMs = mciWave_.Length();
  SongPercent = NextSongPercent(SongPercent, ElapsedMs, lengthMs, hsbWave_->maximum());
  hsbWave_->setMaximum(100);
  hsbWave_->setValue(SongPercent);
  const std::int32_t positionForSeconds = mciWave_.Position();
  const std::int32_t positionForMillis = mciWave_.Position();
  Label3_->setText(TimeText(positionForSeconds, positionForMillis));
  Label1_->setText(QString::number(hsbWave_->value()));
}

void Form1::Timer1_Timer() {
  Label1_->setText(QString::number(hsbWave_->value()));
  for (const ModeText& row : kModeTexts)
    if (mciWave_.Mode() == row.mode) Label10_->setText(QString::fromUtf16(row.text));
}

bool Form1::moveBarBy(int units) {
  const int before = hsbWave_->value();
  hsbWave_->setValue(before + units);
  return hsbWave_->value() != before;
}

void Form1::hsbWave_GotFocus() {
  mciWave_.setCommand("pause");
  // SongPercent lies within the bar's range whenever a song has played; if
  // it ever did not, the bar stops at its end instead of looping for ever.
  while (hsbWave_->value() > SongPercent) {
    if (!moveBarBy(-1)) break;
    mciWave_.setCommand("Back");
  }
  while (hsbWave_->value() < SongPercent) {
    if (!moveBarBy(+1)) break;
    mciWave_.setCommand("STEP");
  }
  mciWave_.setCommand("Play");
}

}  // namespace player
