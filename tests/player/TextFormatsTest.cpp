/*
 * Checks the pure functions that turn numbers, lengths, positions and device errors into display
 * text, and the one that works out the bar's percentage. The cases are tables of inputs and exact
 * results, run in loops that print the failing input. They centre on the edges: rounding, the
 * 16-bit and 32-bit limits, negative input and values that are not finite.
 */
#include "player/ShowDeviceError.h"
#include "player/SongPercent.h"
#include "player/TextFormats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using player::LengthText;
using player::NextSongPercent;
using player::NumberText;
using player::TimeText;

// The leading blank stands where a minus would, and a zero before the decimal point is dropped, so
// 0.75 gives " .75". At most 15 significant digits are written: 123456789012345 still fits, while
// 1e15 would need 16 and changes to exponent form.
TEST(NumberText, WritesBlankOrMinusThenShortestDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {45, " 45"},
      {2.5, " 2.5"},
      {0.75, " .75"},
      {-0.75, "-.75"},
      {-1, "-1"},
      {0, " 0"},
      {16, " 16"},
      {30304, " 30304"},
      {-2147483648.0, "-2147483648"},
      {45.123, " 45.123"},
      {1.0 / 3, " .333333333333333"},      // 15 significant digits
      {123456789012345, " 123456789012345"},
      {1e15, " 1E+15"},
      {0.00001, " 1E-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.value), QString::fromLatin1(c.text)) << c.value;
}

// Infinity and NaN follow the same sign rule: a blank in front unless the value is negative.
TEST(NumberText, NonFiniteValuesStillGiveAText) {
  EXPECT_EQ(NumberText(std::numeric_limits<double>::infinity()), " Inf");
  EXPECT_EQ(NumberText(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(NumberText(std::numeric_limits<double>::quiet_NaN()), " NaN");
}

// The milliseconds are cut off before the split into minutes and seconds. The largest 32-bit
// length, 2147483647 ms, is 2147483 whole seconds, which is 35791 minutes and 23 seconds.
TEST(LengthText, MinutesWithBlankAndWholeSecondsInTwoDigits) {
  const struct {
    std::int32_t lengthMs;
    const char* text;
  } cases[] = {
      {45123, " 0:45"},
      {45900, " 0:45"},  // cut off, not rounded
      {59500, " 0:59"},
      {60000, " 1:00"},
      {125250, " 2:05"},
      {3500, " 0:03"},
      {7500, " 0:07"},
      {0, " 0:00"},
      {500, " 0:00"},  // below one second
      {60999, " 1:00"},
      {3600000, " 60:00"},
      {754321, " 12:34"},
      {std::numeric_limits<std::int32_t>::max(), " 35791:23"},
      {-5000, " 0:00"},  // a length below 0 reads as 0
  };
  for (const auto& c : cases) EXPECT_EQ(LengthText(c.lengthMs), QString::fromLatin1(c.text)) << c.lengthMs;
}

// The first field stays "00" and the minutes grow past two digits: 3725000 ms is 62 minutes and 5
// seconds, not one hour and two minutes.
TEST(TimeText, MinutesCountOnWithoutHours) {
  const struct {
    std::int32_t positionMs;
    const char* text;
  } cases[] = {
      {0, "00:00:00.000"},
      {7, "00:00:00.007"},
      {59999, "00:00:59.999"},
      {60000, "00:01:00.000"},
      {65432, "00:01:05.432"},
      {3725000, "00:62:05.000"},
      {6000000, "00:100:00.000"},
      {32767999, "00:546:07.999"},     // the last position whose seconds fit 16 bits
      {40000000, "00:666:40.000"},     // beyond it the text goes on alike
      {std::numeric_limits<std::int32_t>::max(), "00:35791:23.647"},
      {-1, "00:00:00.000"},            // a position below 0 reads as 0
      {std::numeric_limits<std::int32_t>::min(), "00:00:00.000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeText(c.positionMs, c.positionMs), QString::fromLatin1(c.text)) << c.positionMs;
}

TEST(TimeText, SecondsAndMillisecondsComeFromTheirOwnRead) {
  // The device moved on between the two reads: each field keeps its own.
  EXPECT_EQ(TimeText(59999, 60000), "00:00:59.000");
  // Minutes and seconds come from the first argument and the milliseconds from the second, so
  // 60000 and 59999 combine to 1:00 and .999.
  EXPECT_EQ(TimeText(60000, 59999), "00:01:00.999");
}

// 110 of 880 is 12.5 and goes down to 12, while 165 of 440 is 37.5 and goes up to 38. A result
// above the bar's maximum or beyond 16 bits becomes 100, whatever that maximum is, and a negative
// one becomes 0.
TEST(NextSongPercent, RoundsHalvesToEvenAndCapsAboveTheBarsMaximum) {
  const struct {
    double elapsedMs;
    std::int32_t lengthMs;
    int barMaximum;
    std::int16_t percent;
  } cases[] = {
      {55, 180000, 100, 0},
      {5500, 180000, 100, 3},
      {110, 880, 100, 12},  // 12.5
      {165, 440, 100, 38},  // 37.5
      {55, 440, 100, 12},   // 12.5 again, from another pair
      {275, 440, 100, 62},  // 62.5
      {1100, 1000, 100, 100},
      {1000, 1000, 100, 100},  // equal to the maximum: stays
      {1010, 1000, 100, 100},  // 101 is above the maximum
      {1100, 1000, 32767, 110},  // the bar's first maximum lets 110 through
      {1e9, 1, 32767, 100},      // beyond 16 bits: treated as above the cap
      {3276800, 10000, 32767, 100},  // 32768 does not fit
      {3276700, 10000, 32767, 32767},
      {std::numeric_limits<double>::infinity(), 1000, 100, 100},
      {-55, 1000, 100, 0},
  };
  // The current value passed in, 7, is none of the expected results, so a call that merely kept it
  // would fail.
  for (const auto& c : cases) {
    EXPECT_EQ(NextSongPercent(7, c.elapsedMs, c.lengthMs, c.barMaximum), c.percent)
        << c.elapsedMs << " / " << c.lengthMs << " (max " << c.barMaximum << ")";
  }
}

// A length of zero or below, or an elapsed time that is NaN, leaves the percentage as it was, here
// 42.
TEST(NextSongPercent, KeepsTheCurrentValueWhenTheLengthCannotDivide) {
  for (std::int32_t length : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(NextSongPercent(42, 5500, length, 100), 42) << length;
  }
  EXPECT_EQ(NextSongPercent(42, std::numeric_limits<double>::quiet_NaN(), 1000, 100), 42);
}

// Numbers without a text of their own are put into the general message in NumberText's form, hence
// the blank in "( 5)" and none in "(-1)". 30305 shows that the number right after a known one is
// not taken for it.
TEST(DeviceErrorText, NamesEachKnownNumberAndCountsTheRest) {
  const struct {
    std::int32_t number;
    const char16_t* text;
  } cases[] = {
      {30257, u"Ungültige Gerätekennung."},
      {30263, u"Das Gerät ist nicht geöffnet oder nicht bekannt."},
      {30266, u"Fehler beim Laden des Gerätetreibers."},
      {30274, u"Operation wird von diesem Gerät nicht unterstützt."},
      {30304, u"Ungültiger Dateiname."},
      {5, u"Unbekannter Fehler ( 5)."},
      {-1, u"Unbekannter Fehler (-1)."},
      {0, u"Unbekannter Fehler ( 0)."},
      {30305, u"Unbekannter Fehler ( 30305)."},
      {std::numeric_limits<std::int32_t>::min(), u"Unbekannter Fehler (-2147483648)."},
  };
  for (const auto& c : cases) EXPECT_EQ(player::DeviceErrorText(c.number), QString::fromUtf16(c.text)) << c.number;
}
