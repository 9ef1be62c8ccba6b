#pragma once

#include <QPushButton>

namespace player {

// A command button of the window: Return and Enter press it as Space does,
// and its focus mark is drawn so that it shows on the button's own colour.
class CommandButton : public QPushButton {
public:
  CommandButton(const QString& text, QWidget* parent);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace player
