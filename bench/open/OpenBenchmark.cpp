/*
 * Times smf::readSong on generated songs of several sizes and track counts, and reports events and
 * bytes as rates.
 */
#include "bench/open/BenchSong.h"
#include "device/smf/SmfReader.h"

#include <benchmark/benchmark.h>

namespace {

// readSong over a song held in memory: the whole of opening but the file read.
void readSong(benchmark::State& state) {
  // Built before the timed loop, so that making the song is not measured.
  const auto bytes = bench::benchSong(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
  std::size_t events = 0;
  for (auto _ : state) {
    const smf::LoadResult r = smf::readSong(bytes);
    events = static_cast<std::size_t>(r.song.channelEvents);
    benchmark::DoNotOptimize(r.song.lengthUs);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["events"] = static_cast<double>(events);
}

// A million notes in 1, 16 and 256 tracks show what the number of tracks costs.
BENCHMARK(readSong)
    ->ArgNames({"notes", "tracks"})
    ->Args({10000, 16})
    ->Args({1000000, 1})
    ->Args({1000000, 16})
    ->Args({1000000, 256})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
