#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace device {

// Modes reported by Mode(); the window compares against these numbers.
enum MciMode : std::int32_t {
  ModeNotOpen = 524,
  ModeStopped = 525,
  ModePlaying = 526,
  ModeRecording = 527,
  ModeSeeking = 528,
  ModePaused = 529,
  ModeReady = 530,
};

// Error numbers of "Open". Every failure maps onto one the window can name.
enum MciErrorNumber : std::int32_t {
  ErrInvalidDeviceId = 30257,
  ErrDeviceNotOpen = 30263,
  ErrDriverLoad = 30266,
  ErrNotSupported = 30274,
  ErrInvalidFileName = 30304,
};

// Raised by the "Open" command only.
class MciError : public std::runtime_error {
public:
  MciError(std::int32_t number, const std::string& reason)
      : std::runtime_error(reason), number_(number) {}
  std::int32_t number() const noexcept { return number_; }

private:
  std::int32_t number_;
};

// Receiver of the control's two events, called on the UI thread.
class MciEvents {
public:
  virtual ~MciEvents() = default;
  virtual void StatusUpdate() = 0;
  // The argument is passed by reference, as the control offers it; the
  // player leaves it unchanged.
  virtual void PlayClick(std::int16_t& cancel) = 0;
};

// The multimedia device control the window talks to. Commands are strings,
// taken without regard to case, and have taken effect when setCommand returns.
// Lengths and positions are in milliseconds.
class MciDevice {
public:
  virtual ~MciDevice() = default;

  // Throws MciError for a failed "Open"; any other failed command is a no-op.
  virtual void setCommand(const std::string& command) = 0;

  virtual std::int32_t Mode() = 0;
  virtual std::int32_t Length() = 0;
  virtual std::int32_t Position() = 0;
  virtual std::int32_t Tracks() = 0;

  virtual std::string FileName() = 0;
  virtual void setFileName(const std::string& fileName) = 0;

  // StatusUpdate is raised every UpdateInterval ms while it is not 0.
  virtual std::int16_t UpdateInterval() = 0;
  virtual void setUpdateInterval(std::int16_t ms) = 0;

  virtual void setWait(bool wait) = 0;
  virtual void setProperty16(bool value) = 0;
  virtual void setProperty39(std::int32_t value) = 0;

  // Where the two events go; nullptr stops them being delivered.
  virtual void setEvents(MciEvents* events) = 0;
};

}  // namespace device
