#include "settings/Module1.h"

#include "settings/ProfileString.h"
#include "settings/SettingsLocation.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

namespace Module1 {
namespace {

constexpr const char* kSection = "System";
// Values are read into a 255-character buffer, one of which ends the text.
constexpr std::size_t kMaxValueChars = 254;

// Reading and writing choose the same file; writing may first need its folder.
void applyDefaultFileName(std::string& fileName, std::filesystem::path (*chooseFile)()) {
  if (fileName.empty()) fileName = chooseFile().string();
}

// Only what SaveSettings writes is taken: decimal digits, an optional minus,
// within the 16-bit range. Anything else leaves the position as it was.
std::optional<std::int16_t> parsePosition(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max())
    return std::nullopt;
  return static_cast<std::int16_t>(value);
}

// Nearest integer, halves to even, clamped into the 16-bit range: a window
// dragged far off screen still saves the nearest position that can be held.
std::int16_t roundPosition(double twips) {
  if (std::isnan(twips)) return 0;
  const double rounded = std::nearbyint(twips);
  constexpr double low = std::numeric_limits<std::int16_t>::min();
  constexpr double high = std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(rounded < low ? low : (rounded > high ? high : rounded));
}

void readPosition(const char* key, std::string& fileName, std::int16_t& position) {
  std::string text;
  ReadIniValue(kSection, key, fileName, text);
  if (text.empty()) return;
  if (const auto value = parsePosition(text)) position = *value;
}

void writeValue(const char* key, const std::string& value, const std::string& file) {
  std::string fileName = file;
  WriteIniValue(kSection, key, value, fileName);
}

void writeTextSettings(const std::string& file) {
  writeValue("Language", Language, file);
  writeValue("MIDIFileDir", MidiFileDir, file);
  writeValue("MIDIFileName", MidiFileName, file);
}

// The file every write of one save goes to, chosen once, so that a place
// where this run may not save is reported once; empty for no file at all.
std::string fileForThisSave() {
  std::string fileName;
  applyDefaultFileName(fileName, settings::settingsFilePathForSaving);
  return fileName;
}

}  // namespace

void ReadIniValue(const std::string& sectionName, const std::string& key, std::string& fileName,
                  std::string& value) {
  applyDefaultFileName(fileName, settings::settingsFilePath);
  std::error_code error;
  if (!std::filesystem::exists(fileName, error)) {
    value.clear();
    return;
  }
  value = settings::readProfileString(fileName, sectionName, key, "", kMaxValueChars);
}

std::int16_t WriteIniValue(const std::string& sectionName, const std::string& key,
                           const std::string& value, std::string& fileName) {
  applyDefaultFileName(fileName, settings::settingsFilePathForSaving);
  return settings::writeProfileString(fileName, sectionName, key, value) ? 1 : 0;
}

void LoadSettings() {
  std::string fileName;
  readPosition("Window1XPos", fileName, WindowXPos);
  readPosition("Window1YPos", fileName, WindowYPos);

  ReadIniValue(kSection, "Language", fileName, Language);
  if (Language.empty()) Language = "English";

  ReadIniValue(kSection, "MidiFileDir", fileName, MidiFileDir);
  if (MidiFileDir.empty()) {
    std::error_code error;
    MidiFileDir = std::filesystem::current_path(error).string();
  }

  ReadIniValue(kSection, "MIDIFileName", fileName, MidiFileName);
}

void SaveSettings(double windowLeftTwips, double windowTopTwips) {
  WindowXPos = roundPosition(windowLeftTwips);
  WindowYPos = roundPosition(windowTopTwips);
  const std::string file = fileForThisSave();
  if (file.empty()) return;
  // The five writes reach the file together, in one replacement: a kill
  // midway leaves the old file whole, and the save costs one fsync, not five.
  settings::ProfileWriteBatch batch;
  writeValue("Window1XPos", std::to_string(WindowXPos), file);
  writeValue("Window1YPos", std::to_string(WindowYPos), file);
  writeTextSettings(file);
  batch.commit();
}

void SaveSettingsKeepingWindowPlace() {
  const std::string file = fileForThisSave();
  if (file.empty()) return;
  settings::ProfileWriteBatch batch;
  writeTextSettings(file);
  batch.commit();
}

}  // namespace Module1
