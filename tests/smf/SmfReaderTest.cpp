/*
 * Feeds small MIDI files, built byte by byte, to readSong and compares the resulting song with
 * events and microsecond times worked out by hand. Apart from the not-MIDI table and one reference
 * read in the RMID test, each file goes through read(), which adds two checks of its own to
 * whatever the test asserts. Channel events are compared in play order through events(), and
 * system exclusive messages as decimal text through sysexBytes(). The tests share only constant
 * fixtures, so they can run in any order, and the tables make one named test per row.
 */
#include "device/smf/SmfReader.h"

#include "tests/fuzz/SongChecks.h"
#include "tests/smf/PassComparison.h"
#include "tests/smf/SmfBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace smftest;
using smf::readSong;

// 2^40 - 1 = 1,099,511,627,775 us, a little over 305 hours. Event times and the song length stop
// at this value instead of growing past it.
constexpr std::uint64_t kMaxUs = (std::uint64_t{1} << 40) - 1;

// Both helpers answer with an empty string when they find nothing to report. songProblem looks at
// the finished song, while passDifference gets the raw bytes again. They run under EXPECT, so a
// problem marks the test as failed but the result still comes back and the caller's own
// comparisons are reported too. Load new fixtures through here, or these two checks are lost for
// them.
smf::LoadResult read(const Bytes& bytes) {
  smf::LoadResult result = readSong(bytes);
  EXPECT_EQ(songProblem(result.song), "");
  EXPECT_EQ(passDifference(bytes), "");
  return result;
}

// Writes one message as decimal bytes with single spaces, so F0 01 F7 reads "240 1 247". All
// messages of a song lie in the one sysexData array, and an event only holds its offset and length
// there. The at() calls make a wrong index or range throw, which fails the test instead of reading
// beyond the array.
std::string sysexBytes(const smf::Song& song, std::size_t i) {
  const smf::SysexEvent& s = song.sysex.at(i);
  std::string out;
  for (std::uint32_t k = 0; k < s.length; ++k) {
    out += std::to_string(song.sysexData.at(s.offset + k));
    out += k + 1 < s.length ? " " : "";
  }
  return out;
}

// ---------------------------------------------------------------- formats

TEST(SmfFormats, FormatZeroKeepsEventsInFileOrderWithAbsoluteTimes) {
  // 120 BPM, 480 ticks per quarter: a tick is 1041.67 us.
  const auto r = read(midiFile(0, 480, {Bytes{0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x60, 0xB0, 0x07, 0x50, 0x83,
                                         0x00, 0x80, 0x3C, 0x00, 0x00, 0xE0, 0x00, 0x40} +
                                   endOfTrack()}));
  // A failed load leaves no song worth comparing, so the test stops here and prints the reader's
  // reason.
  ASSERT_TRUE(r.ok()) << r.error.reason;
  // The delta 0x60 is 96 ticks, 96 * 500000 / 480 = 100000 us. The next one, 0x83 0x00, is 3 * 128
  // = 384 ticks, which brings the total to 480 ticks or 500000 us. The program change has a single
  // data byte, so its data2 is expected as 0.
  EXPECT_EQ(events(r.song), (std::vector<Event>{{0, 0xC0, 5, 0},
                                                {0, 0x90, 60, 100},
                                                {100000, 0xB0, 7, 80},
                                                {500000, 0x80, 60, 0},
                                                {500000, 0xE0, 0, 64}}));
  EXPECT_EQ(r.song.tracks, 1);
  EXPECT_EQ(r.song.lengthUs, 500000u);
}

TEST(SmfFormats, FormatOneMergesTracksByTimeAndTrackOrder) {
  // 0x83 0x60 is 3 * 128 + 96 = 480 ticks and 0x81 0x70 is 128 + 112 = 240 ticks, so the events
  // fall at 0, 250000 and 500000 us. The deltas after the first event are followed directly by
  // data bytes: these messages run on the status before them, and a velocity of 0 stands for a
  // note-off but keeps its 0x9n status in the song.
  const auto r = read(midiFile(1, 480,
                          {tempo(0, 500000) + endOfTrack(),
                           Bytes{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00} + endOfTrack(),
                           Bytes{0x00, 0x91, 0x40, 0x50, 0x81, 0x70, 0x40, 0x00, 0x81, 0x70, 0x43, 0x50} +
                               endOfTrack(0x10)}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(events(r.song), (std::vector<Event>{{0, 0x90, 60, 100},
                                                {0, 0x91, 64, 80},
                                                {250000, 0x91, 64, 0},
                                                {500000, 0x90, 60, 0},
                                                {500000, 0x91, 67, 80}}));
  EXPECT_EQ(r.song.tracks, 3);
  // The last End of Track stands 16 ticks after the last note. The integer division drops the
  // fraction: 8000000 / 480 gives 16666, so the length is 516666 us, and a reader that rounded up
  // would fail here.
  EXPECT_EQ(r.song.lengthUs, 500000u + 16u * 500000u / 480u);
}

TEST(SmfFormats, FormatTwoPlaysItsTracksOneAfterAnother) {
  // Each track lasts 480 ticks (its End of Track included) at 120 BPM, and the
  // second track's own tempo change holds only from where it stands.
  const auto r = read(midiFile(2, 480,
                          {Bytes{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00} + endOfTrack(),
                           Bytes{0x00, 0x90, 0x3E, 0x64} + tempo(0, 250000) + Bytes{0x83, 0x60, 0x80, 0x3E, 0x00} +
                               endOfTrack(),
                           Bytes{0x00, 0x90, 0x40, 0x64, 0x83, 0x60, 0x80, 0x40, 0x00} + endOfTrack()}));
  ASSERT_TRUE(r.ok());
  // Every track is 480 ticks long, but the second runs at 250000 us per quarter: the tracks start
  // at 0, 500000 and 750000 us. Where two tracks meet, the note-off of the earlier one comes
  // before the note-on of the later one.
  EXPECT_EQ(events(r.song), (std::vector<Event>{{0, 0x90, 60, 100},
                                                {500000, 0x80, 60, 0},
                                                {500000, 0x90, 62, 100},
                                                {750000, 0x80, 62, 0},
                                                // the third track keeps the tempo the second ended with
                                                {750000, 0x90, 64, 100},
                                                {1000000, 0x80, 64, 0}}));
  EXPECT_EQ(r.song.lengthUs, 1000000u);
}

// The tempo stands in the second track while the note is in the first, so the first track's times
// can't be settled until all tracks are known. 0x87 0x40 is 7 * 128 + 64 = 960 ticks, two quarters
// of 1000000 us each; with the default tempo the note-off would fall at 1000000 instead.
TEST(SmfFormats, TempoOfAnyTrackTimesEveryTrackInFormatOne) {
  const auto r = read(midiFile(1, 480,
                          {Bytes{0x00, 0x90, 0x3C, 0x64, 0x87, 0x40, 0x80, 0x3C, 0x00} + endOfTrack(),
                           tempo(0, 1000000) + endOfTrack()}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(events(r.song), (std::vector<Event>{{0, 0x90, 60, 100}, {2000000, 0x80, 60, 0}}));
}

// --------------------------------------------------------------- divisions

struct DivisionCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // With the top bit clear this is ticks per quarter note. With it set, the high byte is the frame
  // rate as a negative number and the low byte the ticks per frame: 0xE728 holds -25 (0xE7) and 40
  // (0x28).
  std::uint16_t division;
  Bytes tempoTrack;  // events before the note in a format 1 conductor track
  // deltaHigh must have its top bit set and deltaLow must not, even for a small delta: 0x80 0x60
  // is 0 * 128 + 96 = 96 ticks. A high byte below 0x80 would end the number early and turn
  // deltaLow into a data byte or status.
  std::uint8_t deltaHigh, deltaLow;  // the note-on's delta as a two-byte variable-length number
  std::uint64_t expectedUs;
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
  // failure would show the raw bytes of the struct instead of the row's name.
  friend void PrintTo(const DivisionCase& c, std::ostream* os) { *os << c.name; }
};

class SmfDivisions : public testing::TestWithParam<DivisionCase> {};

// The End of Track after the note has a delta of 0 and no conductor track in the table lasts
// longer than the note's track, so the note's time and the song's length must be the same number.
// The size is asserted first because played[0] would be out of bounds in an empty list.
TEST_P(SmfDivisions, TimeTheNoteOn) {
  const DivisionCase& c = GetParam();
  const auto r = read(midiFile(1, c.division,
                          {c.tempoTrack + endOfTrack(),
                           Bytes{c.deltaHigh, c.deltaLow, 0x90, 0x3C, 0x64} + endOfTrack()}));
  ASSERT_TRUE(r.ok());
  const auto played = smftest::playOrder(r.song);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].timeUs, c.expectedUs);
  EXPECT_EQ(r.song.lengthUs, c.expectedUs);
}

// The expected times follow from the ticks. At 96 per quarter, 960 ticks are 10 quarters of 1 s.
// In smpte_25_40 the delta 0x87 0x68 is 896 + 104 = 1000 ticks. In smpte_24_4, 96 ticks at 24 * 4
// = 96 per second last 1 s, and in smpte_30_80, 120 ticks at 30 * 80 = 2400 per second last 50 ms.
// The two rows without a time base count 960 ticks as two quarters of 500000 us.
INSTANTIATE_TEST_SUITE_P(
    Table, SmfDivisions,
    testing::Values(
        // 960 ticks = 0x87 0x40
        DivisionCase{"ppq480_default_tempo", 480, {}, 0x87, 0x40, 1000000},
        DivisionCase{"ppq480_120bpm", 480, tempo(0, 500000), 0x87, 0x40, 1000000},
        DivisionCase{"ppq96_60bpm", 96, tempo(0, 1000000), 0x87, 0x40, 10000000},
        // 250 ms per quarter from tick 480 on: 500 ms + 250 ms
        DivisionCase{"tempo_change_half_way", 480, tempo(0, 500000) + Bytes{0x83, 0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90},
                     0x87, 0x40, 750000},
        // two changes at one tick: the later one holds
        DivisionCase{"later_change_at_same_tick_wins", 480, tempo(0, 1000000) + tempo(0, 250000), 0x87, 0x40, 500000},
        // SMPTE: 25 fps x 40 ticks = 1 ms per tick; tempo does not matter
        DivisionCase{"smpte_25_40", 0xE728, tempo(0, 1000000), 0x87, 0x68, 1000000},
        DivisionCase{"smpte_24_4", 0xE804, {}, 0x80, 0x60, 1000000},
        DivisionCase{"smpte_30_80", 0xE250, {}, 0x80, 0x78, 50000},
        // 29 is drop frame, 30000/1001 frames per second: 30 frames last 1.001 s
        DivisionCase{"smpte_29_drop_frame", 0xE301, {}, 0x80, 0x1E, 1001000},
        // no ticks at all gives no time base: timed as 480 per quarter
        DivisionCase{"zero_ppq", 0x0000, {}, 0x87, 0x40, 1000000},
        DivisionCase{"smpte_zero_ticks_per_frame", 0xE700, {}, 0x87, 0x40, 1000000}),
    [](const testing::TestParamInfo<DivisionCase>& p) { return std::string(p.param.name); });

TEST(SmfTimes, ClampAtTheLargestTimeAnEventHolds) {
  // 0x0FFFFFFF ticks at 1 tick per quarter and 16.7 s per quarter, twice.
  const Bytes far = {0xFF, 0xFF, 0xFF, 0x7F};
  // One such delta comes to about 2^28 * 2^24 = 2^52 us, far over the 2^40 limit but still within
  // 64 bits. The second event lies twice as far out, and both must land on the limit. Since the
  // two times become equal, only times are compared here, not which event comes first.
  const auto r = read(midiFile(0, 1,
                          {tempo(0, 0xFFFFFF) + far + Bytes{0x90, 0x3C, 0x64} + far + Bytes{0x3C, 0x00} +
                           endOfTrack()}));
  ASSERT_TRUE(r.ok());
  const auto played = smftest::playOrder(r.song);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].timeUs, kMaxUs);
  EXPECT_EQ(played[1].timeUs, kMaxUs);
  EXPECT_EQ(r.song.lengthUs, kMaxUs);
}

// ---------------------------------------------------------- running status

TEST(SmfRunningStatus, IsKeptAcrossMetaEvents) {
  // The text "hi" and the tempo change each stand between two notes, and the notes after them have
  // no status byte. If a meta event cleared the running status, the track would end after the
  // first note and two of the three expected events would be missing.
  const auto r = read(midiFile(0, 480,
                          {Bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 0x3E, 0x64} +
                           tempo(0, 500000) + Bytes{0x00, 0x40, 0x64} + endOfTrack()}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(events(r.song),
            (std::vector<Event>{{0, 0x90, 60, 100}, {0, 0x90, 62, 100}, {0, 0x90, 64, 100}}));
}

TEST(SmfRunningStatus, CarriesOneAndTwoByteMessages) {
  // A program change (0xCn) takes one data byte and a controller (0xBn) two, also when the status
  // is carried over. Reading two bytes for the running 0xC1 would swallow the delta that follows
  // and shift everything after it.
  const auto r = read(midiFile(0, 480, {Bytes{0x00, 0xC1, 0x05, 0x00, 0x06, 0x00, 0xB2, 0x07, 0x64, 0x00, 0x0A, 0x20} +
                                   endOfTrack()}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(events(r.song),
            (std::vector<Event>{{0, 0xC1, 5, 0}, {0, 0xC1, 6, 0}, {0, 0xB2, 7, 100}, {0, 0xB2, 10, 32}}));
}

TEST(SmfRunningStatus, IsClearedBySystemExclusive) {
  // The explicit 0x90 near the end of the track could be read without any running status. Its
  // absence from the expected events shows that the track ends at the stray data byte, and that
  // the reader does not skip ahead to the next status.
  for (const std::uint8_t sysexStatus : {std::uint8_t{0xF0}, std::uint8_t{0xF7}}) {
    SCOPED_TRACE(sysexStatus);
    // The data byte after the sysex has no status to run on: the track ends
    // there, keeping the note and the sysex.
    const auto r = read(midiFile(0, 480,
                            {Bytes{0x00, 0x90, 0x3C, 0x64, 0x00, sysexStatus, 0x02, 0x7E, 0xF7, 0x00, 0x3E, 0x64,
                                   0x00, 0x90, 0x40, 0x64} +
                             endOfTrack()}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(events(r.song), (std::vector<Event>{{0, 0x90, 60, 100}}));
    EXPECT_EQ(r.song.sysex.size(), 1u);
  }
}

// ------------------------------------------------------- system exclusive

TEST(SmfSysex, F0MessageKeepsItsBytesFromF0) {
  // The file's length of 5 does not count the F0 itself, so the song stores 6 bytes. The message
  // is the only event with a delta, and its 96 ticks alone give the song its 100000 us.
  const auto r = read(midiFile(0, 480, {Bytes{0x60, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7} + endOfTrack()}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.song.sysex.size(), 1u);
  EXPECT_EQ(sysexBytes(r.song, 0), "240 126 127 9 1 247");
  EXPECT_FALSE(r.song.sysex[0].escape);
  EXPECT_EQ(r.song.sysex[0].timeUs, 100000u);
  EXPECT_EQ(r.song.lengthUs, 100000u);
}

TEST(SmfSysex, F7PacketsContinueAnOpenMessageUntilItsF7) {
  // F0 43 12 | 00 43 | 12 00 F7: one message, complete at the third packet.
  const auto r = read(midiFile(0, 480,
                          {Bytes{0x00, 0xF0, 0x02, 0x43, 0x12, 0x30, 0x90, 0x3C, 0x64, 0x30, 0xF7, 0x02, 0x00, 0x43,
                                 0x30, 0xF7, 0x03, 0x12, 0x00, 0xF7, 0x00, 0xF7, 0x02, 0xF3, 0x01} +
                           endOfTrack()}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.song.sysex.size(), 2u);
  // The three payloads are joined behind a single F0, and the F7 statuses that introduce the
  // second and third packets are not part of the message. Only the F7 inside the last payload is
  // kept.
  EXPECT_EQ(sysexBytes(r.song, 0), "240 67 18 0 67 18 0 247");
  EXPECT_FALSE(r.song.sysex[0].escape);
  // The message takes the time of the packet that completes it, 3 * 48 = 144 ticks or 150000 us,
  // not that of its F0 at tick 0. The note between the packets keeps its own time of 50000 us and
  // does not break the message off.
  EXPECT_EQ(r.song.sysex[0].timeUs, 3u * 48u * 500000u / 480u);
  // Once the message is complete, an F7 event is an escape sent as it stands.
  EXPECT_EQ(sysexBytes(r.song, 1), "243 1");
  EXPECT_TRUE(r.song.sysex[1].escape);
  EXPECT_EQ(events(r.song), (std::vector<Event>{{50000, 0x90, 60, 100}}));
}

TEST(SmfSysex, F7WithNoOpenMessageIsAnEscape) {
  // The first message ends with its own F7, so nothing is open when the next two F7 events arrive.
  // The one holding 0xFA becomes an escape whose bytes are just the payload, without an F7 in
  // front.
  const auto r = read(midiFile(0, 480,
                          {Bytes{0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7, 0x00, 0xF7, 0x01, 0xFA, 0x00, 0xF7, 0x00} +
                           endOfTrack()}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.song.sysex.size(), 2u);  // the empty F7 sends nothing
  EXPECT_EQ(sysexBytes(r.song, 1), "250");
  EXPECT_TRUE(r.song.sysex[1].escape);
}

TEST(SmfSysex, MessagesOfAllTracksAreTimeSorted) {
  // The first track's message falls at 96 ticks, the second track's at 48 and 96. The data bytes
  // 1, 2 and 3 number the messages in file order, so the expected order 2, 1, 3 shows both the
  // sort by time and how the tie at 96 is settled.
  const auto r = read(midiFile(1, 480,
                          {Bytes{0x60, 0xF0, 0x02, 0x01, 0xF7} + endOfTrack(),
                           Bytes{0x30, 0xF0, 0x02, 0x02, 0xF7, 0x30, 0xF0, 0x02, 0x03, 0xF7} + endOfTrack()}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.song.sysex.size(), 3u);
  EXPECT_EQ(sysexBytes(r.song, 0), "240 2 247");
  EXPECT_EQ(sysexBytes(r.song, 1), "240 1 247");  // same time: file order, track by track
  EXPECT_EQ(sysexBytes(r.song, 2), "240 3 247");
}

// ------------------------------------------------------------------- RMID

Bytes rmid(const Bytes& smfBytes, const Bytes& before = {}) {
  // RIFF sizes are little-endian, while those inside the MIDI file are big-endian. The outer size
  // counts the four letters "RMID" as well. Without extra chunks, the MIDI file starts at offset
  // 12 + 8 = 20, which the error offsets further down rely on.
  const Bytes body = text("RMID") + before + text("data") + littleEndian32(static_cast<std::uint32_t>(smfBytes.size())) +
                     smfBytes;
  return text("RIFF") + littleEndian32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(SmfRmid, ReadsTheFileInItsDataChunk) {
  const Bytes bare = midiFile(0, 480, {Bytes{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00} + endOfTrack()});
  // An odd-sized chunk before "data" is padded to an even size.
  const Bytes info = text("DISP") + littleEndian32(3) + Bytes{1, 2, 3, 0};
  // In the second file, "DISP" claims 3 bytes but takes up 4. A reader that skipped only the 3
  // would look for the next chunk id one byte early and never see "data".
  for (const Bytes& wrapped : {rmid(bare), rmid(bare, info)}) {
    const auto r = read(wrapped);
    ASSERT_TRUE(r.ok()) << r.error.reason;
    EXPECT_EQ(events(r.song), events(readSong(bare).song));
    EXPECT_EQ(r.song.tracks, 1);
    EXPECT_EQ(r.song.lengthUs, 100000u);
  }
}

// ----------------------------------------------------- more than one song

// What a listener hears of a song: its events, system exclusive, tracks and
// length.
void expectSameSong(const smf::Song& got, const smf::Song& want) {
  // Compares whole songs without expected literals. The ASSERT on the sizes keeps the loop within
  // both lists; when it fails it leaves only this function, so the caller goes on with its next
  // file.
  EXPECT_EQ(events(got), events(want));
  ASSERT_EQ(got.sysex.size(), want.sysex.size());
  for (std::size_t i = 0; i < want.sysex.size(); ++i) {
    EXPECT_EQ(sysexBytes(got, i), sysexBytes(want, i));
    EXPECT_EQ(got.sysex[i].timeUs, want.sysex[i].timeUs);
  }
  EXPECT_EQ(got.tracks, want.tracks);
  EXPECT_EQ(got.channelEvents, want.channelEvents);
  EXPECT_EQ(got.lengthUs, want.lengthUs);
}

TEST(SmfSecondSong, EndsTheFirstAsTheEndOfTheFileWould) {
  // A conductor track with tempo and system exclusive, and a track of
  // settings and notes: all that shapes the sound.
  const Bytes song = midiFile(1, 480,
                              {tempo(0, 400000) + Bytes{0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7} + endOfTrack(0x60),
                               Bytes{0x00, 0xC0, 0x05, 0x00, 0xB0, 0x07, 0x50, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80,
                                     0x3C, 0x00} +
                                   endOfTrack()});
  // Chosen to differ from the first song in channel, tempo and division, so anything leaking
  // across would show. It lasts 384 ticks at 96 per quarter and 1 s per quarter, 4000000 us,
  // against 96 * 400000 / 480 = 80000 us for the first song.
  const Bytes other = midiFile(0, 96, {tempo(0, 1000000) + Bytes{0x00, 0xC1, 0x07, 0x00, 0x91, 0x40, 0x64,
                                                                 0x83, 0x00, 0x81, 0x40, 0x00} +
                                       endOfTrack()});
  const auto single = read(song);
  ASSERT_TRUE(single.ok());
  // Guards the fixture itself: if the lone song lost its second track or its message, the
  // comparisons below could agree while covering less than they are meant to.
  ASSERT_EQ(single.song.tracks, 2);
  ASSERT_EQ(single.song.sysex.size(), 1u);
  // An RMID file's song ends with its data chunk, whatever follows it.
  const struct {
    const char* name;
    Bytes bytes;
  } files[] = {{"the same song twice", song + song},
               {"another song after it", song + other},
               {"an RMID song after it", song + rmid(other)},
               {"RMID, then a bare song", rmid(song) + other},
               {"RMID twice", rmid(song) + rmid(song)},
               {"RMID, then a stray track", rmid(song) + track(Bytes{0x00, 0x92, 0x43, 0x64} + endOfTrack())}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const auto r = read(file.bytes);
    ASSERT_TRUE(r.ok()) << r.error.reason;
    expectSameSong(r.song, single.song);
  }
}

// ------------------------------------------------------------ hard errors

Bytes withoutLast(Bytes b, std::size_t n) {
  // n must not exceed the size of b: the unsigned subtraction would wrap and resize would throw. b
  // is a copy, so the fixture passed in stays whole.
  b.resize(b.size() - n);
  return b;
}

struct ErrorCase {
  const char* name;
  Bytes bytes;
  // Position in the whole file, wrapper included, where the failure must be reported. For data
  // that stops too soon inside a header this is the size of the data; for a wrong id or a bad
  // chunk it is where that id or chunk begins.
  std::size_t offset;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class SmfNotMidi : public testing::TestWithParam<ErrorCase> {};

TEST_P(SmfNotMidi, FailsAsNotMidiAtItsOffset) {
  // Calls readSong directly, since read() is for files that give a song. Even so, the result must
  // carry an empty song, with no events or tracks left over from a partial read.
  const auto r = readSong(GetParam().bytes);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error.kind, smf::ReadFailure::NotMidi);
  EXPECT_EQ(r.error.offset, GetParam().offset);
  EXPECT_FALSE(r.error.reason.empty());
  EXPECT_EQ(r.song.channelEvents, 0u);
  EXPECT_EQ(r.song.tracks, 0);
}

// A valid file with a single track that holds only End of Track. Placed after eight bytes of
// garbage in a data chunk, it shows that the reader does not search for a header there: the
// failure stays at the start of the chunk's contents.
const Bytes kTinySong = midiFile(0, 480, {endOfTrack()});

// Some offsets worked out: "WAVE" follows the 4-byte id and 4-byte size, so it stands at 8. A full
// header is 8 + 6 = 14 bytes, and one byte less gives 13. The cut RMID header has 20 bytes of
// wrapper, then 4 for "MThd", 4 for its length and 2 of its fields, which makes 30.
INSTANTIATE_TEST_SUITE_P(
    Table, SmfNotMidi,
    testing::Values(ErrorCase{"empty", {}, 0}, ErrorCase{"three_bytes", text("MTh"), 0},
                    ErrorCase{"text", text("Hello, world, this is not music.\n"), 0},
                    ErrorCase{"lower_case_id", text("mthd") + Bytes{0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0}, 0},
                    ErrorCase{"track_without_header", track(endOfTrack()), 0},
                    ErrorCase{"riff_wave", text("RIFF") + littleEndian32(4) + text("WAVE"), 8},
                    ErrorCase{"riff_cut_short", text("RIFF") + littleEndian32(4), 8},
                    ErrorCase{"riff_cut_inside_its_size", text("RIFF") + Bytes{4, 0, 0}, 7},
                    ErrorCase{"rmid_without_data", text("RIFF") + littleEndian32(4) + text("RMID"), 12},
                    ErrorCase{"rmid_chunk_past_end",
                              text("RIFF") + littleEndian32(20) + text("RMIDLIST") + littleEndian32(100) + text("INFO"), 12},
                    ErrorCase{"rmid_data_without_header", rmid(text("garbage!") + kTinySong), 20},
                    // A header cut short is damage, not an empty song: the offset is the end of the data.
                    ErrorCase{"header_id_alone", text("MThd"), 4},
                    ErrorCase{"header_cut_inside_its_length", text("MThd") + Bytes{0, 0}, 6},
                    ErrorCase{"header_length_without_fields", text("MThd") + bigEndian32(6), 8},
                    ErrorCase{"header_cut_inside_its_fields", withoutLast(header(0, 1), 1), 13},
                    ErrorCase{"rmid_header_cut_short", rmid(text("MThd") + bigEndian32(6) + Bytes{0, 1}), 30}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

// -------------------------------------------------------------- tolerance

struct ToleranceCase {
  const char* name;
  Bytes bytes;
  // In play order over all tracks, not in file order.
  std::vector<Event> expected;
  // Track chunks that were read, whatever the header claims. An empty chunk counts as one, an
  // unknown chunk does not, and neither does a chunk whose own header is cut short.
  std::int32_t tracks;
  std::uint64_t lengthUs;
  friend void PrintTo(const ToleranceCase& c, std::ostream* os) { *os << c.name; }
};

class SmfTolerance : public testing::TestWithParam<ToleranceCase> {};

// Damage must not turn into an error: each file still loads, and keeps the events and length
// gathered before the damage as well as the tracks around it.
TEST_P(SmfTolerance, KeepsWhatIsSound) {
  const ToleranceCase& c = GetParam();
  const auto r = read(c.bytes);
  ASSERT_TRUE(r.ok()) << r.error.reason;
  EXPECT_EQ(events(r.song), c.expected);
  EXPECT_EQ(r.song.tracks, c.tracks);
  EXPECT_EQ(r.song.lengthUs, c.lengthUs);
}

// A note from 0 to 96 ticks (100 ms) on channel 1, then End of Track.
const Bytes kNote = {0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00};
const std::vector<Event> kNoteEvents = {{0, 0x90, 60, 100}, {100000, 0x80, 60, 0}};
const Bytes kSong = midiFile(0, 480, {kNote + endOfTrack()});
// Two tracks under a header that counts one.
const Bytes kUndercounted =
    header(1, 1) + track(kNote + endOfTrack()) + track(Bytes{0x00, 0x91, 0x3E, 0x64} + endOfTrack());
// The second track's note-on at time 0 moves in front of the first track's note-off at 100000 us,
// so a reader that only appended the tracks would not match.
const std::vector<Event> kUndercountedEvents = {{0, 0x90, 60, 100}, {0, 0x91, 62, 100}, {100000, 0x80, 60, 0}};


// kSong is 14 + 8 + 8 + 4 = 34 bytes. Dropping 6 takes End of Track and the note-off's two data
// bytes; the unfinished event adds no time, so the length is 0. Keeping 14 + 5 bytes leaves "MTrk"
// and one byte of its length, so no track counts. End of Track 96 ticks after the note-off makes
// 192 ticks, 200000 us. The oversized sysex has a delta of 16 ticks, which is not added either.
INSTANTIATE_TEST_SUITE_P(
    Table, SmfTolerance,
    testing::Values(
        ToleranceCase{"sound_file", kSong, kNoteEvents, 1, 100000},
        ToleranceCase{"second_header_ends_the_song", kSong + kSong, kNoteEvents, 1, 100000},
        ToleranceCase{"header_undercounting_its_tracks_reads_them_all", kUndercounted, kUndercountedEvents, 2, 100000},
        ToleranceCase{"second_header_ends_an_undercounted_song", kUndercounted + kSong, kUndercountedEvents, 2, 100000},
        ToleranceCase{"missing_end_of_track_ends_at_chunk_end", midiFile(0, 480, {kNote}), kNoteEvents, 1, 100000},
        ToleranceCase{"end_of_track_ends_the_chunk",
                      midiFile(0, 480, {kNote + endOfTrack(0x60) + Bytes{0x00, 0x90, 0x40, 0x64}}), kNoteEvents, 1, 200000},
        ToleranceCase{"unknown_chunks_are_skipped",
                      header(1, 2) + chunk("XFIH", text("anything")) + track(kNote + endOfTrack()) +
                          chunk("MTrx", Bytes{0x00, 0x90, 0x40, 0x64}) + track(endOfTrack(0x60)),
                      kNoteEvents, 2, 100000},
        ToleranceCase{"cut_short_inside_an_event", withoutLast(kSong, 6), {{0, 0x90, 60, 100}}, 1, 0},
        ToleranceCase{"cut_short_inside_a_track_header", withoutLast(kSong, kSong.size() - 14 - 5), {}, 0, 0},
        ToleranceCase{"cut_short_keeps_earlier_tracks",
                      withoutLast(midiFile(1, 480, {kNote + endOfTrack(), Bytes{0x00, 0x91, 0x40, 0x64} + kNote}), 2),
                      {{0, 0x90, 60, 100}, {0, 0x91, 64, 100}, {0, 0x90, 60, 100}, {100000, 0x80, 60, 0}}, 2, 100000},
        ToleranceCase{"track_length_past_the_end",
                      header(0, 1) + text("MTrk") + bigEndian32(0xFFFFFFFF) + kNote, kNoteEvents, 1, 100000},
        ToleranceCase{"header_without_tracks", header(0, 0), {}, 0, 0},
        ToleranceCase{"longer_header_has_its_excess_skipped",
                      chunk("MThd", Bytes{0, 0, 0, 1, 1, 0xE0, 0xAA, 0xBB, 0xCC}) + track(kNote + endOfTrack()),
                      kNoteEvents, 1, 100000},
        ToleranceCase{"header_length_past_the_end",
                      text("MThd") + bigEndian32(0xFFFFFFF0) + Bytes{0, 0, 0, 1, 1, 0xE0} + track(kNote), {}, 0, 0},
        ToleranceCase{"trailing_bytes_are_ignored", kSong + Bytes{0x00, 0x00, 0x0A}, kNoteEvents, 1, 100000},
        ToleranceCase{"trailing_garbage_is_ignored", kSong + text("garbage that runs on"), kNoteEvents, 1, 100000},
        ToleranceCase{"wrong_length_tempo_is_skipped",
                      midiFile(0, 480, {Bytes{0x00, 0xFF, 0x51, 0x02, 0x01, 0x02} + kNote + endOfTrack()}), kNoteEvents,
                      1, 100000},
        ToleranceCase{"wrong_length_end_of_track_is_skipped",
                      midiFile(0, 480, {Bytes{0x00, 0xFF, 0x2F, 0x01, 0x00} + kNote + endOfTrack()}), kNoteEvents, 1,
                      100000},
        ToleranceCase{"meta_past_the_chunk_end_ends_the_track",
                      midiFile(0, 480, {kNote + Bytes{0x00, 0xFF, 0x01, 0x40, 'a', 'b'}}), kNoteEvents, 1, 100000},
        ToleranceCase{"five_byte_delta_ends_the_track",
                      midiFile(1, 480, {kNote + Bytes{0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 0x40, 0x64} + endOfTrack(),
                                   Bytes{0x00, 0x91, 0x40, 0x64} + endOfTrack()}),
                      {{0, 0x90, 60, 100}, {0, 0x91, 64, 100}, {100000, 0x80, 60, 0}}, 2, 100000},
        ToleranceCase{"five_byte_meta_length_ends_the_track",
                      midiFile(0, 480, {kNote + Bytes{0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01, 'a'} + endOfTrack()}),
                      kNoteEvents, 1, 100000},
        ToleranceCase{"data_byte_without_status_ends_the_track",
                      midiFile(0, 480, {Bytes{0x00, 0x3C, 0x64} + kNote + endOfTrack()}), {}, 1, 0},
        ToleranceCase{"status_byte_in_place_of_data_ends_the_track",
                      midiFile(0, 480, {kNote + Bytes{0x00, 0x90, 0x3C, 0x90, 0x3E, 0x64} + endOfTrack()}), kNoteEvents, 1,
                      100000},
        ToleranceCase{"system_common_status_ends_the_track",
                      midiFile(0, 480, {kNote + Bytes{0x00, 0xF2, 0x00, 0x00, 0x00, 0x90, 0x3E, 0x64} + endOfTrack()}),
                      kNoteEvents, 1, 100000},
        ToleranceCase{"sysex_past_the_chunk_end_ends_the_track",
                      midiFile(0, 480, {kNote + Bytes{0x10, 0xF0, 0x7F, 0x01, 0x02}}), kNoteEvents, 1, 100000},
        ToleranceCase{"no_events_means_length_zero", midiFile(1, 480, {endOfTrack(), Bytes{}}), {}, 2, 0},
        ToleranceCase{"meta_events_alone_give_the_length",
                      midiFile(1, 480, {Bytes{0x00, 0xFF, 0x03, 0x01, 'x'} + endOfTrack(0x60)}), {}, 1, 100000}),
    [](const testing::TestParamInfo<ToleranceCase>& p) { return std::string(p.param.name); });

// ------------------------------------------------------- simultaneous events

TEST(SmfOrdering, NoteOffsComeBeforeNoteOnsOfTheSameTime) {
  // Track 1 restarts a note at 96 ticks with the note-on written first; track
  // 2 ends the same key at the same time with a zero-velocity note-on.
  const auto r = read(midiFile(1, 480,
                          {Bytes{0x00, 0x90, 0x3C, 0x64, 0x60, 0x90, 0x3C, 0x50, 0x00, 0xB0, 0x40, 0x7F, 0x00, 0x80,
                                 0x3C, 0x00} +
                               endOfTrack(),
                           Bytes{0x00, 0x91, 0x3E, 0x64, 0x60, 0x91, 0x3E, 0x00, 0x00, 0xC1, 0x07} + endOfTrack()}));
  ASSERT_TRUE(r.ok());
  // Only note-ons with a velocity above 0 move, to the end of their instant. The controller
  // written before the note-off stays before it, and the 0x91 with velocity 0 counts as a
  // note-off, so it is not moved back with the true note-on.
  EXPECT_EQ(events(r.song), (std::vector<Event>{{0, 0x90, 60, 100},
                                                {0, 0x91, 62, 100},
                                                // the instant's other events keep file order, track by track
                                                {100000, 0xB0, 64, 127},
                                                {100000, 0x80, 60, 0},
                                                {100000, 0x91, 62, 0},
                                                {100000, 0xC1, 7, 0},
                                                {100000, 0x90, 60, 80}}));
}

TEST(SmfOrdering, LongRunsOfOneInstantAreOrderedWhole) {
  // 300 alternating note-ons and note-offs at one time, in one track.
  Bytes body;
  // Deltas are all 0, so the 300 events share one instant. The keys wrap at 128 because a data
  // byte must stay below 0x80: keys 0 to 21 come up twice, and a key of 128 or more would be read
  // as a status and end the track.
  for (int i = 0; i < 150; ++i) {
    const auto key = static_cast<std::uint8_t>(i % 128);
    body = body + Bytes{0x00, 0x90, key, 0x40, 0x00, 0x80, key, 0x00};
  }
  const auto r = read(midiFile(0, 480, {body + endOfTrack()}));
  ASSERT_TRUE(r.ok());
  const auto played = smftest::playOrder(r.song);
  ASSERT_EQ(played.size(), 300u);
  for (std::size_t i = 0; i < 300; ++i) {
    const smf::ChannelEvent& e = played[i];
    // The first 150 places must hold every note-off and the rest every note-on. Within each group
    // the keys run as written: place 278 is note-on number 128, whose key is 128 % 128 = 0.
    EXPECT_EQ(e.status, i < 150 ? 0x80u : 0x90u) << i;
    EXPECT_EQ(e.data1, i % 150 % 128) << i;  // each group in file order
  }
}

// ------------------------------------------------------------------ length

TEST(SmfLength, IsTheLastEventOfTheLongestTrackEndOfTrackIncluded) {
  // The first track ends at 192 ticks; the second's End of Track stands 480
  // ticks after its only note.
  const auto r = read(midiFile(1, 480, {kNote + endOfTrack(0x60), Bytes{0x00, 0x91, 0x3C, 0x64, 0x83, 0x60, 0xFF, 0x2F, 0x00}}));
  ASSERT_TRUE(r.ok());
  // The first track ends at 200000 us and the second has its only note at 0, so 500000 can only
  // come from the delta before the second track's End of Track.
  EXPECT_EQ(r.song.lengthUs, 500000u);
  EXPECT_EQ(r.song.lengthMs(), 500);
}

}  // namespace
