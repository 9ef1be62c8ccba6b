#pragma once

#include <cstdint>
#include <string>

// The settings variables and the procedures that keep them in the settings
// file, shared by name across the program.
namespace Module1 {

// Saved left and top edge of the main window, in twips.
inline std::int16_t WindowXPos = 0;
inline std::int16_t WindowYPos = 0;
inline std::string Language;
inline std::string MidiFileDir;
inline std::string MidiFileName;

// An empty fileName selects the default settings file and is given back
// holding its path. The value is cut to 254 characters.
void ReadIniValue(const std::string& sectionName, const std::string& key, std::string& fileName,
                  std::string& value);
// Non-zero on success, 0 on failure. Inside SaveSettings the writes are
// gathered and reach the file together at its end; the flag then says
// whether the write was taken.
std::int16_t WriteIniValue(const std::string& sectionName, const std::string& key,
                           const std::string& value, std::string& fileName);

void LoadSettings();
// The window's current left and top edge in twips are passed in, so that this
// module does not reach into the window.
void SaveSettings(double windowLeftTwips, double windowTopTwips);
// Saves as SaveSettings does, but leaves the stored window place (and
// WindowXPos, WindowYPos) as they are: for a platform that cannot tell where
// the window is.
void SaveSettingsKeepingWindowPlace();

}  // namespace Module1
