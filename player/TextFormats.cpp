#include "TextFormats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace player {
namespace {

// The value of the leading number in text, read as far as it goes: blanks
// are skipped, then an optional sign, digits, and "." with more digits.
double LeadingNumber(const QString& text) {
  QString digits;
  bool negative = false;
  bool seenPoint = false;
  bool seenSign = false;
  for (QChar c : text) {
    if (c == u' ') continue;
    if (!seenSign && digits.isEmpty() && (c == u'-' || c == u'+')) {
      negative = c == u'-';
      seenSign = true;
    } else if (c.isDigit()) {
      digits += c;
    } else if (c == u'.' && !seenPoint) {
      digits += c;
      seenPoint = true;
    } else {
      break;
    }
  }
  const double magnitude = digits.toDouble();  // "" and "." give 0
  return negative ? -magnitude : magnitude;
}

QString TwoDigits(long long value) { return QString::number(value).rightJustified(2, u'0'); }

}  // namespace

QString NumberText(double value) {
  if (std::isnan(value)) return QStringLiteral(" NaN");
  const QString sign = value < 0 ? QStringLiteral("-") : QStringLiteral(" ");
  if (std::isinf(value)) return sign + QStringLiteral("Inf");

  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", std::fabs(value));
  QString digits = QString::fromLatin1(buffer);
  if (digits.startsWith(QStringLiteral("0."))) digits.remove(0, 1);
  return sign + digits;
}

QString LengthText(std::int32_t lengthMs) {
  double remainingSeconds = std::max(lengthMs, 0) / 1000.0;
  long long minutes = 0;
  // One minute at a time in double precision, so that the seconds carry the
  // same rounding as the text they are cut from.
  while (remainingSeconds >= 60) {
    remainingSeconds -= 60;
    ++minutes;
  }
  const double wholeSeconds = std::trunc(LeadingNumber(NumberText(remainingSeconds).left(3)));
  return NumberText(static_cast<double>(minutes)) + u':' +
         TwoDigits(static_cast<long long>(wholeSeconds));
}

QString TimeText(std::int32_t positionForSecondsMs, std::int32_t positionForMillisMs) {
  const std::int32_t totalSeconds = std::max(positionForSecondsMs, 0) / 1000;
  const std::int32_t millis = std::max(positionForMillisMs, 0) % 1000;
  return QStringLiteral("00:") + TwoDigits(totalSeconds / 60) + u':' + TwoDigits(totalSeconds % 60) +
         u'.' + QString::number(millis).rightJustified(3, u'0');
}

}  // namespace player
