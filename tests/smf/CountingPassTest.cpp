// The track reader and the counting pass give what the byte-by-byte
// reference reader gives, on structures where a scan that looks at many
// bytes at once could go wrong: numbers of every length at every place in
// its window, running status across other events, system exclusive of every
// length, damage and files cut anywhere.
#include "tests/smf/PassComparison.h"
#include "tests/smf/SmfBytes.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace smftest;

Bytes varLen(std::uint32_t value) {
  Bytes out{static_cast<std::uint8_t>(value & 0x7F)};
  while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
  return out;
}

// A text meta event of `length` bytes: moves what follows it along.
Bytes metaText(std::uint32_t length) { return Bytes{0x00, 0xFF, 0x01} + varLen(length) + Bytes(length, 'a'); }

Bytes sysex(std::uint8_t status, std::uint32_t length, std::uint8_t last = 0xF7) {
  Bytes payload(length, 0x11);
  if (length > 0) payload.back() = last;
  return Bytes{0x00, status} + varLen(length) + payload;
}

std::string trackDifference(const Bytes& body) {
  const std::span<const std::uint8_t> data(body);
  return passDifference(std::span(&data, 1), body.size());
}

// Notes and controllers in running status with deltas of 1 to 4 bytes, long
// enough to cross several windows of the scan.
Bytes runningEvents() {
  Bytes out;
  for (int i = 0; i < 24; ++i) {
    const std::uint32_t delta = i % 4 == 0 ? 0x7F : i % 4 == 1 ? 0x3FFF : i % 4 == 2 ? 0x1FFFFF : 0x0FFFFFFF;
    out = out + varLen(delta) + (i % 6 == 0 ? Bytes{0x91} : Bytes{}) + Bytes{0x3C, static_cast<std::uint8_t>(i)};
    if (i % 8 == 7) out = out + Bytes{0x00, 0xC2, 0x05, 0x01, 0x06, 0x81, 0x00, 0x07};  // one-byte messages
  }
  return out;
}

const Bytes kRich = Bytes{0x00, 0x90, 0x3C, 0x64} + metaText(1) + Bytes{0x10, 0x3E, 0x64} +     // running status across meta
                    tempo(0x20, 600000) + Bytes{0x00, 0x40, 0x00} +                        // and across a tempo change
                    sysex(0xF0, 3, 0x10) + sysex(0xF7, 2) + Bytes{0x00, 0xB1, 0x07, 0x64} + // sysex in two packets
                    Bytes{0x83, 0x60, 0xD3, 0x40, 0x00, 0x41, 0x00, 0xE3, 0x00, 0x40} +   // pressure, bend
                    runningEvents() + endOfTrack(0x05);

// Notes as runs of them are read in bulk: deltas of 1 to 4 bytes whose
// leading bytes lie in 80-9F, statuses now and then, running status between;
// a few deltas lead with a byte from A0, which only a note's delta can hold.
Bytes runOfNotes(int count) {
  static const Bytes kDeltas[] = {{0x00}, {0x45}, {0x7F},       {0x81, 0x00}, {0x9F, 0x7F}, {0x81, 0x80, 0x00},
                                  {0x00}, {0x01}, {0xC0, 0x00}, {0x9F, 0x9F, 0x7F}, {0x81, 0x80, 0x80, 0x00},
                                  {0x02}, {0x9F, 0x9F, 0x9F, 0x7F}, {0xFF, 0x7F}, {0x10}};
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const Bytes& delta = kDeltas[static_cast<std::size_t>(i) % std::size(kDeltas)];
    out.insert(out.end(), delta.begin(), delta.end());
    if (i % 3 == 0) out.push_back(static_cast<std::uint8_t>((i % 2 == 0 ? 0x90 : 0x80) | (i % 5)));
    out.push_back(static_cast<std::uint8_t>(i * 7 & 0x7F));
    out.push_back(static_cast<std::uint8_t>(i * 13 & 0x7F));
  }
  return out;
}

struct Case {
  std::string name;
  Bytes body;
};

// Named in test listings by its name, not by its bytes' addresses.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> structures() {
  std::vector<Case> cases = {
      {"rich_track", kRich},
      {"running_status_across_meta", Bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 0x41, 0x00, 0x3E, 0x64} + endOfTrack()},
      {"running_status_cleared_by_sysex", Bytes{0x00, 0x90, 0x3C, 0x64} + sysex(0xF0, 2) + Bytes{0x00, 0x3E, 0x64}},
      {"one_byte_messages_in_running_status", Bytes{0x00, 0xC0, 0x01, 0x00, 0x02, 0x81, 0x00, 0x03, 0x00, 0xD5, 0x10, 0x00, 0x11}},
      {"no_end_of_track", runningEvents()},
      {"data_byte_without_status", Bytes{0x00, 0x3C, 0x64} + runningEvents()},
      {"status_in_place_of_data", Bytes{0x00, 0x90, 0x3C, 0x90, 0x3E, 0x64} + runningEvents()},
      {"status_in_place_of_second_data_byte", runningEvents() + Bytes{0x00, 0x3C, 0x90} + runningEvents()},
      {"system_common_status", runningEvents() + Bytes{0x00, 0xF2, 0x00, 0x00} + runningEvents()},
      {"real_time_status", runningEvents() + Bytes{0x00, 0xF8} + runningEvents()},
      {"five_byte_meta_length", runningEvents() + Bytes{0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01, 'a'} + runningEvents()},
      {"five_byte_sysex_length", runningEvents() + Bytes{0x00, 0xF0, 0x80, 0x80, 0x80, 0x80, 0x01, 0xF7} + runningEvents()},
      {"wrong_length_tempo", Bytes{0x00, 0xFF, 0x51, 0x02, 0x01, 0x02} + runningEvents()},
      {"events_after_end_of_track", runningEvents() + endOfTrack() + runningEvents()},
      {"empty", {}},
  };
  // Numbers of 1 to 5 bytes at every place in the scan's window, and at every
  // place a 5-byte number ends the track.
  for (std::uint32_t shift = 0; shift < 80; ++shift) {
    cases.push_back({"numbers_after_" + std::to_string(shift), metaText(shift) + runningEvents() + metaText(shift) + runningEvents()});
    cases.push_back({"five_byte_delta_after_" + std::to_string(shift),
                     metaText(shift) + Bytes{0x00, 0x90, 0x3C, 0x64, 0x81, 0x80, 0x80, 0x80, 0x00, 0x3E, 0x64} + runningEvents()});
  }
  // Runs of notes with every byte of theirs at every place in the window, and
  // after them, at every place too, what ends a run: damage, or an event
  // that is not a note where a run could take it for one.
  const std::pair<const char*, Bytes> kAfterNotes[] = {
      {"end_of_track", endOfTrack()},
      {"five_byte_delta", Bytes{0x81, 0x80, 0x80, 0x80, 0x00, 0x3C, 0x40}},
      {"status_in_place_of_first_data_byte", Bytes{0x00, 0x90, 0x80, 0x3C, 0x40}},
      {"status_in_place_of_second_data_byte", Bytes{0x00, 0x90, 0x3C, 0x91, 0x40}},
      {"status_without_delta", Bytes{0x90, 0x3C, 0x40}},
      {"controllers_in_running_status", Bytes{0x00, 0xB0, 0x07, 0x64, 0x00, 0x0A, 0x40, 0x00, 0x91, 0x3C, 0x40}},
      {"program_changes_in_running_status", Bytes{0x00, 0xC3, 0x05, 0x81, 0x00, 0x06, 0x00, 0x93, 0x3C, 0x40}},
      {"tempo_change", tempo(0x05, 500000)},
      {"system_exclusive", sysex(0xF0, 3)},
      {"real_time_status", Bytes{0x00, 0xF8}},
  };
  const Bytes notesBefore = runOfNotes(45), notesAfter = runOfNotes(60);
  for (std::uint32_t shift = 0; shift < 64; ++shift) {
    for (const auto& [name, after] : kAfterNotes) {
      cases.push_back({"notes_then_" + std::string(name) + "_after_" + std::to_string(shift),
                       metaText(shift) + notesBefore + after + notesAfter});
    }
  }
  // System exclusive of every length up to past two-byte lengths, each
  // followed by a running-status data byte that it leaves without status.
  for (std::uint32_t length : {0u, 1u, 2u, 63u, 64u, 65u, 126u, 127u, 128u, 129u, 16383u, 16384u}) {
    cases.push_back({"sysex_of_" + std::to_string(length),
                     Bytes{0x00, 0x90, 0x3C, 0x64} + sysex(0xF0, length) + Bytes{0x00, 0x91, 0x3C, 0x64} +
                         sysex(0xF7, length, 0x00) + Bytes{0x00, 0x3E, 0x64}});
  }
  for (std::uint32_t length = 0; length < 140; ++length)
    cases.push_back({"sysex_packets_of_" + std::to_string(length), runningEvents() + sysex(0xF0, length, 0x10) +
                                                                   sysex(0xF7, length) + runningEvents() + endOfTrack()});
  return cases;
}

class CountingPass : public testing::TestWithParam<Case> {};

TEST_P(CountingPass, AgreesWithTheReferenceReader) { EXPECT_EQ(trackDifference(GetParam().body), ""); }

INSTANTIATE_TEST_SUITE_P(Structures, CountingPass, testing::ValuesIn(structures()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// Every cut of a track: the file ends in the middle of any event.
TEST(CountingPassCut, AgreesWithTheReferenceWhereverTheTrackIsCut) {
  for (const Bytes& track : {kRich, metaText(3) + runOfNotes(90)}) {
    for (std::size_t size = 0; size <= track.size(); ++size) {
      const Bytes cut(track.begin(), track.begin() + static_cast<std::ptrdiff_t>(size));
      ASSERT_EQ(trackDifference(cut), "") << "cut after " << size << " of " << track.size() << " bytes";
    }
  }
}

// A track of random events: every kind, deltas of every length, running
// status or not; `damage` bytes overwritten with random values.
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes randomTrack(std::mt19937& random, int events, int damage) {
  const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  Bytes out;
  std::uint8_t running = 0;
  for (int i = 0; i < events; ++i) {
    const int bits = 7 * pick(1, 4);
    append(out, varLen(static_cast<std::uint32_t>(pick(0, (1 << std::min(bits, 28)) - 1))));
    const int kind = pick(0, 19);
    if (kind == 0) {
      append(out, {0xFF, static_cast<std::uint8_t>(pick(0, 1) == 0 ? 0x51 : 0x01)});
      const auto length = static_cast<std::uint32_t>(pick(0, 4));
      append(out, varLen(length) + Bytes(length, static_cast<std::uint8_t>(pick(0, 127))));
    } else if (kind == 1) {
      const auto length = static_cast<std::uint32_t>(pick(0, 20));
      append(out, Bytes{static_cast<std::uint8_t>(pick(0, 1) == 0 ? 0xF0 : 0xF7)} + varLen(length));
      for (std::uint32_t k = 0; k < length; ++k) out.push_back(static_cast<std::uint8_t>(pick(0, 8) == 0 ? 0xF7 : pick(0, 127)));
      running = 0;
    } else {
      const auto status = static_cast<std::uint8_t>(pick(0x80, 0xEF));
      if (status != running || pick(0, 3) == 0) out.push_back(status);
      running = status;
      out.push_back(static_cast<std::uint8_t>(pick(0, 127)));
      if ((status & 0xE0) != 0xC0) out.push_back(static_cast<std::uint8_t>(pick(0, 127)));
    }
  }
  for (int i = 0; i < damage && !out.empty(); ++i)
    out[static_cast<std::size_t>(pick(0, static_cast<int>(out.size()) - 1))] = static_cast<std::uint8_t>(pick(0, 255));
  return out;
}

// Notes alone, as most of a large song is: note-ons and note-offs on a few
// channels, in running status or not, deltas mostly short. Whole windows of
// them are only counted, and the status in force after such a window (which
// a checkpoint keeps) must still be the last one the window held.
Bytes noteTrack(std::mt19937& random, int events) {
  const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  Bytes out;
  std::uint8_t running = 0;
  for (int i = 0; i < events; ++i) {
    const int size = pick(0, 19);
    append(out, varLen(static_cast<std::uint32_t>(size < 14 ? pick(0, 127) : size < 19 ? pick(128, 4095) : pick(4096, 1 << 21))));
    const auto status = static_cast<std::uint8_t>((pick(0, 1) == 0 ? 0x90 : 0x80) | pick(0, 2));
    if (status != running || pick(0, 7) == 0) out.push_back(status);
    running = status;
    append(out, {static_cast<std::uint8_t>(pick(0, 127)), static_cast<std::uint8_t>(pick(0, 127))});
  }
  return out;
}

TEST(CountingPassNotes, AgreesWithTheReferenceOnLongRunsOfNotes) {
  std::mt19937 random(4096);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(trackDifference(noteTrack(random, 30'000)), "") << "track " << i;
}

TEST(CountingPassRandom, AgreesWithTheReferenceOnRandomAndDamagedTracks) {
  std::mt19937 random(20261214);
  for (int i = 0; i < 3000; ++i) {
    const Bytes body = randomTrack(random, 1 + i % 200, i % 3 == 0 ? 0 : i % 5);
    ASSERT_EQ(trackDifference(body), "") << "track " << i;
  }
}

// Over a mebibyte: two threads share the pass, each over its own tracks, and
// their findings are joined.
TEST(CountingPassRandom, AgreesWithTheReferenceWhenTwoThreadsShareThePass) {
  std::mt19937 random(7);
  std::vector<Bytes> bodies;
  std::size_t bytes = 0;
  while (bytes < (std::size_t{3} << 19)) {
    bodies.push_back(randomTrack(random, 20'000, bodies.size() % 4 == 3 ? 1 : 0));
    bytes += bodies.back().size();
  }
  std::vector<std::span<const std::uint8_t>> tracks(bodies.begin(), bodies.end());
  EXPECT_EQ(passDifference(tracks, bytes), "");
}

}  // namespace
