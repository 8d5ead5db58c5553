// Tokenizer input: the entity stack, entity definitions, the character reader with lookahead and
// push-back, the save copy of external entities, character references and general entity references.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/attr.h"
#include "base/err.h"
#include "base/falloc.h"
#include "base/os.h"
#include "base/strpool.h"
#include "engine/tokint.h"

static int _TOKisExternalKind(int kind) {
    return kind == SDCL_SYSTEM || kind == SDCL_PUBLIC || kind == SDCL_NDATA || kind == SDCL_SUBDOC;
}

static char* _TOKarenaDup(_Tok* t, const char* s) { return s ? FALLOCstrdup(t->arena, s) : nullptr; }

// Directory part of a path ("." for a bare name), allocated in the arena.
static char* _TOKdirOf(_Tok* t, const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash) return _TOKarenaDup(t, ".");
    std::string dir(path, (size_t)(slash - path));
    if (dir.empty()) dir = "/";
    return _TOKarenaDup(t, dir.c_str());
}

// The innermost entity read from a file.
static _TokInput* _TOKexternalInput(_Tok* t) {
    for (_TokInput* in = t->input; in; in = in->next)
        if (in->external) return in;
    return nullptr;
}

_TokEntityDef* _TOK_ENTlookup(_Tok* t, const char* name, int entityClass) {
    if (!t || !name) return nullptr;
    _Strpool* pool = (entityClass == 'P' || entityClass == 'S') ? t->parEnts : t->genEnts;
    return (_TokEntityDef*)STRPOOLfind(pool, name);
}

int TOK_ENTdefine(_Tok* t, const char* name, const char* notation, const char* publicId, const char* text,
                  int kind, int entityClass) {
    if (!t) return 0;
    if (!t->genEnts || !t->parEnts) {
        _TOKerr(t, nullptr, 6504, name ? name : "");
        return 0;
    }
    if (!name || !*name || !text) {
        _TOKerr(t, nullptr, 6502, "TOK_ENTdefine", "no entity name or text");
        return 0;
    }
    std::string key(name);
    if (_TOKopt(t, 16) && key[0] != '#') _TOKfoldString(t, &key[0]);
    _Strpool* pool = (entityClass == 'P' || entityClass == 'S') ? t->parEnts : t->genEnts;
    if (entityClass != 'S' && STRPOOLfind(pool, key.c_str())) return 1;  // the first definition holds
    _TokEntityDef* def = (_TokEntityDef*)FALLOCalloc(t->arena, (int)sizeof(_TokEntityDef), 1);
    if (!def) {
        _TOKerr(t, nullptr, 5598, "TOK_ENTdefine");
        return 0;
    }
    def->name = STRPOOLadd(pool, key.c_str(), def);
    def->text = _TOKarenaDup(t, text);
    def->publicId = publicId && *publicId ? _TOKarenaDup(t, publicId) : nullptr;
    def->notation = notation && *notation ? _TOKarenaDup(t, notation) : nullptr;
    def->kind = kind;
    def->badRefCount = 0;
    for (long value : t->literalBadRefs)
        if (def->badRefCount < 4) def->badRefs[def->badRefCount++] = value;
    _TokInput* ext = _TOKexternalInput(t);
    def->baseDir = ext ? ext->def->fileDir : nullptr;
    if (!def->name || !def->text) {
        _TOKerr(t, nullptr, 5598, "TOK_ENTdefine");
        return 0;
    }
    return 1;
}

int TOK_ENTnew(_Tok* t, const char* path) {
    if (!t || !path) return 0;
    if (!TOK_ENTdefine(t, "#DOCUMENT", nullptr, nullptr, path, SDCL_SYSTEM, 'S')) return 0;
    return TOK_ENTopen(t, "#DOCUMENT", 'S', nullptr, 0);
}

// Finds the file of an external entity: first through the public-identifier directories, then, for a
// relative system identifier, beside the entity that declared it.
static int _TOKresolve(_Tok* t, _TokEntityDef* def, char* path, int size) {
    const char* sys = def->text && *def->text ? def->text : nullptr;
    const char* pub = def->publicId;
    char found[UTIL_PATH_SIZE];
    found[0] = 0;
    if (UTILderiveEntityFile(t->pubDir[0].c_str(), t->pubDir[1].c_str(), t->pubDir[2].c_str(), sys, pub, found,
                             0)) {
        _TOKcopy(path, size, found);
        return OSfile(path) == OS_FILE_FILE;
    }
    if (sys && sys[0] != '/' && def->baseDir) {
        std::string p = std::string(def->baseDir) + "/" + sys;
        if (p.size() < (size_t)size && OSfile(p.c_str()) == OS_FILE_FILE) {
            _TOKcopy(path, size, p.c_str());
            return 1;
        }
    }
    _TOKcopy(path, size, sys ? sys : "");
    return 0;
}

// The places _TOKresolve looks for an entity's file, for the message of a file not found: those of the
// file search, then beside the entity that declared it.
static std::string _TOKplacesTried(_Tok* t, _TokEntityDef* def) {
    const char* sys = def->text && *def->text ? def->text : nullptr;
    char places[ERR_REPORT_MAX];
    int count = UTILentityFilePlaces(t->pubDir[0].c_str(), t->pubDir[1].c_str(), t->pubDir[2].c_str(), sys,
                                     def->publicId, places, (int)sizeof places);
    std::string list = places;
    if (sys && sys[0] != '/' && def->baseDir) {
        if (count > 0) list += ", ";
        list += "\"" + UTILabsolutePath((std::string(def->baseDir) + "/" + sys).c_str()) + "\"";
    }
    return list;
}

// Creates the save copy of an external entity: the directory joined with the last component of the
// system identifier. Existing files are replaced; links are not followed.
static FILE* _TOKopenSaveCopy(_Tok* t, _TokEntityDef* def) {
    const char* sys = def->text ? def->text : "";
    const char* base = strrchr(sys, '/');
    base = base ? base + 1 : sys;
    std::string path = t->saveDir + "/" + base;
    if (!*base || !strcmp(base, ".") || !strcmp(base, "..")) {
        _TOKerr(t, nullptr, 6505, path.c_str());
        return nullptr;
    }
    int fd = OSopenRegularFlags(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        _TOKerr(t, nullptr, 6505, path.c_str());
    }
    return f;
}

// Whether the real path of a file (links and ".." resolved) lies inside the data or the collection directory.
static int _TOKinsidePublicDirs(_Tok* t, const char* path) {
    const char* roots[2] = {t->pubDir[0].c_str(), t->pubDir[1].c_str()};
    char* real = OSrealPathInside(path, roots, 2);
    int inside = real != nullptr;
    free(real);
    return inside;
}

static void _TOKappend(_TokInput* in, const char* s) {
    for (; *s && in->count < TOK_IOBUF; s++) in->buf[in->count++] = (unsigned char)*s;
}

int TOK_ENTopen(_Tok* t, const char* name, int entityClass, _TokEntityDef* def, int report) {
    if (!t) return 0;
    if (!def) {
        def = _TOK_ENTlookup(t, name, entityClass);
        if (!def) def = _TOK_ENTlookup(t, "#DEFAULT", 'G');
        if (!def) {
            if (report) _TOKerr(t, "9.4.4", 4514, name ? name : "");
            return 0;
        }
    }
    for (_TokInput* in = t->input; in; in = in->next) {
        if (in->def == def || !strcmp(in->def->name, def->name)) {
            if (report) _TOKerr(t, "9.4", 4516, def->name);
            return 0;
        }
    }
    if (t->halted) return 0;
    if (t->depth >= t->maxDepth) {
        _TOKerr(t, "9.4", 4510, def->name, t->maxDepth);
        return 0;
    }
    _TokInput* in = (_TokInput*)OScalloc((int)sizeof(_TokInput));
    if (!in) {
        _TOKerr(t, nullptr, 5598, "TOK_ENTopen");
        return 0;
    }
    in->def = def;
    in->line = 1;
    if (_TOKisExternalKind(def->kind)) {
        int isDocument = !strcmp(def->name, "#DOCUMENT");
        if (!t->externalAllowed && !isDocument) {
            _TOKerr(t, nullptr, 4513, def->name);
            OSfree(in);
            return 0;
        }
        // A document is named by its caller with a path as long as the system takes.
        char path[PATH_MAX];
        int found;
        if (isDocument && def->text && strlen(def->text) >= sizeof path) {
            // Never cut into the name of some other file.
            _TOKcopy(path, sizeof path, "");
            found = 0;
            errno = ENAMETOOLONG;
        } else if (isDocument && t->givenDocument) {
            // A stream the caller opened: it is what is read, whatever the name now names.
            _TOKcopy(path, sizeof path, def->text ? def->text : "");
            in->file = t->givenDocument;
            t->givenDocument = nullptr;
            found = 1;
        } else if (isDocument) {
            _TOKcopy(path, sizeof path, def->text);
            // A document that must be regular is tried whatever is there, so that a folder is reported as
            // not regular too.
            found = t->regularDocument ? OSfile(path) != OS_FILE_NONE : OSfile(path) == OS_FILE_FILE;
        } else {
            found = _TOKresolve(t, def, path, (int)sizeof path);
        }
        if (found && !isDocument && t->externalAllowed == 2 && !_TOKinsidePublicDirs(t, path)) {
            _TOKerr(t, nullptr, 4523, def->name, path);
            OSfree(in);
            return 0;
        }
        // Only regular files: a FIFO or a device would hold the reader in open or in read. The document
        // may be a pipe (a collection list fed by another program) unless the reader says otherwise.
        bool regularOnly = !isDocument || t->regularDocument;
        if (found && !in->file) in->file = regularOnly ? OSfopenRegular(path) : OSfopen(path, "rb");
        if (found && !in->file && regularOnly && errno == EINVAL) {
            _TOKerr(t, nullptr, 2002, path);
            OSfree(in);
            return 0;
        }
        if (!in->file) {
            // The message names every place the file was looked for, or the file that could not be read.
            std::string tried = "\"" + std::string(path) + "\"";
            if (!found && !isDocument) tried = _TOKplacesTried(t, def);
            _TOKerr(t, "10.1.6", 5511, def->name, def->text ? def->text : "", def->publicId ? def->publicId : "",
                    tried.c_str());
            OSfree(in);
            return 0;
        }
        in->external = 1;
        if (t->fileHook) t->fileHook(t->fileHookData, path);
        struct stat held;
        in->size = fstat(fileno(in->file), &held) == 0 && S_ISREG(held.st_mode) ? (long)held.st_size : OSfileSize(path);
        // A large file is read through a larger stream buffer than the default: one system call per
        // 64 KB rather than per 4 KB.
        if (in->size > TOK_READ_BLOCK / 8) {
            in->fileBuffer = (char*)OSmalloc(TOK_READ_BLOCK);
            if (in->fileBuffer && setvbuf(in->file, in->fileBuffer, _IOFBF, TOK_READ_BLOCK) != 0) {
                OSfree(in->fileBuffer);
                in->fileBuffer = nullptr;
            }
        }
        if (!def->fileDir) def->fileDir = _TOKdirOf(t, path);
        if (t->saveOn) in->save = _TOKopenSaveCopy(t, def);
    } else {
        in->text = def->text ? def->text : "";
        in->textLen = (long)strlen(in->text);
        in->size = in->textLen;
        // The blanks that stand for bad character references of a data entity's text count as errors
        // wherever the entity is read.
        for (int i = 0; i < def->badRefCount; i++) _TOKerr(t, "9.5", 4541, def->badRefs[i]);
    }
    switch (def->kind) {
        case SDCL_ENDTAG: _TOKappend(in, t->delim[TOK_ETAGO].c_str()); break;
        case SDCL_MD: _TOKappend(in, t->delim[TOK_MDO].c_str()); break;
        case SDCL_MS:
            _TOKappend(in, t->delim[TOK_MDO].c_str());
            _TOKappend(in, t->delim[TOK_DSO].c_str());
            break;
        case SDCL_STARTTAG: _TOKappend(in, t->delim[TOK_STAGO].c_str()); break;
        default: break;
    }
    in->next = t->input;
    t->input = in;
    t->depth++;
    if (!strcmp(def->name, "#DTD")) _TOKpushMode(t, TOK_MODE_DS);
    return 1;
}

int _TOK_ENTclose(_Tok* t) {
    _TokInput* in = t->input;
    if (!in) return 0;
    t->input = in->next;
    t->depth--;
    if (in->file) OSfclose(in->file);
    OSfree(in->fileBuffer);
    if (in->save) fclose(in->save);
    int wasDtd = !strcmp(in->def->name, "#DTD");
    OSfree(in);
    if (wasDtd) {
        // The external subset is read last: its end is the end of the declarations.
        _TOKpopMode(t);
        t->subsetEnded = 1;
    }
    if (t->depth < 0) {
        _TOKerr(t, nullptr, 6515, t->depth);
        t->depth = 0;
    }
    return 1;
}

int TOK_ENTclose(_Tok* t) {
    if (!t) return 0;
    if (!t->input) {
        _TOKerr(t, nullptr, 6515, t->depth - 1);
        return 0;
    }
    return _TOK_ENTclose(t);
}

int TOK_ENTcloseAll(_Tok* t) {
    if (!t) return 0;
    int n = 0;
    while (t->input) n += _TOK_ENTclose(t);
    return n;
}

void TOK_ENTdestroy(_Tok* t) {
    if (!t) return;
    STRPOOLdestroy(t->genEnts);
    t->genEnts = nullptr;
}

static void _TOKdumpPool(_Tok* t, _Strpool* pool, const char* cls) {
    char* name;
    void* data;
    STRPOOLstartSeq(pool);
    while (STRPOOLnextSeq(pool, &name, &data)) {
        _TokEntityDef* def = (_TokEntityDef*)data;
        if (!def) continue;
        char kind[TOK_DESCR_MAX];
        TOK_ENTtype2Name(t, def->kind, kind);
        _TOKerr(t, nullptr, 2526, cls, def->name, kind, def->text ? def->text : "");
    }
}

void TOK_ENTdump(_Tok* t) {
    if (!t) return;
    _TOKdumpPool(t, t->parEnts, "parameter");
    _TOKdumpPool(t, t->genEnts, "general");
}

int TOK_ENTsanity(_Tok* t) {
    if (!t) return 0;
    int n = 0;
    for (_TokInput* in = t->input; in; in = in->next) n++;
    if (n < t->depth) {
        _TOKerr(t, nullptr, 6512, n, t->depth);
        return 0;
    }
    if (n > t->depth) {
        _TOKerr(t, nullptr, 6513, n, t->depth);
        return 0;
    }
    return 1;
}

long TOK_ENTinqLoc(_Tok* t, char* name, long* chars, long* line) {
    _TokInput* in = t ? t->input : nullptr;
    if (name) _TOKcopy(name, TOK_ENTNAME_MAX, in ? in->def->name : "");
    if (chars) *chars = in ? in->chars : 0;
    if (line) *line = in ? in->line : 0;
    return in ? in->line : 0;
}

long TOK_ENTinqLen(_Tok* t) { return t && t->input ? t->input->size : 0; }
long TOK_ENTinqTotalSize(_Tok* t) { return t ? t->totalChars : 0; }
int TOK_ENTinqDepth(_Tok* t) { return t ? t->depth : 0; }

char* TOK_ENTtype2Name(_Tok* t, int kind, char* output) {
    if (!output) return nullptr;
    const char* name = t ? SDCLinqKey(t->sdcl, kind) : nullptr;
    return _TOKcopy(output, TOK_DESCR_MAX, name ? name : "");
}

char* TOK_ENTtype2Descr(_Tok* t, int kind, char* output) { return TOK_ENTtype2Name(t, kind, output); }

// ---------------------------------------------------------------------------------------------------
// Reading

// A control-Z ends a file when only control-Z and separator characters follow it up to the end of the
// file. Called for a control-Z of the buffer that only such characters follow inside the buffer, with the
// file position just past the buffer (end). Looks ahead in the file and puts it back; a character found
// there that keeps the control-Z from being final is remembered, so that later control-Zs before it are
// judged without reading the file again: the input is looked at a bounded number of times in all.
static int _TOK_ENTfinalAfter(_Tok* t, _TokInput* in, long end) {
    if (!in->file) return 1;
    if (end >= 0 && in->z26Block > end) return 0;
    int final = 1;
    int c;
    long at = end;
    while ((c = getc(in->file)) != EOF) {
        if (c != 26 && !_TOKisSep(t, c)) {
            final = 0;
            if (at >= 0) in->z26Block = at + 1;
            break;
        }
        if (at >= 0) at++;
    }
    if (end >= 0) fseek(in->file, end, SEEK_SET);
    return final;
}

// Moves the unread characters towards the front of the buffer, keeping up to 64 characters already read
// before them (for the text shown with error messages) as long as a full chunk still fits after them.
static void _TOKcompact(_TokInput* in) {
    int rest = in->count - in->pos;
    int keep = in->pos < 64 ? in->pos : 64;
    if (keep + rest + TOK_CHUNK > TOK_IOBUF - 1) keep = TOK_IOBUF - 1 - rest - TOK_CHUNK;
    if (keep < 0) keep = 0;
    int from = in->pos - keep;
    if (from > 0) {
        memmove(in->buf, in->buf + from, (size_t)(keep + rest));
        in->pos = keep;
        in->count = keep + rest;
    }
}

// Ensures that at least need unread characters are in the top entity's buffer, as far as the entity has
// them. Returns the number of unread characters, or -1 when the buffer has no room.
int _TOKreload(_Tok* t, int need) {
    _TokInput* in = t->input;
    if (!in) return 0;
    while (in->count - in->pos < need) {
        if (in->sourceDone) {
            if (in->endText) break;
            in->endText = 1;
            const char* closing = nullptr;
            std::string ms;
            switch (in->def->kind) {
                case SDCL_ENDTAG:
                case SDCL_STARTTAG: closing = t->delim[TOK_TAGC].c_str(); break;
                case SDCL_MD: closing = t->delim[TOK_MDC].c_str(); break;
                case SDCL_MS:
                    ms = t->delim[TOK_MSC] + t->delim[TOK_MDC];
                    closing = ms.c_str();
                    break;
                default: break;
            }
            if (closing && *closing) {
                _TOKcompact(in);
                _TOKappend(in, closing);
            }
            continue;
        }
        _TOKcompact(in);
        int rest = in->count - in->pos;
        int room = TOK_IOBUF - 1 - in->count;
        if (room > TOK_CHUNK) room = TOK_CHUNK;
        if (room <= 0 || room < need - rest) {
            _TOKerr(t, nullptr, 4531, in->def->name);
            return -1;
        }
        int n = 0;
        if (in->file) {
            n = (int)fread(in->buf + in->count, 1, (size_t)room, in->file);
        } else {
            long left = in->textLen - in->textPos;
            n = left < room ? (int)left : room;
            memcpy(in->buf + in->count, in->text + in->textPos, (size_t)n);
            in->textPos += n;
        }
        if (n <= 0) {
            in->sourceDone = 1;
            continue;
        }
        int start = in->count;
        in->count += n;
        // Most data holds neither NUL nor control-Z: two fast searches then stand for the scan below.
        if (in->file && (memchr(in->buf + start, 0, (size_t)n) || memchr(in->buf + start, 26, (size_t)n))) {
            // A control-Z before the last character of the new data that is neither control-Z nor a
            // separator is ordinary; only those after it depend on the rest of the file, which is looked
            // at once for all of them.
            int lastBlock = start - 1;
            for (int i = in->count - 1; i >= start; i--) {
                int c = in->buf[i];
                if (c != 0 && c != 26 && !_TOKisSep(t, c)) {
                    lastBlock = i;
                    break;
                }
            }
            int tailVerdict = -1;  // -1 not asked yet, else whether the rest of the file lets a control-Z end it
            int nuls = 0;
            for (int i = start; i < in->count; i++) {
                if (in->buf[i] == 0) {
                    in->buf[i] = (unsigned char)_TOKspace(t);
                    nuls++;
                } else if (in->buf[i] == 26 && i > lastBlock) {
                    if (tailVerdict < 0) tailVerdict = _TOK_ENTfinalAfter(t, in, ftell(in->file));
                    if (tailVerdict) {
                        in->count = i;
                        in->sourceDone = 1;
                        break;
                    }
                }
            }
            if (nuls) _TOKerr(t, nullptr, 4592, nuls, in->def->name);
        }
    }
    return in->count - in->pos;
}

int _TOKnextcharSlow(_Tok* t) {
    if (t->halted) return TOK_EOF;
    _TokInput* in = t->input;
    if (!in) return TOK_EOF;
    if (in->pos >= in->count) {
        _TOKreload(t, 1);
        if (in->pos >= in->count) {
            if (in->next) {
                _TOK_ENTclose(t);
                return TOK_ENTEND;
            }
            return TOK_EOF;
        }
    }
    int c = in->buf[in->pos++];
    if (in->pushed > 0) {
        in->pushed--;
    } else if (in->save && !t->saveSuspended) {
        putc(c, in->save);
    }
    if (c == '\n') in->line++;
    in->chars++;
    t->totalChars++;
    if (in->next && ++t->expansion > t->maxExpansion) {
        t->halted = 1;
        _TOKerr(t, "9.4", 4511, t->maxExpansion);
    }
    return c;
}

int _TOKpeekCharSlow(_Tok* t, int pos) {
    if (pos < 1 || pos > TOK_PEEK_MAX) {
        _TOKerr(t, nullptr, 6502, "_TOKpeekChar", "lookahead out of range");
        return TOK_EOF;
    }
    if (t->halted) return TOK_EOF;
    _TokInput* in = t->input;
    if (!in) return TOK_EOF;
    if (in->count - in->pos < pos) _TOKreload(t, pos);
    if (in->count - in->pos < pos) return in->next ? TOK_ENTEND : TOK_EOF;
    return in->buf[in->pos + pos - 1];
}

int _TOKungetchar(_Tok* t, int c) {
    _TokInput* in = t->input;
    if (!in || c < 0) return 0;
    if (in->pushed >= TOK_MAX_PUSHBACK) {
        _TOKerr(t, nullptr, 6579, in->pushed);
        return 0;
    }
    if (in->pos == 0) {
        if (in->count >= TOK_IOBUF) {
            _TOKerr(t, nullptr, 4531, in->def->name);
            return 0;
        }
        memmove(in->buf + 1, in->buf, (size_t)in->count);
        in->count++;
    } else {
        in->pos--;
    }
    in->buf[in->pos] = (unsigned char)c;
    in->pushed++;
    if (in->chars > 0) in->chars--;
    if (c == '\n' && in->line > 1) in->line--;
    return 1;
}

void _TOKskipChars(_Tok* t, int n) {
    while (n-- > 0) {
        int c = _TOKpeekChar(t, 1);
        if (c < 0) return;
        _TOKnextchar(t);
    }
}

int _TOKpeekCompareOffset(_Tok* t, int offset, const char* s, const unsigned char* table) {
    if (!s || !*s) return 0;
    for (int i = 0; s[i]; i++) {
        int c = _TOKpeekChar(t, offset + i);
        if (c < 0) return 0;
        unsigned char want = (unsigned char)s[i];
        if (table ? table[c] != table[want] : c != want) return 0;
    }
    return 1;
}

int _TOKpeekCompare(_Tok* t, const char* s, const unsigned char* table) {
    return _TOKpeekCompareOffset(t, 1, s, table);
}

char* _TOKprevChars(_Tok* t, char* out, int n) {
    if (!out || n < 1) return out;
    out[0] = 0;
    _TokInput* in = t->input;
    if (!in) return out;
    int take = in->pos < n - 1 ? in->pos : n - 1;
    memcpy(out, in->buf + in->pos - take, (size_t)take);
    out[take] = 0;
    return out;
}

char* _TOKnextChars(_Tok* t, char* out, int n) {
    if (!out || n < 1) return out;
    out[0] = 0;
    _TokInput* in = t->input;
    if (!in) return out;
    int avail = in->count - in->pos;
    int take = avail < n - 1 ? avail : n - 1;
    memcpy(out, in->buf + in->pos, (size_t)take);
    out[take] = 0;
    return out;
}

// Reads a name at the read position into name (at most size - 1 characters; the rest of a longer name
// is read and dropped with error 4587). Folds it to upper case when fold is set. Returns its length.
int _TOKreadRefName(_Tok* t, char* name, int size, int fold) {
    int n = 0, cut = 0;
    name[0] = 0;
    int c = _TOKpeekChar(t, 1);
    if (!_TOKisNameStart(t, c)) return 0;
    while (_TOKisNameChar(t, c = _TOKpeekChar(t, 1))) {
        _TOKnextchar(t);
        if (n < size - 1) {
            name[n++] = (char)(fold ? _TOKfold(t, c) : c);
        } else {
            cut = 1;
        }
    }
    name[n] = 0;
    if (cut) _TOKerr(t, "Fig. 6", 4587, name, size - 1);
    return n;
}

// Reads the name of an entity reference after ERO or PERO: a name, or with option 39 a name group, of
// which the first name stands for the reference.
int _TOKreadRefOrGroup(_Tok* t, char* name, int size, int fold) {
    name[0] = 0;
    if (_TOKopt(t, 39) && _TOKisDelimAt(t, TOK_GRPO, 1)) {
        _TokWork group(t);
        _TOKgrabGroup(t, group.buf, t->workSize);
        const char* p = group.buf + strspn(group.buf, "( |&,");
        _TOKcopy(name, size, std::string(p, strcspn(p, ") |&,")).c_str());
        if (fold) _TOKfoldString(t, name);
        return (int)strlen(name);
    }
    return _TOKreadRefName(t, name, size, fold);
}

int _TOK_ENTparamSub(_Tok* t) {
    int opened = 0;
    const std::string& pero = t->delim[TOK_PERO];
    while (!pero.empty() && _TOKpeekCompare(t, pero.c_str(), nullptr) && _TOKtestContext(t, TOK_PERO)) {
        _TOKskipChars(t, (int)pero.size());
        char name[TOK_ENTNAME + 1];
        _TOKreadRefOrGroup(t, name, sizeof name, _TOKopt(t, 16));
        if (_TOKpeekCompare(t, t->delim[TOK_REFC].c_str(), nullptr)) _TOKskipChars(t, (int)t->delim[TOK_REFC].size());
        if (!TOK_ENTopen(t, name, 'P', nullptr, 1)) return -1;
        opened++;
    }
    return opened;
}

// After CRO: reads a character number or function name and its REFC, and returns the character it
// stands for (the space character after an error).
int _TOKinterpretCharRef(_Tok* t) {
    int c = _TOKpeekChar(t, 1);
    int result = _TOKspace(t);
    if (c >= '0' && c <= '9') {
        long value = 0;
        int digits = 0;
        while ((c = _TOKpeekChar(t, 1)) >= '0' && c <= '9') {
            _TOKnextchar(t);
            if (value < 100000) value = value * 10 + (c - '0');
            digits++;
        }
        if (value >= 1 && value <= 255) {
            result = (int)value;
        } else {
            _TOKerr(t, "9.5", 4541, value);
        }
    } else {
        char name[TOK_ENTNAME + 1];
        _TOKreadRefName(t, name, sizeof name, 1);
        if (!strcmp(name, "RE")) {
            result = TOK_RE;
        } else if (!strcmp(name, "RS")) {
            result = TOK_RS;
        } else if (!strcmp(name, "SPACE")) {
            result = _TOKspace(t);
        } else {
            _TOKerr(t, "9.5", 4577, name);
        }
    }
    const std::string& refc = t->delim[TOK_REFC];
    if (!refc.empty() && _TOKpeekCompare(t, refc.c_str(), nullptr)) {
        _TOKskipChars(t, (int)refc.size());
    } else if ((c = _TOKpeekChar(t, 1)) == TOK_RE) {
        _TOKnextchar(t);
    }
    return result;
}

int _TOKidentifyGeneralEntity(_Tok* t, const char* name, _TokEntityDef** defOut) {
    _TokEntityDef* def = _TOK_ENTlookup(t, name, 'G');
    if (!def) def = _TOK_ENTlookup(t, "#DEFAULT", 'G');
    if (defOut) *defOut = def;
    if (!def) {
        void* old = nullptr;
        STRPOOLaddIfNotThere(t->undefEnts, name, (void*)1, &old);
        if (!old) _TOKerr(t, "9.4.4", 4514, name);
        // An undefined reference is kept as a reference token with its name wherever it stands, in data
        // as at the start of content, so that nothing of the document silently vanishes.
        return TOK_ENTREF;
    }
    switch (def->kind) {
        case SDCL_NDATA: return TOK_NDATASTART;
        case SDCL_SUBDOC: return TOK_ENT_SUBDOC;
        case SDCL_SDATA: return TOK_SDATASTART;
        case SDCL_PI: return TOK_PISTART;
        default: break;
    }
    if (def->kind >= 0 && def->kind <= SDCL_COUNT && !t->expand[def->kind]) return TOK_ENTREF;
    return TOK_ENTopen(t, name, 'G', def, 1) ? TOK_ENT_OPENED : TOK_ENT_FAILED;
}

int _TOKconvertSystemEntity(_Tok* t, _TokEntityDef* def, char* out, int size) {
    if (!out || size < 1) return 0;
    out[0] = 0;
    if (!def) return 0;
    if (def->kind == SDCL_SUBDOC) {
        snprintf(out, (size_t)size, " sd.ent='%s' sd.pub='%s' sd.sys='%s'", def->name,
                 def->publicId ? def->publicId : "", def->text ? def->text : "");
    } else {
        const char* notationText = def->notation ? (const char*)STRPOOLfind(t->notations, def->notation) : nullptr;
        snprintf(out, (size_t)size, " nd.ent='%s' nd.pub='%s' nd.sys='%s' nn.not='%s' nn.pub='%s' nn.sys='%s'",
                 def->name, def->publicId ? def->publicId : "", def->text ? def->text : "",
                 def->notation ? def->notation : "", notationText ? notationText : "", "");
    }
    return (int)strlen(out);
}

int _TOKhandleEntity(_Tok* t, int answer, const char* name, char* keyword, char* nameBuf, char* attrs) {
    _TokEntityDef* def = _TOK_ENTlookup(t, name, 'G');
    if (!def) def = _TOK_ENTlookup(t, "#DEFAULT", 'G');
    switch (answer) {
        case TOK_PISTART:
            if (t->expand[SDCL_PI] && TOK_ENTopen(t, name, 'G', def, 1)) return TOK_PISTART;
            break;
        case TOK_SDATASTART:
            if (t->expand[SDCL_SDATA] && TOK_ENTopen(t, name, 'G', def, 1)) return TOK_SDATASTART;
            break;
        case TOK_NDATASTART:
            if (t->expand[SDCL_NDATA] && TOK_ENTopen(t, name, 'G', def, 1)) {
                _TOKcopy(nameBuf, t->nameSize, def->notation ? def->notation : "");
                return TOK_NDATASTART;
            }
            _TOKcopy(nameBuf, t->nameSize, "#NDATA");
            _TOKconvertSystemEntity(t, def, attrs, t->attrSize);
            return TOK_ENTREF;
        case TOK_ENT_SUBDOC:
            _TOKcopy(nameBuf, t->nameSize, "#SUBDOC");
            _TOKconvertSystemEntity(t, def, attrs, t->attrSize);
            return TOK_ENTREF;
        default: break;
    }
    _TOKcopy(nameBuf, t->nameSize, name);
    return TOK_ENTREF;
}

void _TOKsaveWrite(_Tok* t, const char* text) {
    if (t->input && t->input->save && text) fputs(text, t->input->save);
}

// ---------------------------------------------------------------------------------------------------
// Settings

int TOKsetPublicDir(_Tok* t, const char* dataDir, const char* collectionDir, const char* book) {
    if (!t) return 0;
    t->pubDir[0] = dataDir ? dataDir : "";
    t->pubDir[1] = collectionDir ? collectionDir : "";
    t->pubDir[2] = book ? book : "";
    return 1;
}

int TOKsetSaveDir(_Tok* t, const char* directory, const char* piText) {
    if (!t) return 0;
    if (!directory || !*directory) {
        _TOKerr(t, nullptr, 6502, "TOKsetSaveDir", "no directory");
        return 0;
    }
    if (t->saveOn) {
        _TOKerr(t, nullptr, 6534, t->saveDir.c_str());
        return 0;
    }
    if (t->docOpen || t->input) {
        _TOKerr(t, nullptr, 6535, directory);
        return 0;
    }
    // The directory is probed with a file made exclusively, so that nothing already there (a file or a
    // link planted under that name) is opened or removed.
    std::string probe = std::string(directory) + "/TOK_temp";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        _TOKerr(t, nullptr, 6536, probe.c_str());
        return 0;
    }
    close(fd);
    unlink(probe.c_str());
    t->saveDir = directory;
    t->savePiText = piText ? piText : "";
    t->saveOn = 1;
    return 1;
}

int TOKwritePI(_Tok* t, const char* text) {
    if (!t || !text) return 0;
    if (strchr(text, '>')) {
        _TOKerr(t, nullptr, 4584, text);
        return 0;
    }
    if (!t->input || !t->input->save) return 0;
    fputs("<?XOL:", t->input->save);
    fputs(text, t->input->save);
    fputs(">", t->input->save);
    return 1;
}

int TOKsetExpand(_Tok* t, int kind, int flag) {
    if (!t) return 0;
    switch (kind) {
        case SDCL_ENDTAG: case SDCL_MD: case SDCL_MS: case SDCL_NDATA: case SDCL_PI: case SDCL_SDATA:
        case SDCL_STARTTAG: case SDCL_SUBDOC: case SDCL_CDATA: case SDCL_ENUMERATED: case SDCL_LITERAL:
            t->expand[kind] = flag ? 1 : 0;
            return 1;
        default:
            _TOKerr(t, nullptr, 6015, "TOKsetExpand param", kind);
            return 0;
    }
}

int TOKsetExternalEntities(_Tok* t, int allowed) {
    if (!t) return 0;
    int old = t->externalAllowed;
    t->externalAllowed = allowed == 2 ? 2 : allowed ? 1 : 0;
    return old;
}

int TOKsetRegularDocument(_Tok* t, int regularOnly) {
    if (!t) return 0;
    int old = t->regularDocument;
    t->regularDocument = regularOnly ? 1 : 0;
    return old;
}

void TOKsetFileHook(_Tok* t, void (*hook)(void* data, const char* path), void* data) {
    if (!t) return;
    t->fileHook = hook;
    t->fileHookData = hook ? data : nullptr;
}

void TOKsetEntityLimits(_Tok* t, int maxDepth, long maxExpansion) {
    if (!t) return;
    if (maxDepth > 0) t->maxDepth = maxDepth;
    if (maxExpansion > 0) t->maxExpansion = maxExpansion;
}

void TOKsetDocCodeset(_Tok* t, int codeset) { (void)t, (void)codeset; }
void TOKsetOutputCodeset(_Tok* t, int codeset) { (void)t, (void)codeset; }
