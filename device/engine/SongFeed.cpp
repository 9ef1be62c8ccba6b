#include "device/engine/SongFeed.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <pthread.h>

namespace engine {
namespace {

// Events decoded under the feed's lock at a time, so that a cue waits little.
constexpr std::size_t kFeedBatch = 4096;

}  // namespace

SongFeed::SongFeed(Feeding feeding) : feeding_(feeding) {
  sem_init(&wakeup_, 0, 0);
  if (feeding_ == Feeding::Thread) feeder_ = std::thread([this] { feedAhead(); });
}

SongFeed::~SongFeed() {
  if (feeder_.joinable()) {
    quits_.store(true, std::memory_order_release);
    sem_post(&wakeup_);
    feeder_.join();
  }
  sem_destroy(&wakeup_);
}

void SongFeed::feedAhead() {
  // The song's mapping answers a fault (its file cut short) with zeros, by a
  // signal handler: here, on our own thread, that signal must get through.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
  while (!quits_.load(std::memory_order_acquire)) {
    // A batch at a time, so that a cue gets in between.
    for (bool more = true; more && !quits_.load(std::memory_order_acquire);) {
      std::unique_lock lock(mutex_);
      if (beforeEachRead_) {
        const std::function<void()> hook = beforeEachRead_;
        lock.unlock();
        hook();
        lock.lock();
      }
      more = active_->fill(kFeedBatch);
    }
    // Until the render side has read some, a cue swapped a ring in, or the end.
    while (sem_wait(&wakeup_) != 0 && errno == EINTR) {
    }
  }
}

void SongFeed::beforeEachRead(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  beforeEachRead_ = std::move(hook);
}

void SongFeed::wake() noexcept {
  if (feeding_ == Feeding::Thread) sem_post(&wakeup_);
}

void SongFeed::fillInline() {
  std::lock_guard lock(mutex_);
  while (active_->fill(EventFeed::kCapacity)) {
  }
}

SongFeed::Cue SongFeed::cue(smf::EventStream* stream, const smf::SourceFile* source, std::uint64_t fromUs,
                            std::uint64_t aheadUs) {
  Cue cue;
  cue.lock_ = std::unique_lock(mutex_);
  if (stream != nullptr) stream->seek(fromUs);
  spare_->restart(stream, source, fromUs);
  const std::uint64_t untilUs = fromUs + aheadUs;
  while (spare_->decodedUntilUs() < untilUs) {
    if (beforeEachRead_) beforeEachRead_();
    if (!spare_->fill(kFeedBatch)) break;
  }
  return cue;
}

void SongFeed::swapIn(Cue cue) {
  std::swap(active_, spare_);
  spare_->restart(nullptr, nullptr, 0);
  cue.lock_.unlock();
  wake();
}

}  // namespace engine
