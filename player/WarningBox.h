#pragma once

#include <QString>

namespace player {

// A modal message box with one OK button and the warning icon.
class WarningBox {
public:
  virtual ~WarningBox() = default;
  // Returns when the user has closed the box.
  virtual void Warn(const QString& text) = 0;
};

}  // namespace player
