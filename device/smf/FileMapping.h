#pragma once

// A song file's bytes mapped read-only from the page cache: opening a large
// song then copies nothing and asks for no fresh memory, which the kernel
// would first have to clear.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace smf {

// The first `size` bytes of the open file `fd`, mapped for as long as the
// pointer lives; null when they cannot be mapped (the caller reads them
// instead). Another program may cut the file short while it is mapped:
// reading past its new end would raise SIGBUS and end the program, so such
// pages are answered with zeros instead, damage the reader already survives.
std::shared_ptr<const std::uint8_t> mapFile(int fd, std::size_t size);

}  // namespace smf
