#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace engine {

// Where sound fonts are looked for: the user's own data folders first,
// $XDG_DATA_HOME/soundfonts and $XDG_DATA_HOME/sounds/sf2 (~/.local/share
// when the variable is unset or not absolute), then where Linux
// distributions put General MIDI sound fonts.
std::vector<std::filesystem::path> soundFontFolders();

// The sound fonts found, best first: any in the user's own folders before
// any of the system's, and within each, Debian's chosen default (the
// default-GM alternatives), then well-known General MIDI fonts from the
// fullest to the smallest, then any other .sf2/.sf3 by name.
std::vector<std::filesystem::path> soundFontCandidates();

// The first regular file among `names`, each looked for in every folder in turn.
std::optional<std::filesystem::path> findSoundFont(std::span<const std::string_view> names);

// Which font is best where none is chosen: the fullest for listening, or the
// small TimGM6mb, quick to load, for tests and benchmarks.
enum class Prefer { Fullest, Small };

// The sound fonts to try in turn, the one choice the player and every tool
// make: `chosen` alone when one is given, as a user's choice is not
// second-guessed; else soundFontCandidates(), with the small font first when
// `prefer` asks for it and it is there.
std::vector<std::filesystem::path> soundFontsToTry(const std::filesystem::path& chosen,
                                                   Prefer prefer = Prefer::Fullest);

}  // namespace engine
