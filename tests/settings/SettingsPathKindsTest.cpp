// Whatever sits at the settings path, the program starts with what it can read
// (or the defaults) and its save leaves the path as the table says.

#include "SettingsFileFixture.h"

#include "settings/BoundedRead.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

const std::string kByteOrderMark = "\xEF\xBB\xBF";
const std::string kSaved =
    "[System]\nWindow1XPos=300\nWindow1YPos=600\nLanguage=Deutsch\nMIDIFileDir=/music\n"
    "MIDIFileName=a.mid\n";
// What a run as root once left beside an installed program.
const std::string kLeftByRoot = "[System]\nWindow1XPos=4500\nWindow1YPos=4500\n";
const std::string kSavedAfterClose =
    "[System]\nWindow1XPos=1500\nWindow1YPos=900\nLanguage=Deutsch\nMIDIFileDir=/music\n"
    "MIDIFileName=a.mid\n";

// The places a case may use, all fresh for each test.
struct Places {
  fs::path beside;          // the settings file beside the executable
  fs::path fallback;        // the one in the user's configuration folder
  fs::path elsewhere;       // a folder for link targets
  fs::path executableFolder;
  fs::path configHome;      // the user's configuration folder
};

enum class Left { Written, AsItWas };

struct PathKind {
  const char* name;
  // Puts the case's thing in place; gives the path the settings belong at.
  std::function<fs::path(const Places&)> arrange;
  bool readsSaved;  // kSaved reaches the variables; otherwise the defaults
  Left left;
  bool needsPermissionBits = false;
  std::string keptPrefix = "";
  // Root's run among another user's things, which only root can set up:
  // nothing of theirs changes, and one line on stderr says so.
  bool amongAnotherUsers = false;
};

void PrintTo(const PathKind& kind, std::ostream* out) { *out << kind.name; }

fs::path writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The path itself and what it leads to: kind, owner, inode, size, modification
// time and a file's bytes, and where a link points. Equal snapshots mean
// nothing was touched.
std::string snapshot(const fs::path& path) {
  std::ostringstream out;
  for (const bool follow : {false, true}) {
    struct stat st {};
    const int result = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0) {
      out << "absent; ";
      continue;
    }
    out << "mode " << std::oct << st.st_mode << std::dec << " owner " << st.st_uid << ":"
        << st.st_gid << " inode " << st.st_ino << " size " << st.st_size << " mtime "
        << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << "; ";
    if (follow && S_ISREG(st.st_mode)) out << "bytes \"" << readFile(path) << "\"; ";
  }
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error))) out << "-> " << fs::read_symlink(path);
  return out.str();
}

// Every path under the folder, the folder included, with its snapshot.
std::string treeSnapshot(const fs::path& folder) {
  std::string tree = folder.string() + ": " + snapshot(folder) + "\n";
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    tree += entry.path().string() + ": " + snapshot(entry.path()) + "\n";
  return tree;
}

// An ordinary user's (nobody's), as a HOME kept by `sudo -E` is.
constexpr uid_t kOtherUser = 65534;

void giveToOtherUser(const fs::path& path, fs::perms mode) {
  if (::chown(path.c_str(), kOtherUser, kOtherUser) != 0) throw std::runtime_error("chown");
  fs::permissions(path, mode);
}

// The user's configuration folder as the user left it: theirs, 0700.
fs::path usersConfigFolder(const Places& p) {
  giveToOtherUser(p.configHome, fs::perms::owner_all);
  return p.fallback;
}

const auto kUsersFileMode = fs::perms::owner_read | fs::perms::owner_write;

// An installed program: <prefix>/bin/midiplayer beside <prefix>/share/midiplayer.
fs::path installInto(const fs::path& prefix) {
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "midiplayer");
  settings::setExecutablePath(prefix / "bin" / "midiplayer");
  return prefix / "bin" / "midiplayer.ini";
}

std::string linkTarget(const fs::path& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

// Saves are written to "<name>.saving-XXXXXX" beside the file.
std::vector<std::string> temporaryFilesBeside(const fs::path& file) {
  std::vector<std::string> found;
  std::error_code error;
  const fs::path target = fs::is_symlink(fs::symlink_status(file, error))
                              ? file.parent_path() / fs::read_symlink(file, error)
                              : file;
  const std::string prefix = target.filename().string() + ".saving-";
  for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end;
       it.increment(error))
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  return found;
}

const std::vector<PathKind>& pathKinds() {
  static const std::vector<PathKind> kinds = {
      {"Missing", [](const Places& p) { return p.beside; }, false, Left::Written},
      {"PlainFile", [](const Places& p) { return writeFile(p.beside, kSaved); }, true,
       Left::Written},
      {"Directory",
       [](const Places& p) {
         fs::create_directory(p.beside);
         return p.beside;
       },
       false, Left::AsItWas},
      {"Fifo",
       [](const Places& p) {
         ::mkfifo(p.beside.c_str(), 0644);
         return p.beside;
       },
       false, Left::AsItWas},
      {"LinkToFile",
       [](const Places& p) {
         fs::create_symlink(writeFile(p.elsewhere / "real.ini", kSaved), p.beside);
         return p.beside;
       },
       true, Left::Written},
      {"RelativeLinkToFile",
       [](const Places& p) {
         writeFile(p.beside.parent_path() / "real.ini", kSaved);
         fs::create_symlink("real.ini", p.beside);
         return p.beside;
       },
       true, Left::Written},
      {"DanglingLink",
       [](const Places& p) {
         fs::create_symlink(p.elsewhere / "not-yet.ini", p.beside);
         return p.beside;
       },
       false, Left::Written},
      {"LinkLoop",
       [](const Places& p) {
         fs::create_symlink(p.beside, p.beside);
         return p.beside;
       },
       false, Left::AsItWas},
      {"LinkToDevZero",
       [](const Places& p) {
         fs::create_symlink("/dev/zero", p.beside);
         return p.beside;
       },
       false, Left::AsItWas},
      {"ReadOnlyFile",
       [](const Places& p) {
         writeFile(p.beside, kSaved);
         fs::permissions(p.beside, fs::perms::owner_read | fs::perms::group_read);
         return p.beside;
       },
       true, Left::AsItWas, true},
      {"UnreadableFile",
       [](const Places& p) {
         writeFile(p.beside, kSaved);
         fs::permissions(p.beside, fs::perms::owner_write);
         return p.beside;
       },
       false, Left::AsItWas, true},
      {"ByteOrderMark",
       [](const Places& p) { return writeFile(p.beside, kByteOrderMark + kSaved); }, true,
       Left::Written, false, kByteOrderMark},
      {"LargerThanAnySettingsFile",
       [](const Places& p) {
         // Valid settings first: the size alone decides.
         return writeFile(p.beside, kSaved + std::string(settings::kMaxSettingsFileBytes, ';'));
       },
       false, Left::AsItWas},
      {"MissingExecutableFolderFallsBack",
       [](const Places& p) {
         settings::setExecutablePath(p.executableFolder / "gone" / "midiplayer");
         return p.fallback;
       },
       false, Left::Written},
      {"FallbackKeptFromAnEarlierRun",
       [](const Places& p) {
         settings::setExecutablePath(p.executableFolder / "gone" / "midiplayer");
         fs::create_directories(p.fallback.parent_path());
         return writeFile(p.fallback, kSaved);
       },
       true, Left::Written},
      {"ReadOnlyExecutableFolderFallsBack",
       [](const Places& p) {
         fs::permissions(p.executableFolder, fs::perms::owner_read | fs::perms::owner_exec);
         return p.fallback;
       },
       false, Left::Written, true},
      {"FileInReadOnlyExecutableFolderIsReadAndKept",
       [](const Places& p) {
         writeFile(p.beside, kSaved);
         fs::permissions(p.executableFolder, fs::perms::owner_read | fs::perms::owner_exec);
         return p.beside;
       },
       true, Left::AsItWas, true},
      // Root may write the program's folder; the file goes to root's own folder.
      {"InstalledRunAsRoot",
       [](const Places& p) {
         installInto(p.executableFolder);
         return p.fallback;
       },
       false, Left::Written},
      // A user's run reads and saves the user's own file, never root's beside it.
      {"InstalledRunAsUserBesideRootsFile",
       [](const Places& p) {
         writeFile(installInto(p.executableFolder), kLeftByRoot);
         fs::permissions(p.executableFolder / "bin", fs::perms::owner_read | fs::perms::owner_exec);
         fs::create_directories(p.fallback.parent_path());
         return writeFile(p.fallback, kSaved);
       },
       true, Left::Written, true},
      // `sudo -E` keeps the user's HOME: root reads the user's file and
      // leaves it, and the folders around it, the user's.
      {"InstalledRunAsRootWithUsersHome",
       [](const Places& p) {
         installInto(p.executableFolder);
         fs::create_directories(p.fallback.parent_path());
         giveToOtherUser(writeFile(p.fallback, kSaved), kUsersFileMode);
         giveToOtherUser(p.fallback.parent_path(), fs::perms::owner_all);
         return usersConfigFolder(p);
       },
       true, Left::AsItWas, false, "", true},
      {"InstalledRunAsRootWithUsersHomeMakesNoFolder",
       [](const Places& p) {
         installInto(p.executableFolder);
         return usersConfigFolder(p);
       },
       false, Left::AsItWas, false, "", true},
      // What such a run left before: root's file in the user's folder. It
      // stays as it is, not taken further.
      {"InstalledRunAsRootWithUsersHomeBesideRootsFile",
       [](const Places& p) {
         installInto(p.executableFolder);
         fs::create_directories(p.fallback.parent_path());
         writeFile(p.fallback, kSaved);
         giveToOtherUser(p.fallback.parent_path(), fs::perms::owner_all);
         return usersConfigFolder(p);
       },
       true, Left::AsItWas, false, "", true},
      // `sudo ./midiplayer` in a user's build folder.
      {"RunAsRootFromUsersFolder",
       [](const Places& p) {
         giveToOtherUser(writeFile(p.beside, kSaved), kUsersFileMode);
         giveToOtherUser(p.executableFolder, fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
         return p.beside;
       },
       true, Left::AsItWas, false, "", true},
      {"RunAsRootFromUsersFolderMakesNoFile",
       [](const Places& p) {
         giveToOtherUser(p.executableFolder, fs::perms::owner_all);
         return p.beside;
       },
       false, Left::AsItWas, false, "", true},
  };
  return kinds;
}

class SettingsPathKinds : public SettingsFile, public ::testing::WithParamInterface<PathKind> {
protected:
  Places places() const {
    return {besidePath(), fallbackPath(), elsewhere.path(), folder.path(), configHome.path()};
  }
  std::string trees() const { return treeSnapshot(folder.path()) + treeSnapshot(configHome.path()); }
  std::string writtenFresh() const {
    return "[System]\nWindow1XPos=1500\nWindow1YPos=900\nLanguage=English\nMIDIFileDir=" +
           startFolder.path().string() + "\nMIDIFileName=\n";
  }
  TempFolder elsewhere;
};

TEST_P(SettingsPathKinds, StartsWithWhatCanBeReadAndSavesOnlyWhereItMay) {
  const PathKind& kind = GetParam();
  if (kind.needsPermissionBits) SKIP_UNLESS_PERMISSION_BITS_BIND();
  if (kind.amongAnotherUsers && ::geteuid() != 0)
    GTEST_SKIP() << "only root can give files to another user, and this case is root's run";
  const fs::path path = kind.arrange(places());
  const std::string before = snapshot(path);
  const std::string treesBefore = trees();
  const std::string targetBefore = linkTarget(path);
  const fs::path beside = settings::executableFolder() / "midiplayer.ini";
  const std::string besideBefore = snapshot(beside);

  Module1::LoadSettings();
  EXPECT_EQ(Module1::WindowXPos, kind.readsSaved ? 300 : 0);
  EXPECT_EQ(Module1::WindowYPos, kind.readsSaved ? 600 : 0);
  EXPECT_EQ(Module1::Language, kind.readsSaved ? "Deutsch" : "English");
  EXPECT_EQ(Module1::MidiFileName, kind.readsSaved ? "a.mid" : "");

  ::testing::internal::CaptureStderr();
  Module1::SaveSettings(1500.0, 900.0);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(linkTarget(path), targetBefore);
  if (kind.left == Left::AsItWas) {
    EXPECT_EQ(snapshot(path), before);
  } else {
    EXPECT_EQ(readFile(path), kind.keptPrefix + (kind.readsSaved ? kSavedAfterClose : writtenFresh()));
  }
  EXPECT_EQ(temporaryFilesBeside(path), std::vector<std::string>{});
  if (path != beside) {
    EXPECT_EQ(snapshot(beside), besideBefore) << "the settings belong elsewhere";
  }
  if (kind.amongAnotherUsers) {
    EXPECT_EQ(trees(), treesBefore) << "nothing of the other user's changed";
    EXPECT_TRUE(said.starts_with("midiplayer: settings not saved: ") &&
                said.find("belongs to user 65534") != std::string::npos &&
                std::count(said.begin(), said.end(), '\n') == 1 && said.ends_with("\n"))
        << said;
  } else {
    EXPECT_EQ(said, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsPathKinds, ::testing::ValuesIn(pathKinds()),
                         [](const auto& kind) { return std::string(kind.param.name); });

TEST_F(SettingsFile, FallbackFolderFollowsTheBaseDirectoryRules) {
  settings::setExecutablePath(folder.path() / "gone" / "midiplayer");
  TempFolder home;
  ScopedEnvironment homeVariable("HOME", home.path().string());
  const fs::path underHome = home.path() / ".config" / "midiplayer" / "midiplayer.ini";

  for (const std::optional<std::string>& xdg : {std::optional<std::string>{}, {""}, {"relative/x"}}) {
    SCOPED_TRACE("XDG_CONFIG_HOME=" + xdg.value_or("(unset)"));
    xdgConfigHome.set(xdg);
    Module1::LoadSettings();
    Module1::SaveSettings(15.0, 30.0);
    EXPECT_TRUE(fs::is_regular_file(underHome));
    EXPECT_EQ(fs::status(underHome.parent_path()).permissions(), fs::perms::owner_all);
    fs::remove_all(home.path() / ".config");
  }
}

// Without a home there is no user's file to keep: the defaults, and nothing
// written anywhere, least of all beside the program.
TEST_F(SettingsFile, InstalledWithoutHomeStartsWithDefaultsAndSavesNothing) {
  const fs::path beside = installInto(folder.path());
  writeFile(beside, kLeftByRoot);
  const std::string besideBefore = snapshot(beside);
  xdgConfigHome.set(std::nullopt);
  ScopedEnvironment homeVariable("HOME", std::nullopt);

  Module1::LoadSettings();
  EXPECT_EQ(Module1::WindowXPos, 0);
  Module1::SaveSettings(1500.0, 900.0);
  EXPECT_EQ(snapshot(beside), besideBefore);
  EXPECT_EQ(temporaryFilesBeside(beside), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(startFolder.path())) << "nothing in the current folder";
  EXPECT_TRUE(fs::is_empty(configHome.path()));
}

}  // namespace
