/*
 * Checks how the program's settings travel between the ini file and the Module1 variables. A test
 * prepares the file or leaves it absent, calls LoadSettings, and then looks at the variables or at
 * the bytes SaveSettings leaves behind. Those variables are shared state, and SaveSettings writes
 * the loaded language, folder and file name next to the two positions it is given, so loading
 * comes first.
 */
#include "SettingsFileFixture.h"

#include <gtest/gtest.h>

namespace {

// With no file to read, the MIDI folder defaults to the folder the program was started in.
TEST_F(SettingsFile, FirstRunWritesTheFiveEntriesWithDefaults) {
  Module1::LoadSettings();
  EXPECT_EQ(Module1::WindowXPos, 0);
  EXPECT_EQ(Module1::Language, "English");
  EXPECT_EQ(Module1::MidiFileDir, startFolder.path().string());
  EXPECT_EQ(Module1::MidiFileName, "");

  Module1::SaveSettings(1500.0, 900.0);
  EXPECT_EQ(ini(), "[System]\nWindow1XPos=1500\nWindow1YPos=900\nLanguage=English\nMIDIFileDir=" +
                       startFolder.path().string() + "\nMIDIFileName=\n");
}

// Names are found in any case, but saving writes the entry names in their standard spelling, so
// window1xpos becomes Window1XPos while the [SYSTEM] heading stays. The empty Language loads as
// "English" and is saved as that. Comments and foreign sections survive.
TEST_F(SettingsFile, ValuesAreLoadedAndSavedBackUnchanged) {
  const std::string original =
      "; my settings\n[Fonts]\nSize=12\n\n[SYSTEM]\nwindow1xpos=-60\nWindow1YPos=900\n"
      "Language=\nMIDIFileDir=/music/midi\nMIDIFileName=song.mid\n\n[Tail]\nx=1\n";
  writeIni(original);
  Module1::LoadSettings();
  EXPECT_EQ(Module1::WindowXPos, -60);
  EXPECT_EQ(Module1::WindowYPos, 900);
  EXPECT_EQ(Module1::Language, "English");
  EXPECT_EQ(Module1::MidiFileDir, "/music/midi");  // asked for as "MidiFileDir"
  EXPECT_EQ(Module1::MidiFileName, "song.mid");

  Module1::SaveSettings(-60.0, 900.0);
  EXPECT_EQ(ini(),
            "; my settings\n[Fonts]\nSize=12\n\n[SYSTEM]\nWindow1XPos=-60\nWindow1YPos=900\n"
            "Language=English\nMIDIFileDir=/music/midi\nMIDIFileName=song.mid\n\n[Tail]\nx=1\n");
}

// The limit is 254 characters, so 46 of the 300 are dropped without an error.
TEST_F(SettingsFile, LongValuesAreCutOnReading) {
  writeIni("[System]\nMIDIFileName=" + std::string(300, 'a') + "\n");
  Module1::LoadSettings();
  EXPECT_EQ(Module1::MidiFileName, std::string(254, 'a'));
}

struct PositionText {
  const char* text;
  std::int16_t expected;  // the start value 0 where the text is not taken
};

class PositionTexts : public SettingsFile, public ::testing::WithParamInterface<PositionText> {};

// The whole text must be a decimal integer from -32768 to 32767. A numeric start is not enough:
// "12abc" gives 0, not 12, and 32768 is refused rather than clamped.
TEST_P(PositionTexts, OnlyDecimalSixteenBitIntegersAreTaken) {
  writeIni(std::string("[System]\nWindow1XPos=") + GetParam().text + "\n");
  Module1::LoadSettings();
  EXPECT_EQ(Module1::WindowXPos, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PositionTexts,
                         ::testing::Values(PositionText{"-60", -60}, PositionText{"32767", 32767},
                                           PositionText{"-32768", -32768}, PositionText{"32768", 0},
                                           PositionText{"-32769", 0}, PositionText{"12abc", 0},
                                           PositionText{"abc", 0}, PositionText{"1e3", 0},
                                           PositionText{"12.5", 0}, PositionText{"0x10", 0},
                                           PositionText{"99999999999999999999", 0}));

struct EdgeCase {
  double twips;
  std::int16_t saved;
};

class SavedEdges : public SettingsFile, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(SavedEdges, RoundHalvesToEvenAndClampIntoRange) {
  Module1::LoadSettings();
  Module1::SaveSettings(GetParam().twips, 0.0);
  EXPECT_EQ(Module1::WindowXPos, GetParam().saved);
  // The line break in the searched text makes the whole number match, so a longer one with the
  // same beginning does not pass.
  EXPECT_NE(ini().find("Window1XPos=" + std::to_string(GetParam().saved) + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, SavedEdges,
                         ::testing::Values(EdgeCase{1230.5, 1230}, EdgeCase{1231.5, 1232},
                                           EdgeCase{-60.0, -60}, EdgeCase{-0.5, 0},
                                           EdgeCase{40000.0, 32767}, EdgeCase{-40000.0, -32768}));

TEST_F(SettingsFile, NowhereToWriteIsNotReportedAndWritesNothing) {
  // Nobody, root included, may create files or folders in /proc.
  settings::setExecutablePath("/proc/midiplayer");
  // The user's configuration folder is put under /proc as well, so that no second place can take
  // the file.
  xdgConfigHome.set("/proc");
  Module1::LoadSettings();
  EXPECT_NO_THROW(Module1::SaveSettings(15.0, 30.0));
  EXPECT_FALSE(std::filesystem::exists("/proc/midiplayer.ini"));
  EXPECT_FALSE(std::filesystem::exists("/proc/midiplayer"));
  // The variable takes the new position even though no file could be written.
  EXPECT_EQ(Module1::WindowXPos, 15);
}

}  // namespace
