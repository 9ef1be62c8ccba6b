#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace smf {

// Asks the kernel to back the 2 MiB-aligned part of [data, data + size) with
// huge pages before it is first written. Opening a large file writes well
// over a hundred megabytes of fresh memory; with 4 KiB pages a page fault
// every 4 KiB costs more than reading the file itself (notably on virtual
// machines). Only a hint: memory stays usable when the kernel says no.
void preferHugePages(void* data, std::size_t size);

// An uninitialised byte buffer for a whole file, on huge pages where the
// kernel offers them; empty if the memory cannot be had.
class ByteBuffer {
public:
  explicit ByteBuffer(std::size_t size);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool valid() const { return data_ != nullptr; }

private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace smf
