#pragma once

#include "ScriptedDialogs.h"
#include "player/Form1.h"
#include "player/SongPercent.h"
#include "player/WindowPlatform.h"
#include "settings/ExecutableLocation.h"
#include "settings/Module1.h"
#include "support/RecordingDevice.h"
#include "support/SettingsVariables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

// A window over a recording device and scripted dialogs, with the program's
// shared values reset and the executable placed in a fresh folder, so that
// the settings file and the working folder are the test's own.
class Form1Test : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(exeFolder.isValid());
    settings::setExecutablePath(exePath());
    resetProgramState();
  }
  // The values that live as long as the program: as at its start.
  static void resetProgramState() {
    resetSettingsVariables();
    player::SongPercent = 0;
  }
  void TearDown() override {
    form.reset();
    player::setWindowPlatformName({});
    std::filesystem::current_path(startFolder);
    settings::setExecutablePath({});
  }

  std::filesystem::path exePath() const {
    return std::filesystem::path(exeFolder.path().toStdString()) / "midiplayer";
  }
  std::filesystem::path iniPath() const { return exePath().replace_extension(".ini"); }

  player::Form1& load() {
    form = std::make_unique<player::Form1>(device, host, warnings);
    return *form;
  }
  // Loads, shows and activates the window, then forgets what that sent.
  player::Form1& showActive() {
    load();
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    device.log.clear();
    return *form;
  }

  QLabel* label(const char* name) const { return form->findChild<QLabel*>(name); }
  QPushButton* button(const char* name) const { return form->findChild<QPushButton*>(name); }
  QScrollBar* bar() const { return form->findChild<QScrollBar*>("hsbWave"); }

  // A successful File > Open of a song with the given length.
  void openSong(const char* path, std::int32_t lengthMs, std::int32_t tracks) {
    host.dialog.choice = QString::fromLatin1(path);
    device.length = lengthMs;
    device.tracks = tracks;
    form->ID_FileOpen_Click();
    device.mode = device::ModeStopped;
    device.log.clear();
  }

  std::filesystem::path startFolder = std::filesystem::current_path();
  QTemporaryDir exeFolder;
  RecordingDevice device;
  ScriptedDialogHost host{device.log};
  RecordingWarningBox warnings;
  std::unique_ptr<player::Form1> form;
};
