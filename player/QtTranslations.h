#pragma once

class QLocale;

namespace player {

// Puts Qt's own texts in the given language: the open dialog's buttons,
// columns and labels. The window's own texts are not Qt's and stay as they
// are. False when Qt has no translation for it (or Debian's
// qt6-translations-l10n is missing); Qt's texts then stay English.
bool InstallQtTranslations(const QLocale& locale);

}  // namespace player
