/*
 * Drives Form1's handlers and compares the exact commands and property accesses that reach the
 * recording device, together with the labels, the bar, ElapsedMs and SongPercent. Handlers are
 * reached by mouse clicks, through the device's events, or by direct calls. The scripted dialog
 * writes to the same log as the device, so the order between the two is checked as well. Tables
 * run several cases on one window, so each pass sets its starting values again and clears the log
 * before it acts.
 */
#include "Form1Fixture.h"

#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QMenuBar>

using Log = std::vector<std::string>;

namespace {

Log Repeat(const std::string& entry, int times) { return Log(static_cast<std::size_t>(times), entry); }

// Puts expected logs together from parts, such as the common opening steps followed by what a case
// adds.
Log Join(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What the open operation writes before it shows the dialog, in order.
const Log kOpenPreamble = {
    "Dialog.Filter=MIDI-Datei (*.mid)|*.mid",
    "UpdateInterval=0",
    "Dialog.FilterIndex=1",
    "Dialog.Flags=0",
    "Dialog.CancelError=1",
    "Dialog.FileName=",
    "Dialog.ShowOpen",
};

}  // namespace

// The log is compared letter by letter, so the mixed spelling "Step" and "step" is part of what is
// expected. Two clicks on Play send the whole sequence twice: the handler does not ask whether a
// song is playing already.
TEST_F(Form1Test, EachButtonClickSendsItsSequence) {
  const struct {
    const char* button;
    int clicks;
    Log log;
  } cases[] = {
      {"Command1", 1, {"UpdateInterval=50", "Property16=1", "Command=Play"}},
      {"Command1", 2, Join({{"UpdateInterval=50", "Property16=1", "Command=Play"},
                            {"UpdateInterval=50", "Property16=1", "Command=Play"}})},
      {"Command2", 1, {"Command=Pause", "Property39=0"}},
      {"Command3", 1, Repeat("Command=Back", 12)},
      {"Command4", 1, {"Command=Step", "Command=step", "Command=step"}},
      {"Command5", 1, {"Command=Stop", "Command=close", "Command=open", "Property39=0"}},
  };
  showActive();
  for (const auto& c : cases) {
    device.log.clear();
    for (int i = 0; i < c.clicks; ++i) QTest::mouseClick(button(c.button), Qt::LeftButton);
    EXPECT_EQ(device.log, c.log) << c.button << " x" << c.clicks;
  }
}

TEST_F(Form1Test, StopGoesOnWhenTheSongCannotBeOpenedAgain) {
  // No file was ever opened, or it has gone: the device refuses "open".
  device.openError = device::ErrInvalidFileName;
  showActive();
  // Starts away from zero, so that the reset is visible in the checks below.
  bar()->setMaximum(100);
  bar()->setValue(40);
  player::SongPercent = 40;
  form->ElapsedMs = 22000;
  QTest::mouseClick(button("Command5"), Qt::LeftButton);
  // "Property39=0" after the refused "open" shows that the handler carried on past the error.
  EXPECT_EQ(device.log, (std::vector<std::string>{"Command=Stop", "Command=close", "Command=open",
                                                  "Property39=0"}));
  EXPECT_EQ(bar()->value(), 0);
  EXPECT_EQ(player::SongPercent, 0);
  EXPECT_EQ(form->ElapsedMs, 0);
}

TEST_F(Form1Test, StepsLeaveTheProgressAloneAndStopResetsIt) {
  const struct {
    const char* button;
    int bar;
    std::int16_t percent;
    double elapsedMs;
  } cases[] = {
      {"Command3", 40, 40, 22000},
      {"Command4", 40, 40, 22000},
      {"Command5", 0, 0, 0},
  };
  showActive();
  for (const auto& c : cases) {
    // Set again for each button, since a handler that resets the progress would otherwise spoil
    // the next case.
    bar()->setMaximum(100);
    bar()->setValue(40);
    player::SongPercent = 40;
    form->ElapsedMs = 22000;
    QTest::mouseClick(button(c.button), Qt::LeftButton);
    EXPECT_EQ(bar()->value(), c.bar) << c.button;
    EXPECT_EQ(player::SongPercent, c.percent) << c.button;
    EXPECT_EQ(form->ElapsedMs, c.elapsedMs) << c.button;
  }
}

TEST_F(Form1Test, TheDevicesOwnPlayButtonSetsUpdatesButSendsNoCommand) {
  load();
  device.log.clear();
  // Passed to the event by reference; 7 is there to show that the handler leaves it alone.
  std::int16_t argument = 7;
  ASSERT_NE(device.events, nullptr);
  device.events->PlayClick(argument);
  // The same two writes as a click on Command1, without "Command=Play".
  EXPECT_EQ(device.log, (Log{"UpdateInterval=50", "Property16=1"}));
  EXPECT_EQ(argument, 7);
}

TEST_F(Form1Test, FocusOnTheBarWalksItToSongPercentOneStepPerUnit) {
  const struct {
    int bar;
    std::int16_t percent;
    std::vector<std::pair<std::string, int>> commandsWithBar;
  } cases[] = {
      {30, 30, {{"pause", 30}, {"Play", 30}}},
      {8, 3, {{"pause", 8}, {"Back", 7}, {"Back", 6}, {"Back", 5}, {"Back", 4}, {"Back", 3}, {"Play", 3}}},
      {0, 3, {{"pause", 0}, {"STEP", 1}, {"STEP", 2}, {"STEP", 3}, {"Play", 3}}},
      {100, 100, {{"pause", 100}, {"Play", 100}}},
  };
  load();
  bar()->setMaximum(100);
  std::vector<std::pair<std::string, int>> seen;
  // Notes where the bar stands at the moment a command arrives, which shows the order of the two.
  // From 8 to 3 the first "Back" is seen with the bar at 7, so the bar moves first and the command
  // follows.
  device.onCommand = [&](const std::string& command) { seen.emplace_back(command, bar()->value()); };
  for (const auto& c : cases) {
    bar()->setValue(c.bar);
    player::SongPercent = c.percent;
    device.log.clear();
    seen.clear();
    form->hsbWave_GotFocus();
    EXPECT_EQ(seen, c.commandsWithBar) << c.bar << " -> " << c.percent;
    // The hook sees commands alone. Equal counts prove that no property was read or written in
    // between.
    EXPECT_EQ(device.log.size(), seen.size()) << "only commands are sent";
    EXPECT_EQ(bar()->value(), c.percent);
    EXPECT_EQ(player::SongPercent, c.percent);
  }
}

TEST_F(Form1Test, FocusHandlerEndsWhenSongPercentLiesBeyondTheBar) {
  load();
  bar()->setMaximum(100);
  bar()->setValue(98);
  // The bar stops at its maximum of 100 and can never equal 110. The walk from 98 must therefore
  // end after two steps; a loop that waits for equality would hang here.
  player::SongPercent = 110;  // only reachable before any song was opened
  form->hsbWave_GotFocus();
  EXPECT_EQ(device.commands(), (Log{"pause", "STEP", "STEP", "Play"}));
  EXPECT_EQ(bar()->value(), 100);
}

TEST_F(Form1Test, ClickingTheBarRunsTheFocusHandler) {
  showActive();
  // The bar gets the focus when the window is shown. It has to lose it first, or the click on the
  // bar would bring no change of focus and so no call of the handler.
  QTest::mouseClick(button("Command2"), Qt::LeftButton);
  device.log.clear();
  QTest::mouseClick(bar(), Qt::LeftButton, {}, QPoint(bar()->width() / 2, bar()->height() / 2));
  EXPECT_EQ(QApplication::focusWidget(), bar());
  // No "Back" or "STEP" in between: the bar and SongPercent were still equal when the handler ran.
  EXPECT_EQ(device.commands(), (Log{"pause", "Play"}));
}

TEST_F(Form1Test, OpeningFillsTheSongDisplay) {
  load();
  // Values left over from an earlier song; all but SongPercent must be reset by the open.
  player::SongPercent = 42;
  form->ElapsedMs = 1234;
  bar()->setValue(500);
  device.tracks = 16;
  device.length = 125250;
  // The device reports the name in its own spelling: that is the one shown.
  device.onCommand = [&](const std::string& command) {
    if (command == "Open") device.fileName = "/songs/Canon.MID";
  };
  host.dialog.choice = QStringLiteral("/songs/canon.mid");
  device.log.clear();
  ASSERT_FALSE(host.loaded);
  QAction* open = form->findChild<QAction*>("ID_FileOpen");
  ASSERT_NE(open, nullptr);
  // Triggered through the menu's action instead of a direct call, so the connection to the handler
  // is tested too.
  open->trigger();

  EXPECT_TRUE(host.loaded);
  // The mode is read before the name is written, because it decides whether a "Close" has to come
  // first. Length, tracks and name are read after "Open", when the device can report on the new
  // song.
  EXPECT_EQ(device.log, Join({kOpenPreamble,
                              {"Mode", "FileName=/songs/canon.mid", "Command=Open", "Property39=0",
                               "Length", "Tracks", "FileName"}}));
  EXPECT_EQ(label("lblWave")->text(), "0,0");
  // 125250 ms give 125 seconds, so 2 minutes and 5 seconds; the minutes are padded with a space.
  EXPECT_EQ(label("lblWaveSec")->text(), " 2:05");
  EXPECT_EQ(label("Label4")->text(), "16");
  EXPECT_EQ(label("Label11")->text(), "/songs/Canon.MID");
  EXPECT_EQ(bar()->value(), 0);
  // From the first successful open on, the bar counts in percent.
  EXPECT_EQ(bar()->maximum(), 100);
  EXPECT_EQ(form->ElapsedMs, 0);
  EXPECT_EQ(player::SongPercent, 42);
  // The current folder is compared with the canonical path, as the temporary folder may be reached
  // through a symbolic link.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(exePath().parent_path()))
      << "\"J:\\MIDIPOOL\" changes nothing here";
  EXPECT_TRUE(warnings.shown.empty());
}

// Mode 524, shown by the timer as "No MIDI-file opened.", is the one in this table that needs no
// "Close" before the "Open".
TEST_F(Form1Test, OpeningClosesTheDeviceUnlessItHoldsNoFile) {
  const struct {
    std::int32_t mode;
    bool close;
  } cases[] = {{524, false}, {525, true}, {526, true}, {529, true}, {530, true}};
  load();
  host.dialog.choice = QStringLiteral("/songs/b.mid");
  for (const auto& c : cases) {
    device.mode = c.mode;
    device.log.clear();
    form->ID_FileOpen_Click();
    const Log expected = c.close ? Log{"Close", "Open"} : Log{"Open"};
    EXPECT_EQ(device.commands(), expected) << c.mode;
  }
}

TEST_F(Form1Test, OpeningGoesOnPastFailuresBeforeOpen) {
  const struct {
    bool failMode, failClose, failName;
  } cases[] = {{true, false, false}, {false, true, false}, {false, false, true}};
  load();
  host.dialog.choice = QStringLiteral("/songs/c.mid");
  for (const auto& c : cases) {
    // A playing device, so that a "Close" is due in each case. It is sent even when the mode
    // cannot be read: an unknown mode is treated as one that holds a file.
    device.mode = device::ModePlaying;
    // All three switches are written in each pass, which also turns off the failure of the pass
    // before.
    device.failModeRead = c.failMode;
    device.failClose = c.failClose;
    device.failFileNameWrite = c.failName;
    device.log.clear();
    form->ID_FileOpen_Click();
    // One expected log serves all three cases: the refused call is still recorded, and the steps
    // after it follow as usual.
    EXPECT_EQ(device.log, Join({kOpenPreamble,
                                {"Mode", "Command=Close", "FileName=/songs/c.mid", "Command=Open",
                                 "Property39=0", "Length", "Tracks", "FileName"}}))
        << c.failMode << c.failClose << c.failName;
  }
}

TEST_F(Form1Test, CancellingWhilePlayingStopsTheUpdatesAndLeavesTheSong) {
  load();
  openSong("/songs/a.mid", 60000, 2);
  // Play sets the update interval to 50, so the 0 found at the end must come from the open
  // operation.
  form->Command1_Click();
  device.mode = device::ModePlaying;
  device.log.clear();
  // With no choice set, the dialog acts as cancelled.
  host.dialog.choice.reset();

  form->ID_FileOpen_Click();

  // The log ends at the dialog. The interval was set to 0 before it was shown and is not put back,
  // so the display of a playing song stands still after a cancel.
  EXPECT_EQ(device.log, kOpenPreamble);
  EXPECT_EQ(device.updateInterval, 0);
  EXPECT_EQ(label("Label11")->text(), "/songs/a.mid");
  EXPECT_EQ(label("lblWaveSec")->text(), " 1:00");
  EXPECT_TRUE(warnings.shown.empty());
}

TEST_F(Form1Test, AFailedOpenWarnsAndKeepsThePreviousSongOnDisplay) {
  const struct {
    std::int32_t number;
    const char16_t* warning;
  } cases[] = {
      {30304, u"Ungültiger Dateiname."},
      {5, u"Unbekannter Fehler ( 5)."},
  };
  load();
  // This open must succeed, so it comes before openError is set in the loop.
  openSong("/songs/a.mid", 45123, 3);
  for (const auto& c : cases) {
    bar()->setValue(20);
    form->ElapsedMs = 990;
    // A value that differs from the 0 a successful open writes, so a stray write would be noticed.
    device.property39 = -1;
    warnings.shown.clear();
    device.openError = c.number;
    host.dialog.choice = QStringLiteral("/songs/missing.mid");
    device.log.clear();

    form->ID_FileOpen_Click();

    // Error 30304 has a text of its own; 5 has none and gets the general one, with the number
    // behind a space.
    EXPECT_EQ(warnings.shown, std::vector<QString>{QString::fromUtf16(c.warning)}) << c.number;
    EXPECT_EQ(device.log, Join({kOpenPreamble, {"Mode", "Command=Close", "FileName=/songs/missing.mid",
                                                "Command=Open"}}))
        << c.number;
    EXPECT_EQ(label("lblWaveSec")->text(), " 0:45");
    EXPECT_EQ(label("Label4")->text(), "3");
    EXPECT_EQ(label("Label11")->text(), "/songs/a.mid");
    EXPECT_EQ(bar()->value(), 20);
    EXPECT_EQ(form->ElapsedMs, 990);
    EXPECT_EQ(device.property39, -1);
    // load() creates the window without showing it, so every top-level widget must be hidden,
    // Form1 included.
    for (QWidget* window : QApplication::topLevelWidgets())
      EXPECT_FALSE(window->isVisible()) << "no further window: " << window->objectName().toStdString();
  }
}

// An update that arrives while the song is paused or stopped switches the updates off and returns.
// The position is not read, so no label, counter or bar moves.
TEST_F(Form1Test, StatusUpdatesWhileNotPlayingOnlyStopTheUpdates) {
  load();
  openSong("/songs/a.mid", 180000, 1);
  for (std::int32_t mode : {device::ModePaused, device::ModeStopped}) {
    bar()->setValue(12);
    player::SongPercent = 12;
    form->ElapsedMs = 21000;
    label("Label3")->setText("00:00:21.000");
    device.mode = mode;
    device.updateInterval = 50;
    device.log.clear();

    device.events->StatusUpdate();

    EXPECT_EQ(device.log, (Log{"Mode", "UpdateInterval=0"})) << mode;
    EXPECT_EQ(form->ElapsedMs, 21000);
    EXPECT_EQ(player::SongPercent, 12);
    EXPECT_EQ(bar()->value(), 12);
    EXPECT_EQ(label("Label1")->text(), "0");
    EXPECT_EQ(label("Label3")->text(), "00:00:21.000");
  }
}

TEST_F(Form1Test, StatusUpdatesWhilePlayingFollowTheElapsedEstimate) {
  const struct {
    int updates;
    std::int32_t lengthMs;
    std::int16_t percent;
  } cases[] = {
      {1, 180000, 0}, {100, 180000, 3}, {2, 880, 12}, {3, 440, 38}, {20, 1000, 100}, {20, 1100, 100},
  };
  load();
  for (const auto& c : cases) {
    // Opening sets ElapsedMs back to 0, so each case counts its updates from the start.
    openSong("/songs/a.mid", c.lengthMs, 1);
    device.mode = device::ModePlaying;
    device.position = 65432;
    for (int i = 0; i < c.updates; ++i) device.events->StatusUpdate();

    EXPECT_EQ(form->ElapsedMs, 55.0 * c.updates);
    EXPECT_EQ(player::SongPercent, c.percent) << c.updates << " updates, length " << c.lengthMs;
    EXPECT_EQ(bar()->maximum(), 100);
    EXPECT_EQ(bar()->value(), c.percent);
    EXPECT_EQ(label("Label1")->text(), QString::number(c.percent));
    // The time comes from the device's position, not from the estimate: 65432 ms are 1 minute, 5
    // seconds and 432 ms.
    EXPECT_EQ(label("Label3")->text(), "00:01:05.432");
  }
  device.log.clear();
  device.events->StatusUpdate();
  // The exact reads of one update, with the position read twice.
  EXPECT_EQ(device.log, (Log{"Mode", "Length", "Position", "Position"}));
}

TEST_F(Form1Test, StatusUpdatesOutsideTheLimitsKeepASaneDisplay) {
  load();
  openSong("/songs/a.mid", 1000, 1);
  device.mode = device::ModePlaying;

  // With a length of 0 there is no percentage to work out: SongPercent keeps its value and the bar
  // is set to it. The negative position is shown as zero.
  player::SongPercent = 7;
  device.length = 0;
  device.position = -250;
  device.events->StatusUpdate();
  EXPECT_EQ(player::SongPercent, 7) << "a length of 0 divides nothing";
  EXPECT_EQ(bar()->value(), 7);
  EXPECT_EQ(label("Label3")->text(), "00:00:00.000");

  device.length = 1;
  // 1e9 ms of a length of 1 ms is far more percent than the 16-bit SongPercent can hold, so the
  // cap has to apply before the value is narrowed.
  form->ElapsedMs = 1e9;
  device.position = 40000000;
  device.events->StatusUpdate();
  EXPECT_EQ(player::SongPercent, 100) << "beyond 16 bits counts as above the cap";
  EXPECT_EQ(label("Label1")->text(), "100");
  // 40000000 ms are 40000 seconds, or 666 minutes and 40 seconds. The minutes are not carried over
  // into hours, and the field grows to three digits.
  EXPECT_EQ(label("Label3")->text(), "00:666:40.000");
}

TEST_F(Form1Test, TimerTicksNameTheModeAndCopyTheBar) {
  const struct {
    std::int32_t mode;
    const char16_t* text;
  } cases[] = {
      {524, u"No MIDI-file opened."},
      {525, u"Stopped."},
      {526, u"Playing..."},
      {527, u" Gerät ist im Aufnahmemodus."},
      {528, u"Gerät ist im Suchmodus."},
      {529, u"Suspended."},
      {530, u"Ready."},
      {0, u"Ready."},    // no row: the last text stays
      {531, u"Ready."},
  };
  load();
  int barValue = 0;
  // The order of the rows matters: modes 0 and 531 set no text, so they show what the row for 530
  // left behind.
  for (const auto& c : cases) {
    // A new value in each pass, so that a label still showing the last one is noticed.
    bar()->setValue(++barValue);
    device.mode = c.mode;
    device.log.clear();
    form->Timer1_Timer();
    EXPECT_EQ(label("Label10")->text(), QString::fromUtf16(c.text)) << c.mode;
    EXPECT_EQ(label("Label1")->text(), QString::number(barValue)) << c.mode;
    // The mode is read seven times in a tick, whatever it is. Code that read it once and kept the
    // value would change this log.
    EXPECT_EQ(device.log, Repeat("Mode", 7)) << c.mode;
  }
}
