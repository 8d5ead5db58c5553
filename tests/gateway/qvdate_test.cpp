// HTTP dates: writing Greenwich time and reading the three forms clients send.
#include "gateway/qvdate.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <time.h>

#include "fixtures/qvraise.h"

static const time_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(QvlDate, WritesGreenwichTime) {
  EXPECT_STREQ("Thursday, 01-Jan-70 00:00:00 GMT", QvlTimeGmtRFC822(0));
  EXPECT_STREQ("Sunday, 06-Nov-94 08:49:37 GMT", QvlTimeGmtRFC822(k1994));
  // The local zone and the locale change nothing.
  setenv("TZ", "IST-5:30", 1);
  tzset();
  setlocale(LC_ALL, "");
  EXPECT_STREQ("Sunday, 06-Nov-94 08:49:37 GMT", QvlTimeGmtRFC822(k1994));
}

TEST(QvlDate, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    time_t when;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"  Sun Nov  6 08:49:37 1994", k1994},
      {"Sun,    06 NOV 1994 08:49:37 GMT", k1994},  // any case, blanks after the comma
      {"Sunday, 06-nov-94 08:49:37", k1994},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},  // valid, and the same as "no date"
      {"Sat, 31 Dec 2016 23:59:59 GMT", 1483228799},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", 757846177},  // unknown month counts as January
      // Invalid: out of range, too short, malformed.
      {"Fri, 01 Jan 2021 00:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:60:00 GMT", 0},
      {"Sun, 00 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1969 08:49:37 GMT", 0},
      {"Sun Nov  6 08:49:37 2005", 0},  // only two year digits: 5
      {"Sun, 06 Nov 1994 08:49", 0},
      {"Sunday, 06-Nov-94 08:4", 0},
      {"Sun Nov  6 08:49:37 19", 0},
      {"Sun, xx Nov 1994 08:49:37 GMT", 0},
      {"garbage", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.when, QvlTimeParseHttpDate(c.text)) << c.text;
  QVL_EXPECT_RAISES(-3, QvlTimeParseHttpDate(NULL));
}

TEST(QvlDate, ReadingIgnoresTheLocalZone) {
  for (const char* tz : {"EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "XXX-1YYY,0/0,J365/25"}) {
    setenv("TZ", tz, 1);
    tzset();
    EXPECT_EQ(k1994, QvlTimeParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT")) << tz;
    EXPECT_EQ(803047777, QvlTimeParseHttpDate("Thu, 13 Jun 1995 12:49:37 GMT")) << tz;  // summer
  }
}
