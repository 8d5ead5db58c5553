// Locators: short texts that name an element relative to a start element, by child positions
// ("PATH 2/1"), typed child positions ("TPATH sect=2/title=1"), or attribute values ("REF value",
// "HREF name=value/...").
#ifndef TAVORIN_ENGINE_LOC_H
#define TAVORIN_ENGINE_LOC_H

#include "engine/et.h"

// Resolves the locator from start: each keyword and value pair moves the current element; a move that
// finds no element leaves it where it is and the rest still applies. Keywords "ID", "PATTERN", "TOKENS",
// "BYTES" and unknown ones are skipped. Returns the element reached (start when nothing moved). Keywords,
// values and steps are used whole, whatever their length.
eid ETgetTeiLoc(_Et* et, eid start, const char* locator);

#endif
