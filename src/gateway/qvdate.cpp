// HTTP dates (see qvdate.h).
#include "gateway/qvdate.h"

#include <stdio.h>
#include <string.h>

#include "gateway/qvexcept.h"

const char* const QvlTimeMonthNamess[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static const char* const _qvlWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};

static char _qvlDateBuffer[1024];

char* QvlTimeGmtRFC822(time_t when) {
  struct tm g;
  if (gmtime_r(&when, &g) == NULL) {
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
