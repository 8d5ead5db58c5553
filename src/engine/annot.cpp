// Annotation lists and annotation files.
#include "engine/annot.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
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

bool operator==(const AnnotItem& a, const AnnotItem& b) {
    return a.access == b.access && a.time == b.time && a.owner == b.owner && a.title == b.title &&
           a.linkType == b.linkType && a.targetType == b.targetType && a.targetValue == b.targetValue;
}

// An item with its element, held by value.
struct Placed {
    eid element = 0;
    AnnotItem item;
    bool operator==(const Placed& o) const { return element == o.element && item == o.item; }
};

// A change made through this list since it was last saved to the file the change belongs in.
struct Change {
    bool added = false;  // else deleted
    Placed what;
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
    // Additions and deletions not yet merged into a file, in the order they were made.
    std::vector<Change> changes;
    // The name each file a merged save kept aside last got, by the path it had.
    std::map<std::string, std::string> keptAs;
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
    list->changes.push_back(Change{true, Placed{element, *item}});
    return 0;
}

int ANNOTdeleteItem(_Annot* list, eid element, int n) {
    if (!list || n < 1) return 1;
    auto it = list->items.find(element);
    if (it == list->items.end() || (size_t)n > it->second.size()) return 1;
    size_t at = (size_t)n - 1;
    // Deleting an addition not saved yet takes the addition back; anything else is a deletion to merge.
    Placed gone{element, *it->second[at]};
    bool takenBack = false;
    for (size_t i = list->changes.size(); i-- > 0;)
        if (list->changes[i].added && list->changes[i].what == gone) {
            list->changes.erase(list->changes.begin() + (long)i);
            takenBack = true;
            break;
        }
    if (!takenBack) list->changes.push_back(Change{false, std::move(gone)});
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
    // The files are not touched by clearing the list: nothing is left to merge into them.
    list->changes.clear();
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

namespace {

// ANNOTloadOffset, from the stream when one is given (taken over: closed in every case), else from the
// file at path; with owner given, every item's owner is that owner, whatever the file's ANNOTLIST says.
int _load(_Annot* list, FILE* stream, const char* path, const char* book, int revision, long offset,
          const char* owner) {
    if (!list || !path) {
        if (stream) fclose(stream);
        return 1;
    }
    _Tok* tok = TOKnew(ANNOT_KEYWORD, ANNOT_NAME, ANNOT_ATTRS, 0);
    if (!tok) {
        if (stream) fclose(stream);
        return 1;
    }
    TOKsetOption(tok, 1, 0);
    TOKaddEmpty(tok, "SOURCE");
    TOKaddEmpty(tok, "TARGET");
    // Annotation files come from other users: they name no file that would be read, and only a regular
    // file is read (a FIFO or a device put in a shared folder would hold every reader of the book).
    TOKsetExternalEntities(tok, 0);
    TOKsetRegularDocument(tok, 1);
    if (!(stream ? TOKopenDocumentStream(tok, stream, path) : TOKopenDocument(tok, path))) {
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
            // A list of revision 0 (a book that does not say its revision) takes files that do not say theirs
            // either, but never one made on a compile that said its revision: a compile brought back to
            // the tree of its first, unnumbered compile must not show what was made on the trees between.
            if (revision != -1 && fileRev != revision && (list->revision != 0 || fileRev > 0)) {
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
            link->owner = owner ? owner : fileOwner;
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

}  // namespace

int ANNOTloadOffset(_Annot* list, const char* path, const char* book, int revision, long offset) {
    return _load(list, nullptr, path, book, revision, offset, nullptr);
}

int ANNOTloadStream(_Annot* list, FILE* stream, const char* name, const char* book, int revision, long offset,
                    const char* owner) {
    if (!stream) return 1;
    return _load(list, stream, name ? name : "", book, revision, offset, owner);
}

int ANNOTload(_Annot* list, const char* path) {
    if (!list) return 1;
    std::string book = list->book;
    return ANNOTloadOffset(list, path, book.c_str(), list->revision, 0);
}

namespace {

// ANNOTsaveRange; with ownFile set the target is one of the user's annotation files, which is never
// anything but a regular file: one that is not (a FIFO, a device, a folder) is refused with error 2431.
// In a folder held open (folder not AT_FDCWD), path is the file's name there, written with exactly `mode`,
// and shown names it in messages.
int _saveRange(_Annot* list, const char* path, int mask, const char* book, int revision, long first, long last,
               long offset, bool ownFile, int folder = AT_FDCWD, const char* shown = nullptr, int mode = 0666) {
    if (!list || !path) return 1;
    // Written whole through a temporary file beside the target (a device named as an export is written in
    // place); the leftovers of saves that were killed are removed first.
    _OsSave* save = folder != AT_FDCWD ? OSsaveBeginRegularAt(folder, path, mode)
                    : ownFile          ? OSsaveBeginRegular(path, 0666)
                                       : OSsaveBeginNamed(path, 0666);
    if (!save) {
        int e = errno;
        // What stands at the name and is refused: not a regular file, or a link (one that leads nowhere, or
        // any in a folder held open), which is kept as it is.
        struct stat there;
        bool link = (e == ENOENT || e == ELOOP) && fstatat(folder, path, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(there.st_mode);
        if (shown) path = shown;
        if (ownFile && (e == EINVAL || e == EISDIR || link)) {
            ERRerrNum(list->err, 2431, path, OSsaveProblem(e));
            errno = e;
            return 1;
        }
        // Said with the reason (no room for a new file, no permission), as the path alone does not tell.
        std::string what = std::string(path) + ": " + strerror(errno);
        ERRerrNum(list->err, 2000, what.c_str());
        return 1;
    }
    if (shown) path = shown;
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

}  // namespace

int ANNOTsaveRange(_Annot* list, const char* path, int mask, const char* book, int revision, long first,
                   long last, long offset) {
    return _saveRange(list, path, mask, book, revision, first, last, offset, false);
}

int ANNOTsaveAt(_Annot* list, int folder, const char* name, const char* shown, int mode, int mask) {
    if (!list || folder == AT_FDCWD || folder < 0 || !name || strchr(name, '/')) return 1;
    std::string book = list->book;
    return _saveRange(list, name, mask, book.c_str(), list->revision, -1, -1, 0, true, folder, shown ? shown : name,
                      mode);
}

int ANNOTsave(_Annot* list, const char* path, int mask) {
    if (!list) return 1;
    std::string book = list->book;
    return ANNOTsaveRange(list, path, mask, book.c_str(), list->revision, -1, -1, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Saving into a file that other processes save too.

namespace {

// Whether an item belongs in the file that a save with mask and range writes.
bool _inFile(const _Annot* list, eid element, const AnnotItem& item, int mask, long first, long last) {
    if (first >= 0 && ((long)element < first || (long)element > last)) return false;
    if (mask & 4) return true;
    return item.owner == list->owner && item.access >= 0 && item.access < 31 && (mask & (1 << item.access));
}

// The items of list that belong in the file, in table order.
std::vector<Placed> _fileItems(const _Annot* list, int mask, long first, long last) {
    std::vector<Placed> out;
    for (const auto& kv : list->items)
        for (const AnnotItem* item : kv.second)
            if (_inFile(list, kv.first, *item, mask, first, last)) out.push_back(Placed{kv.first, *item});
    return out;
}

// Removes the first equal of what from items; false when there is none.
bool _take(std::vector<Placed>* items, const Placed& what) {
    for (size_t i = 0; i < items->size(); i++)
        if ((*items)[i] == what) {
            items->erase(items->begin() + (long)i);
            return true;
        }
    return false;
}

// Deletes one item of the list without recording a change, keeping a walk in place as ANNOTdeleteItem does.
void _dropItem(_Annot* list, eid element, size_t at) {
    auto it = list->items.find(element);
    _ANNOTdelNode(list, it->second[at]);
    it->second.erase(it->second.begin() + (long)at);
    Walk& w = list->seq;
    if (w.active && w.element == element && w.index > at) w.index--;
    if (it->second.empty()) list->items.erase(it);
}

// Makes the list's items that belong in the file equal to merged: items no longer there are deleted,
// items new there are added; items on both sides stay as they are (their texts stay valid).
void _adopt(_Annot* list, int mask, long first, long last, std::vector<Placed> merged, AnnotChanged changed,
            void* data) {
    // Merged items by element, title and time, each matched at most once.
    std::map<std::tuple<eid, std::string, long>, std::vector<size_t>> index;
    for (size_t i = 0; i < merged.size(); i++)
        index[std::make_tuple(merged[i].element, merged[i].item.title, merged[i].item.time)].push_back(i);
    std::vector<bool> matched(merged.size(), false);
    std::vector<std::pair<eid, size_t>> gone;
    for (const auto& kv : list->items)
        for (size_t i = 0; i < kv.second.size(); i++) {
            const AnnotItem& item = *kv.second[i];
            if (!_inFile(list, kv.first, item, mask, first, last)) continue;
            bool found = false;
            auto at = index.find(std::make_tuple(kv.first, item.title, item.time));
            if (at != index.end())
                for (size_t m : at->second)
                    if (!matched[m] && merged[m].item == item) {
                        matched[m] = found = true;
                        break;
                    }
            if (!found) gone.emplace_back(kv.first, i);
        }
    std::vector<eid> touched;
    for (size_t i = gone.size(); i-- > 0;) {
        _dropItem(list, gone[i].first, gone[i].second);
        touched.push_back(gone[i].first);
    }
    for (size_t i = 0; i < merged.size(); i++) {
        if (matched[i]) continue;
        AnnotItem* item = _ANNOTnewNode(list);
        *item = merged[i].item;
        list->items[merged[i].element].push_back(item);
        touched.push_back(merged[i].element);
    }
    if (!changed) return;
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (eid e : touched) changed(e, data);
}

}  // namespace

namespace {

// Moves the file at path (relative to folder) to "PATH.kept.N" for the first N that names nothing (never
// over a file): *kept is its new name, as shown (shown + ".kept.N"). False with errno set when it cannot be
// moved.
bool _keepAside(int folder, const char* path, const char* shown, std::string* kept) {
    for (int n = 1; n < 10000; n++) {
        std::string suffix = ".kept." + std::to_string(n);
        std::string name = std::string(path) + suffix;
        int moved = linkat(folder, path, folder, name.c_str(), 0);
        if (moved == 0) {
            if (unlinkat(folder, path, 0) != 0) {
                int failure = errno;
                unlinkat(folder, name.c_str(), 0);
                errno = failure;
                return false;
            }
        } else if (errno != EEXIST) {
            // A file system without hard links: a rename that refuses to replace does the same.
            moved = renameat2(folder, path, folder, name.c_str(), RENAME_NOREPLACE);
        }
        if (moved == 0) {
            *kept = std::string(shown) + suffix;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// ANNOTsaveMergedRange and ANNOTsaveMergedRangeAt: path is relative to folder (AT_FDCWD: a path as given),
// shown names the file in messages, and in a folder held open the file is written with exactly `mode` and
// read back as the list owner's.
int _saveMerged(_Annot* list, int folder, const char* path, const char* shown, int mode, int mask, const char* book,
                int revision, long first, long last, long offset, AnnotChanged changed, void* data) {
    if (!list || !path || !shown) return 1;
    bool held = folder != AT_FDCWD;
    int lock = OSlockSavesAt(folder, path);
    if (lock < 0) {
        int e = errno;
        const char* why = e == EWOULDBLOCK ? "another process held its lock too long"
                          : e == EINVAL || e == ELOOP || e == EISDIR ? "its lock file is not a plain file"
                                                                     : strerror(e);
        ERRerrNum(list->err, 4280, shown, why);
        return 1;
    }
    // The file as it is now. One that is missing holds nothing. A regular file that cannot be read as an
    // annotation file of this book (another book, another compile of it, a file that does not open) holds
    // entries this list cannot place: it is kept whole under a name of its own ("PATH.kept.N") and the
    // save starts a new file, so that no entry is ever dropped. One that is not a regular file is not
    // written at all.
    std::string fileBook = book ? book : list->book;
    std::vector<Placed> merged;
    struct stat st;
    bool readBack = false;
    int known = held ? fstatat(folder, path, &st, AT_SYMLINK_NOFOLLOW) : stat(path, &st);
    if (known != 0 && errno == ENOENT) {
        readBack = true;
    } else if (known == 0 && S_ISREG(st.st_mode)) {
        _Annot* now = ANNOTnew(list->name.c_str(), fileBook.c_str(), list->revision);
        int loaded = 1;
        if (now) {
            ERRdestroy(now->err);
            now->err = list->err;
            now->owner = list->owner;
            if (!held) {
                loaded = ANNOTloadOffset(now, path, fileBook.c_str(), revision, -offset);
            } else {
                int fd = OSopenRegularFlagsAt(folder, path, O_RDONLY | O_NOFOLLOW, 0);
                FILE* stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
                if (!stream && fd >= 0) close(fd);
                if (stream)
                    loaded = _load(now, stream, shown, fileBook.c_str(), revision, -offset, list->owner.c_str());
                else
                    ERRerrNum(list->err, 6430, shown);
            }
            if (loaded == 0) {
                readBack = true;
                merged = _fileItems(now, mask, first, last);
            }
            now->err = nullptr;
            ANNOTdestroy(now);
        }
        if (now && loaded != 0) {
            std::string kept;
            if (!_keepAside(folder, path, shown, &kept)) {
                ERRerrNum(list->err, 2431, shown, strerror(errno));
                OSunlockSaves(lock);
                return 1;
            }
            list->keptAs[shown] = kept;
            ERRerrNum(list->err, 2443, shown, kept.c_str());
        }
    }
    if (!readBack) merged = _fileItems(list, mask, first, last);
    // This list's own additions and deletions, in order, on top of what the file holds now: what other
    // processes saved since this list read the file stays, and what this list deleted stays deleted.
    std::vector<Change> pending;
    for (const Change& c : list->changes) {
        if (!_inFile(list, c.what.element, c.what.item, mask, first, last)) {
            pending.push_back(c);
            continue;
        }
        if (!readBack) continue;  // already in (or out of) the list's own items
        if (c.added)
            merged.push_back(c.what);
        else
            _take(&merged, c.what);
    }
    _Annot* out = ANNOTnew(list->name.c_str(), fileBook.c_str(), list->revision);
    int result = 1;
    if (out) {
        ERRdestroy(out->err);
        out->err = list->err;
        out->owner = list->owner;
        for (const Placed& p : merged) {
            AnnotItem* item = _ANNOTnewNode(out);
            *item = p.item;
            out->items[p.element].push_back(item);
        }
        result =
            _saveRange(out, path, mask, fileBook.c_str(), revision, first, last, offset, true, folder, shown, mode);
        out->err = nullptr;
        ANNOTdestroy(out);
    }
    OSunlockSaves(lock);
    // A failed save keeps the changes for the next one; a save that worked shows what the file holds.
    if (result == 0) {
        list->changes = std::move(pending);
        _adopt(list, mask, first, last, std::move(merged), changed, data);
    }
    return result;
}

}  // namespace

int ANNOTsaveMergedRange(_Annot* list, const char* path, int mask, const char* book, int revision, long first,
                         long last, long offset, AnnotChanged changed, void* data) {
    return _saveMerged(list, AT_FDCWD, path, path, 0666, mask, book, revision, first, last, offset, changed, data);
}

int ANNOTsaveMergedRangeAt(_Annot* list, int folder, const char* name, const char* shown, int mode, int mask,
                           const char* book, int revision, long first, long last, long offset, AnnotChanged changed,
                           void* data) {
    if (folder == AT_FDCWD || folder < 0 || !name || strchr(name, '/')) return 1;
    return _saveMerged(list, folder, name, shown ? shown : name, mode, mask, book, revision, first, last, offset,
                       changed, data);
}

const char* ANNOTinqKeptAs(_Annot* list, const char* path) {
    if (!list || !path) return nullptr;
    auto found = list->keptAs.find(path);
    return found == list->keptAs.end() ? nullptr : found->second.c_str();
}

int ANNOTinqPendingChange(_Annot* list, int n, eid* element, int* access) {
    if (!list || n < 0) return 0;
    for (const Change& c : list->changes) {
        if (!_inFile(list, c.what.element, c.what.item, 3, -1, -1) || n-- > 0) continue;
        if (element) *element = c.what.element;
        if (access) *access = c.what.item.access;
        return 1;
    }
    return 0;
}
