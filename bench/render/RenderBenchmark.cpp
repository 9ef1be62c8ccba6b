// Google Benchmark of the engine's own work: computing a chase at a seek, and
// rendering offline (the synthesizer's share included).
#include "bench/render/RenderSong.h"
#include "device/engine/Chase.h"
#include "device/engine/Clock.h"
#include "device/engine/Sequencer.h"
#include "device/engine/SoundFont.h"
#include "device/engine/Synth.h"
#include "device/smf/SmfReader.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const smf::Song& songOf(int seconds) {
  static std::vector<std::pair<int, smf::Song>> songs;
  for (const auto& [length, song] : songs)
    if (length == seconds) return song;
  const auto bytes = renderbench::renderSong(seconds);
  songs.emplace_back(seconds, smf::readSong(bytes).song);
  return songs.back().second;
}

std::unique_ptr<engine::Synth> smallSynth() {
  std::string reason;
  return engine::Synth::createWithFirstOf(engine::soundFontsToTry({}, engine::Prefer::Small), reason);
}

// A chase from the middle of a song of the given minutes: from the nearest
// checkpoint, whatever the song's length.
void BM_ComputeChase(benchmark::State& state) {
  const smf::Song& song = songOf(static_cast<int>(state.range(0)) * 60);
  const engine::ChaseIndex index(song);
  std::vector<engine::ChaseStep> steps;
  steps.reserve(index.capacity());
  const std::size_t middle = song.settings.size() / 2;
  for (auto _ : state) {
    index.compute(song, middle, song.sysex.size(), steps);
    benchmark::DoNotOptimize(steps.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * middle));
  state.counters["steps"] = static_cast<double>(steps.size());
}
BENCHMARK(BM_ComputeChase)->Arg(3)->Arg(30)->Unit(benchmark::kMicrosecond);

// Seconds of song rendered per second of work, in buffers of the given frames.
void BM_RenderOffline(benchmark::State& state) {
  auto synth = smallSynth();
  if (!synth) {
    state.SkipWithError("no sound font");
    return;
  }
  const smf::Song& song = songOf(20);
  const int chunk = static_cast<int>(state.range(0));
  std::vector<float> left(static_cast<std::size_t>(chunk));
  std::vector<float> right(static_cast<std::size_t>(chunk));
  engine::Sequencer sequencer(synth->synth());
  std::int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sequencer.load(song);
    sequencer.play();
    state.ResumeTiming();
    while (sequencer.transport() == engine::Transport::Playing) {
      sequencer.render(left.data(), right.data(), chunk);
      frames += chunk;
    }
  }
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(frames) / engine::kSampleRate,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderOffline)->Arg(64)->Arg(512)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
