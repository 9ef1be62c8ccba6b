#pragma once

#include <filesystem>

namespace settings {

// The data folder of an installed program: `cmake --install` and the package
// put the executable in <prefix>/bin and its data in <prefix>/share/midiplayer,
// so that folder beside the executable's marks the program as installed,
// whatever prefix was chosen at install time. Empty for a build folder or a
// folder of the user's own, which have no such folder beside them.
std::filesystem::path installedDataFolder(const std::filesystem::path& executableFolder);

}  // namespace settings
