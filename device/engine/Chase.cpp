#include "device/engine/Chase.h"

#include <algorithm>
#include <array>
#include <bitset>

namespace engine {
namespace {

bool isNote(std::uint8_t status) {
  const std::uint8_t kind = status & 0xF0;
  return kind == 0x80 || kind == 0x90;
}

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

// What a backward walk has already met on one channel.
struct ChannelSeen {
  std::bitset<128> controller;
  std::bitset<128> keyPressure;
  bool program = false;
  bool pitchBend = false;
  bool channelPressure = false;
};

// Whether an event, met walking backwards, is still needed.
bool needed(const smf::ChannelEvent& event, ChannelSeen& seen) {
  const auto status = static_cast<std::uint8_t>(event.status);
  const auto data1 = static_cast<std::uint8_t>(event.data1 & 0x7F);
  auto firstOf = [](auto&& flag) {
    if (flag) return false;
    flag = true;
    return true;
  };
  switch (status & 0xF0) {
    case 0xA0: return firstOf(seen.keyPressure[data1]);
    case 0xB0:
      switch (roleOf(data1)) {
        case ControllerRole::Kept: return true;
        case ControllerRole::Dropped: return false;
        case ControllerRole::Value: return firstOf(seen.controller[data1]);
      }
      return false;
    case 0xC0:
      if (seen.program) return false;
      seen.program = true;
      // The last program change takes its bank from the bank select values of
      // its time, which may differ from the ones after it: keep those too.
      seen.controller[0] = false;
      seen.controller[32] = false;
      return true;
    case 0xD0: return firstOf(seen.channelPressure);
    case 0xE0: return firstOf(seen.pitchBend);
    default: return false;
  }
}

}  // namespace

std::size_t chaseCapacity(const smf::Song& song) {
  const auto notNotes = std::count_if(song.events.begin(), song.events.end(),
                                      [](const smf::ChannelEvent& e) { return !isNote(static_cast<std::uint8_t>(e.status)); });
  return static_cast<std::size_t>(notNotes) + song.sysex.size();
}

void computeChase(const smf::Song& song, std::size_t eventEnd, std::size_t sysexEnd,
                  std::vector<ChaseStep>& out) {
  out.clear();
  eventEnd = std::min(eventEnd, song.events.size());
  sysexEnd = std::min(sysexEnd, song.sysex.size());
  std::array<ChannelSeen, 16> seen{};

  // Walk backwards through both lists merged in play order (system exclusive
  // first at equal times), so that the last message of each setting is met first.
  std::size_t e = eventEnd;
  std::size_t s = sysexEnd;
  while (e > 0 || s > 0) {
    const bool takeEvent = e > 0 && (s == 0 || song.events[e - 1].timeUs >= song.sysex[s - 1].timeUs);
    if (takeEvent) {
      --e;
      const smf::ChannelEvent& event = song.events[e];
      if (!isNote(static_cast<std::uint8_t>(event.status)) && needed(event, seen[event.status & 0x0F]))
        out.push_back({static_cast<std::uint32_t>(e), false});
    } else {
      --s;
      out.push_back({static_cast<std::uint32_t>(s), true});
    }
  }
  std::reverse(out.begin(), out.end());
}

}  // namespace engine
