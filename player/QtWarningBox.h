#pragma once

#include "WarningBox.h"

namespace player {

// The warning box as a QMessageBox over the active window, titled with the
// application's display name.
class QtWarningBox : public WarningBox {
public:
  void Warn(const QString& text) override;
};

}  // namespace player
