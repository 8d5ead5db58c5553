// Locators resolved against an element tree.
#include "engine/loc.h"

#include <ctype.h>
#include <stdlib.h>
#include <strings.h>

#include <string>

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next run of non-separators from *p; empty at the end.
std::string nextWord(const char** p) {
    const char* s = *p;
    while (*s && isSeparator(*s)) s++;
    const char* start = s;
    while (*s && !isSeparator(*s)) s++;
    *p = s;
    return std::string(start, (size_t)(s - start));
}

std::string upper(std::string s) {
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s;
}

// Calls step for every "/"-separated part of value.
template <class F>
void eachStep(const std::string& value, F step) {
    size_t from = 0;
    for (;;) {
        size_t slash = value.find('/', from);
        step(value.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) return;
        from = slash + 1;
    }
}

// Splits "name=value" at its first "="; without one, the whole part is the name and the value is empty.
void splitPair(const std::string& part, std::string* name, std::string* value) {
    size_t eq = part.find('=');
    *name = part.substr(0, eq);
    *value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
}

}  // namespace

eid ETgetTeiLoc(_Et* et, eid start, const char* locator) {
    eid current = start;
    if (!et || !locator) return current;
    const char* p = locator;
    for (;;) {
        std::string keyword = nextWord(&p);
        if (keyword.empty()) break;
        std::string value = nextWord(&p);
        if (strcasecmp(keyword.c_str(), "REF") == 0) {
            eid e = ETgetAttrChild(et, current, nullptr, value.c_str());
            if (e) current = e;
        } else if (strcasecmp(keyword.c_str(), "TPATH") == 0) {
            eachStep(value, [&](const std::string& part) {
                std::string type, count;
                splitPair(part, &type, &count);
                eid e = ETgetNNamedChild(et, current, atol(count.c_str()), upper(type).c_str());
                if (e) current = e;
            });
        } else if (strcasecmp(keyword.c_str(), "PATH") == 0) {
            eachStep(value, [&](const std::string& part) {
                eid e = ETgetNChild(et, current, atol(part.c_str()));
                if (e) current = e;
            });
        } else if (strcasecmp(keyword.c_str(), "HREF") == 0) {
            eachStep(value, [&](const std::string& part) {
                std::string name, val;
                splitPair(part, &name, &val);
                eid e = ETgetAttrChild(et, current, upper(name).c_str(), val.c_str());
                if (e) current = e;
            });
        }
        // "ID", "PATTERN", "TOKENS", "BYTES" and any other keyword: no move.
    }
    return current;
}
