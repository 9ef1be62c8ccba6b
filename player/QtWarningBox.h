#pragma once

#include "WarningBox.h"

#include <QPointer>
#include <QWidget>

namespace player {

// The warning box as a QMessageBox over its owner window (the player's
// window), titled with the application's display name.
class QtWarningBox : public WarningBox {
public:
  // The window the box is shown over. Right after the open dialog closes no
  // window is active yet, so the box cannot take the active one.
  void setOwner(QWidget* window) { owner_ = window; }
  void Warn(const QString& text) override;

private:
  QPointer<QWidget> owner_;
};

}  // namespace player
