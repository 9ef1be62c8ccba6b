/*
 * Runs a modal warning box until the user closes it.
 */
#include "QtWarningBox.h"

#include <QApplication>
#include <QMessageBox>

namespace player {

void QtWarningBox::Warn(const QString& text) {
  // The QPointer turns null once its owner is destroyed; the active window then serves as parent.
  QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text,
                  QMessageBox::Ok, owner_ ? owner_.data() : QApplication::activeWindow());
  box.exec();
}

}  // namespace player
