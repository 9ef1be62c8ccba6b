#pragma once

#include "settings/ExecutableLocation.h"
#include "settings/Module1.h"

#include "support/ScopedEnvironment.h"
#include "support/SettingsVariables.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

// Each test starts as the program does: variables at their start values, the
// executable in a fresh folder, the current folder elsewhere, and the user's
// configuration folder a fresh one too.
class SettingsFile : public ::testing::Test {
protected:
  void SetUp() override {
    resetSettingsVariables();
    settings::setExecutablePath(folder.path() / "midiplayer");
    previousCurrent = std::filesystem::current_path();
    std::filesystem::current_path(startFolder.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previousCurrent);
    settings::setExecutablePath({});
  }
  void writeIni(const std::string& content) { folder.write("midiplayer.ini", content); }
  std::string ini() const { return folder.read("midiplayer.ini"); }
  std::filesystem::path besidePath() const { return folder.path() / "midiplayer.ini"; }
  std::filesystem::path fallbackPath() const {
    return configHome.path() / "midiplayer" / "midiplayer.ini";
  }

  TempFolder folder;  // the executable's
  TempFolder startFolder;
  TempFolder configHome;
  ScopedEnvironment xdgConfigHome{"XDG_CONFIG_HOME", configHome.path().string()};
  std::filesystem::path previousCurrent;
};

// Whether file permission bits stop this process; they do not stop root.
inline bool permissionBitsBind() {
  TempFolder probe;
  const auto file = probe.write("closed", "x");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd >= 0) ::close(fd);
  return fd < 0;
}

#define SKIP_UNLESS_PERMISSION_BITS_BIND()                                                        \
  if (!permissionBitsBind())                                                                     \
  GTEST_SKIP() << "this process overrides file permissions (root), so permission bits cannot "  \
                  "make this case; run the tests as an ordinary user to cover it"
