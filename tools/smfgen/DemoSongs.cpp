#include "tools/smfgen/DemoSongs.h"

#include "tools/smfgen/SmfWriter.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace smfgen {

namespace {

constexpr int kQuarter = 480;  // ticks per quarter note in both songs
constexpr int kDrums = 9;      // General MIDI percussion: channel 10

constexpr std::uint32_t usPerQuarter(int bpm) { return static_cast<std::uint32_t>(60000000 / bpm); }

// A channel with its General MIDI program, volume, pan and reverb, set at 0.
TrackWriter instrument(std::string_view name, int channel, int program, int volume, int pan) {
  TrackWriter track;
  track.name(name);
  if (channel != kDrums) track.programChange(0, channel, program);
  track.controller(0, channel, 7, volume).controller(0, channel, 10, pan).controller(0, channel, 91, 40);
  return track;
}

TrackWriter conductor(std::string_view title, std::uint8_t beatsPerBar, int bpm) {
  TrackWriter track;
  track.name(title);
  const std::uint8_t timeSignature[] = {beatsPerBar, 2, 24, 8};  // n/4, a click per quarter
  const std::uint8_t keySignature[] = {0, 0};                    // C major
  track.meta(0, 0x58, timeSignature).meta(0, 0x59, keySignature).tempo(0, usPerQuarter(bpm));
  return track;
}

struct Chord {
  int bass;                 // root in the bass register
  std::array<int, 3> keys;  // a close voicing around middle C
};

// Waltz in C: a piano tune over pizzicato strings on beats 2 and 3, a bass on
// beat 1, a string pad in the last part and a soft waltz beat; it slows down
// for its last four bars.
DemoSong waltz() {
  constexpr int kBar = 3 * kQuarter;
  constexpr Chord C{48, {60, 64, 67}}, Am{45, {57, 60, 64}}, F{41, {57, 60, 65}},
      G{43, {59, 62, 67}}, Dm{38, {57, 62, 65}}, G7{43, {59, 62, 65}};
  const std::array<Chord, 24> bars = {C, C, Am, Am, F,  G, C,  G,  //
                                      C, C, Am, Am, Dm, G, C,  C,  //
                                      F, F, C,  C,  Dm, G7, C, C};
  // The tune as (key, beats); 0 is a rest. 72 beats: 24 bars of 3.
  struct Step {
    int key;
    int beats;
  };
  constexpr Step tune[] = {
      {76, 2}, {79, 1}, {84, 2}, {83, 1}, {81, 2}, {76, 1}, {81, 3},           // 1-4
      {77, 1}, {81, 1}, {84, 1}, {86, 2}, {83, 1}, {84, 2}, {79, 1}, {83, 3},  // 5-8
      {76, 2}, {79, 1}, {84, 2}, {83, 1}, {81, 2}, {76, 1}, {81, 2}, {84, 1},  // 9-12
      {86, 2}, {81, 1}, {83, 1}, {79, 1}, {86, 1}, {84, 3}, {84, 2}, {0, 1},   // 13-16
      {84, 2}, {81, 1}, {77, 2}, {81, 1}, {79, 2}, {76, 1}, {72, 2}, {76, 1},  // 17-20
      {74, 1}, {77, 1}, {81, 1}, {77, 1}, {74, 1}, {71, 1}, {72, 6},           // 21-24
  };

  TrackWriter melody = instrument("Piano", 0, 0, 110, 64);
  std::uint64_t tick = 0;
  for (const Step& step : tune) {
    const std::uint64_t length = static_cast<std::uint64_t>(step.beats) * kQuarter;
    if (step.key != 0) {
      const int velocity = tick % kBar == 0 ? 92 : 80;
      melody.note(tick, length - 30, 0, step.key, velocity);
    }
    tick += length;
  }

  TrackWriter strings = instrument("Pizzicato strings", 1, 45, 90, 40);
  TrackWriter bass = instrument("Bass", 2, 32, 105, 64);
  TrackWriter pad = instrument("Strings", 3, 48, 70, 88);
  TrackWriter drums = instrument("Drums", kDrums, 0, 80, 64);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const std::uint64_t bar = i * kBar;
    const Chord& chord = bars[i];
    const bool last = i + 1 == bars.size();
    // Root on the first bar of a chord, its fifth when the chord is held on;
    // the closing bar returns to the root.
    const bool heldOn = i > 0 && !last && bars[i - 1].bass == chord.bass;
    bass.note(bar, last ? kBar : 2 * kQuarter, 2, heldOn ? chord.bass + 7 : chord.bass, 96);
    for (int key : chord.keys) {
      if (last) {
        strings.note(bar, kBar, 1, key, 70);
        continue;
      }
      strings.note(bar + kQuarter, kQuarter - 120, 1, key, 62);
      strings.note(bar + 2 * kQuarter, kQuarter - 120, 1, key, 56);
    }
    if (i >= 16) {
      for (int key : chord.keys) pad.note(bar, kBar - 10, 3, key + 12, 54);
    }
    drums.note(bar, 120, kDrums, 36, last ? 90 : 70);
    if (i % 8 == 0 || last) drums.note(bar, 240, kDrums, 49, 80);  // crash at each phrase
    if (!last) {
      drums.note(bar + kQuarter, 90, kDrums, 44, 50);
      drums.note(bar + 2 * kQuarter, 90, kDrums, 44, 44);
    }
  }

  TrackWriter tempo = conductor("Waltz in C", 3, 144);
  tempo.tempo(20 * kBar, usPerQuarter(116));  // ritardando into the last four bars
  const TrackWriter tracks[] = {tempo, melody, strings, bass, pad, drums};
  return {"demo-waltz.mid", writeSmf(tracks)};
}

// A shuffle blues in C, one chorus of twelve bars and a closing chord: walking
// bass, electric piano comping, a tenor saxophone tune and a swung ride
// pattern; the last two bars are slower.
DemoSong blues() {
  constexpr int kBar = 4 * kQuarter;
  // Swung eighths: the second of each pair falls two thirds into the beat.
  const auto eighth = [](int position) {
    return static_cast<std::uint64_t>(position / 2 * kQuarter + (position % 2) * (2 * kQuarter / 3));
  };
  constexpr Chord C7{36, {58, 64, 67}}, F7{41, {57, 63, 67}}, G7{43, {59, 65, 69}};
  const std::array<Chord, 13> bars = {C7, F7, C7, C7, F7, F7, C7, C7, G7, F7, C7, G7, C7};

  // The tune per bar as (swung eighth, length in eighths, key).
  struct Step {
    int bar;
    int position;
    int length;
    int key;
  };
  constexpr Step tune[] = {
      {0, 1, 1, 67},  {0, 2, 2, 70},  {0, 4, 2, 72},  {0, 6, 1, 75},  {0, 7, 1, 76},   //
      {1, 0, 3, 79},  {1, 4, 1, 76},  {1, 5, 3, 72},                                    //
      {2, 2, 1, 75},  {2, 3, 1, 72},  {2, 4, 2, 70},  {2, 6, 2, 67},  {3, 0, 4, 72},   //
      {4, 1, 1, 67},  {4, 2, 2, 70},  {4, 4, 2, 72},  {4, 6, 1, 75},  {4, 7, 1, 76},   //
      {5, 0, 3, 79},  {5, 4, 1, 76},  {5, 5, 3, 72},                                    //
      {6, 0, 2, 79},  {6, 2, 1, 78},  {6, 3, 1, 77},  {6, 4, 2, 75},  {6, 6, 2, 72},   //
      {7, 0, 3, 70},  {7, 4, 4, 67},                                                    //
      {8, 0, 2, 79},  {8, 2, 1, 77},  {8, 3, 1, 74},  {8, 4, 4, 71},                    //
      {9, 0, 2, 77},  {9, 2, 1, 75},  {9, 3, 1, 72},  {9, 4, 4, 69},                    //
      {10, 0, 4, 72}, {10, 4, 1, 76}, {10, 5, 1, 79}, {10, 6, 2, 76},                   //
      {11, 0, 2, 79}, {11, 2, 2, 77}, {11, 4, 2, 74}, {11, 6, 2, 71},                   //
      {12, 0, 8, 72},
  };
  TrackWriter lead = instrument("Tenor sax", 2, 66, 100, 80);
  for (const Step& step : tune) {
    const std::uint64_t start = static_cast<std::uint64_t>(step.bar) * kBar + eighth(step.position);
    const std::uint64_t end = static_cast<std::uint64_t>(step.bar) * kBar + eighth(step.position + step.length);
    lead.note(start, end - start - 20, 2, step.key, step.position % 2 == 0 ? 96 : 84);
  }

  TrackWriter piano = instrument("Electric piano", 0, 4, 88, 44);
  TrackWriter bass = instrument("Bass", 1, 33, 110, 64);
  TrackWriter drums = instrument("Drums", kDrums, 0, 90, 64);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const std::uint64_t bar = i * kBar;
    const Chord& chord = bars[i];
    const int r = chord.bass;
    if (i + 1 == bars.size()) {
      bass.note(bar, kBar, 1, r, 100);
      for (int key : chord.keys) piano.note(bar, kBar, 0, key, 76);
      piano.note(bar, kBar, 0, 74, 70);  // the ninth on top of the closing chord
      drums.note(bar, 240, kDrums, 36, 100).note(bar, 480, kDrums, 49, 100);
      continue;
    }
    // Walking quarters: up the chord in one bar, down in the next; the last
    // beat leads a semitone into a new root.
    const std::array<int, 4> up = {r, r + 4, r + 7, r + 9}, down = {r + 10, r + 9, r + 7, r + 4};
    std::array<int, 4> walk = i % 2 == 0 ? up : down;
    if (bars[i + 1].bass != r) walk[3] = bars[i + 1].bass - 1;
    for (int beat = 0; beat < 4; ++beat) {
      bass.note(bar + static_cast<std::uint64_t>(beat) * kQuarter, kQuarter - 40, 1, walk[beat], beat == 0 ? 100 : 86);
    }
    // Charleston comping: on one, and on the "and" of two.
    for (int key : chord.keys) {
      piano.note(bar, 300, 0, key, 72);
      piano.note(bar + eighth(3), 360, 0, key, 66);
    }
    for (int position : {0, 2, 3, 4, 6, 7}) {
      drums.note(bar + eighth(position), 120, kDrums, 51, position % 2 == 0 ? 72 : 56);
    }
    drums.note(bar, 120, kDrums, 36, 84).note(bar + eighth(4), 120, kDrums, 36, 76);
    drums.note(bar + eighth(2), 120, kDrums, 44, 50).note(bar + eighth(6), 120, kDrums, 44, 50);
    if (i == 0) drums.note(bar, 480, kDrums, 49, 90);
    if (i + 2 == bars.size()) {
      for (int position = 4; position < 8; ++position) {  // a fill into the last chord
        drums.note(bar + eighth(position), 100, kDrums, 38, 60 + 10 * (position - 4));
      }
    } else {
      drums.note(bar + eighth(2), 120, kDrums, 38, 64).note(bar + eighth(6), 120, kDrums, 38, 64);
    }
  }

  TrackWriter tempo = conductor("Shuffle in C", 4, 112);
  tempo.tempo(11 * kBar, usPerQuarter(92));  // broaden into the ending
  const TrackWriter tracks[] = {tempo, piano, bass, lead, drums};
  return {"demo-blues.mid", writeSmf(tracks)};
}

}  // namespace

std::vector<DemoSong> demoSongs() { return {waltz(), blues()}; }

}  // namespace smfgen
