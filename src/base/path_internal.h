// Path formatting used inside the base library where a failure must not be reported (the error module
// formats its own catalogue paths with it).
#ifndef TAVORIN_BASE_PATH_INTERNAL_H
#define TAVORIN_BASE_PATH_INTERNAL_H

#include <stdarg.h>

#include "base/path.h"

// Resolves $NAME, "~" and backslashes into destination (limit characters at most); with escapePercent the
// expanded values have each '%' doubled. False (and an empty destination) when the text does not fit.
bool _OSresolve(const char* source, char* destination, int limit, bool escapePercent);
// Formats template n (0..98) into buffer of size bytes; false (and an empty buffer) when it does not fit.
bool _PATHvformat(char* buffer, int size, PathTemplateId n, va_list args);
bool _PATHformatQuiet(char* buffer, int size, PathTemplateId n, ...);

#endif
