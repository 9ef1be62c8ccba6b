#pragma once

// Two pieces of work on two threads, for the reader's passes over large files.

#include <exception>
#include <system_error>
#include <thread>

namespace smf {

// Runs `side` on a second thread while `main` runs on this one, or after it
// when no thread can be had. An exception from `side` comes out here, as
// one from `main` does.
template <class Side, class Main>
void sideBySide(const Side& side, const Main& main) {
  std::exception_ptr sideError;
  const auto guarded = [&] {
    try {
      side();
    } catch (...) {
      sideError = std::current_exception();
    }
  };
  {
    std::jthread helper;
    try {
      helper = std::jthread(guarded);
    } catch (const std::system_error&) {
      // No thread to be had: `side` follows `main` below.
    }
    main();
    if (!helper.joinable()) guarded();
  }
  if (sideError) std::rethrow_exception(sideError);
}

}  // namespace smf
