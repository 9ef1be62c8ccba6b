// Writes a song of the dense-song benchmark and prints the notes it holds:
//   make_dense_song FILE NOTES SECONDS   NOTES notes in chords over SECONDS
//   make_dense_song --instant FILE NOTES NOTES note-ons at one instant, amid chords
#include "bench/dense/DenseSong.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// A whole decimal number within [1, limit], or nothing.
std::optional<std::uint64_t> count(const std::string& text, std::uint64_t limit) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value < 1 || value > limit) return std::nullopt;
  return value;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s FILE NOTES SECONDS      NOTES (1 to 10^9) over SECONDS (1 to 86400)\n"
               "       %s --instant FILE NOTES    NOTES (1 to 10^7) at one instant\n",
               program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage(argv[0]);
  std::uint64_t written = 0;
  const char* file = argv[1];
  try {
    if (std::strcmp(argv[1], "--instant") == 0) {
      file = argv[2];
      const auto notes = count(argv[3], 10'000'000);
      if (!notes) return usage(argv[0]);
      written = densebench::writeInstantSong(file, *notes);
    } else {
      const auto notes = count(argv[2], 1'000'000'000);
      const auto seconds = count(argv[3], 86'400);
      if (!notes || !seconds) return usage(argv[0]);
      written = densebench::writeDenseSong(file, *notes, static_cast<int>(*seconds));
    }
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s: %s\n", file, e.what());
    return 2;
  }
  if (written == 0) {
    std::fprintf(stderr, "%s: cannot write\n", file);
    return 1;
  }
  std::printf("notes=%llu\n", static_cast<unsigned long long>(written));
  return 0;
}
