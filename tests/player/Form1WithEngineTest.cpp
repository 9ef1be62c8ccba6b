/*
 * Takes one song through the window's click handlers with the real control behind them, whose
 * output is offline, so sound and playing time advance as the test renders frames. Opening loads
 * the song and fills the labels, playing and rendering move the device's position, and hand-made
 * status updates carry that position to the labels and the bar. Pausing and stopping are then
 * checked on both sides, the control's mode and the window's display. The steps build on each
 * other and must keep this order.
 */
#include "ScriptedDialogs.h"
#include "device/control/MciControl.h"
#include "engine/EngineTestSupport.h"
#include "player/Form1.h"
#include "player/SongPercent.h"
#include "settings/ExecutableLocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

// The whole road of one song through the window and the real control, with
// the sound rendered offline: open a demo song, play, follow it, pause, stop.
TEST(Form1WithEngine, OpensPlaysPausesAndStopsADemoSong) {
  const auto font = enginetest::testSoundFont();
  ASSERT_TRUE(font.has_value()) << "no sound font installed (install timgm6mb-soundfont)";
  QTemporaryDir exeFolder;
  const auto startFolder = std::filesystem::current_path();
  settings::setExecutablePath(std::filesystem::path(exeFolder.path().toStdString()) / "midiplayer");
  // SongPercent is shared by the whole program, so it is reset here and the run does not start
  // from another test's value.
  player::SongPercent = 0;

  device::MciControl mciWave({device::MciControl::Output::Offline, *font});
  std::vector<std::string> dialogLog;
  ScriptedDialogHost host(dialogLog);
  RecordingWarningBox warnings;
  {
    player::Form1 form(mciWave, host, warnings);
    const auto label = [&](const char* name) { return form.findChild<QLabel*>(name)->text(); };
    QScrollBar* bar = form.findChild<QScrollBar*>("hsbWave");

    host.dialog.choice = QStringLiteral(DEMO_SONG);
    form.ID_FileOpen_Click();
    ASSERT_TRUE(warnings.shown.empty()) << warnings.shown.front().toStdString();
    EXPECT_EQ(mciWave.Mode(), device::ModeStopped);
    const std::int32_t lengthMs = mciWave.Length();
    ASSERT_GT(lengthMs, 10'000);
    EXPECT_EQ(label("Label4"), QString::number(mciWave.Tracks()));
    EXPECT_EQ(label("Label11"), QStringLiteral(DEMO_SONG));
    // The text is a blank, whole minutes, then seconds padded to two digits: 125250 ms would read
    // " 2:05".
    EXPECT_EQ(label("lblWaveSec"),
              QStringLiteral(" %1:%2").arg(lengthMs / 60000).arg(lengthMs / 1000 % 60, 2, 10, QChar('0')));
    EXPECT_EQ(bar->maximum(), 100);

    form.Command1_Click();
    EXPECT_EQ(mciWave.Mode(), device::ModePlaying);
    enginetest::Audio played;
    enginetest::renderInto(*mciWave.sequencer(), played, enginetest::framesAt(2.0));
    EXPECT_GT(played.peak(0, played.frames()), 0.01f) << "the song sounds";
    EXPECT_NEAR(mciWave.Position(), 2000, 20);

    // Each update adds 55 ms to ElapsedMs, so 20 of them give 1100. That count is separate from
    // the device's position, which stays near 2000 because nothing is rendered here.
    for (int i = 0; i < 20; ++i) form.mciWave_StatusUpdate();
    EXPECT_EQ(form.ElapsedMs, 1100);
    EXPECT_EQ(player::SongPercent, static_cast<int>(std::nearbyint(1100.0 / lengthMs * 100)));
    EXPECT_EQ(bar->value(), player::SongPercent);
    EXPECT_EQ(label("Label3"), QStringLiteral("00:00:02.%1").arg(mciWave.Position() % 1000, 3, 10, QChar('0')));

    form.Command2_Click();
    EXPECT_EQ(mciWave.Mode(), device::ModePaused);
    enginetest::Audio paused;
    enginetest::renderInto(*mciWave.sequencer(), paused, enginetest::framesAt(0.5));
    // The first 100 ms are left out so that released notes may fade before silence is demanded.
    EXPECT_LT(paused.peak(engine::framesFromMs(100), paused.frames()), 1e-3f) << "no note left hanging";
    form.mciWave_StatusUpdate();
    // The update that finds the device paused turns further updates off by setting the interval to
    // 0.
    EXPECT_EQ(mciWave.UpdateInterval(), 0);

    form.Command5_Click();
    EXPECT_EQ(mciWave.Mode(), device::ModeStopped);
    EXPECT_EQ(mciWave.Position(), 0);
    EXPECT_EQ(bar->value(), 0);
    form.close();
  }
  std::filesystem::current_path(startFolder);
  settings::setExecutablePath({});
}

}  // namespace
