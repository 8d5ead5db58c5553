// Reserved names of the SGML reference concrete syntax and their numbers.
#include "engine/sgmldecl.h"

#include <stdint.h>
#include <string.h>

#include "base/err.h"
#include "base/os.h"
#include "base/strpool.h"

// Indexed by reserved-name number; slot 0 holds the empty string so that numbers 1 to SDCL_COUNT
// index real names, and the last three parenthesised entries cannot be spelled as a single name.
static const char* const _SDCLreference[SDCL_COUNT + 1] = {
    "",         "ANY",      "ATTLIST",  "CONREF",   "CURRENT",  "DEFAULT",  "DOCTYPE",  "ELEMENT",
    "EMPTY",    "ENDTAG",   "FIXED",    "IDLINK",   "IGNORE",   "IMPLIED",  "INCLUDE",  "INITIAL",
    "LINK",     "LINKTYPE", "MD",       "MS",       "NDATA",    "O",        "PCDATA",   "PI",
    "POSTLINK", "PUBLIC",   "RCDATA",   "RE",       "REQUIRED", "RESTORE",  "RS",       "SDATA",
    "SHORTREF", "SIMPLE",   "SPACE",    "STARTTAG", "SUBDOC",   "SYSTEM",   "TEMP",     "USELINK",
    "USEMAP",   "CDATA",    "ENTITIES", "ENTITY",   "ID",       "IDREF",    "IDREFS",   "NOTATION",
    "NAME",     "NAMES",    "NMTOKEN",  "NMTOKENS", "NUMBER",   "NUMBERS",  "NUTOKEN",  "NUTOKENS",
    "(enumerated)", "(literal)", "(model)"};

_Sdcl* SDCLnew(void) {
    _Sdcl* table = (_Sdcl*)OScalloc((int)sizeof(_Sdcl));
    if (!table) return nullptr;
    table->pool = STRPOOLnew(7);
    if (!table->pool) {
        OSfree(table);
        return nullptr;
    }
    for (int n = 1; n <= SDCL_COUNT; n++) {
        // Each name is stored with its own number as the pool value, which is what SDCLinqEnum
        // later reads back.
        table->names[n] = STRPOOLadd(table->pool, _SDCLreference[n], (void*)(intptr_t)n);
        if (!table->names[n]) {
            // SDCLdestroy frees the pool with any names already added, so a partial table is not
            // leaked.
            SDCLdestroy(table);
            return nullptr;
        }
    }
    return table;
}

void SDCLdestroy(_Sdcl* table) {
    if (!table) return;
    STRPOOLdestroy(table->pool);
    OSfree(table);
}

// Gives the reference spelling even after SDCLsetKey has changed the name.
const char* SDCLcore(_Sdcl* table, int n, char* buffer, int length) {
    const char* name = (table && n >= 1 && n <= SDCL_COUNT) ? _SDCLreference[n] : "";
    if (buffer && length > 0) {
        // The copy is cut to length-1 characters and always terminated: length 4 with "ATTLIST"
        // yields "ATT".
        strncpy(buffer, name, (size_t)length - 1);
        buffer[length - 1] = 0;
    }
    return name;
}

const char* SDCLinqKey(_Sdcl* table, int n) {
    if (!table || n < 1 || n > SDCL_COUNT) return nullptr;
    return table->names[n];
}

int SDCLinqEnum(_Sdcl* table, const char* name) {
    if (!table || !name || !*name) return 0;
    // Converts the value stored by STRPOOLadd back into the reserved-name number.
    return (int)(intptr_t)STRPOOLfind(table->pool, name);
}

int SDCLsetKey(_Sdcl* table, int n, const char* name) {
    if (!table || n < 1 || n > SDCL_COUNT || !name || !*name) return 0;
    // The new spelling is stored with n, so SDCLinqEnum finds n under it.
    const char* pooled = STRPOOLadd(table->pool, name, (void*)(intptr_t)n);
    if (!pooled) return 0;
    table->names[n] = pooled;
    return 1;
}

// Reports an error that carries the path and returns 0 for any input.
int SDCLload(_Sdcl* table, const char* path) {
    if (!table || !path) ERRerrNum(nullptr, 6542, "SDCLload");
    ERRerrNum(nullptr, 5512, path ? path : "");
    return 0;
}
