/*
 * Loads Qt's base catalogue for a locale and installs it application-wide.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace player {

bool InstallQtTranslations(const QLocale& locale) {
  // Parented to the application, since installing keeps only a pointer and the translator must
  // outlive this call.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator))
    return true;
  delete translator;
  return false;
}

}  // namespace player
