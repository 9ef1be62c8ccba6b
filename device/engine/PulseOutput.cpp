#include "device/engine/PulseOutput.h"

#include "device/engine/Clock.h"
#include "device/engine/NoteBudget.h"
#include "device/engine/Realtime.h"

#include <algorithm>
#include <thread>

#include <unistd.h>

namespace engine {
namespace {

constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);
// How far ahead the server holds our sound while playing: enough for the
// player's thread to be late by a few hundred milliseconds on a busy machine.
constexpr std::int64_t kAheadFrames = kSampleRate * 400 / 1000;
// The server asks for more each time this much has played.
constexpr std::int64_t kRequestFrames = 1024;
// At most this much is rendered before the main loop runs again; a larger
// request is answered in bursts of it. So what is rendered goes out while the
// rest renders, and a command waiting for the loop's lock gets in between two
// bursts.
constexpr std::size_t kBurstFrames = 2048;
// Rendered and written in pieces of this size, so the latency is known to within one.
constexpr std::size_t kPieceFrames = 512;
// Sound starts before the server holds the whole buffer only on a sink seen
// to take small blocks over this many of its requests while it played.
constexpr int kRequestsToTrust = 32;
// A server that takes no sound for this long, beyond what it already held of
// ours, while it should, is lost.
constexpr auto kStallLimit = std::chrono::seconds(1);
// How often the server's playback time is asked for while sound flows.
constexpr auto kTimingInterval = std::chrono::milliseconds(100);
// How long open() waits for the server, and start() for a reconnection
// before it begins another.
constexpr auto kConnectWait = std::chrono::seconds(2);

// libpulse calls pa_operation callbacks we do not need; the reference is ours to drop.
void unref(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

class MainloopLock {
public:
  explicit MainloopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) { pa_threaded_mainloop_lock(mainloop_); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

private:
  pa_threaded_mainloop* mainloop_;
};

}  // namespace

PulseOutput::PulseOutput(Sequencer& sequencer)
    : sequencer_(sequencer), left_(kPieceFrames), right_(kPieceFrames) {}

std::unique_ptr<PulseOutput> PulseOutput::open(Sequencer& sequencer) {
  std::unique_ptr<PulseOutput> output(new PulseOutput(sequencer));
  output->mainloop_ = pa_threaded_mainloop_new();
  if (output->mainloop_ == nullptr) return nullptr;
  pa_threaded_mainloop_set_name(output->mainloop_, "midiplayer-sound");
  {
    MainloopLock lock(output->mainloop_);
    if (pa_threaded_mainloop_start(output->mainloop_) < 0) return nullptr;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(output->mainloop_);
    output->nextBurst_ = api->time_new(api, nullptr, &PulseOutput::onNextBurst, output.get());
    output->connect();
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
  while (output->state_.load() == State::Connecting && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (output->state_.load() != State::Ready) return nullptr;
  // The main loop's thread renders: it should not wait behind other work.
  makeThreadRealtime(output->thread_.load());
  return output;
}

PulseOutput::~PulseOutput() {
  if (mainloop_ == nullptr) return;
  {
    MainloopLock lock(mainloop_);
    disconnect();
    if (nextBurst_ != nullptr) pa_threaded_mainloop_get_api(mainloop_)->time_free(nextBurst_);
  }
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

void PulseOutput::connect() {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kApplicationName);
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, kApplicationId);
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, kApplicationId);
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), kApplicationName, properties);
  pa_proplist_free(properties);
  connectStarted_ = std::chrono::steady_clock::now();
  largestRequest_ = 0;
  steadyRequests_ = 0;
  if (context_ == nullptr) {
    setState(State::Lost);
    return;
  }
  setState(State::Connecting);
  pa_context_set_state_callback(context_, &PulseOutput::onContextState, this);
  // No spawning of a server of our own: a desktop without one plays elsewhere.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) setState(State::Lost);
}

void PulseOutput::disconnect() {
  if (stream_ != nullptr) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  setFlowing(false);
  unheard_.store(0, std::memory_order_release);
}

void PulseOutput::openStream() {
  pa_sample_spec sampleFormat{};
  sampleFormat.format = PA_SAMPLE_FLOAT32NE;
  sampleFormat.rate = kSampleRate;
  sampleFormat.channels = kChannels;
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, kMediaRole);
  pa_proplist_sets(properties, PA_PROP_MEDIA_ICON_NAME, kApplicationId);
  stream_ = pa_stream_new_with_proplist(context_, kApplicationName, &sampleFormat, nullptr, properties);
  pa_proplist_free(properties);
  if (stream_ == nullptr) {
    setState(State::Lost);
    return;
  }
  pa_stream_set_state_callback(stream_, &PulseOutput::onStreamState, this);
  pa_stream_set_write_callback(stream_, &PulseOutput::onWrite, this);
  pa_stream_set_underflow_callback(stream_, &PulseOutput::onUnderflow, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(kAheadFrames * kFrameBytes);
  // Playback starts, and starts again after a flush or an underrun, only once
  // the server holds all it asked for, unless startEarly() has seen the
  // sink's blocks. Started on less, a sink that takes large blocks runs dry
  // on its first one, and PulseAudio, rewinding at the end of each such
  // underrun, drops sound already written: the song skips ahead by seconds.
  attributes.prebuf = attributes.tlength;
  attributes.minreq = static_cast<std::uint32_t>(kRequestFrames * kFrameBytes);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  // Timing is asked for while sound flows (writeBurst()), not by libpulse's own
  // timer, which would wake a halted player every second or so.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING);
  setFlowing(false);
  if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) setState(State::Lost);
}

void PulseOutput::setState(State state) {
  state_.store(state, std::memory_order_release);
  pa_threaded_mainloop_signal(mainloop_, 0);
}

void PulseOutput::setFlowing(bool flowing) {
  flowing_ = flowing;
  if (flowing)
    lastTakenNs_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
  wantsSound_.store(flowing, std::memory_order_release);
}

bool PulseOutput::stalled() const {
  if (!wantsSound_.load(std::memory_order_acquire)) return false;
  const std::chrono::steady_clock::duration since(std::chrono::steady_clock::now().time_since_epoch().count() -
                                                  lastTakenNs_.load(std::memory_order_acquire));
  // A server that takes large blocks holds much of ours and asks seldom.
  const auto held = std::chrono::microseconds(unheard_.load(std::memory_order_acquire) * 1'000'000 / kSampleRate);
  return since > kStallLimit + held;
}

bool PulseOutput::lost() const { return state_.load(std::memory_order_acquire) == State::Lost || stalled(); }

void PulseOutput::onContextState(pa_context* context, void* self) {
  auto* output = static_cast<PulseOutput*>(self);
  output->thread_.store(gettid(), std::memory_order_release);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: output->openStream(); break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: output->setState(State::Lost); break;
    default: break;
  }
}

void PulseOutput::onStreamState(pa_stream* stream, void* self) {
  auto* output = static_cast<PulseOutput*>(self);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: output->setState(State::Ready); break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: output->setState(State::Lost); break;
    default: break;
  }
}

void PulseOutput::onWrite(pa_stream*, std::size_t, void* self) {
  auto* output = static_cast<PulseOutput*>(self);
  output->lastTakenNs_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
  output->learnBlock();
  output->writeBurst();
}

void PulseOutput::onUnderflow(pa_stream*, void* self) {
  static_cast<PulseOutput*>(self)->underflows_.fetch_add(1, std::memory_order_relaxed);
}

void PulseOutput::onNextBurst(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
  static_cast<PulseOutput*>(self)->writeBurst();
}

void PulseOutput::writeBurst() {
  if (!flowing_ || stream_ == nullptr) return;
  // All that the server asks for, not only what its last request said: a
  // burst that ran short, or a flush, leaves more to answer.
  std::size_t frames = std::min(framesWanted(), kBurstFrames);
  while (frames > 0) {
    void* data = nullptr;
    std::size_t size = std::min(frames, kPieceFrames) * kFrameBytes;
    // The server's own memory: nothing is allocated here.
    if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr || size < kFrameBytes) return;
    const std::size_t piece = std::min({frames, kPieceFrames, size / kFrameBytes});
    // Counted as unheard before the sequencer moves on, so the heard
    // position never runs ahead of the sound. What was unheard before is
    // the output's lead, as of the server's last word and what was written
    // since; only once the server has held all it asked for: until then it
    // fills, and nothing plays that could run dry.
    const std::int64_t lead = unheard_.fetch_add(static_cast<std::int64_t>(piece), std::memory_order_acq_rel);
    sequencer_.render(left_.data(), right_.data(), static_cast<int>(piece), filled_ ? lead : NoteBudget::kLeadUnknown);
    auto* out = static_cast<float*>(data);
    for (std::size_t i = 0; i < piece; ++i) {
      out[2 * i] = left_[i];
      out[2 * i + 1] = right_[i];
    }
    if (pa_stream_write(stream_, data, piece * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    frames -= piece;
    if (startAfter_ > 0 && (startAfter_ -= static_cast<std::int64_t>(piece)) <= 0) {
      startAfter_ = 0;
      unref(pa_stream_trigger(stream_, nullptr, nullptr));
      break;  // the loop sends the sound and the start now; the rest follows
    }
  }
  measureLatency();
  // A server that asks for more than a burst at a time gets the rest in the
  // next turns of the loop, which sends this burst first. Short of its whole
  // request it would never start, or run dry on every block it takes.
  if (framesWanted() > 0) {
    timeval now{};
    pa_threaded_mainloop_get_api(mainloop_)->time_restart(nextBurst_, pa_gettimeofday(&now));
  } else {
    filled_ = true;  // from here on, what the server asks for is what its sink took
  }
}

std::size_t PulseOutput::framesWanted() const {
  const std::size_t bytes = pa_stream_writable_size(stream_);
  return bytes == static_cast<std::size_t>(-1) ? 0 : bytes / kFrameBytes;  // -1: the stream failed
}

void PulseOutput::measureLatency() {
  const auto now = std::chrono::steady_clock::now();
  if (now - timingAsked_ >= kTimingInterval) {
    timingAsked_ = now;
    unref(pa_stream_update_timing_info(stream_, nullptr, nullptr));
  }
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &latency, &negative) < 0) return;  // no timing yet: keep the count
  const std::int64_t frames = negative != 0 ? 0 : static_cast<std::int64_t>(latency * kSampleRate / 1'000'000);
  unheard_.store(frames, std::memory_order_release);
}

void PulseOutput::learnBlock() {
  if (!flowing_ || !filled_) return;
  largestRequest_ = std::max(largestRequest_, static_cast<std::int64_t>(framesWanted()));
  ++steadyRequests_;
}

void PulseOutput::startEarly() {
  filled_ = false;
  // Two of the sink's blocks and a burst: the sink takes one at once, and the
  // render keeps ahead from there many times faster than it plays.
  const std::int64_t enough = 2 * largestRequest_ + static_cast<std::int64_t>(kBurstFrames);
  startAfter_ = steadyRequests_ >= kRequestsToTrust && enough < kAheadFrames ? enough : 0;
}

void PulseOutput::flush() {
  if (stream_ != nullptr && state_.load() == State::Ready) unref(pa_stream_flush(stream_, nullptr, nullptr));
  unheard_.store(0, std::memory_order_release);
}

void PulseOutput::change(const Change& change) {
  MainloopLock lock(mainloop_);
  change(unheard_.load(std::memory_order_acquire));
  flush();
  if (flowing_) startEarly();
}

bool PulseOutput::start() {
  MainloopLock lock(mainloop_);
  const State state = stalled() ? State::Lost : state_.load();
  if (state != State::Ready) {
    if (state == State::Lost || std::chrono::steady_clock::now() - connectStarted_ > kConnectWait) {
      disconnect();
      connect();
    }
    return false;
  }
  setFlowing(true);
  unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
  startEarly();
  writeBurst();
  return true;
}

void PulseOutput::halt() {
  MainloopLock lock(mainloop_);
  setFlowing(false);
  if (stream_ == nullptr || state_.load() != State::Ready) return;
  flush();
  unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
}

}  // namespace engine
