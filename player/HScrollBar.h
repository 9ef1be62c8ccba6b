#pragma once

#include <QScrollBar>

namespace player {

// A horizontal scroll bar whose keys move it the way the window expects,
// whatever Qt's defaults for a horizontal bar are: Right and PageDown
// increase, Left and PageUp decrease, Home and End go to the ends. Holding
// the focus, it shows a frame in the highlight colour, which no style draws
// on a scroll bar.
class HScrollBar : public QScrollBar {
public:
  explicit HScrollBar(QWidget* parent = nullptr);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace player
