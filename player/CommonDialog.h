#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <QString>

namespace player {

// The number a cancelled dialog raises when CancelError is set.
inline constexpr std::int32_t cdlCancel = 32755;

// A numbered error raised by the open-file dialog.
class CommonDialogError : public std::runtime_error {
public:
  CommonDialogError(std::int32_t number, const std::string& reason)
      : std::runtime_error(reason), number_(number) {}
  std::int32_t number() const noexcept { return number_; }

private:
  std::int32_t number_;
};

// The open-file dialog the window configures and shows, member for member.
class CommonDialog {
public:
  virtual ~CommonDialog() = default;

  // Pairs of description and patterns joined by "|", patterns by ";":
  // "MIDI-Datei (*.mid)|*.mid".
  virtual void setFilter(const QString& filter) = 0;
  // 1-based index of the filter selected first.
  virtual void setFilterIndex(std::int16_t index) = 0;
  virtual void setFlags(std::int32_t flags) = 0;
  // When set, a cancel raises CommonDialogError(cdlCancel).
  virtual void setCancelError(bool raise) = 0;

  // The name box before showing; the full path of the chosen file after.
  virtual QString FileName() const = 0;
  virtual void setFileName(const QString& fileName) = 0;

  // Modal: returns once the user has confirmed a file or cancelled.
  virtual void ShowOpen() = 0;
};

}  // namespace player
