#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace smf {

// Walks the events of one MTrk chunk's data, one event per call, never past
// its end. Damage ends the track where it begins and keeps every complete
// event before it: a chunk without End of Track, an event cut short, a
// variable-length number longer than 4 bytes, a data byte with no running
// status, a status byte where a data byte belongs, or a status that has no
// place in a file (F1-F6, F8-FE). Both passes of the reader walk a track with
// this one class, so they agree on every event.
class TrackReader {
public:
  enum class Kind : std::uint8_t {
    Channel,     // status(), data1(), data2()
    Sysex,       // an F0 or F7 event: sysexStatus(), payload()
    Tempo,       // a tempo meta event of the right length: tempo()
    Meta,        // any other complete meta event, End of Track included
    End,         // no more events; tick() is the time of the last one read
  };

  explicit TrackReader(std::span<const std::uint8_t> data)
      : p_(data.data()), end_(data.data() + data.size()) {}

  Kind next() {
    if (p_ == end_) return finish();
    std::uint32_t delta = *p_;
    if (delta < 0x80) {
      ++p_;
    } else if (!readVarLen(delta)) {
      return finish();
    }
    if (p_ == end_) return finish();

    std::uint8_t status = *p_;
    if (status < 0x80) {
      if (running_ == 0) return finish();
      status = running_;
    } else {
      ++p_;
    }

    if (status < 0xF0) {
      const std::ptrdiff_t size = (status & 0xE0) == 0xC0 ? 1 : 2;  // Cn and Dn carry one byte
      if (end_ - p_ < size) return finish();
      const std::uint8_t d1 = p_[0];
      const std::uint8_t d2 = size == 2 ? p_[1] : 0;
      if ((d1 | d2) & 0x80) return finish();
      p_ += size;
      running_ = status;
      status_ = status;
      data1_ = d1;
      data2_ = d2;
      tick_ += delta;
      return Kind::Channel;
    }

    if (status == 0xFF) {
      if (p_ == end_) return finish();
      const std::uint8_t type = *p_++;
      std::uint32_t length = 0;
      if (!readVarLen(length) || static_cast<std::size_t>(end_ - p_) < length) return finish();
      const std::uint8_t* body = p_;
      p_ += length;
      tick_ += delta;
      if (type == 0x2F && length == 0) {
        p_ = end_;  // bytes after End of Track are not part of the track
        return Kind::Meta;
      }
      if (type == 0x51 && length == 3) {
        tempo_ = std::uint32_t{body[0]} << 16 | std::uint32_t{body[1]} << 8 | body[2];
        return Kind::Tempo;
      }
      return Kind::Meta;
    }

    if (status == 0xF0 || status == 0xF7) {
      std::uint32_t length = 0;
      if (!readVarLen(length) || static_cast<std::size_t>(end_ - p_) < length) return finish();
      payload_ = {p_, length};
      p_ += length;
      sysexStatus_ = status;
      running_ = 0;
      tick_ += delta;
      return Kind::Sysex;
    }

    return finish();
  }

  // Absolute ticks of the last complete event.
  std::uint64_t tick() const { return tick_; }
  std::uint8_t status() const { return status_; }
  std::uint8_t data1() const { return data1_; }
  std::uint8_t data2() const { return data2_; }
  std::uint32_t tempo() const { return tempo_; }
  std::uint8_t sysexStatus() const { return sysexStatus_; }
  // The bytes after the length of an F0 or F7 event.
  std::span<const std::uint8_t> payload() const { return payload_; }

private:
  Kind finish() {
    p_ = end_;
    return Kind::End;
  }

  // At most 4 bytes, 28 bits; false if the data ends first or a fifth byte
  // would be needed.
  bool readVarLen(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return false;
      const std::uint8_t b = *p_++;
      value = value << 7 | (b & 0x7Fu);
      if (b < 0x80) return true;
    }
    return false;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t tick_ = 0;
  std::span<const std::uint8_t> payload_;
  std::uint32_t tempo_ = 0;
  std::uint8_t running_ = 0;
  std::uint8_t status_ = 0;
  std::uint8_t data1_ = 0;
  std::uint8_t data2_ = 0;
  std::uint8_t sysexStatus_ = 0;
};

}  // namespace smf
