#include "device/engine/Synth.h"

#include "device/engine/Clock.h"
#include "device/engine/SoundFont.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

namespace engine {
namespace {

// Takes ALSA's messages and says nothing.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// FluidSynth and ALSA (under FluidSynth's drivers) print their own messages
// to stderr, some of them from the audio thread, and ALSA does so on a
// machine without a sound card; the player keeps no log and says what failed
// through its own errors.
void silenceLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
      fluid_set_log_function(level, nullptr, nullptr);
    snd_lib_error_set_handler(&ignoreAlsaMessage);
  });
}

// A SoundFont (.sf2, .sf3) or DLS file is a RIFF file of form "sfbk" or "DLS ".
// Checked before FluidSynth sees the file, whose DLS loader reports other
// files on stderr instead of just refusing them.
bool looksLikeSoundFont(const std::filesystem::path& path) {
  std::array<char, 12> header{};
  std::ifstream file(path, std::ios::binary);
  if (!file.read(header.data(), header.size())) return false;
  return std::memcmp(header.data(), "RIFF", 4) == 0 &&
         (std::memcmp(header.data() + 8, "sfbk", 4) == 0 || std::memcmp(header.data() + 8, "DLS ", 4) == 0);
}

// The sound font is read through these, so that a load can end early: its
// samples, read in one call of over a hundred megabytes for a General MIDI
// font, are read in slices with a look at the stop between them. Reads of
// one slice or less (the font's headers) always read the file: a failed or
// short read there would send FluidSynth on to its other loaders, which read
// the whole font again. A compressed font (.sf3) reads each sample on its
// own, so its load runs to its end.
constexpr fluid_long_long_t kSlice = fluid_long_long_t{1} << 20;

// The stop of the load running on this thread, for the font file it opens.
thread_local std::stop_token loadStop;

struct FontFile {
  std::FILE* file;
  std::stop_token stop;
};

void* openFontFile(const char* name) {
  std::FILE* file = std::fopen(name, "rbe");
  if (file == nullptr) return nullptr;
  return new FontFile{file, loadStop};
}

int readFontFile(void* into, fluid_long_long_t count, void* handle) {
  auto* font = static_cast<FontFile*>(handle);
  auto* bytes = static_cast<char*>(into);
  for (fluid_long_long_t done = 0; done < count;) {
    if (done > 0 && font->stop.stop_requested()) {
      // The synthesizer made from these zeros is thrown away.
      std::memset(bytes + done, 0, static_cast<std::size_t>(count - done));
      return FLUID_OK;
    }
    const auto slice = static_cast<std::size_t>(std::min(count - done, kSlice));
    if (std::fread(bytes + done, 1, slice, font->file) != slice) return FLUID_FAILED;
    done += static_cast<fluid_long_long_t>(slice);
  }
  return FLUID_OK;
}

int seekFontFile(void* handle, fluid_long_long_t offset, int origin) {
  return ::fseeko(static_cast<FontFile*>(handle)->file, static_cast<off_t>(offset), origin) == 0 ? FLUID_OK
                                                                                                  : FLUID_FAILED;
}

fluid_long_long_t tellFontFile(void* handle) { return ::ftello(static_cast<FontFile*>(handle)->file); }

int closeFontFile(void* handle) {
  auto* font = static_cast<FontFile*>(handle);
  const int closed = std::fclose(font->file);
  delete font;
  return closed == 0 ? FLUID_OK : FLUID_FAILED;
}

// FluidSynth's own SoundFont loader over the files above, tried before the
// loaders the synthesizer comes with.
bool addStoppableLoader(fluid_synth_t* synth, fluid_settings_t* settings) {
  fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
  if (loader == nullptr) return false;
  if (fluid_sfloader_set_callbacks(loader, openFontFile, readFontFile, seekFontFile, tellFontFile, closeFontFile) !=
      FLUID_OK) {
    delete_fluid_sfloader(loader);
    return false;
  }
  fluid_synth_add_sfloader(synth, loader);
  return true;
}

}  // namespace

Synth::Synth(fluid_settings_t* settings, fluid_synth_t* synth, std::filesystem::path soundFont)
    : settings_(settings), synth_(synth), soundFont_(std::move(soundFont)) {}

Synth::~Synth() {
  delete_fluid_synth(synth_);
  delete_fluid_settings(settings_);
}

std::unique_ptr<Synth> Synth::create(const std::filesystem::path& soundFont, std::string& reason,
                                     std::stop_token stop) {
  silenceLibraryMessages();
  std::error_code error;
  if (!std::filesystem::is_regular_file(soundFont, error)) {
    reason = "sound font not found: " + soundFont.string();
    return nullptr;
  }
  if (!looksLikeSoundFont(soundFont)) {
    reason = "not a sound font: " + soundFont.string();
    return nullptr;
  }
  fluid_settings_t* settings = new_fluid_settings();
  if (settings == nullptr) {
    reason = "FluidSynth could not create its settings";
    return nullptr;
  }
  fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
  // Periods of 1024 frames (23 ms): a sound server's client costs a few
  // percent of a core at 512 frames and about half that at 1024, and four of
  // them still answer a command within a tenth of a second.
  fluid_settings_setint(settings, "audio.period-size", 1024);
  fluid_settings_setint(settings, "audio.periods", 4);
  // Only the render side talks to the synthesizer (Sequencer), so FluidSynth
  // need not lock its API mutex on every call, where the audio thread could
  // wait.
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (synth == nullptr) {
    delete_fluid_settings(settings);
    reason = "FluidSynth could not create a synthesizer";
    return nullptr;
  }
  auto made = std::unique_ptr<Synth>(new Synth(settings, synth, soundFont));
  if (!addStoppableLoader(synth, settings)) {
    reason = "FluidSynth could not create a sound font loader";
    return nullptr;
  }
  loadStop = stop;
  const bool loaded = fluid_synth_sfload(synth, soundFont.c_str(), 1) != FLUID_FAILED;
  loadStop = {};
  if (stop.stop_requested()) {
    reason = "the sound font's load was stopped";
    return nullptr;
  }
  if (!loaded) {
    reason = "sound font does not load: " + soundFont.string();
    return nullptr;
  }
  return made;
}

std::unique_ptr<Synth> Synth::createWithFirstOf(std::span<const std::filesystem::path> soundFonts,
                                                std::string& reason, std::stop_token stop) {
  reason = "no sound font found in the usual folders";
  for (const std::filesystem::path& candidate : soundFonts) {
    if (stop.stop_requested()) break;
    if (auto synth = create(candidate, reason, stop)) return synth;
  }
  return nullptr;
}

}  // namespace engine

// FluidSynth as Debian builds it mixes its voices in an OpenMP parallel
// region of one thread on every render call, and libgomp allocates and frees
// a team for each such region: an allocation on the audio thread per call.
// A region of one thread is the same computation run directly, with no team
// (omp_get_num_threads() is 1, barriers return at once), so that is how it
// runs here; regions of more threads go to libgomp as before.
namespace {
using OpenMpParallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
// Looked up at start-up, not on the audio thread.
const auto openMpParallel = reinterpret_cast<OpenMpParallel>(dlsym(RTLD_NEXT, "GOMP_parallel"));
}  // namespace

extern "C" void GOMP_parallel(void (*body)(void*), void* data, unsigned threads, unsigned flags) {
  if (threads == 1 || openMpParallel == nullptr) {
    body(data);
    return;
  }
  openMpParallel(body, data, threads, flags);
}
