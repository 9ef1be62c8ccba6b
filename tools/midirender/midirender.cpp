// midirender [--soundfont SF2] FILE.mid [OUT.wav]
//
// Prints "length_ms=N tracks=N events=N" for a Standard MIDI File (the
// events are the channel and system exclusive messages it plays). With
// OUT.wav it also renders the song through the player's sequencer and
// synthesizer, with no audio device, into a 44.1 kHz stereo 16-bit WAV file:
// the song to its last event, then its last notes ringing out to silence
// (below -90 dBFS, at most 10 s more).
// A file that cannot be opened prints "error=NNNNN" and the reason on stderr
// and exits with 1, with the player's error number: 30304 missing or
// unreadable, 30274 not a MIDI file, 30266 no sound font.

#include "device/MciDevice.h"
#include "device/control/ReadErrorNumber.h"
#include "device/engine/Clock.h"
#include "device/engine/Sequencer.h"
#include "device/engine/SoundFont.h"
#include "device/engine/Synth.h"
#include "device/smf/SongFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Arguments {
  std::string midiFile;
  std::string wavFile;
  std::string soundFont;
};

std::optional<Arguments> parseArguments(int argc, char** argv) {
  Arguments arguments;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--soundfont" && i + 1 < argc)
      arguments.soundFont = argv[++i];
    else if (argument.rfind("--soundfont=", 0) == 0)
      arguments.soundFont = argument.substr(std::strlen("--soundfont="));
    else if (argument.rfind("--", 0) == 0)
      return std::nullopt;
    else
      files.push_back(argument);
  }
  if (files.empty() || files.size() > 2) return std::nullopt;
  arguments.midiFile = files[0];
  if (files.size() == 2) arguments.wavFile = files[1];
  return arguments;
}

int fail(std::int32_t number, const std::string& reason) {
  std::fprintf(stderr, "error=%d %s\n", number, reason.c_str());
  return 1;
}

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The 44-byte header of a PCM WAV file of 16-bit stereo frames.
std::vector<std::uint8_t> wavHeader(std::uint32_t frames) {
  constexpr std::uint32_t channels = 2;
  constexpr std::uint32_t bytesPerFrame = channels * 2;
  const std::uint32_t dataBytes = frames * bytesPerFrame;
  std::vector<std::uint8_t> header;
  auto tag = [&header](const char* text) { header.insert(header.end(), text, text + 4); };
  tag("RIFF");
  putLe(header, 36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  putLe(header, 16, 4);
  putLe(header, 1, 2);  // PCM
  putLe(header, channels, 2);
  putLe(header, engine::kSampleRate, 4);
  putLe(header, engine::kSampleRate * bytesPerFrame, 4);
  putLe(header, bytesPerFrame, 2);
  putLe(header, 16, 2);
  tag("data");
  putLe(header, dataBytes, 4);
  return header;
}

std::int16_t toPcm(float sample) {
  const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::lrint(scaled));
}

// After the last event the song's notes ring out: rendering goes on until a
// chunk peaks below -90 dBFS (under the last bit of 16-bit sound), or for at
// most ten seconds more.
constexpr float kTailSilence = 3.1623e-5f;
constexpr std::int64_t kMaxTailFrames = 10LL * engine::kSampleRate;

// Renders the whole song, from its start to its last event and its ring-out, into `path`.
bool renderToWav(engine::Synth& synth, smf::Song song, const std::string& path, std::string& reason) {
  engine::Sequencer sequencer(synth.synth());
  sequencer.load(std::move(song));
  const std::int64_t length = sequencer.length();
  if (length + kMaxTailFrames > static_cast<std::int64_t>((UINT32_MAX - 36) / 4)) {
    reason = "the song is too long for a WAV file";
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) {
    reason = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // Written again at the end, when the length of the ring-out is known.
  std::vector<std::uint8_t> header = wavHeader(0);
  bool ok = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();

  constexpr int kChunk = 8192;
  std::vector<float> left(kChunk);
  std::vector<float> right(kChunk);
  std::vector<std::int16_t> pcm(2 * kChunk);
  sequencer.play();
  std::int64_t done = 0;
  while (ok && done < length + kMaxTailFrames) {
    const bool tail = done >= length;
    // The song in chunks that end at its last event, then its tail.
    const int frames = static_cast<int>(tail ? kChunk : std::min<std::int64_t>(kChunk, length - done));
    sequencer.render(left.data(), right.data(), frames);
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) {
      const auto at = static_cast<std::size_t>(i);
      pcm[2 * at] = toPcm(left[at]);
      pcm[2 * at + 1] = toPcm(right[at]);
      peak = std::max({peak, std::fabs(left[at]), std::fabs(right[at])});
    }
    const auto samples = static_cast<std::size_t>(2 * frames);
    ok = std::fwrite(pcm.data(), sizeof(std::int16_t), samples, out.get()) == samples;
    done += frames;
    if (tail && peak < kTailSilence) break;
  }
  header = wavHeader(static_cast<std::uint32_t>(done));
  ok = ok && std::fseek(out.get(), 0, SEEK_SET) == 0 &&
       std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();
  if (std::fclose(out.release()) != 0) ok = false;
  if (!ok) reason = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = parseArguments(argc, argv);
  if (!arguments) {
    std::fprintf(stderr, "usage: midirender [--soundfont SF2] FILE.mid [OUT.wav]\n");
    return 2;
  }

  smf::LoadResult loaded = smf::loadSongFile(arguments->midiFile);
  if (!loaded.ok()) return fail(device::errorNumberOf(loaded.error.kind), loaded.error.reason);
  const smf::Song& song = loaded.song;
  std::printf("length_ms=%d tracks=%d events=%zu\n", song.lengthMs(), song.tracks,
              static_cast<std::size_t>(song.channelEvents) + song.sysex.size());
  std::fflush(stdout);
  if (arguments->wavFile.empty()) return 0;

  std::string reason;
  std::unique_ptr<engine::Synth> synth =
      engine::Synth::createWithFirstOf(engine::soundFontsToTry(arguments->soundFont), reason);
  if (!synth) return fail(device::ErrDriverLoad, reason);
  if (!renderToWav(*synth, std::move(loaded.song), arguments->wavFile, reason)) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return 1;
  }
  return 0;
}
