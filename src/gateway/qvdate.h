// HTTP dates: writing Greenwich time for Date and Last-Modified lines, and reading the three date forms
// that HTTP/1.0 clients send (RFC 1123, RFC 850, asctime). Names of days and months are always English,
// whatever the locale.
#ifndef TAVORIN_GATEWAY_QVDATE_H
#define TAVORIN_GATEWAY_QVDATE_H

#include <time.h>

extern const char* const QvlTimeMonthNamess[12];

// "Friday, 11-Dec-26 15:37:53 GMT" in a process-wide area valid until the next call.
char* QvlTimeGmtRFC822(time_t when);
// The time of an HTTP date, or 0 when the text is not a valid date. A null text raises -3.
time_t QvlTimeParseHttpDate(const char* text);

#endif
