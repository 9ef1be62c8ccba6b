#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace engine {

// Where Linux distributions put General MIDI sound fonts.
std::span<const std::filesystem::path> soundFontFolders();

// The sound fonts found in the usual folders, best first: Debian's chosen
// default (the default-GM alternatives), then well-known General MIDI fonts
// from the fullest to the smallest, then any other .sf2/.sf3 by name.
std::vector<std::filesystem::path> soundFontCandidates();

// The first regular file among `names`, each looked for in every folder in turn.
std::optional<std::filesystem::path> findSoundFont(std::span<const std::string_view> names);

}  // namespace engine
