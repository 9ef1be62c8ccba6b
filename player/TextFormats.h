#pragma once

#include <cstdint>

#include <QString>

// The texts the window shows for numbers, song lengths and song positions.
namespace player {

// A number with one leading blank when it is 0 or more and "-" otherwise,
// "." as the decimal point, no "0" before the point below 1, at most 15
// significant digits and no trailing zeros: " 45", " 2.5", " .75", "-1".
// Magnitudes of 1e15 and more or below 1e-4 take an exponent: " 1E+15".
QString NumberText(double value);

// A song length as minutes and whole seconds: 125250 ms gives " 2:05".
// The minutes keep the blank of NumberText; the seconds are cut off, not
// rounded, and always have two digits. A negative length reads as 0.
QString LengthText(std::int32_t lengthMs);

// A song position as "00:" + minutes + ":" + seconds + "." + milliseconds,
// minutes never carried into hours ("00:62:05.000"). The device is read
// twice, once for the minutes and seconds and once for the milliseconds, so
// the two values are passed separately. A negative position reads as 0.
QString TimeText(std::int32_t positionForSecondsMs, std::int32_t positionForMillisMs);

}  // namespace player
