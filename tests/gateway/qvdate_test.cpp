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

// The date is worked out by arithmetic: it agrees with the C library's gmtime on every day from 1600 to
// 2500 (leap years, centuries, the 400-year rule, times before 1970) and at the seconds around midnight.
TEST(QvlDate, AgreesWithGmtimeAcrossCenturies) {
  static const char* const days[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long long first = -11676096000LL, last = 16725225600LL;  // 1600-01-01, 2500-01-01
  int checked = 0;
  for (long long t = first; t <= last; t += 86400 + (checked % 7) * 3599 - 10799) {
    for (long long at : {t, t - 1, t + 86399}) {
      time_t when = (time_t)at;
      struct tm g;
      ASSERT_NE(gmtime_r(&when, &g), nullptr);
      char expected[128];
      snprintf(expected, sizeof expected, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", days[g.tm_wday], g.tm_mday,
               months[g.tm_mon], g.tm_year % 100, g.tm_hour, g.tm_min, g.tm_sec);
      ASSERT_STREQ(expected, QvlTimeGmtRFC822(when)) << at;
    }
    checked++;
  }
  EXPECT_GT(checked, 300000);
  EXPECT_STREQ("Tuesday, 29-Feb-00 23:59:59 GMT", QvlTimeGmtRFC822(951868799));
  EXPECT_STREQ("Wednesday, 31-Dec-69 23:59:59 GMT", QvlTimeGmtRFC822(-1));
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
