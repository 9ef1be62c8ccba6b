/*
 * Rewrites a "|"-separated filter as Qt name filters, passing each pattern through
 * CaseInsensitivePattern before joining them with spaces.
 */
#include "DialogFilter.h"

namespace player {

QString CaseInsensitivePattern(const QString& pattern) {
  if (pattern.contains(u'[')) return pattern;
  QString out;
  for (QChar c : pattern) {
    const QChar lower = c.toLower();
    const QChar upper = c.toUpper();
    // Digits, dots and "*" have no case and stay outside brackets.
    if (lower == upper) {
      out += c;
    } else {
      out += u'[';
      out += lower;
      out += upper;
      out += u']';
    }
  }
  return out;
}

QStringList NameFiltersFrom(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList nameFilters;
  // A last part without a partner is ignored: "A|*.mid|B" gives one filter.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
      const QString trimmed = pattern.trimmed();
      if (!trimmed.isEmpty()) patterns << CaseInsensitivePattern(trimmed);
    }
    if (patterns.isEmpty()) continue;
    nameFilters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  return nameFilters;
}

}  // namespace player
