#pragma once

#include "device/engine/AudioOutput.h"
#include "device/engine/Sequencer.h"

#include <pulse/pulseaudio.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

// Sound output as a client of the desktop's PulseAudio server (PipeWire's
// pulse side serves it too), through libpulse's threaded main loop, whose
// thread renders the sequencer when the server asks for sound.
//
// While playing it writes far ahead (the server holds hundreds of
// milliseconds), so that a busy machine does not starve it. It answers each
// request of the server in full, however large (a sink that takes large
// blocks asks for hundreds of milliseconds at once), in bursts between which
// the loop sends and commands get in. A change drops what is written and not
// yet heard, so commands are heard at once. The stream is kept, corked, while halted: it costs nothing and starts at once.
// Sound starts once the server holds the whole buffer, or, on a sink seen to
// take small blocks, once it holds a few of them: a prompt first sound.
// When the server goes away or kills the stream, the output says it is lost;
// start() then reconnects in the background, without waiting. Its thread
// asks for real-time priority, and runs on without where it is refused.
class PulseOutput final : public AudioOutput {
public:
  // Connects and opens a corked stream; null when no server answers within a
  // moment or the stream is refused.
  static std::unique_ptr<PulseOutput> open(Sequencer& sequencer);
  ~PulseOutput() override;
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  void change(const Change& change) override;
  bool start() override;
  void halt() override;
  void rest() override { halt(); }
  // Also when the server, though connected, has taken no sound for a second
  // while it should (a server that hangs).
  bool lost() const override;
  std::int64_t unheardFrames() const override { return unheard_.load(std::memory_order_acquire); }
  // As the server reports them: it had nothing of ours left to play.
  std::uint64_t underflows() const override { return underflows_.load(std::memory_order_relaxed); }

  // What the desktop shows for the player and its stream.
  static constexpr const char* kApplicationName = "Tib\u00b4s MIDI-Player";
  static constexpr const char* kApplicationId = "midiplayer";
  static constexpr const char* kMediaRole = "music";

private:
  enum class State : std::uint8_t { Connecting, Ready, Lost };

  explicit PulseOutput(Sequencer& sequencer);

  // With the main loop locked.
  void connect();
  void disconnect();
  void openStream();
  void writeBurst();
  std::size_t framesWanted() const;  // asked for by the server and not written yet
  void flush();
  void measureLatency();
  void learnBlock();
  void startEarly();
  void setState(State state);
  void setFlowing(bool flowing);
  bool stalled() const;

  static void onContextState(pa_context* context, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
  static void onUnderflow(pa_stream* stream, void* self);
  static void onNextBurst(pa_mainloop_api* api, pa_time_event* event, const timeval* time, void* self);

  Sequencer& sequencer_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* nextBurst_ = nullptr;  // the rest of a request, in the next turn of the loop
  std::atomic<State> state_{State::Lost};
  std::chrono::steady_clock::time_point connectStarted_;
  std::chrono::steady_clock::time_point timingAsked_;  // main loop lock
  bool flowing_ = false;  // main loop lock: whether sound is wanted
  // Main loop lock. The sink's block, as the largest request of the server
  // once it held all it asked for, and how many such requests were seen on
  // this connection; whether the server has held all it asked for since the
  // last start or change; how many frames are still to be written before
  // the server is told to start (0: none, it starts once it holds all).
  std::int64_t largestRequest_ = 0;
  int steadyRequests_ = 0;
  bool filled_ = false;
  std::int64_t startAfter_ = 0;
  // Whether sound is wanted, and when the server last took some (steady
  // clock, ns), for the control's thread.
  std::atomic<bool> wantsSound_{false};
  std::atomic<std::int64_t> lastTakenNs_{0};
  std::vector<float> left_;
  std::vector<float> right_;
  std::atomic<std::int64_t> unheard_{0};
  std::atomic<std::uint64_t> underflows_{0};
  std::atomic<pid_t> thread_{0};  // the main loop's thread
};

}  // namespace engine
