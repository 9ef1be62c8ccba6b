#include "WindowPlatform.h"

#include <QGuiApplication>
#include <QString>

namespace player {
namespace {

QString& standInName() {
  static QString name;
  return name;
}

}  // namespace

bool PlatformKnowsWindowPlace() {
  const QString name =
      standInName().isEmpty() ? QGuiApplication::platformName() : standInName();
  // Qt's Wayland platforms are "wayland", "wayland-egl" and the like.
  return !name.startsWith(QStringLiteral("wayland"));
}

void setWindowPlatformName(const QString& name) { standInName() = name; }

}  // namespace player
