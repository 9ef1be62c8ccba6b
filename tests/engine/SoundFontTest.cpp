/*
 * Checks which sound font files the engine finds and in what order it offers them. Each test
 * points XDG_DATA_HOME or HOME at a temporary folder before it asks for candidates, so the fonts
 * placed there stand in for a user's own. The machine's own fonts may follow in the list, so the
 * tests compare its front, or whole lists taken under the same environment.
 */
#include "device/engine/SoundFont.h"

#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Four bytes are enough for a search by name; the file could not be played as a font.
fs::path placeFont(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "RIFF";
  return file;
}

// Compares whole path components, so /a/bc is not under /a/b: the walk stops at "b" against "bc",
// before the folder's end.
bool isUnder(const fs::path& file, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return end == folder.end();
}

TEST(SoundFontSearch, TheUsersOwnFontsComeBeforeTheSystemsInTheirOrder) {
  TempFolder data;
  ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
  const fs::path mine = placeFont(data.path() / "soundfonts" / "Mine.sf2");
  const fs::path chosen = placeFont(data.path() / "sounds" / "sf2" / "default-GM.sf2");
  const fs::path other = placeFont(data.path() / "sounds" / "sf2" / "Other.SF3");
  placeFont(data.path() / "sounds" / "sf2" / "notes.txt");

  const auto candidates = engine::soundFontCandidates();
  ASSERT_GE(candidates.size(), 3u);
  // default-GM.sf2 leads although Mine.sf2 lies in another folder, and the upper-case SF3 counts
  // as a font.
  EXPECT_EQ(std::vector<fs::path>(candidates.begin(), candidates.begin() + 3),
            (std::vector<fs::path>{chosen, mine, other}));
  for (auto it = candidates.begin() + 3; it != candidates.end(); ++it)
    EXPECT_FALSE(isUnder(*it, data.path())) << *it;

  constexpr std::array<std::string_view, 1> name = {"default-GM.sf2"};
  EXPECT_EQ(engine::findSoundFont(name), chosen);
}

TEST(SoundFontSearch, WithoutAnAbsoluteDataHomeTheUsersFolderIsUnderHome) {
  TempFolder home;
  ScopedEnvironment homeVariable("HOME", home.path().string());
  const fs::path mine = placeFont(home.path() / ".local" / "share" / "soundfonts" / "Mine.sf2");
  // An unset variable and a relative path must both fall back to .local/share under HOME.
  for (const std::optional<std::string>& xdg : {std::optional<std::string>{}, {"relative"}}) {
    ScopedEnvironment xdgVariable("XDG_DATA_HOME", xdg);
    const auto candidates = engine::soundFontCandidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), mine) << "XDG_DATA_HOME=" << xdg.value_or("(unset)");
  }
}

TEST(SoundFontChoice, AChosenFontIsTheOnlyOneElseTheSmallIsPutFirstWhenAsked) {
  TempFolder data;
  ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
  placeFont(data.path() / "soundfonts" / "default-GM.sf2");
  const fs::path small = placeFont(data.path() / "sounds" / "sf2" / "TimGM6mb.sf2");
  const auto candidates = engine::soundFontCandidates();

  // This file is never created: a chosen font is returned without a look at the disk.
  const fs::path chosen = data.path() / "missing.sf2";
  EXPECT_EQ(engine::soundFontsToTry(chosen), std::vector<fs::path>{chosen});
  EXPECT_EQ(engine::soundFontsToTry(chosen, engine::Prefer::Small), std::vector<fs::path>{chosen});
  EXPECT_EQ(engine::soundFontsToTry({}), candidates);

  std::vector<fs::path> smallFirst{small};
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(smallFirst),
               [&](const fs::path& font) { return font != small; });
  // Equal sizes show that the small font stood in the candidates exactly once: one copy was put in
  // front and every equal one left out.
  ASSERT_EQ(smallFirst.size(), candidates.size());
  EXPECT_EQ(engine::soundFontsToTry({}, engine::Prefer::Small), smallFirst);
}

}  // namespace
