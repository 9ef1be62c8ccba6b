#include "device/smf/SmfReader.h"

#include "device/smf/Bytes.h"
#include "device/smf/CountingPass.h"
#include "device/smf/Header.h"
#include "device/smf/MergeInPlayOrder.h"
#include "device/smf/SongTiming.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace smf {

namespace {

// The song's track chunks, and its bytes from the header to where its chunks
// end: the size by which the counting pass shares its work, which a second
// song after it must not sway.
struct SongChunks {
  std::vector<Track> tracks;
  std::size_t bytes = 0;
};

// MTrk chunks are tracks, others are skipped by their length. A second MThd
// ends the song as the end of the data would: a file that holds a song twice
// over, back to back, plays it once. A chunk longer than the bytes left is
// cut at the end of the data; fewer than 8 bytes left are trailing bytes.
SongChunks songChunks(Bytes smf, std::size_t firstChunk) {
  // Two walks over the chunk headers, so that the tracks are held once at
  // their exact size: a file can hold a million of them.
  const auto eachChunk = [smf, firstChunk](auto&& take) {
    std::size_t at = firstChunk;
    while (at <= smf.size() && smf.size() - at >= 8) {
      if (std::memcmp(smf.data() + at, "MThd", 4) == 0) return at;
      const std::size_t length = std::min<std::size_t>(bigEndian32(smf.data() + at + 4), smf.size() - at - 8);
      if (std::memcmp(smf.data() + at, "MTrk", 4) == 0) take(smf.subspan(at + 8, length));
      at += 8 + length;
    }
    return std::min(at, smf.size());
  };
  std::size_t count = 0;
  SongChunks song;
  song.bytes = eachChunk([&count](Bytes) { ++count; });
  song.tracks.reserve(count);
  eachChunk([&song](Bytes data) { song.tracks.push_back({.data = data}); });
  return song;
}

std::vector<SysexEvent, LargeArrayAllocator<SysexEvent>> timedSysex(const Scan& scan, const SongTiming& timing) {
  return mergeInPlayOrder<SysexEvent>(
      scan.tracks.size(), [&scan](std::size_t t) { return scan.sysexOf(t); }, timing,
      [](const TickedSysex& s, std::uint64_t us) { return SysexEvent{us, s.offset, s.length, s.escape}; });
}

// The channel messages other than notes: what a chase reads.
std::vector<ChannelEvent, LargeArrayAllocator<ChannelEvent>> timedSettings(const Scan& scan, const SongTiming& timing) {
  return mergeInPlayOrder<ChannelEvent>(scan.tracks.size(), [&scan](std::size_t t) { return scan.settingsOf(t); },
                                        timing, [](const TickedSetting& s, std::uint64_t us) {
                                          ChannelEvent e{};
                                          e.timeUs = us & kMaxTimeUs;
                                          e.status = s.status;
                                          e.data1 = s.data1;
                                          e.data2 = s.data2;
                                          return e;
                                        });
}

LoadResult assemble(std::shared_ptr<const std::uint8_t> owner, Bytes bytes) {
  LoadResult result;
  Header header;
  const ReadAt readAt = [bytes](std::size_t offset, std::uint8_t* into, std::size_t n) {
    const std::size_t have = std::min(n, bytes.size() - std::min(offset, bytes.size()));
    if (have > 0) std::memcpy(into, bytes.data() + offset, have);
    return have;
  };
  result.error = readHeader(readAt, bytes.size(), header);
  if (!result.ok()) return result;

  SongChunks chunks = songChunks(bytes.subspan(header.at, header.end - header.at), header.chunksAt);
  std::vector<Track>& tracks = chunks.tracks;
  Song& song = result.song;
  song.tracks = static_cast<std::int32_t>(std::min<std::size_t>(tracks.size(), std::numeric_limits<std::int32_t>::max()));

  Scan scan = countTracks(tracks, chunks.bytes);
  song.timing = SongTiming(header.format, header.division, tracks, scan);
  for (const Track& track : tracks) {
    song.channelEvents += track.channelEvents;
    song.lengthUs = std::max(song.lengthUs, track.endUs);
  }
  song.sysex = timedSysex(scan, song.timing);
  song.sysexData = std::move(scan.sysexData);
  song.settings = timedSettings(scan, song.timing);
  song.checkpoints = std::move(scan.checkpoints);
  song.trackChunks = std::move(tracks);
  song.bytes = std::move(owner);
  return result;
}

LoadResult tooBig() {
  LoadResult result;
  result.error = {ReadFailure::TooBig, 0, "the song is too big for the memory at hand"};
  return result;
}

}  // namespace

LoadResult readSong(std::shared_ptr<const std::uint8_t> owner, Bytes bytes) {
  try {
    return assemble(std::move(owner), bytes);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return tooBig();
}

LoadResult readSong(Bytes bytes) {
  std::shared_ptr<std::uint8_t[]> copy;
  try {
    copy = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
  } catch (const std::bad_alloc&) {
    return tooBig();
  }
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return readSong(std::shared_ptr<const std::uint8_t>(copy, copy.get()), {copy.get(), bytes.size()});
}

}  // namespace smf
