// Annotation lists and annotation files.
#include "engine/annot.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "base/attr.h"
#include "base/err.h"
#include "base/os.h"
#include "base/str.h"
#include "engine/tok.h"

namespace {

struct AnnotItem {
    int access = 0;
    long time = 0;
    std::string owner, title, linkType, targetType, targetValue;
};

// A walk: the element it is at and the index of the next item there.
struct Walk {
    bool active = false;
    bool full = false;
    eid element = 0;
    size_t index = 0;
};

// Buffer sizes of the file reader: element names, data runs, and attribute texts (values are not cut below
// this size, far beyond any title).
enum { ANNOT_KEYWORD = 256, ANNOT_NAME = 512, ANNOT_ATTRS = 1 << 20 };

}  // namespace

struct _Annot {
    _Err* err = nullptr;
    std::string name, owner, book;
    int revision = 0;
    // Items by element, each element's items in the order they were added.
    std::map<eid, std::vector<AnnotItem*>> items;
    std::vector<AnnotItem*> freeItems;
    Walk seq;
};

namespace {

AnnotItem* _ANNOTnewNode(_Annot* list) {
    if (!list->freeItems.empty()) {
        AnnotItem* item = list->freeItems.back();
        list->freeItems.pop_back();
        *item = AnnotItem();
        return item;
    }
    return new AnnotItem;
}

void _ANNOTdelNode(_Annot* list, AnnotItem* item) { list->freeItems.push_back(item); }

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

void give(const AnnotItem* item, const char** title, const char** owner, int* access, long* time,
          const char** linkType, const char** targetType, const char** targetValue) {
    if (title) *title = item->title.c_str();
    if (owner) *owner = item->owner.c_str();
    if (access) *access = item->access;
    if (time) *time = item->time;
    if (linkType) *linkType = item->linkType.c_str();
    if (targetType) *targetType = item->targetType.c_str();
    if (targetValue) *targetValue = item->targetValue.c_str();
}

// The next item of a walk, or null at its end.
AnnotItem* advance(_Annot* list, eid* element) {
    Walk& w = list->seq;
    if (!w.active) return nullptr;
    auto it = list->items.lower_bound(w.element);
    while (it != list->items.end()) {
        if (it->first != w.element) {
            if (!w.full) break;
            w.element = it->first;
            w.index = 0;
        }
        if (w.index < it->second.size()) {
            if (element) *element = it->first;
            return it->second[w.index++];
        }
        if (!w.full) break;
        ++it;
    }
    w.active = false;
    return nullptr;
}

// ---- file values

// A value as an attribute literal: in the preferred quote when the value lacks it, else in the other one,
// else in the preferred one with that quote written as a reference. Bytes that would end or confuse the
// literal or a line are written as references too.
std::string literal(const std::string& v, char preferred) {
    char other = preferred == '"' ? '\'' : '"';
    char q = preferred;
    if (v.find(preferred) != std::string::npos && v.find(other) == std::string::npos) q = other;
    std::string out(1, q);
    char ref[8];
    for (unsigned char c : v) {
        if (c == '&' || c == '<' || c == '>' || c == '\n' || c == '\r' || c == '\t' || c == (unsigned char)q) {
            snprintf(ref, sizeof ref, "&#%d;", c);
            out += ref;
        } else {
            out += (char)c;
        }
    }
    out += q;
    return out;
}

// An attribute of a tag's attribute text, unescaped; empty when absent.
std::string attr(const char* attrs, const char* name) {
    std::vector<char> value(strlen(attrs) + 1);
    if (!UTILgetAttrCS(attrs, name, value.data(), (int)value.size())) return std::string();
    return STRdecodeByteRefs(value.data());
}

// Writes into a stream, remembering the first failure.
struct Out {
    FILE* f;
    bool ok = true;
    int error = 0;  // errno of the first failure
    void put(const std::string& s) {
        if (ok && fwrite(s.data(), 1, s.size(), f) != s.size()) fail();
    }
    void fail() {
        if (ok) error = errno ? errno : EIO;
        ok = false;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The list.

_Annot* ANNOTnew(const char* name, const char* book, int revision) {
    _Annot* list = new (std::nothrow) _Annot;
    if (!list) return nullptr;
    list->err = ERRnew("Annot");
    list->name = text(name);
    list->book = text(book);
    list->revision = revision;
    list->owner = text(OSgetLoginId());
    return list;
}

void ANNOTdestroy(_Annot* list) {
    if (!list) return;
    for (auto& kv : list->items)
        for (AnnotItem* item : kv.second) delete item;
    for (AnnotItem* item : list->freeItems) delete item;
    ERRdestroy(list->err);
    delete list;
}

int ANNOTsetName(_Annot* list, const char* name) {
    if (!list) return -1;
    list->name = text(name);
    return 0;
}
const char* ANNOTinqName(_Annot* list) { return list ? list->name.c_str() : ""; }
int ANNOTsetBook(_Annot* list, const char* book) {
    if (!list) return -1;
    list->book = text(book);
    return 0;
}
const char* ANNOTinqBook(_Annot* list) { return list ? list->book.c_str() : ""; }
int ANNOTsetOwner(_Annot* list, const char* owner) {
    if (!list) return -1;
    list->owner = text(owner);
    return 0;
}
const char* ANNOTinqOwner(_Annot* list) { return list ? list->owner.c_str() : ""; }
int ANNOTsetRev(_Annot* list, int revision) {
    if (!list) return -1;
    list->revision = revision;
    return 0;
}
int ANNOTinqRev(_Annot* list) { return list ? list->revision : 0; }

int ANNOTaddItem(_Annot* list, eid element, const char* title, const char* owner, int access, long time,
                 const char* linkType, const char* targetType, const char* targetValue) {
    if (!list || element == 0) return -1;
    AnnotItem* item = _ANNOTnewNode(list);
    item->title = text(title);
    item->owner = owner ? std::string(owner) : list->owner;
    item->access = access;
    item->time = time;
    item->linkType = text(linkType);
    item->targetType = text(targetType);
    item->targetValue = text(targetValue);
    list->items[element].push_back(item);
    return 0;
}

int ANNOTdeleteItem(_Annot* list, eid element, int n) {
    if (!list || n < 1) return 1;
    auto it = list->items.find(element);
    if (it == list->items.end() || (size_t)n > it->second.size()) return 1;
    size_t at = (size_t)n - 1;
    _ANNOTdelNode(list, it->second[at]);
    it->second.erase(it->second.begin() + (long)at);
    // A walk past the deleted item moves back with the items.
    Walk& w = list->seq;
    if (w.active && w.element == element && w.index > at) w.index--;
    if (it->second.empty()) list->items.erase(it);
    return 0;
}

int ANNOTdeleteAllItems(_Annot* list) {
    if (!list) return 0;
    for (auto& kv : list->items)
        for (AnnotItem* item : kv.second) _ANNOTdelNode(list, item);
    list->items.clear();
    list->seq.active = false;
    return 0;
}

int ANNOTcheckElement(_Annot* list, eid element) {
    return list && list->items.count(element) ? 1 : 0;
}

int ANNOTcheckFirst(_Annot* list, eid element, const char** linkType, int* count, int* access) {
    if (!list) return 0;
    auto it = list->items.find(element);
    if (it == list->items.end() || it->second.empty()) return 0;
    if (linkType) *linkType = it->second[0]->linkType.c_str();
    if (access) *access = it->second[0]->access;
    if (count) *count = (int)it->second.size();
    return 1;
}

int ANNOTstartSeq(_Annot* list, eid element) {
    if (!list) return 0;
    list->seq = Walk{true, false, element, 0};
    return 1;
}

int ANNOTnextSeq(_Annot* list, const char** title, const char** owner, int* access, long* time,
                 const char** linkType, const char** targetType, const char** targetValue) {
    if (!list || list->seq.full) return 0;
    AnnotItem* item = advance(list, nullptr);
    if (!item) return 0;
    give(item, title, owner, access, time, linkType, targetType, targetValue);
    return 1;
}

int ANNOTstartFullSeq(_Annot* list) {
    if (!list) return 0;
    list->seq = Walk{true, true, 0, 0};
    return 1;
}

int ANNOTnextFullSeq(_Annot* list, eid* element, const char** title, const char** owner, int* access, long* time,
                     const char** linkType, const char** targetType, const char** targetValue) {
    if (!list || !list->seq.full) return 0;
    AnnotItem* item = advance(list, element);
    if (!item) return 0;
    give(item, title, owner, access, time, linkType, targetType, targetValue);
    return 1;
}

int ANNOTgetItem(_Annot* list, eid element, int n, const char** title, const char** owner, int* access,
                 long* time, const char** linkType, const char** targetType, const char** targetValue) {
    if (!list || n < 1) return 0;
    auto it = list->items.find(element);
    if (it == list->items.end() || (size_t)n > it->second.size()) return 0;
    give(it->second[(size_t)n - 1], title, owner, access, time, linkType, targetType, targetValue);
    return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Files.

int ANNOTloadOffset(_Annot* list, const char* path, const char* book, int revision, long offset) {
    if (!list || !path) return 1;
    _Tok* tok = TOKnew(ANNOT_KEYWORD, ANNOT_NAME, ANNOT_ATTRS, 0);
    if (!tok) return 1;
    TOKsetOption(tok, 1, 0);
    TOKaddEmpty(tok, "SOURCE");
    TOKaddEmpty(tok, "TARGET");
    // Annotation files come from other users: they name no file that would be read, and only a regular
    // file is read (a FIFO or a device put in a shared folder would hold every reader of the book).
    TOKsetExternalEntities(tok, 0);
    TOKsetRegularDocument(tok, 1);
    if (!TOKopenDocument(tok, path)) {
        ERRerrNum(list->err, 6430, path);
        TOKdestroy(tok);
        return 1;
    }
    std::vector<char> keyword(ANNOT_KEYWORD + 1), name(ANNOT_NAME + 1), attrs(ANNOT_ATTRS + 1);
    std::string fileOwner;
    AnnotItem* link = nullptr;
    long linkElement = 0;
    int result = 0;
    long line = 0;
    for (;;) {
        int type = TOKnext(tok, keyword.data(), name.data(), attrs.data(), &line);
        if (type == TOK_EOD || type <= 0) break;
        const char* n = name.data();
        if (type == TOK_ENDTAG) {
            if (strcasecmp(n, "LINK") == 0 && link) {
                if (linkElement > 0 && linkElement <= 0xffffffffL)
                    list->items[(eid)linkElement].push_back(link);
                else
                    _ANNOTdelNode(list, link);
                link = nullptr;
            }
            continue;
        }
        if (type != TOK_STARTTAG && type != TOK_EMPTYTAG) continue;
        const char* a = attrs.data();
        if (strcasecmp(n, "ANNOTLIST") == 0) {
            fileOwner = attr(a, "owner");
            std::string fileBook = attr(a, "book");
            std::string fileName = attr(a, "name");
            std::string rev = attr(a, "rev");
            long fileRev = strtol(rev.c_str(), nullptr, 10);
            if (strcasecmp(fileBook.c_str(), book ? book : "") != 0) {
                result = 2;
                break;
            }
            if (fileRev < 0 || revision < -1) ERRerrNum(list->err, 2430, path);
            if (list->revision != 0 && revision != -1 && fileRev != revision) {
                result = 3;
                break;
            }
            if (list->name.empty() && !fileName.empty()) list->name = fileName;
        } else if (strcasecmp(n, "LINK") == 0) {
            if (link) _ANNOTdelNode(list, link);
            link = _ANNOTnewNode(list);
            link->access = (int)strtol(attr(a, "access").c_str(), nullptr, 10);
            link->time = strtol(attr(a, "time").c_str(), nullptr, 10);
            link->title = attr(a, "title");
            link->linkType = attr(a, "type");
            link->owner = fileOwner;
            linkElement = 0;
        } else if (strcasecmp(n, "SOURCE") == 0) {
            if (link) linkElement = strtol(attr(a, "value").c_str(), nullptr, 10) + offset;
        } else if (strcasecmp(n, "TARGET") == 0) {
            if (link) {
                link->targetType = attr(a, "type");
                link->targetValue = attr(a, "value");
            }
        } else {
            ERRerrNum(list->err, 4433, n, path, line);
        }
    }
    if (link) _ANNOTdelNode(list, link);
    TOKcloseDocument(tok);
    TOKdestroy(tok);
    return result;
}

int ANNOTload(_Annot* list, const char* path) {
    if (!list) return 1;
    std::string book = list->book;
    return ANNOTloadOffset(list, path, book.c_str(), list->revision, 0);
}

int ANNOTsaveRange(_Annot* list, const char* path, int mask, const char* book, int revision, long first,
                   long last, long offset) {
    if (!list || !path) return 1;
    // Written whole through a temporary file beside the target (a device is written in place); the
    // leftovers of saves that were killed are removed first.
    _OsSave* save = OSsaveBegin(path, 0666);
    if (!save) {
        // Said with the reason (no room for a new file, no permission), as the path alone does not tell.
        std::string what = std::string(path) + ": " + strerror(errno);
        ERRerrNum(list->err, 2000, what.c_str());
        return 1;
    }
    FILE* f = OSsaveStream(save);
    Out out{f};
    char number[64];
    out.put("<ANNOTLIST name=" + literal(list->name, '"') + " owner=" + literal(list->owner, '"') +
            " book=" + literal(book ? book : list->book, '"') + " rev=\"" + std::to_string(revision) + "\">\n");
    for (auto& kv : list->items) {
        eid element = kv.first;
        if (first >= 0 && ((long)element < first || (long)element > last)) continue;
        for (AnnotItem* item : kv.second) {
            bool mine = item->owner == list->owner && item->access >= 0 && item->access < 31 &&
                        (mask & (1 << item->access));
            if (!mine && !(mask & 4)) continue;
            snprintf(number, sizeof number, "%ld", item->time);
            out.put("<LINK type=" + literal(item->linkType, '"') + " access=\"" + std::to_string(item->access) +
                    "\" time=\"" + number + "\" title=" + literal(item->title, '"') + " comment=\"\">\n");
            snprintf(number, sizeof number, "%ld", (long)element + offset);
            out.put(std::string("\t<SOURCE value=\"") + number + "\" type=\"eid\" handler=\"xol\">\n");
            out.put("\t<TARGET value=" + literal(item->targetValue, '\'') + " type=" +
                    literal(item->targetType, '\'') + " handler=\"xol\">\n");
            out.put("</LINK>\n");
        }
    }
    out.put("</ANNOTLIST>\n");
    if (OSsaveEnd(save, out.ok) != 0) out.fail();
    if (!out.ok) {
        ERRerrNum(list->err, 2431, path, strerror(out.error));
        return 1;
    }
    return 0;
}

int ANNOTsave(_Annot* list, const char* path, int mask) {
    if (!list) return 1;
    std::string book = list->book;
    return ANNOTsaveRange(list, path, mask, book.c_str(), list->revision, -1, -1, 0);
}
