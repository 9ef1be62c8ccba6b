/*
 * Checks the song writer from several sides: the exact bytes it produces, the values it refuses,
 * and what the reader makes of its output. Tracks are filled through TrackWriter, turned into a
 * file image by writeSmf and, for the round trip, passed to smf::readSong. The demo songs go
 * through the same reader and are then checked for length, instruments, balanced notes and tempo
 * changes.
 */
#include "tools/smfgen/SmfWriter.h"

#include "device/smf/SmfReader.h"
#include "tests/fuzz/SongChecks.h"
#include "tests/smf/SmfBytes.h"
#include "tools/smfgen/DemoSongs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

namespace {

using namespace smftest;
using smfgen::TrackWriter;
using smfgen::writeSmf;

TEST(SmfWriter, WritesEventsInTickOrderWithRunningStatus) {
  const std::uint8_t reset[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  const std::uint8_t title[] = {'A', 'b'};
  TrackWriter written;
  // Events at one tick keep the order in which they were added, so only this note-off moves,
  // behind everything at ticks 0 and 10.
  written.noteOff(200, 0, 60)  // added first, written last
      .noteOn(0, 0, 60, 100)
      .noteOn(0, 0, 64, 90)
      .sysex(0, reset)
      .controller(0, 0, 7, 100)
      .programChange(10, 1, 5)
      .programChange(10, 1, 6)
      .meta(10, 0x01, title)
      .tempo(10, 400000)
      .noteOn(10, 1, 60, 1)
      .endAt(300);
  const TrackWriter tracks[] = {written};
  // The second note leaves out its 0x90 and the second program change its 0xC1, as the status
  // repeats. The sysex length 5 counts the bytes after 0xF0, with the closing 0xF7. The delta from
  // tick 10 to 200 is 190 = 1 * 128 + 62, written 0x81 0x3E.
  EXPECT_EQ(writeSmf(tracks, 0, 96),
            header(0, 1, 96) + track(Bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x5A,     // notes, running
                                           0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // sysex
                                           0x00, 0xB0, 0x07, 0x64,                        // status again
                                           0x0A, 0xC1, 0x05, 0x00, 0x06,                  // one data byte
                                           0x00, 0xFF, 0x01, 0x02, 'A', 'b',              //
                                           0x00, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80,      //
                                           0x00, 0x91, 0x3C, 0x01,                        //
                                           0x81, 0x3E, 0x80, 0x3C, 0x00,                  // delta 190
                                           0x64, 0xFF, 0x2F, 0x00}));                     // end at 300
}

TEST(SmfWriter, RefusesValuesOutsideMidi) {
  const std::uint8_t unterminated[] = {0xF0, 0x01};
  const std::uint8_t empty[] = {0};
  // Each call breaks one limit: channels run from 0 to 15, data bytes and meta types to 0x7F,
  // tempos to 24 bits, and a sysex must end in 0xF7.
  const std::vector<std::function<void(TrackWriter&)>> misuses = {
      [](TrackWriter& t) { t.noteOn(0, 16, 60, 100); },
      [](TrackWriter& t) { t.noteOn(0, -1, 60, 100); },
      [](TrackWriter& t) { t.noteOn(0, 0, 128, 100); },
      [](TrackWriter& t) { t.controller(0, 0, 7, 200); },
      [](TrackWriter& t) { t.programChange(0, 0, 128); },
      [](TrackWriter& t) { t.tempo(0, 0x1000000); },
      [&](TrackWriter& t) { t.sysex(0, unterminated); },
      [&](TrackWriter& t) { t.meta(0, 0x80, empty); },
  };
  for (std::size_t i = 0; i < misuses.size(); ++i) {
    TrackWriter t;
    EXPECT_THROW(misuses[i](t), std::invalid_argument) << i;
    // A refused event must leave the track as it was, not half added.
    EXPECT_EQ(t.eventCount(), 0u) << i;
  }
  TrackWriter far;
  // A delta time has at most four bytes of 7 bits, so 2^28 is the first value that does not fit.
  // The track accepts the tick; writeSmf refuses it.
  far.noteOn(std::uint64_t{1} << 28, 0, 60, 100);
  const TrackWriter one[] = {far};
  EXPECT_THROW(writeSmf(one), std::invalid_argument);
  EXPECT_THROW(writeSmf(one, 3), std::invalid_argument);
  const TrackWriter two[] = {TrackWriter(), TrackWriter()};
  // Format 0 holds a single track.
  EXPECT_THROW(writeSmf(two, 0), std::invalid_argument);
}

TEST(SmfWriter, ReadsBackThroughTheReader) {
  TrackWriter conductor, notes;
  conductor.tempo(0, 250000).tempo(960, 1000000);
  for (int i = 0; i < 8; ++i) notes.note(static_cast<std::uint64_t>(i) * 240, 240, 3, 60 + i, 90);
  const TrackWriter tracks[] = {conductor, notes};
  const smf::LoadResult r = smf::readSong(writeSmf(tracks));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.song.tracks, 2);
  const auto played = playOrder(r.song);
  // Eight notes give an on and an off each; the tempo changes are not among the played events.
  ASSERT_EQ(played.size(), 16u);
  // Note i starts at 240 i ticks: 125 ms each up to tick 960, 500 ms after.
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t tick = static_cast<std::uint64_t>(i) * 240;
    // Tick 960 is at 960 * 250000 / 480 = 500000 us. Note 5 starts at tick 1200, 240 ticks later
    // at the slower tempo: 500000 + 500000 = 1000000 us.
    const std::uint64_t us = tick <= 960 ? tick * 250000 / 480 : 500000 + (tick - 960) * 1000000 / 480;
    // Looked up by key, which is different for each note, because one note's end and the next
    // one's start share a tick.
    const auto on = std::find_if(played.begin(), played.end(), [&](const smf::ChannelEvent& e) {
      return e.status == 0x93 && e.data1 == static_cast<unsigned>(60 + i) && e.data2 == 90;
    });
    ASSERT_NE(on, played.end()) << i;
    EXPECT_EQ(on->timeUs, us) << i;
  }
  // The last note ends at 7 * 240 + 240 = 1920, 960 ticks after the change, so the song lasts
  // 2500000 us.
  EXPECT_EQ(r.song.lengthUs, 500000u + 960u * 1000000u / 480u);
}

TEST(DemoSongs, AreShortPiecesForSeveralInstruments) {
  const auto songs = smfgen::demoSongs();
  ASSERT_GE(songs.size(), 2u);
  std::set<std::string> names;
  for (const smfgen::DemoSong& song : songs) {
    SCOPED_TRACE(song.fileName);
    names.insert(song.fileName);
    EXPECT_TRUE(song.fileName.starts_with("demo-") && song.fileName.ends_with(".mid"));
    const smf::LoadResult r = smf::readSong(song.bytes);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(songProblem(r.song), "");
    EXPECT_GE(r.song.lengthUs, 20000000u);
    EXPECT_LE(r.song.lengthUs, 40000000u);

    std::set<int> channels, programmed;
    std::map<std::pair<int, int>, int> sounding;  // (channel, key) -> notes on
    for (const smf::ChannelEvent& e : playOrder(r.song)) {
      const int channel = static_cast<int>(e.status & 0x0F);
      const unsigned kind = e.status & 0xF0;
      if (kind == 0xC0) programmed.insert(channel);
      // A note-on with velocity 0 counts as a note-off, so it goes to the branch below.
      if (kind == 0x90 && e.data2 != 0) {
        channels.insert(channel);
        ++sounding[{channel, static_cast<int>(e.data1)}];
      } else if (kind == 0x80 || kind == 0x90) {
        --sounding[{channel, static_cast<int>(e.data1)}];
      }
    }
    EXPECT_GE(channels.size(), 4u);
    EXPECT_TRUE(channels.contains(9)) << "drums";
    for (int channel : channels) {
      // Channel 9, counted from 0, is the General MIDI drum channel and needs no program change.
      if (channel != 9) {
        EXPECT_TRUE(programmed.contains(channel)) << channel;
      }
    }
    // A count above 0 is a note left sounding at the end; one below 0 has more ends than starts.
    for (const auto& [note, count] : sounding) EXPECT_EQ(count, 0) << note.first << "/" << note.second;

    // Tempo changes are counted in the raw file by their first three bytes: meta event, type 0x51,
    // length 3.
    const Bytes tempoEvent = {0xFF, 0x51, 0x03};
    std::size_t tempos = 0;
    for (auto it = song.bytes.begin();
         (it = std::search(it, song.bytes.end(), tempoEvent.begin(), tempoEvent.end())) != song.bytes.end(); ++it) {
      ++tempos;
    }
    EXPECT_EQ(tempos, 2u) << "a starting tempo and one change";
  }
  // The set drops duplicates, so equal sizes mean that no two songs share a file name.
  EXPECT_EQ(names.size(), songs.size());
}

}  // namespace
