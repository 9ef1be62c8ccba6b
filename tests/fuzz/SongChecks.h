/*
 * Replays a song and returns the first broken rule as text. One walk over the events from
 * playOrder checks their number, value ranges and time order, and pairs each event that is not a
 * note with the next entry of song.settings. A second loop checks the sysex entries against the
 * data they share.
 */
#pragma once

// What every Song the reader returns must satisfy, however damaged its file:
// used by the fuzz target and by the tests over the damaged-file corpus.

#include "device/smf/Song.h"
#include "tests/smf/PlayOrder.h"

#include <string>
#include <vector>

namespace smftest {

// Empty if the song is sound, else what is wrong with it.
inline std::string songProblem(const smf::Song& song) {
  if (song.tracks < 0) return "negative track count";
  const std::vector<smf::ChannelEvent> events = playOrder(song);
  if (events.size() != song.channelEvents) return "the stream plays another number of events than were counted";
  std::size_t settings = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const smf::ChannelEvent& e = events[i];
    // The mask keeps the top three bits, so 0x80 to 0x9F, note-off and note-on, pass as notes.
    // Anything else, such as 0xB0, which gives 0xA0, must be the next collected setting.
    if ((e.status & 0xE0) != 0x80) {
      if (settings >= song.settings.size()) return "more settings played than collected";
      const smf::ChannelEvent& s = song.settings[settings++];
      if (s.timeUs != e.timeUs || s.status != e.status || s.data1 != e.data1 || s.data2 != e.data2) {
        return "setting " + std::to_string(settings - 1) + " differs from the one played";
      }
    }
    if (e.status < 0x80 || e.status > 0xEF) return "channel event " + std::to_string(i) + " has no channel status";
    if (e.data1 > 0x7F || e.data2 > 0x7F) return "channel event " + std::to_string(i) + " has a data byte above 127";
    // Statuses 0xC0 to 0xDF carry a single data byte, so the unused one must be zero.
    if ((e.status & 0xE0) == 0xC0 && e.data2 != 0) return "one-byte message " + std::to_string(i) + " has a second byte";
    if (e.timeUs > song.lengthUs) return "channel event " + std::to_string(i) + " after the song's end";
    if (i == 0) continue;
    const smf::ChannelEvent& before = events[i - 1];
    if (before.timeUs > e.timeUs) return "channel events " + std::to_string(i) + " out of time order";
    // A note-on with velocity zero counts as a note-off, as MIDI defines it.
    const bool beforeIsNoteOn = (before.status & 0xF0) == 0x90 && before.data2 != 0;
    const bool isNoteOn = (e.status & 0xF0) == 0x90 && e.data2 != 0;
    // Within one instant the note-ons come last, so only another note-on may follow one.
    if (before.timeUs == e.timeUs && beforeIsNoteOn && !isNoteOn) {
      return "channel event " + std::to_string(i) + " follows a note-on of its instant";
    }
  }
  if (settings != song.settings.size()) return "settings collected that are never played";
  for (std::size_t i = 0; i < song.sysex.size(); ++i) {
    const smf::SysexEvent& s = song.sysex[i];
    if (s.length == 0) return "empty sysex " + std::to_string(i);
    // The sum is made in std::size_t. With the length known to be above zero, passing this check
    // also puts the offset inside the data for the read below.
    if (std::size_t{s.offset} + s.length > song.sysexData.size()) return "sysex " + std::to_string(i) + " past its data";
    if (!s.escape && song.sysexData[s.offset] != 0xF0) return "sysex " + std::to_string(i) + " does not start with F0";
    if (s.timeUs > song.lengthUs) return "sysex " + std::to_string(i) + " after the song's end";
    if (i > 0 && song.sysex[i - 1].timeUs > s.timeUs) return "sysex " + std::to_string(i) + " out of time order";
  }
  if (song.lengthUs >= std::uint64_t{1} << 40) return "length beyond the clamp";
  return {};
}

}  // namespace smftest
