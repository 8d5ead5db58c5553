// History lists and history files.
#include "bkl/hist.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/attr.h"
#include "base/err.h"
#include "base/falloc.h"
#include "base/ilist.h"
#include "base/os.h"
#include "base/str.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "engine/tok.h"

namespace {

// Room for the attribute text of one tag: names with escaped characters grow up to five times.
const int HIST_ATTRS_MAX = 8192;

// One history entry; its title is not here but in the list item that holds it, and the strings
// point into the history's pool. nextFree links entries waiting on the free list for reuse.
struct HistEvent {
    int genre;
    char* book;
    char* vbook;
    char* comment;
    int revision;
    char* view;
    long root;
    long element;
    long time;
    char* collection;
    HistEvent* nextFree;
};

}  // namespace

// The _Hist itself and every HistEvent are carved from arena, so destroying the arena frees them
// all at once. Each list item carries the title as its name and a HistEvent as its data; mask has
// one bit per genre, and maxSize caps the count by dropping items from the front.
struct _Hist {
    _Err* err;
    char* name;
    _Strpool* pool;
    _Falloc* arena;
    _Ilist* events;
    int maxSize;
    HistEvent* freeList;
    unsigned int mask;
};

namespace {

// Interns s so the event can keep the pointer; null stays null. Pooled strings live until the pool
// is destroyed, so replacing a field never frees the old text.
char* _pool(_Hist* h, const char* s) { return s ? STRPOOLadd(h->pool, s, nullptr) : nullptr; }

// Positions count from 1 at the front and, when negative, from the back: with 3 events, 3 and -3
// are found but 0, 4 and -4 give null.
HistEvent* _event(_Hist* h, int n) {
    if (!h || n == 0) return nullptr;
    if (n > h->events->count || -n > h->events->count) return nullptr;
    return (HistEvent*)ILISTinqDataN(h->events, n);
}

// A freed event is reused before the arena grows. It is zeroed either way, so nothing of an
// earlier entry (a comment, say) carries over.
HistEvent* _take(_Hist* h) {
    HistEvent* e = h->freeList;
    if (e)
        h->freeList = e->nextFree;
    else
        e = (HistEvent*)FALLOCalloc(h->arena, sizeof(HistEvent), 1);
    if (e) memset(e, 0, sizeof *e);
    return e;
}

// The event's memory stays in the arena until HISTdestroy; it only becomes reusable.
void _give(_Hist* h, HistEvent* e) {
    e->nextFree = h->freeList;
    h->freeList = e;
}

// An attribute value as a literal: the bytes that would end or confuse it become "&#N;", and so do all the
// control characters, which the reader would otherwise fold to blanks (a form feed, a vertical tab).
std::string _attrValue(const char* s) {
    // The pattern "&#N;" is at most six characters for any byte escaped here, so ref's 8 bytes
    // suffice. Bytes of 0x80 and above pass unchanged.
    std::string out;
    char ref[8];
    for (const unsigned char* p = (const unsigned char*)(s ? s : ""); *p; p++) {
        if (*p == '"' || *p == '&' || *p == '<' || *p == '>' || *p < 0x20 || *p == 0x7f) {
            snprintf(ref, sizeof ref, "&#%d;", *p);
            out += ref;
        } else {
            out += (char)*p;
        }
    }
    return out;
}

// Element content: the characters the reader would take for markup ("<", "&", "]", ">") and the control
// characters become "&#N;", so that line ends and blanks at either end of a text are not dropped or
// folded. A line end just before an end tag is dropped all the same: an empty comment declaration ("<!>")
// after it keeps it. (A text of blanks alone is still read back empty.)
std::string _content(const char* s) {
    // Same escaping as _attrValue except that ']' is escaped and '"' is not.
    std::string out;
    char ref[8];
    for (const unsigned char* p = (const unsigned char*)(s ? s : ""); *p; p++) {
        if (*p == '<' || *p == '&' || *p == ']' || *p == '>' || *p < 0x20 || *p == 0x7f) {
            snprintf(ref, sizeof ref, "&#%d;", *p);
            out += ref;
        } else {
            out += (char)*p;
        }
    }
    size_t n = s ? strlen(s) : 0;
    // Tested on the raw input: "x\n" becomes "x&#10;<!>".
    if (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) out += "<!>";
    return out;
}

// The buffer is as long as the whole attribute text, so any single value fits. Byte references are
// decoded, undoing _attrValue. When the attribute is absent, value is left untouched and the
// caller's default stands.
bool _attr(const char* attrs, const char* name, std::string* value) {
    std::vector<char> buffer(strlen(attrs) + 1);
    if (!UTILgetAttr(attrs, name, buffer.data(), (int)buffer.size(), strXtab_lower)) return false;
    *value = STRdecodeByteRefs(buffer.data());
    return true;
}

}  // namespace

// The _Hist is allocated inside its own arena, which therefore must outlive every other member.
_Hist* HISTnew(const char* name) {
    _Falloc* arena = FALLOCnew();
    if (!arena) return nullptr;
    _Hist* h = (_Hist*)FALLOCalloc(arena, sizeof(_Hist), 1);
    if (!h) {
        FALLOCdestroy(arena);
        return nullptr;
    }
    h->arena = arena;
    h->err = ERRnew("Hist");
    h->pool = STRPOOLnew(4);
    h->events = ILISTnew(0, 1, nullptr, nullptr);
    // Any missing piece tears down whatever was made, arena included.
    if (!h->err || !h->pool || !h->events) {
        HISTdestroy(h);
        return nullptr;
    }
    h->name = _pool(h, name ? name : "");
    h->maxSize = HIST_DEFAULT_MAX;
    // Every genre is recorded until HISTsetEventMask says otherwise.
    h->mask = 0xffffffffu;
    return h;
}

// The arena goes last: h itself lives in it, so nothing may be read from h afterwards.
void HISTdestroy(_Hist* h) {
    if (!h) return;
    ERRdestroy(h->err);
    ILISTdestroy(h->events);
    STRPOOLdestroy(h->pool);
    FALLOCdestroy(h->arena);
}

// Answers 0 on success, 1 for no history or a failed allocation or insertion, 2 when the genre is
// masked out, 3 for a bad position.
int HISTinsertItem(_Hist* h, int position, const char* title, int genre, const char* vbook, const char* book,
                   int revision, const char* view, long root, long element, long time, const char* collection) {
    if (!h) return 1;
    // The genre is taken modulo 32, so genre 33 shares the bit of genre 1.
    if (!(h->mask & (1u << ((unsigned)genre % 32)))) return 2;
    // 0 appends and 1 prepends even on an empty list; any other position must lie within ±count
    // (with 2 events, -2 and 2 pass, 3 does not).
    if (position != 0 && position != 1 && (position > h->events->count || -position > h->events->count)) return 3;
    HistEvent* e = _take(h);
    if (!e) return 1;
    e->genre = genre;
    e->vbook = _pool(h, vbook);
    e->book = _pool(h, book);
    e->revision = revision;
    e->view = _pool(h, view);
    e->root = root;
    e->element = element;
    e->time = time;
    // An empty collection is stored as null, so HISTtext writes no collection attribute for it.
    e->collection = collection && *collection ? _pool(h, collection) : nullptr;
    const char* name = title ? title : "";
    int r;
    if (position == 0)
        r = ILISTaddL(h->events, name, e);
    else if (position == 1)
        r = ILISTaddF(h->events, name, e);
    else
        r = ILISTaddN(h->events, name, e, position);
    // A failed insertion hands the event back to the free list.
    if (!r) {
        _give(h, e);
        return 1;
    }
    // Trimming drops items from the front, so an item just inserted at position 1 into a full list
    // is removed at once while 0 is still returned.
    if (h->events->count > h->maxSize) HISTsetMaxSize(h, h->maxSize);
    return 0;
}

// The event goes back to the free list; its pooled strings stay in the pool.
int HISTdeleteItem(_Hist* h, int position) {
    HistEvent* e = _event(h, position);
    if (!e) return 3;
    ILISTdelN(h->events, position);
    _give(h, e);
    return 0;
}

// Deletes from the front until the list is empty.
int HISTclear(_Hist* h) {
    if (!h) return 0;
    while (h->events->count > 0) HISTdeleteItem(h, 1);
    return 0;
}

const char* HISTinqTitle(_Hist* h, int n) { return _event(h, n) ? ILISTinqNameN(h->events, n) : nullptr; }
const char* HISTinqComment(_Hist* h, int n) {
    HistEvent* e = _event(h, n);
    return e ? e->comment : nullptr;
}
int HISTinqGenre(_Hist* h, int n) {
    HistEvent* e = _event(h, n);
    return e ? e->genre : 0;
}
// *revision is set to 0 when there is no such event.
const char* HISTinqBook(_Hist* h, int n, int* revision) {
    HistEvent* e = _event(h, n);
    if (revision) *revision = e ? e->revision : 0;
    return e ? e->book : nullptr;
}
const char* HISTinqVbook(_Hist* h, int n) {
    HistEvent* e = _event(h, n);
    return e ? e->vbook : nullptr;
}
// *root is set to 0 when there is no such event.
const char* HISTinqView(_Hist* h, int n, long* root) {
    HistEvent* e = _event(h, n);
    if (root) *root = e ? e->root : 0;
    return e ? e->view : nullptr;
}
long HISTinqElement(_Hist* h, int n) {
    HistEvent* e = _event(h, n);
    return e ? e->element : 0;
}
// -1 when there is no such event.
long HISTinqTimestamp(_Hist* h, int n) {
    HistEvent* e = _event(h, n);
    return e ? e->time : -1;
}
const char* HISTinqCollection(_Hist* h, int n) {
    HistEvent* e = _event(h, n);
    return e ? e->collection : nullptr;
}

// Each setter answers 3 when the position names no event, else 0.
int HISTsetTitle(_Hist* h, int n, const char* title) {
    if (!_event(h, n)) return 3;
    ILISTsetNameN(h->events, title ? title : "", n);
    return 0;
}
int HISTsetComment(_Hist* h, int n, const char* comment) {
    HistEvent* e = _event(h, n);
    if (!e) return 3;
    // A null comment clears it; HISTtext then writes an empty COMMENT element.
    e->comment = _pool(h, comment);
    return 0;
}
int HISTsetGenre(_Hist* h, int n, int genre) {
    HistEvent* e = _event(h, n);
    if (!e) return 3;
    e->genre = genre;
    return 0;
}
int HISTsetBook(_Hist* h, int n, const char* book, int revision) {
    HistEvent* e = _event(h, n);
    if (!e) return 3;
    e->book = _pool(h, book);
    e->revision = revision;
    return 0;
}
int HISTsetVbook(_Hist* h, int n, const char* vbook) {
    HistEvent* e = _event(h, n);
    if (!e) return 3;
    e->vbook = _pool(h, vbook);
    return 0;
}
int HISTsetView(_Hist* h, int n, const char* view, long root) {
    HistEvent* e = _event(h, n);
    if (!e) return 3;
    e->view = _pool(h, view);
    e->root = root;
    return 0;
}
int HISTsetElement(_Hist* h, int n, long element) {
    HistEvent* e = _event(h, n);
    if (!e) return 3;
    e->element = element;
    return 0;
}
int HISTsetTimestamp(_Hist* h, int n, long time) {
    HistEvent* e = _event(h, n);
    if (!e) return 3;
    e->time = time;
    return 0;
}
int HISTsetCollection(_Hist* h, int n, const char* collection) {
    HistEvent* e = _event(h, n);
    if (!e) return 3;
    e->collection = collection && *collection ? _pool(h, collection) : nullptr;
    return 0;
}

void HISTstartSeq(_Hist* h, int direction) {
    if (h) ILISTstartSequence(h->events, direction);
}

// Yields the items in the order set by HISTstartSeq, which must come first. Comment and collection
// are not reported; false at the end or on an item without data.
bool HISTnextSeq(_Hist* h, const char** title, int* genre, const char** vbook, const char** book, int* revision,
                 const char** view, long* root, long* element, long* time) {
    if (!h) return false;
    char* name;
    void* data;
    if (!ILISTnextSequence(h->events, &name, &data) || !data) return false;
    HistEvent* e = (HistEvent*)data;
    if (title) *title = name;
    if (genre) *genre = e->genre;
    if (vbook) *vbook = e->vbook;
    if (book) *book = e->book;
    if (revision) *revision = e->revision;
    if (view) *view = e->view;
    if (root) *root = e->root;
    if (element) *element = e->element;
    if (time) *time = e->time;
    return true;
}

int HISTsetName(_Hist* h, const char* name) {
    if (!h) return -1;
    h->name = _pool(h, name ? name : "");
    return 0;
}
// Never null: "" without a history or a name.
const char* HISTinqName(_Hist* h) { return h && h->name ? h->name : ""; }
int HISTinqSize(_Hist* h) { return h ? h->events->count : 0; }
int HISTinqMaxSize(_Hist* h) { return h ? h->maxSize : 0; }
_Ilist* HISTinqIlist(_Hist* h) { return h ? h->events : nullptr; }

// Only later insertions are filtered; events already held stay.
int HISTsetEventMask(_Hist* h, unsigned int mask) {
    if (!h) return -1;
    h->mask = mask;
    return 0;
}

// A negative maximum becomes 0, which empties the list and makes every later insertion vanish at
// once.
int HISTsetMaxSize(_Hist* h, int max) {
    if (!h) return -1;
    if (max < 0) max = 0;
    h->maxSize = max;
    while (h->events->count > max) HISTdeleteItem(h, 1);
    return 0;
}

// The target, relative to the current directory, doubles as the name shown in errors.
int HISTsave(_Hist* h, const char* path) { return HISTsaveAt(h, AT_FDCWD, path, path, 0666); }

// Each LOCATION tag is written without an end tag, which matches _load declaring it empty, and
// TITLE and COMMENT are closed by "</>". Numbers are written unquoted.
std::string HISTtext(_Hist* h) {
    if (!h) return std::string();
    std::string out = "<EVENTLIST name=\"" + _attrValue(h->name) + "\">\n";
    // Large enough for two longs with their attribute text.
    char number[96];
    // Walked item by item: asking for each position would walk the list from an end every time.
    for (_IlistItem* item = h->events->first; item; item = item->next) {
        HistEvent* e = (HistEvent*)item->data;
        if (!e) continue;
        snprintf(number, sizeof number, "\t<EVENT genre=%d time=%ld>\n", e->genre, e->time);
        out += number;
        out += "\t\t<TITLE>" + _content(item->name) + "</>\n";
        out += "\t\t<COMMENT>" + _content(e->comment) + "</>\n";
        out += "\t\t<LOCATION vbook=\"" + _attrValue(e->vbook) + "\" book=\"" + _attrValue(e->book) + "\"";
        snprintf(number, sizeof number, " rev=%d", e->revision);
        out += number;
        out += " view=\"" + _attrValue(e->view) + "\"";
        snprintf(number, sizeof number, " root=%ld element=%ld", e->root, e->element);
        out += number;
        if (e->collection) out += " collection=\"" + _attrValue(e->collection) + "\"";
        out += ">\n";
        out += "\t</EVENT>\n";
    }
    out += "</EVENTLIST>\n";
    return out;
}

// Answers 1 without a history or name or when the write fails; shown names the file in the error
// message.
int HISTsaveAt(_Hist* h, int folder, const char* name, const char* shown, int mode) {
    if (!h || !name) return 1;
    if (!shown) shown = name;
    std::string out = HISTtext(h);
    // Written whole beside the target and renamed over it; the leftovers of killed saves are removed. A
    // history file is the reader's own: one that is not a regular file is refused, never written into.
    if (OSsaveWholeRegularAt(folder, name, out.data(), (long)out.size(), mode) != 0) {
        // errno is restored after ERRerrNum, which may change it.
        int failure = errno;  // the caller names the reason
        ERRerrNum(h->err, 2000, shown);
        errno = failure;
        return 1;
    }
    return 0;
}

namespace {

// Appends the events of the file path, or of stream (closed here) shown as path.
int _load(_Hist* h, FILE* stream, const char* path) {
    // Each limit given here must match the size of the buffer that receives it below.
    _Tok* tok = TOKnew(256, 512, HIST_ATTRS_MAX, 0);
    if (tok) {
        TOKsetOption(tok, 1, 0);
        // Blanks that begin or end a title or comment are part of it.
        TOKsetOption(tok, 4, 0);
        TOKsetOption(tok, 5, 0);
        // LOCATION has no end tag in the file; without this declaration the tags after it would be
        // taken as its content.
        TOKaddEmpty(tok, "LOCATION");
        TOKsetExternalEntities(tok, 0);
        // Only a regular file: a FIFO or a device among the journals cannot hold the reader.
        TOKsetRegularDocument(tok, 1);
    }
    // When no tokenizer could be made, the stream is closed here, so the caller never closes it.
    if (!tok || !(stream ? TOKopenDocumentStream(tok, stream, path) : TOKopenDocument(tok, path))) {
        if (!tok && stream) fclose(stream);
        ERRerrNum(h->err, 6430, path);
        TOKdestroy(tok);
        return 1;
    }
    // Each buffer is one byte larger than the matching limit given to TOKnew.
    std::vector<char> keyword(257), name(513), attrs(HIST_ATTRS_MAX + 1);
    // Says which element's text the data runs go to; text outside TITLE and COMMENT is dropped.
    enum { NONE, TITLE, COMMENT } mode = NONE;
    // True between an EVENT start tag and its end tag. A TITLE or COMMENT outside an event is
    // reported and its text ignored, and a LOCATION there is ignored silently.
    bool open = false;
    std::string title, comment, vbook, book, view, collection, value;
    // Tells a COMMENT element that was present from one that was not; an empty one counts as
    // absent.
    bool hasComment = false;
    int genre = 0, revision = 0;
    long time = 0, root = 0, element = 0, line = 0;
    for (;;) {
        int t = TOKnext(tok, keyword.data(), name.data(), attrs.data(), &line);
        // Ends at the end of the document or at any error token; the events read so far stay.
        if (t == TOK_EOD || t <= 0) break;
        const char* n = name.data();
        const char* a = attrs.data();
        if (t == TOK_STARTTAG || t == TOK_EMPTYTAG) {
            // The file's list name replaces the history's name.
            if (!strcasecmp(n, "EVENTLIST")) {
                if (_attr(a, "name", &value)) HISTsetName(h, value.c_str());
            } else if (!strcasecmp(n, "EVENT")) {
                // Fields are reset at each event so that a missing attribute gives 0 or empty and
                // not the previous event's value.
                open = true;
                title.clear();
                comment.clear();
                hasComment = false;
                vbook.clear();
                book.clear();
                view.clear();
                collection.clear();
                genre = revision = 0;
                time = root = element = 0;
                // A value that is not a number reads as 0.
                if (_attr(a, "genre", &value)) genre = atoi(value.c_str());
                if (_attr(a, "time", &value)) time = atol(value.c_str());
                mode = NONE;
            } else if (!strcasecmp(n, "TITLE") || !strcasecmp(n, "COMMENT")) {
                if (!open) {
                    ERRerrNum(h->err, 4431, path, line);
                    mode = NONE;
                } else if (!strcasecmp(n, "TITLE")) {
                    mode = TITLE;
                    title.clear();
                } else {
                    mode = COMMENT;
                    comment.clear();
                    hasComment = true;
                }
            } else if (!strcasecmp(n, "LOCATION")) {
                if (open) {
                    if (_attr(a, "vbook", &value)) vbook = value;
                    if (_attr(a, "book", &value)) book = value;
                    if (_attr(a, "rev", &value)) revision = atoi(value.c_str());
                    if (_attr(a, "view", &value)) view = value;
                    if (_attr(a, "root", &value)) root = atol(value.c_str());
                    if (_attr(a, "element", &value)) element = atol(value.c_str());
                    if (_attr(a, "collection", &value)) collection = value;
                }
            } else {
                // An unknown tag is reported with its line and skipped.
                ERRerrNum(h->err, 4430, n, path, line);
            }
        } else if (t == TOK_DATA) {
            // A text may come in several runs (marked sections): the runs of one element are joined.
            if (mode == TITLE && title.size() < HIST_TITLE_MAX)
                title += std::string(n).substr(0, HIST_TITLE_MAX - title.size());
            else if (mode == COMMENT)
                comment += n;
        } else if (t == TOK_ENDTAG) {
            // The event is appended; empty strings go in as null, and a masked genre leaves it out
            // (status 2), so no comment is set.
            if (!strcasecmp(n, "EVENT") && open) {
                open = false;
                if (HISTinsertItem(h, 0, title.c_str(), genre, vbook.empty() ? nullptr : vbook.c_str(),
                                   book.empty() ? nullptr : book.c_str(), revision,
                                   view.empty() ? nullptr : view.c_str(), root, element, time,
                                   collection.c_str()) == 0 &&
                    hasComment && !comment.empty())
                    HISTsetComment(h, -1, comment.c_str());
                // An insertion that the maximum cut at once leaves nothing to comment on.
            }
            // Ends text collection for both elements.
            if (!strcasecmp(n, "TITLE") || !strcasecmp(n, "COMMENT")) mode = NONE;
        }
    }
    // An event left open at the end of the file is reported and its data discarded.
    if (open) ERRerrNum(h->err, 4432, path);
    TOKdestroy(tok);
    // Applies the current maximum once more. The load answers 0 even when tags were reported as
    // errors; only a failure to open gives 1.
    HISTsetMaxSize(h, h->maxSize);
    return 0;
}

}  // namespace

// Only an existing regular file is read; anything else gives error 2000 and 1.
int HISTload(_Hist* h, const char* path) {
    if (!h) return 1;
    if (!path || OSfile(path) != OS_FILE_FILE) {
        ERRerrNum(h ? h->err : nullptr, 2000, path ? path : "");
        return 1;
    }
    return _load(h, nullptr, path);
}

// The stream always belongs to this call: it is closed even when there is no history.
int HISTloadStream(_Hist* h, FILE* stream, const char* shown) {
    if (!h || !stream) {
        if (stream) fclose(stream);
        return 1;
    }
    return _load(h, stream, shown ? shown : "");
}
