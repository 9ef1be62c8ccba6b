/*
 * Checks reading and writing single ini entries directly on files in temporary folders, and
 * batches that hold writes back until a commit. Reading falls back to the caller's default;
 * writing changes one entry, leaves the remaining bytes alone and reports failure by returning
 * false. While a batch object is alive, writeProfileString feeds it without being handed it, so
 * the scopes in the batch tests decide when the file changes.
 */
#include "settings/ProfileString.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

using settings::readProfileString;
using settings::writeProfileString;

namespace {

// Language stands only under [Other] and Window1XPos also under [Later], so a search that ignores
// section borders gives a wrong value. The CRLF line ends, the padding and the mixed case must
// survive edits.
const std::string kSample =
    "; kept as it stands\r\n"
    "[Other]\r\n"
    "Language=Deutsch\r\n"
    "\r\n"
    "[system]\r\n"
    "  window1xpos = 1500  \r\n"
    "MIDIFileDir=/home/user/midi\r\n"
    "Quoted=\"a b\"\r\n"
    "Empty=\r\n"
    "\r\n"
    "[Later]\r\n"
    "Window1XPos=7\r\n";

struct ReadCase {
  const char* section;
  const char* key;
  const char* expected;
};

class ProfileStringRead : public ::testing::TestWithParam<ReadCase> {};

// Blanks around the name and the value are dropped, and so is a pair of quotes around the value.
// An entry that is present but empty gives an empty text, not the default.
TEST_P(ProfileStringRead, FindsNamesWithoutRegardToCase) {
  TempFolder folder;
  const auto file = folder.write("a.ini", kSample);
  const auto& c = GetParam();
  EXPECT_EQ(readProfileString(file, c.section, c.key, "default", 254), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileStringRead,
    ::testing::Values(ReadCase{"System", "Window1XPos", "1500"},
                      ReadCase{"SYSTEM", "MidiFileDir", "/home/user/midi"},
                      ReadCase{"System", "Quoted", "a b"},
                      ReadCase{"System", "Empty", ""},
                      ReadCase{"System", "Language", "default"},     // only in another section
                      ReadCase{"Missing", "Window1XPos", "default"},
                      ReadCase{"Later", "window1xpos", "7"},
                      ReadCase{"System", "; kept as it stands", "default"}));

TEST(ProfileString, MissingFileGivesTheDefault) {
  TempFolder folder;
  EXPECT_EQ(readProfileString(folder.path() / "none.ini", "System", "Language", "", 254), "");
}

// The last argument is the greatest number of characters returned; the rest of a longer value is
// dropped silently.
TEST(ProfileString, LongValuesAreCutToTheLimit) {
  TempFolder folder;
  const std::string value(300, 'x');
  const auto file = folder.write("a.ini", "[System]\nLanguage=" + value + "\n");
  EXPECT_EQ(readProfileString(file, "System", "Language", "", 254), std::string(254, 'x'));
}

TEST(ProfileString, ReplacingAnEntryKeepsEveryOtherByte) {
  TempFolder folder;
  const auto file = folder.write("a.ini", kSample);
  ASSERT_TRUE(writeProfileString(file, "System", "MIDIFileDir", "/srv/songs"));
  std::string expected = kSample;
  // 27 is the length of the old entry without its line end, so the CRLF after it has to remain.
  expected.replace(expected.find("MIDIFileDir=/home/user/midi"), 27, "MIDIFileDir=/srv/songs");
  EXPECT_EQ(folder.read("a.ini"), expected);
}

TEST(ProfileString, NewEntryGoesAfterTheLastLineOfItsSection) {
  TempFolder folder;
  const auto file = folder.write("a.ini", kSample);
  ASSERT_TRUE(writeProfileString(file, "System", "MIDIFileName", "song.mid"));
  std::string expected = kSample;
  // "Empty=" and its CRLF are 8 bytes, so the new line belongs before the blank line that
  // separates the sections, and it takes over the file's CRLF.
  expected.insert(expected.find("Empty=\r\n") + 8, "MIDIFileName=song.mid\r\n");
  EXPECT_EQ(folder.read("a.ini"), expected);
}

// The missing line break has to be added first, or the heading would run on from "x=1" and not be
// recognised.
TEST(ProfileString, NewSectionGoesAtTheEnd) {
  TempFolder folder;
  const auto file = folder.write("a.ini", "[Other]\nx=1");  // no final line break
  ASSERT_TRUE(writeProfileString(file, "System", "Language", "English"));
  EXPECT_EQ(folder.read("a.ini"), "[Other]\nx=1\n[System]\nLanguage=English\n");
}

// The bytes 0xFC and 0xB4 are not valid UTF-8 here; they must pass through both directions without
// conversion.
TEST(ProfileString, CreatesTheFileAndKeepsEightBitBytes) {
  TempFolder folder;
  const auto file = folder.path() / "new.ini";
  const std::string latin1 = "M\xfcnchen \xb4";
  ASSERT_TRUE(writeProfileString(file, "System", "Language", latin1));
  EXPECT_EQ(folder.read("new.ini"), "[System]\nLanguage=" + latin1 + "\n");
  EXPECT_EQ(readProfileString(file, "System", "Language", "", 254), latin1);
}

// Written as it stands, this value would create a second entry, Window1XPos=5. The refusal leaves
// the file as it was.
TEST(ProfileString, RefusesLineBreaksThatWouldAddEntries) {
  TempFolder folder;
  const auto file = folder.write("a.ini", "[System]\nLanguage=English\n");
  EXPECT_FALSE(writeProfileString(file, "System", "Language", "x\nWindow1XPos=5"));
  EXPECT_EQ(folder.read("a.ini"), "[System]\nLanguage=English\n");
}

TEST(ProfileString, UnwritableFolderFails) {
  // Nobody, root included, may create files in /proc.
  EXPECT_FALSE(writeProfileString("/proc/midiplayer-test.ini", "System", "Language", "x"));
}

// The missing folder is not created on the way, and the parent folder stays empty after the
// failure.
TEST(ProfileString, MissingFolderFailsAndLeavesNoTemporaryFile) {
  TempFolder folder;
  EXPECT_FALSE(writeProfileString(folder.path() / "gone" / "a.ini", "System", "Language", "x"));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace

namespace {

// Inside a batch, true means that the edit was accepted, not that it is on disk. Later edits build
// on earlier ones, and "s" finds the section [S]. The refused value with a line break does not
// spoil the commit.
TEST(ProfileWriteBatch, WritesAtCommitOnlyAndEveryEditTogether) {
  TempFolder folder;
  const auto file = folder.write("a.ini", "[S]\nx=1\n");
  {
    settings::ProfileWriteBatch batch;
    EXPECT_TRUE(writeProfileString(file, "S", "x", "2"));
    EXPECT_TRUE(writeProfileString(file, "s", "y", "3"));
    EXPECT_FALSE(writeProfileString(file, "S", "z", "a\nb"));
    EXPECT_EQ(folder.read("a.ini"), "[S]\nx=1\n");
    EXPECT_TRUE(batch.commit());
  }
  EXPECT_EQ(folder.read("a.ini"), "[S]\nx=2\ny=3\n");
  {
    // Leaving the scope without a commit discards the edit, so x stays 2.
    settings::ProfileWriteBatch abandoned;
    EXPECT_TRUE(writeProfileString(file, "S", "x", "9"));
  }
  EXPECT_EQ(folder.read("a.ini"), "[S]\nx=2\ny=3\n");
  EXPECT_TRUE(writeProfileString(file, "S", "x", "4"));  // no batch open: written at once
  EXPECT_EQ(folder.read("a.ini"), "[S]\nx=4\ny=3\n");
}

// A directory occupies the file's name, so the content to edit cannot be read. The write reports
// this at once, and the commit fails too, leaving the directory in place.
TEST(ProfileWriteBatch, AFileThatCannotBeTakenFailsTheCommit) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "a.ini");
  settings::ProfileWriteBatch batch;
  EXPECT_FALSE(writeProfileString(folder.path() / "a.ini", "S", "x", "1"));
  EXPECT_FALSE(batch.commit());
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "a.ini"));
}

}  // namespace
