#include "CommandButton.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace player {

CommandButton::CommandButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void CommandButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Held down, the key presses the button once, as Space does.
    if (!event->isAutoRepeat()) animateClick();
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void CommandButton::paintEvent(QPaintEvent*) {
  // The style's own focus mark is a pattern in the inverse of the background,
  // faint on the cyan face; a dotted black frame in its place shows clearly.
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const bool focused = option.state & QStyle::State_HasFocus;
  option.state &= ~QStyle::State_HasFocus;
  painter.drawControl(QStyle::CE_PushButton, option);
  if (!focused) return;
  painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this)
                       .adjusted(0, 0, -1, -1));
}

}  // namespace player
