#include "device/engine/Chase.h"

#include <algorithm>
#include <array>

namespace engine {
namespace {

enum class ControllerRole { Value, Kept, Dropped };

ControllerRole roleOf(std::uint8_t controller) {
  switch (controller) {
    case 6: case 38:             // data entry MSB/LSB: acts on the selected parameter
    case 96: case 97:            // data increment/decrement
    case 98: case 99:            // NRPN select (FluidSynth accumulates the LSB)
    case 100: case 101:          // RPN select
    case 121:                    // reset all controllers: clears what came before it
    case 122:                    // local control
    case 124: case 125: case 126: case 127:  // omni and mono/poly modes
      return ControllerRole::Kept;
    case 120: case 123:          // all sound off / all notes off: nothing sounds at a chase
      return ControllerRole::Dropped;
    default:
      return ControllerRole::Value;
  }
}

bool isKept(const smf::ChannelEvent& event) {
  return (event.status & 0xF0) == 0xB0 && roleOf(static_cast<std::uint8_t>(event.data1 & 0x7F)) == ControllerRole::Kept;
}

using Tables = std::array<std::uint32_t, ChaseIndex::kChannels * ChaseIndex::kSlots>;

// Notes event `index` in its channel's table if it sets a value there.
void apply(const smf::ChannelEvent& event, std::uint32_t index, std::uint32_t* tables) {
  std::uint32_t* slot = tables + (event.status & 0x0F) * ChaseIndex::kSlots;
  const auto data1 = static_cast<std::uint8_t>(event.data1 & 0x7F);
  const std::uint32_t mark = index + 1;
  switch (event.status & 0xF0) {
    case 0xA0: slot[ChaseIndex::kKeyPressure + data1] = mark; break;
    case 0xB0:
      if (roleOf(data1) == ControllerRole::Value) slot[data1] = mark;
      break;
    case 0xC0:
      slot[ChaseIndex::kBankMsbAtProgram] = slot[0];
      slot[ChaseIndex::kBankLsbAtProgram] = slot[32];
      slot[ChaseIndex::kProgram] = mark;
      break;
    case 0xD0: slot[ChaseIndex::kChannelPressure] = mark; break;
    case 0xE0: slot[ChaseIndex::kPitchBend] = mark; break;
    default: break;  // notes are never chased
  }
}

}  // namespace

ChaseIndex::ChaseIndex(const smf::Song& song, std::size_t stride)
    : stride_(std::max<std::size_t>(stride, 1)), sysexCount_(song.sysex.size()) {
  Tables tables{};
  const std::size_t count = song.settings.size();
  checkpoints_.reserve((count + stride_ - 1) / stride_ * tables.size());
  for (std::size_t begin = 0; begin < count; begin += stride_) {
    checkpoints_.insert(checkpoints_.end(), tables.begin(), tables.end());
    const std::size_t end = std::min(count, begin + stride_);
    for (std::size_t i = begin; i < end; ++i) {
      const smf::ChannelEvent& event = song.settings[i];
      if (isKept(event))
        kept_.push_back(static_cast<std::uint32_t>(i));
      else
        apply(event, static_cast<std::uint32_t>(i), tables.data());
    }
  }
}

void ChaseIndex::compute(const smf::Song& song, std::size_t settingEnd, std::size_t sysexEnd,
                         std::vector<ChaseStep>& out) const {
  out.clear();
  settingEnd = std::min(settingEnd, song.settings.size());
  sysexEnd = std::min({sysexEnd, song.sysex.size(), sysexCount_});

  // The tables at the point: the checkpoint at or before it, then the few
  // settings since.
  Tables tables{};
  std::size_t from = 0;
  if (const std::size_t stored = checkpoints_.size() / tables.size(); stored > 0) {
    const std::size_t k = std::min(settingEnd / stride_, stored - 1);
    std::copy_n(checkpoints_.begin() + static_cast<std::ptrdiff_t>(k * tables.size()), tables.size(), tables.begin());
    from = k * stride_;
  }
  for (std::size_t i = from; i < settingEnd; ++i) {
    if (!isKept(song.settings[i])) apply(song.settings[i], static_cast<std::uint32_t>(i), tables.data());
  }

  // The channel messages: every setting's last one and the kept ones, in
  // song order.
  for (std::size_t channel = 0; channel < kChannels; ++channel) {
    const std::uint32_t* slot = tables.data() + channel * kSlots;
    for (std::size_t s = 0; s < kSlots; ++s) {
      if (slot[s] == 0) continue;
      // The bank select of the last program's time, unless it is the last one anyway.
      if ((s == kBankMsbAtProgram && slot[s] == slot[0]) || (s == kBankLsbAtProgram && slot[s] == slot[32])) continue;
      out.push_back({slot[s] - 1, false});
    }
  }
  const auto keptEnd = std::lower_bound(kept_.begin(), kept_.end(), settingEnd);
  for (auto k = kept_.begin(); k != keptEnd; ++k) out.push_back({*k, false});
  std::sort(out.begin(), out.end(), [](const ChaseStep& a, const ChaseStep& b) { return a.index < b.index; });

  // System exclusive merged in from the back, in place: before channel
  // messages of its time.
  std::size_t e = out.size();
  std::size_t s = sysexEnd;
  out.resize(e + s);
  for (std::size_t k = out.size(); s > 0; --k) {
    if (e > 0 && song.settings[out[e - 1].index].timeUs >= song.sysex[s - 1].timeUs)
      out[k - 1] = out[--e];
    else
      out[k - 1] = {static_cast<std::uint32_t>(--s), true};
  }
}

}  // namespace engine
