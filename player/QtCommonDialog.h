#pragma once

#include "CommonDialog.h"

namespace player {

// The open-file dialog over QFileDialog (Qt's own, so that it behaves alike
// on every desktop). It starts in the current directory; with no option
// flags, as the window uses it, any name typed in is handed back, whether
// the file exists or not.
class QtCommonDialog : public CommonDialog {
public:
  void setFilter(const QString& filter) override { filter_ = filter; }
  void setFilterIndex(std::int16_t index) override { filterIndex_ = index; }
  void setFlags(std::int32_t flags) override { flags_ = flags; }
  void setCancelError(bool raise) override { cancelError_ = raise; }
  QString FileName() const override { return fileName_; }
  void setFileName(const QString& fileName) override { fileName_ = fileName; }

  void ShowOpen() override;

private:
  QString filter_;
  std::int16_t filterIndex_ = 0;
  std::int32_t flags_ = 0;
  bool cancelError_ = false;
  QString fileName_;
};

}  // namespace player
