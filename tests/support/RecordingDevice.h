#pragma once

#include "device/MciDevice.h"

#include <cctype>
#include <functional>
#include <string>
#include <vector>

// A device double that records every read and write in order, as
// "Mode", "Command=Play", "UpdateInterval=50", "Property39=0", ..., and
// reports whatever the test sets in its public fields.
class RecordingDevice : public device::MciDevice {
public:
  std::vector<std::string> log;

  std::int32_t mode = device::ModeNotOpen;
  std::int32_t length = 0;
  std::int32_t position = 0;
  std::int32_t tracks = 0;
  std::string fileName;
  std::int16_t updateInterval = 0;
  bool wait = false;
  bool property16 = false;
  std::int32_t property39 = -1;
  device::MciEvents* events = nullptr;

  // Non-zero: "Open", in any case, raises this error number.
  std::int32_t openError = 0;
  // Failures of the members whose errors the open operation ignores.
  bool failModeRead = false;
  bool failClose = false;
  bool failFileNameWrite = false;
  // Called after each command is logged, to let a test change what the
  // device reports next (for example the mode after "Play").
  std::function<void(const std::string&)> onCommand;

  void setCommand(const std::string& command) override {
    log.push_back("Command=" + command);
    if (isOpen(command) && openError != 0) throw device::MciError(openError, "open failed");
    if (command == "Close" && failClose) throw device::MciError(device::ErrDeviceNotOpen, "close failed");
    if (onCommand) onCommand(command);
  }
  std::int32_t Mode() override {
    log.push_back("Mode");
    if (failModeRead) throw device::MciError(device::ErrDeviceNotOpen, "mode failed");
    return mode;
  }
  std::int32_t Length() override { log.push_back("Length"); return length; }
  std::int32_t Position() override { log.push_back("Position"); return position; }
  std::int32_t Tracks() override { log.push_back("Tracks"); return tracks; }
  std::string FileName() override { log.push_back("FileName"); return fileName; }
  void setFileName(const std::string& name) override {
    log.push_back("FileName=" + name);
    if (failFileNameWrite) throw device::MciError(device::ErrInvalidFileName, "name failed");
    fileName = name;
  }
  std::int16_t UpdateInterval() override { log.push_back("UpdateInterval"); return updateInterval; }
  void setUpdateInterval(std::int16_t ms) override {
    log.push_back("UpdateInterval=" + std::to_string(ms));
    updateInterval = ms;
  }
  void setWait(bool value) override { log.push_back(std::string("Wait=") + (value ? "1" : "0")); wait = value; }
  void setProperty16(bool value) override {
    log.push_back(std::string("Property16=") + (value ? "1" : "0"));
    property16 = value;
  }
  void setProperty39(std::int32_t value) override {
    log.push_back("Property39=" + std::to_string(value));
    property39 = value;
  }
  void setEvents(device::MciEvents* receiver) override { events = receiver; }

  static bool isOpen(std::string command) {
    for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return command == "open";
  }

  // Only the commands, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& entry : log)
      if (entry.rfind("Command=", 0) == 0) out.push_back(entry.substr(8));
    return out;
  }
};
