/*
 * Searches the user's and the system's folders for sound font files and puts them in the order
 * they should be tried. soundFontsToTry() is the top of it: it returns a chosen path as it is, or
 * else takes the full list from soundFontCandidates() and may move the small font, located by
 * findSoundFont(), to the front. Files are judged by name and type alone, so a listed one may
 * still fail to load. Nothing is cached: each search reads the environment and the disk again.
 */
#include "device/engine/SoundFont.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

namespace engine {
namespace {

namespace fs = std::filesystem;

// Best first. default-GM.* are Debian's alternatives, pointing at whichever
// General MIDI font the system chose; default.sf2 is the same on Fedora.
constexpr std::array<std::string_view, 9> kPreferredNames = {
    "default-GM.sf2", "default-GM.sf3", "default.sf2",          "FluidR3_GM.sf2", "FluidR3_GM.sf3",
    "MuseScore_General.sf3", "MuseScore_General.sf2", "GeneralUser_GS.sf2", "TimGM6mb.sf2",
};

constexpr std::array<std::string_view, 1> kSmallName = {"TimGM6mb.sf2"};

// The error code keeps a missing or unreachable path from throwing; it just counts as no file.
bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // follows the alternatives' symlinks
}

bool hasSoundFontExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  // Lower case first, so that FONT.SF2 matches too. The unsigned char matters: std::tolower is
  // undefined for negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".sf2" || extension == ".sf3";
}

const std::array<fs::path, 4> kSystemFolders = {
    "/usr/share/sounds/sf2", "/usr/share/sounds/sf3", "/usr/share/soundfonts",
    "/usr/local/share/soundfonts",
};

std::vector<fs::path> userFolders() {
  fs::path data;
  // A relative XDG_DATA_HOME is passed over for HOME; with neither absolute, only the system's
  // folders are searched.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') data = xdg;
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    data = fs::path(home) / ".local" / "share";
  else return {};
  return {data / "soundfonts", data / "sounds" / "sf2"};
}

// The preferred names first, then the rest by name, each found once.
void addCandidatesIn(std::span<const fs::path> folders, std::vector<fs::path>& found) {
  // Paths are compared as text, so a symlink and its target both stay in the list.
  auto add = [&found](const fs::path& path) {
    if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
  };
  // Names are the outer loop: a better name in the last folder still comes before a lesser one in
  // the first.
  for (std::string_view name : kPreferredNames)
    for (const fs::path& folder : folders)
      if (fs::path candidate = folder / name; isRegularFile(candidate)) add(candidate);

  std::vector<fs::path> others;
  for (const fs::path& folder : folders) {
    std::error_code error;
    // A folder that is missing or cannot be read sets the error and is skipped; what was found
    // before an error stays.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (hasSoundFontExtension(it->path()) && isRegularFile(it->path())) others.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the result repeatable. Whole paths are
  // compared, which groups the files by folder.
  std::sort(others.begin(), others.end());
  for (const fs::path& path : others) add(path);
}

}  // namespace

std::vector<fs::path> soundFontFolders() {
  std::vector<fs::path> folders = userFolders();
  folders.insert(folders.end(), kSystemFolders.begin(), kSystemFolders.end());
  return folders;
}

std::optional<fs::path> findSoundFont(std::span<const std::string_view> names) {
  const std::vector<fs::path> folders = soundFontFolders();
  for (std::string_view name : names)
    for (const fs::path& folder : folders)
      if (fs::path candidate = folder / name; isRegularFile(candidate)) return candidate;
  return std::nullopt;
}

std::vector<fs::path> soundFontCandidates() {
  std::vector<fs::path> found;
  // Two calls rather than one over all folders, or a preferred name in the system's would come
  // before the user's other fonts.
  addCandidatesIn(userFolders(), found);
  addCandidatesIn(kSystemFolders, found);
  return found;
}

std::vector<fs::path> soundFontsToTry(const fs::path& chosen, Prefer prefer) {
  // Not checked for existence here.
  if (!chosen.empty()) return {chosen};
  std::vector<fs::path> fonts = soundFontCandidates();
  if (prefer == Prefer::Small)
    if (const std::optional<fs::path> small = findSoundFont(kSmallName)) {
      // Both searches build paths from the same folders, so the small font's entry compares equal
      // and is moved, not listed twice.
      std::erase(fonts, *small);
      fonts.insert(fonts.begin(), *small);
    }
  return fonts;
}

}  // namespace engine
