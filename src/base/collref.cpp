// Collection references. See collref.h.
#include "base/collref.h"

#include <string.h>

int COLLREFnames(const char* folder, const char* name, const char* reference, const char** rest) {
    if (!folder || !reference || !*reference) return COLLREF_NONE;
    size_t rlen = strlen(reference);
    if (name && *name) {
        size_t nlen = strlen(name);
        if (strncmp(reference, name, nlen) == 0 && (reference[nlen] == '\0' || reference[nlen] == '/')) {
            if (rest) *rest = reference + nlen;
            return COLLREF_NAME;
        }
    }
    // The whole reference is the folder's end, beginning at a folder name.
    size_t flen = strlen(folder);
    if (rlen <= flen) {
        size_t from = flen - rlen;
        bool whole = from == 0 || folder[from - 1] == '/' || reference[0] == '/';
        if (whole && strcmp(folder + from, reference) == 0) {
            if (rest) *rest = reference + rlen;
            return COLLREF_FOLDER;
        }
    }
    // The reference begins with the folder's last whole names, and a path inside it follows.
    for (size_t i = 0; i < flen; i++) {
        if (folder[i] != '/') continue;
        const char* tail = folder + i + 1;
        size_t tlen = flen - i - 1;
        if (tlen < rlen && reference[tlen] == '/' && strncmp(reference, tail, tlen) == 0) {
            if (rest) *rest = reference + tlen;
            return COLLREF_FOLDER;
        }
    }
    return COLLREF_NONE;
}
