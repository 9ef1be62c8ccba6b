// How a save reaches the disk: one replacement, and the leftovers of killed
// saves cleared away.

#include "SettingsFileFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>

namespace {

namespace fs = std::filesystem;

// Counts, per file name, what happened in one folder while it watched.
class FolderWatch {
public:
  // Non-blocking, so that reading an empty queue returns at once instead of waiting for the next
  // event.
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~FolderWatch() { ::close(fd_); }

  // Name -> {created, moved in}.
  std::map<std::string, std::pair<int, int>> events() const {
    // Reading takes the events off the queue, so a second call counts only what happened since the
    // first.
    std::map<std::string, std::pair<int, int>> seen;
    alignas(inotify_event) char buffer[16384];
    ssize_t got = 0;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The kernel pads the name with null bytes and counts them in len; the map key stops at
        // the first null, while the step to the next record needs the whole len.
        auto& counts = seen[event->len > 0 ? event->name : ""];
        if (event->mask & IN_CREATE) ++counts.first;
        if (event->mask & IN_MOVED_TO) ++counts.second;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

private:
  int fd_;
};

TEST_F(SettingsFile, OneSaveReplacesTheFileOnceWithAllFiveEntries) {
  writeIni("[System]\nLanguage=Deutsch\n");
  Module1::LoadSettings();
  // Watching starts after writeIni, so the creation of the starting file is not counted.
  FolderWatch watch(folder.path());
  Module1::SaveSettings(1500.0, 900.0);

  int temporariesCreated = 0;
  int renamesOverTheFile = 0;
  for (const auto& [name, counts] : watch.events()) {
    // A save that wrote the file in place would move nothing in and leave this count at 0.
    if (name == "midiplayer.ini") renamesOverTheFile += counts.second;
    else temporariesCreated += counts.first;
  }
  EXPECT_EQ(renamesOverTheFile, 1);
  EXPECT_EQ(temporariesCreated, 1);
  // Language comes from the file, the folder from the current directory, since the file named
  // none.
  EXPECT_EQ(ini(), "[System]\nLanguage=Deutsch\nWindow1XPos=1500\nWindow1YPos=900\nMIDIFileDir=" +
                       startFolder.path().string() + "\nMIDIFileName=\n");
}

TEST_F(SettingsFile, LeftoversOfKilledSavesGoAtTheNextSaveAndNothingElseDoes) {
  writeIni("[System]\n");
  const auto leftover = folder.write("midiplayer.ini.saving-a1B2c3", "[System]\nWindow1X");
  const auto running = folder.write("midiplayer.ini.saving-Zz9Yy8", "[System]\n");
  // Near misses: a suffix longer than six characters, no ".saving-" part, another file's name.
  const std::vector<fs::path> notOurs = {folder.write("midiplayer.ini.saving-copy-of-mine", "x"),
                                         folder.write("midiplayer.ini.backup", "x"),
                                         folder.write("other.ini.saving-a1B2c3", "x")};
  // A save still running elsewhere holds a lock on its temporary file.
  const int runningFd = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  // flock locks belong to the open file, not the process, so this one also blocks a separate open
  // made by the save below.
  ASSERT_EQ(::flock(runningFd, LOCK_EX), 0);

  Module1::LoadSettings();
  Module1::SaveSettings(0.0, 0.0);
  ::close(runningFd);

  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(running));
  for (const auto& file : notOurs) EXPECT_TRUE(fs::exists(file)) << file;
  // The new position shows that the save itself went through, besides the clearing.
  EXPECT_NE(ini().find("Window1XPos=0\n"), std::string::npos);
}

}  // namespace
