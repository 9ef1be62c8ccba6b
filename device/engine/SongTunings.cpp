/*
 * The constructor walks the song's system exclusive messages once, in order, and turns each into a
 * step: nothing to do, a reset, or a tuning program with the slot of the full 128-key table it
 * leads to. install() creates one FluidSynth tuning per slot, and apply() finds the step by the
 * message's index and points channels at its slot. Song program and slot are separate numbers:
 * channelProgram_ holds the program, so a later message for it can move the same channels to
 * another slot. install() must come before apply(), and messages must be applied in song order, as
 * a note tuning builds on earlier tables.
 */
#include "device/engine/SongTunings.h"

#include <map>
#include <span>

namespace engine {
namespace {

constexpr int kNoProgram = -1;
// Slots for created tunings, from bank 127 down: 64 banks of 128 programs.
constexpr int kSlots = 64 * 128;
// Slot 0 is bank 127 program 0, slot 128 is bank 126 program 0, and the last, 8191, is bank 64
// program 127.
int slotBank(int slot) { return 127 - slot / 128; }
int slotProgram(int slot) { return slot % 128; }

using Table = std::array<double, 128>;

Table equalTemperament() {
  Table table{};
  for (std::size_t key = 0; key < table.size(); ++key) table[key] = 100.0 * static_cast<double>(key);
  return table;
}

// The body of a whole system exclusive message, without F0 and F7, as
// FluidSynth takes it; empty for anything else.
std::span<const std::uint8_t> bodyOf(const smf::Song& song, const smf::SysexEvent& event) {
  const auto& data = song.sysexData;
  // The length is compared with what is left after the offset, as the sum of the two could wrap
  // around.
  if (event.offset > data.size() || event.length > data.size() - event.offset) return {};
  std::span<const std::uint8_t> bytes(data.data() + event.offset, event.length);
  if (bytes.empty() || bytes[0] != 0xF0) return {};
  bytes = bytes.subspan(1);
  if (!bytes.empty() && bytes.back() == 0xF7) bytes = bytes.first(bytes.size() - 1);
  return bytes;
}

// Reads m[1], so callers check the size first. 7F on either side matches any device.
bool forDevice(std::span<const std::uint8_t> m, int deviceId) {
  return m[1] == deviceId || m[1] == 0x7F || deviceId == 0x7F;
}

// GM or GM2 system on, GS mode set, XG reset: FluidSynth resets on each.
bool isReset(std::span<const std::uint8_t> m, int deviceId) {
  if (m.size() < 4 || !forDevice(m, deviceId)) return false;
  if (m[0] == 0x7E && m[2] == 0x09) return m[3] == 0x01 || m[3] == 0x03;
  if (m[0] == 0x41 && m[2] == 0x42 && m[3] == 0x12 && m.size() == 9) {
    int sum = 0;
    // The checksum covers bytes 4 to 7: for 40 00 7F 00 the sum is BF, its low seven bits 3F, and
    // 80 - 3F = 41 must be the last byte.
    for (std::size_t i = 4; i + 1 < m.size(); ++i) sum += m[i];
    const bool modeSet = m[4] == 0x40 && m[5] == 0x00 && m[6] == 0x7F && (m[7] == 0x00 || m[7] == 0x7F);
    return modeSet && 0x80 - (sum & 0x7F) == m[8];
  }
  if (m[0] == 0x43 && m[2] == 0x4C && m.size() == 7)
    return m[3] == 0x00 && m[4] == 0x00 && (m[5] == 0x7E || m[5] == 0x7F) && m[6] == 0x00;
  return false;
}

}  // namespace

SongTunings::SongTunings(const smf::Song& song, int deviceId) {
  // Every message has a step, so indices match the song's; one skipped below stays Kind::Other.
  steps_.resize(song.sysex.size());
  std::map<int, Table> programs;  // the song's tuning programs as its messages leave them
  std::map<Table, int> slots;
  // Equal tables share a slot. Once all slots are taken a new table gets -1, while known ones are
  // still found.
  auto slotFor = [&](const Table& table) {
    if (const auto found = slots.find(table); found != slots.end()) return found->second;
    if (static_cast<int>(tunings_.size()) >= kSlots) return -1;
    tunings_.push_back(table);
    return slots[table] = static_cast<int>(tunings_.size() - 1);
  };
  for (std::size_t index = 0; index < song.sysex.size(); ++index) {
    const std::span<const std::uint8_t> m = bodyOf(song, song.sysex[index]);
    Step& step = steps_[index];
    // The programs are kept over a reset: a later note tuning still starts from the table its
    // program had.
    if (isReset(m, deviceId)) {
      step.kind = Kind::Reset;
      continue;
    }
    if (m.size() < 4 || (m[0] != 0x7E && m[0] != 0x7F) || !forDevice(m, deviceId) || m[2] != 0x08) continue;
    step.realtime = m[0] == 0x7F;
    const std::uint8_t id = m[3];
    if (id == 0x08 || id == 0x09) {
      // Octave tuning, 1 or 2 bytes a note: twelve offsets in cents.
      const bool twoBytes = id == 0x09;
      // Seven bytes come before the offsets: 7 + 12 = 19, or 7 + 24 = 31.
      if (m.size() != (twoBytes ? 31u : 19u) || ((m[4] | m[5] | m[6]) & 0x80) != 0) continue;
      std::array<double, 12> offsets{};
      bool valid = true;
      for (std::size_t i = 0; i < 12 && valid; ++i) {
        if (twoBytes) {
          valid = ((m[7 + 2 * i] | m[8 + 2 * i]) & 0x80) == 0;
          // 14 bits centred on 8192, from -100 to just under +100 cents: 60 00 (hex) is 12288, so
          // 4096 above the centre, +50 cents.
          offsets[i] = ((m[7 + 2 * i] << 7 | m[8 + 2 * i]) - 8192) * (200.0 / 16384.0);
        } else {
          valid = (m[7 + i] & 0x80) == 0;
          offsets[i] = static_cast<int>(m[7 + i]) - 64;
        }
      }
      if (!valid) continue;
      Table table{};
      for (std::size_t key = 0; key < table.size(); ++key)
        table[key] = static_cast<double>(key) * 100.0 + offsets[key % 12];
      programs[0] = table;
      step.kind = Kind::Octave;
      step.program = 0;
      // Bit n is channel n: m[6] holds channels 0 to 6, m[5] 7 to 13, and the low two bits of m[4]
      // 14 and 15.
      step.channels = static_cast<std::uint16_t>((m[4] & 0x03) << 14 | m[5] << 7 | m[6]);
      step.slot = slotFor(table);
    } else if (id == 0x02 || id == 0x07) {
      // Note tuning, without or with a bank: keys and their new pitches.
      const bool banked = id == 0x07;
      // The last two header bytes are the program and the number of changes, four bytes each, so
      // one change without a bank makes 10 bytes.
      const std::size_t head = banked ? 7 : 6;
      if (m.size() < head + 4 || ((m[4] | m[5] | (banked ? m[6] : 0)) & 0x80) != 0 ||
          m.size() != m[head - 1] * 4u + head)
        continue;
      const int program = (banked ? m[4] : 0) * 128 + m[head - 2];
      auto known = programs.find(program);
      // Changes go to a copy, so a message found invalid halfway leaves the program as it was.
      Table table = known != programs.end() ? known->second : equalTemperament();
      bool valid = true;
      int changed = 0;
      for (std::size_t at = head; at + 3 < m.size() && valid; at += 4) {
        valid = ((m[at] | m[at + 1] | m[at + 2] | m[at + 3]) & 0x80) == 0;
        const int fraction = m[at + 2] << 7 | m[at + 3];
        // Must come before the write: a key byte above 7F would index past the table.
        if (!valid || (m[at + 1] == 0x7F && fraction == 16383)) continue;  // "no change"
        // A semitone and a 14-bit fraction of one: 45 40 00 (hex) is 69 and 8192/16384, so 6950
        // cents.
        table[m[at]] = m[at + 1] * 100.0 + fraction * 100.0 / 16384.0;
        ++changed;
      }
      if (!valid || changed == 0) continue;
      programs[program] = table;
      step.kind = Kind::Notes;
      step.program = program;
      step.slot = slotFor(table);
    }
  }
}

void SongTunings::install(fluid_synth_t* synth) const {
  for (std::size_t slot = 0; slot < tunings_.size(); ++slot) {
    const int s = static_cast<int>(slot);
    fluid_synth_activate_key_tuning(synth, slotBank(s), slotProgram(s), "song", tunings_[slot].data(), 0);
  }
}

bool SongTunings::apply(fluid_synth_t* synth, std::size_t index) noexcept {
  if (index >= steps_.size()) return false;
  const Step& step = steps_[index];
  switch (step.kind) {
    case Kind::Other: return false;
    case Kind::Reset:
      resetChannels();
      return false;
    case Kind::Octave:
    case Kind::Notes: break;
  }
  // No slot was left for this table: the message counts as handled, and the channels keep the
  // tuning they have.
  if (step.slot < 0) return true;
  for (int channel = 0; channel < 16; ++channel) {
    const auto c = static_cast<std::size_t>(channel);
    const bool selected = step.kind == Kind::Octave && (step.channels >> channel & 1) != 0;
    // A channel without a program holds -1, which no step has, so only an octave tuning that names
    // it brings it in.
    if (!selected && channelProgram_[c] != step.program) continue;
    fluid_synth_activate_tuning(synth, channel, slotBank(step.slot), slotProgram(step.slot), step.realtime ? 1 : 0);
    channelProgram_[c] = step.program;
  }
  return true;
}

void SongTunings::resetChannels() noexcept { channelProgram_.fill(kNoProgram); }

}  // namespace engine
