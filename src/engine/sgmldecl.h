// Reserved names of the SGML reference concrete syntax.
//
// Each reserved name (declaration keywords, declared content and value keywords, entity kinds, marked-section
// keywords, default keywords) has a fixed number, SdclKey. The tokenizer uses these numbers as entity kinds,
// declared-content codes and token selectors. A table maps names to numbers and back; further names can be
// assigned to a number. Only the built-in reference syntax exists: no declaration file is ever read.
#ifndef TAVORIN_ENGINE_SGMLDECL_H
#define TAVORIN_ENGINE_SGMLDECL_H

struct _Strpool;

enum SdclKey {
    SDCL_NONE = 0,
    SDCL_ANY = 1, SDCL_ATTLIST, SDCL_CONREF, SDCL_CURRENT, SDCL_DEFAULT, SDCL_DOCTYPE, SDCL_ELEMENT,
    SDCL_EMPTY, SDCL_ENDTAG, SDCL_FIXED, SDCL_IDLINK, SDCL_IGNORE, SDCL_IMPLIED, SDCL_INCLUDE,
    SDCL_INITIAL, SDCL_LINK, SDCL_LINKTYPE, SDCL_MD, SDCL_MS, SDCL_NDATA, SDCL_O, SDCL_PCDATA, SDCL_PI,
    SDCL_POSTLINK, SDCL_PUBLIC, SDCL_RCDATA, SDCL_RE, SDCL_REQUIRED, SDCL_RESTORE, SDCL_RS, SDCL_SDATA,
    SDCL_SHORTREF, SDCL_SIMPLE, SDCL_SPACE, SDCL_STARTTAG, SDCL_SUBDOC, SDCL_SYSTEM, SDCL_TEMP,
    SDCL_USELINK, SDCL_USEMAP, SDCL_CDATA, SDCL_ENTITIES, SDCL_ENTITY, SDCL_ID, SDCL_IDREF, SDCL_IDREFS,
    SDCL_NOTATION, SDCL_NAME, SDCL_NAMES, SDCL_NMTOKEN, SDCL_NMTOKENS, SDCL_NUMBER, SDCL_NUMBERS,
    SDCL_NUTOKEN, SDCL_NUTOKENS,
    SDCL_ENUMERATED = 56,  // "(enumerated)": a name-token group
    SDCL_LITERAL = 57,     // "(literal)": a plain text entity or a default value
    SDCL_MODEL = 58,       // "(model)": a model group
    SDCL_COUNT = 58
};

// A table of reserved names: a pool mapping each name to its number, and the name currently assigned to
// each number.
struct _Sdcl {
    _Strpool* pool;
    const char* names[SDCL_COUNT + 1];
};

// A table holding the reference names; null when memory fails.
_Sdcl* SDCLnew(void);
// Frees the table; null is ignored.
void SDCLdestroy(_Sdcl* table);
// The reference name of n (1 to 58) as a constant string, also copied into buffer (at most length - 1
// characters) when one is given; the empty string for a null table or any other n.
const char* SDCLcore(_Sdcl* table, int n, char* buffer, int length);
// The name currently assigned to n (1 to 58), else null.
const char* SDCLinqKey(_Sdcl* table, int n);
// The number of a name, compared exactly (callers fold to upper case first); 0 when not in the table.
int SDCLinqEnum(_Sdcl* table, const char* name);
// Assigns a further name to n: the new name maps to n and becomes the name returned for it; the previous
// name still maps to n. 1, or 0 for a bad n or table.
int SDCLsetKey(_Sdcl* table, int n, const char* name);
// Loading a declaration from a file is not supported: reports 6542 when an argument is missing, then 5512,
// and returns 0.
int SDCLload(_Sdcl* table, const char* path);

#endif
