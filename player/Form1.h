#pragma once

#include "device/MciDevice.h"

#include <cstdint>

#include <QMainWindow>

class QLabel;
class QPushButton;
class QScrollBar;
class QStyle;
class QTimer;

namespace player {

class DialogHost;
class WarningBox;

// The player's window: its fixed layout (built in Form1Layout.cpp), the
// routing of every event to its handler, and the handlers (Form1.cpp).
// Everything runs on the UI thread, one handler at a time. The window is
// loaded (Form_Load runs) by the constructor, before it is first shown, and
// unloaded (Form_Unload runs) when it is closed.
class Form1 : public QMainWindow, private device::MciEvents {
  Q_OBJECT

public:
  // The device, the dialog host and the warning box must outlive the window.
  Form1(device::MciDevice& mciWave, DialogHost& frmOpenDlg, WarningBox& warningBox,
        QWidget* parent = nullptr);
  ~Form1() override;

  // Estimated milliseconds played since the last open or Stop: 55 per status
  // update while playing. Not the device's position.
  double ElapsedMs = 0;

  void ID_FileOpen_Click();
  void Command1_Click();  // "Play"
  void Command2_Click();  // "Pause"
  void Command3_Click();  // "<"
  void Command4_Click();  // ">"
  void Command5_Click();  // "Stop"
  void mciWave_PlayClick(std::int16_t& cancel);
  void mciWave_StatusUpdate();
  void Timer1_Timer();
  void hsbWave_GotFocus();

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void StatusUpdate() override;
  void PlayClick(std::int16_t& cancel) override;

  void Form_Load();
  void Form_Unload(std::int16_t& cancel);

  // The window's look, in Form1Layout.cpp.
  void buildLayout();
  // A label that shows a value is given its caption in words, for assistive
  // technology.
  QLabel* addLabel(const char* name, const QString& text, QRect twips, const QFont* font,
                   const char16_t* captionInWords = nullptr);
  QPushButton* addButton(const char* name, const QString& text, QRect twips,
                         const char16_t* spokenName, const char16_t* description);
  // Moves the bar one unit; false when the bar cannot take the new value.
  bool moveBarBy(int units);

  device::MciDevice& mciWave_;
  DialogHost& frmOpenDlg_;
  WarningBox& warningBox_;

  QWidget* client_ = nullptr;
  QStyle* buttonStyle_ = nullptr;
  QLabel* lblWave_ = nullptr;
  QLabel* lblWaveSec_ = nullptr;
  QScrollBar* hsbWave_ = nullptr;
  QLabel* Label1_ = nullptr;
  QLabel* Label3_ = nullptr;
  QLabel* Label4_ = nullptr;
  QLabel* Label10_ = nullptr;
  QLabel* Label11_ = nullptr;
  QTimer* Timer1_ = nullptr;
  bool unloaded_ = false;
  bool firstFocusSeen_ = false;
};

}  // namespace player
