// HTTP dates (see qvdate.h).
#include "gateway/qvdate.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "gateway/qvexcept.h"

const char* const QvlTimeMonthNamess[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static const char* const _qvlWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};

static char _qvlDateBuffer[1024];

// Breaks seconds since the epoch into a date and time of Greenwich by arithmetic alone (the proleptic
// Gregorian calendar, as gmtime). The C library's gmtime reads the time zone files at its first call, a
// cost that an engine answering one request would pay at every request. False when the year does not fit.
static bool _QvlGmtBreak(time_t when, struct tm* g) {
  long long t = (long long)when;
  long long days = t / 86400, seconds = t % 86400;
  if (seconds < 0) {
    seconds += 86400;
    days--;
  }
  g->tm_hour = (int)(seconds / 3600);
  g->tm_min = (int)(seconds / 60 % 60);
  g->tm_sec = (int)(seconds % 60);
  g->tm_wday = (int)((days % 7 + 11) % 7);  // 1 January 1970 was a Thursday
  // Days since 1 March of year 0, in eras of 400 years (146097 days) whose years begin in March.
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long dayOfEra = z - era * 146097;
  long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  long long shifted = (5 * dayOfYear + 2) / 153;  // months from March
  long long month = shifted < 10 ? shifted + 3 : shifted - 9;
  long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  if (year - 1900 < INT_MIN || year - 1900 > INT_MAX) return false;
  g->tm_mday = (int)(dayOfYear - (153 * shifted + 2) / 5 + 1);
  g->tm_mon = (int)(month - 1);
  g->tm_year = (int)(year - 1900);
  return true;
}

char* QvlTimeGmtRFC822(time_t when) {
  struct tm g;
  if (!_QvlGmtBreak(when, &g)) {
    _qvlDateBuffer[0] = '\0';
    return _qvlDateBuffer;
  }
  // Formatted by hand rather than with strftime, so no locale can change the names.
  snprintf(_qvlDateBuffer, sizeof _qvlDateBuffer, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", _qvlWeekdays[g.tm_wday],
           g.tm_mday, QvlTimeMonthNamess[g.tm_mon], g.tm_year % 100, g.tm_hour, g.tm_min, g.tm_sec);
  return _qvlDateBuffer;
}

static bool _QvlIsDigit(char c) { return c >= '0' && c <= '9'; }

// Two characters as a decimal number; a non-digit first character (the blank of an asctime day) leaves
// the second digit alone. -1 when the digits are missing, which fails every range check.
static int QvlTimeTwoDigits(const char* p) {
  if (!_QvlIsDigit(p[1])) return -1;
  if (!_QvlIsDigit(p[0])) return p[1] - '0';
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// Month index 0..11 of three letters in any case; 0 (January) when none matches.
static int QvlTimeMonthIndex(const char* p) {
  char name[4];
  name[0] = (char)((p[0] >= 'a' && p[0] <= 'z') ? p[0] - 32 : p[0]);
  for (int i = 1; i < 3; i++) name[i] = (char)((p[i] >= 'A' && p[i] <= 'Z') ? p[i] + 32 : p[i]);
  name[3] = '\0';
  for (int m = 0; m < 12; m++)
    if (strcmp(name, QvlTimeMonthNamess[m]) == 0) return m;
  return 0;
}

time_t QvlTimeParseHttpDate(const char* text) {
  if (text == NULL) QVL_RAISE(-3);
  struct tm t;
  memset(&t, 0, sizeof t);
  const char* comma = strchr(text, ',');
  if (comma != NULL) {
    const char* p = comma + 1;
    while (*p == ' ') p++;
    size_t len = strlen(p);
    if (strchr(p, '-') != NULL) {  // RFC 850: 06-Nov-94 08:49:37 GMT
      if (len < 18) return 0;
      t.tm_mday = QvlTimeTwoDigits(p);
      t.tm_mon = QvlTimeMonthIndex(p + 3);
      t.tm_year = QvlTimeTwoDigits(p + 7);
      t.tm_hour = QvlTimeTwoDigits(p + 10);
      t.tm_min = QvlTimeTwoDigits(p + 13);
      t.tm_sec = QvlTimeTwoDigits(p + 16);
    } else {  // RFC 1123: 06 Nov 1994 08:49:37 GMT
      if (len < 20) return 0;
      t.tm_mday = QvlTimeTwoDigits(p);
      t.tm_mon = QvlTimeMonthIndex(p + 3);
      int century = QvlTimeTwoDigits(p + 7), year = QvlTimeTwoDigits(p + 9);
      t.tm_year = (century < 0 || year < 0) ? -1 : century * 100 + year - 1900;
      t.tm_hour = QvlTimeTwoDigits(p + 12);
      t.tm_min = QvlTimeTwoDigits(p + 15);
      t.tm_sec = QvlTimeTwoDigits(p + 18);
    }
  } else {  // asctime: Sun Nov  6 08:49:37 1994
    const char* p = text;
    while (*p == ' ') p++;
    if (strlen(p) < 24) return 0;
    t.tm_mon = QvlTimeMonthIndex(p + 4);
    t.tm_mday = QvlTimeTwoDigits(p + 8);
    t.tm_hour = QvlTimeTwoDigits(p + 11);
    t.tm_min = QvlTimeTwoDigits(p + 14);
    t.tm_sec = QvlTimeTwoDigits(p + 17);
    t.tm_year = QvlTimeTwoDigits(p + 22);
  }
  if (t.tm_sec < 0 || t.tm_sec > 59 || t.tm_min < 0 || t.tm_min > 59 || t.tm_hour < 0 || t.tm_hour > 23 ||
      t.tm_mday < 1 || t.tm_mday > 31 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_year < 70 || t.tm_year > 120)
    return 0;
  // The fields are Greenwich time: converted as such, whatever the local zone.
  t.tm_isdst = 0;
  return timegm(&t);
}
