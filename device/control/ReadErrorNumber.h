#pragma once

// The one place where the reader's failures become the device's error
// numbers; the control and midirender both use it.

#include "device/MciDevice.h"
#include "device/smf/ReadError.h"

#include <cstdint>

namespace device {

// 0 for no failure. A file too big to hold counts as one that cannot be
// played (30274), not as one that cannot be read.
inline std::int32_t errorNumberOf(smf::ReadFailure failure) {
  switch (failure) {
    case smf::ReadFailure::None: return 0;
    case smf::ReadFailure::CannotRead: return ErrInvalidFileName;
    case smf::ReadFailure::NotMidi:
    case smf::ReadFailure::TooBig: return ErrNotSupported;
  }
  return ErrNotSupported;
}

}  // namespace device
