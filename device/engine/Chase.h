#pragma once

#include "device/smf/Song.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// One message of a chase: an index into Song::settings, or into Song::sysex.
struct ChaseStep {
  std::uint32_t index;
  bool sysex;
};

// The chase of a song at any point: the song's messages before the point
// (settings [0, settingEnd) and sysex [0, sysexEnd)) that give the channels
// the state they have there, in song order. Notes are never chased. Sending them to a
// reset synthesizer reproduces programs and banks, controllers, pitch bend,
// pressure, RPN/NRPN settings and system exclusive setups.
//
// A message is left out only when a later one before the point overwrites
// the same setting before anything reads it: a controller value by the same
// controller, a bend by a bend, a program by a program. The last program
// keeps the bank select values of its time too. The RPN/NRPN machinery
// (selection, data entry, increment), channel mode messages and system
// exclusive messages are kept whole, since they act through each other.
//
// Built once per song, it notes the last message of every setting after
// every `stride` settings, so that a chase starts from the nearest
// such checkpoint and walks only the settings since: its cost does not grow
// with the song, beyond the messages that are kept whole.
class ChaseIndex {
public:
  static constexpr std::size_t kDefaultStride = 65536;

  ChaseIndex() = default;
  explicit ChaseIndex(const smf::Song& song, std::size_t stride = kDefaultStride);

  // The most steps a chase can have; reserve this once so that compute()
  // never allocates.
  std::size_t capacity() const { return kChannels * kSlots + kept_.size() + sysexCount_; }

  // Fills `out` (cleared first) with the chase of `song`, the song this
  // index was built from.
  void compute(const smf::Song& song, std::size_t settingEnd, std::size_t sysexEnd, std::vector<ChaseStep>& out) const;

  // Slots of one channel's table: the last message of each setting, as its
  // event index + 1 (0: none yet).
  static constexpr std::size_t kKeyPressure = 128;  // 128 keys from here on
  static constexpr std::size_t kProgram = 256;
  static constexpr std::size_t kPitchBend = 257;
  static constexpr std::size_t kChannelPressure = 258;
  static constexpr std::size_t kBankMsbAtProgram = 259;  // bank select in force at the last program
  static constexpr std::size_t kBankLsbAtProgram = 260;
  static constexpr std::size_t kSlots = 261;
  static constexpr std::size_t kChannels = 16;

private:
  std::size_t stride_ = kDefaultStride;
  // Checkpoint k: the tables of all channels after settings [0, k * stride_).
  std::vector<std::uint32_t> checkpoints_;
  // Indices of the messages that are kept whole, ascending.
  std::vector<std::uint32_t> kept_;
  std::size_t sysexCount_ = 0;
};

}  // namespace engine
