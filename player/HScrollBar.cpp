/*
 * A horizontal scroll bar that turns keys into slider actions itself and frames itself while
 * focused.
 */
#include "HScrollBar.h"

#include <QKeyEvent>
#include <QPainter>

namespace player {

HScrollBar::HScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

void HScrollBar::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Right adds whatever the layout direction.
    case Qt::Key_Right: triggerAction(SliderSingleStepAdd); break;
    case Qt::Key_Left: triggerAction(SliderSingleStepSub); break;
    case Qt::Key_PageDown: triggerAction(SliderPageStepAdd); break;
    case Qt::Key_PageUp: triggerAction(SliderPageStepSub); break;
    case Qt::Key_Home: triggerAction(SliderToMinimum); break;
    case Qt::Key_End: triggerAction(SliderToMaximum); break;
    // The base class decides whether other keys are accepted, so this returns before accept().
    default: QScrollBar::keyPressEvent(event); return;
  }
  event->accept();
}

void HScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  painter.setBrush(Qt::NoBrush);
  // The 2-pixel pen straddles its line; the inset of 1 keeps the frame inside the widget.
  painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

}  // namespace player
