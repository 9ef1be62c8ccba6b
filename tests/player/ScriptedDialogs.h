#pragma once

#include "player/CommonDialog.h"
#include "player/DialogHost.h"
#include "player/WarningBox.h"

#include <optional>
#include <string>
#include <vector>

#include <QString>

// An open-file dialog that records each member written, into the log it is
// given (the device's, so that one log shows the order across both), and
// answers ShowOpen as scripted: the chosen name, or a cancel.
class ScriptedDialog : public player::CommonDialog {
public:
  explicit ScriptedDialog(std::vector<std::string>& log) : log_(log) {}

  // nullopt: the user cancels.
  std::optional<QString> choice;

  void setFilter(const QString& filter) override { record("Filter=" + filter); }
  void setFilterIndex(std::int16_t index) override { record("FilterIndex=" + QString::number(index)); }
  void setFlags(std::int32_t flags) override { record("Flags=" + QString::number(flags)); }
  void setCancelError(bool raise) override {
    cancelError_ = raise;
    record(QStringLiteral("CancelError=") + (raise ? "1" : "0"));
  }
  QString FileName() const override { return fileName_; }
  void setFileName(const QString& fileName) override {
    fileName_ = fileName;
    record("FileName=" + fileName);
  }
  void ShowOpen() override {
    record(QStringLiteral("ShowOpen"));
    if (choice) {
      fileName_ = *choice;
    } else if (cancelError_) {
      throw player::CommonDialogError(player::cdlCancel, "cancelled");
    }
  }

private:
  void record(const QString& entry) { log_.push_back("Dialog." + entry.toStdString()); }

  std::vector<std::string>& log_;
  bool cancelError_ = false;
  QString fileName_;
};

// The dialog's host: counts loads and the unloads of a loaded host.
class ScriptedDialogHost : public player::DialogHost {
public:
  explicit ScriptedDialogHost(std::vector<std::string>& log) : dialog(log) {}

  ScriptedDialog dialog;
  bool loaded = false;
  int unloadsWhileLoaded = 0;

  player::CommonDialog& dlgOpenFile() override {
    loaded = true;
    return dialog;
  }
  void Unload() override {
    if (loaded) ++unloadsWhileLoaded;
    loaded = false;
  }
};

// Keeps each warning text, in order, and returns at once as if OK was pressed.
class RecordingWarningBox : public player::WarningBox {
public:
  std::vector<QString> shown;
  void Warn(const QString& text) override { shown.push_back(text); }
};
