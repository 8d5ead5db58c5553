// Opening and closing compiled books, the record page, and the header values.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>

#include <string>

#include "base/bio.h"
#include "base/err.h"
#include "base/falloc.h"
#include "base/hash.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strtab.h"
#include "engine/etinternal.h"

namespace {

// Buffer pools shared by every open book of the process, made with the first open and destroyed with the
// last close.
struct EtPools {
    int openBooks = 0;
    _BioPool* edr = nullptr;
    _BioPool* tdr = nullptr;
    _BioPool* dat = nullptr;
    EtPoolHook firstOpen = nullptr;
    EtPoolHook lastClose = nullptr;
};
EtPools pools;

// Nested opens within one ETnew (virtual documents naming virtual documents).
int nesting = 0;

// Process-wide buffer of ETgetDtd.
char* dtdBuffer = nullptr;
int dtdCapacity = 0;

const char EDR_MARKER[] = "#EDIR EDIR#\n";
const char DAT_MARKER[] = "#EDIR DATA#\n";
const char TAG_MARKER[] = "#EDIR TAGS#\n";

void _ETinitPools(_Err* err) {
    pools.openBooks++;
    if (!pools.edr) {
        pools.edr = BIOnewPool(6144, 12);
        if (!pools.edr) ERRerrNum(err, 8191);
    }
    if (!pools.tdr) {
        pools.tdr = BIOnewPool(11520, 8);
        if (!pools.tdr) ERRerrNum(err, 8191);
    }
    if (!pools.dat) {
        pools.dat = BIOnewPool(4096, 12);
        if (!pools.dat) ERRerrNum(err, 8191);
    }
    if (pools.openBooks == 1 && pools.firstOpen) pools.firstOpen();
}

void _ETfreePools() {
    if (pools.openBooks <= 0) return;
    if (--pools.openBooks > 0) return;
    if (pools.lastClose) pools.lastClose();
    BIOdestroyPool(pools.edr);
    BIOdestroyPool(pools.tdr);
    BIOdestroyPool(pools.dat);
    pools.edr = pools.tdr = pools.dat = nullptr;
}

// Reads a whole descriptor into buffer in pieces of 32768 bytes; 1 when size bytes were read.
int _ETreadWhole(int fd, char* buffer, long size) {
    long done = 0;
    while (done < size) {
        long piece = size - done;
        if (piece > 32768) piece = 32768;
        int n = OSread(fd, buffer + done, (int)piece);
        if (n <= 0) return 0;
        done += n;
    }
    return 1;
}

// The size of a stream's file.
long _ETstreamSize(_Bio* stream) {
    long position = BIOinqSeek(stream);
    long size = BIOsetSeek(stream, 0, 2);
    BIOsetSeek(stream, position, 0);
    return size;
}

}  // namespace

_BioPool* _ETtdrPool(void) { return pools.tdr; }

void ETsetPoolHooks(EtPoolHook firstOpen, EtPoolHook lastClose) {
    pools.firstOpen = firstOpen;
    pools.lastClose = lastClose;
}

int _ETgrowBuffer(char** buffer, int* capacity, long needed) {
    if (needed < 0 || needed > 0x7ffffff0L) return 0;
    if (*buffer && needed <= *capacity) return 1;
    char* grown = (char*)OSmalloc((int)needed + 1);
    if (!grown) return 0;
    OSfree(*buffer);
    *buffer = grown;
    *capacity = (int)needed;
    grown[0] = 0;
    return 1;
}

int _ETreadOn(EtWindow* w, _Bio* stream, void* buffer, int n, long offset) {
    if (w->bytes && n >= 0 && offset >= w->at && offset + n <= w->at + w->length && w->writes == BIO__WRITES) {
        memcpy(buffer, w->bytes + (offset - w->at), (size_t)n);
        w->next = offset + n;
        w->onward++;
        return n;
    }
    // Two reads in a row that each go on from the one before make a walk; a lone read, or a jump, costs no
    // more than a block.
    w->onward = offset >= w->next && offset - w->next <= ET_WINDOW_BYTES / 8 ? w->onward + 1 : 0;
    w->next = offset + (n > 0 ? n : 0);
    if (w->onward >= 2 && n >= 0 && n <= ET_WINDOW_BYTES / 2) {
        if (!w->bytes) w->bytes = (char*)OSmalloc(ET_WINDOW_BYTES);
        if (w->bytes) {
            w->length = 0;
            w->writes = BIO__WRITES;
            int got = BIOreadSpan(stream, w->bytes, ET_WINDOW_BYTES, offset);
            if (got >= 0) {
                w->at = offset;
                w->length = got;
                int take = got < n ? got : n;
                memcpy(buffer, w->bytes, (size_t)take);
                return take;
            }
        }
    }
    return BIOmemRead(stream, buffer, n, offset);
}

void _ETdamaged(_Et* et, eid element, const char* link) {
    ERRerrNum(et ? et->err : nullptr, 6198, et && et->name ? et->name : "", (unsigned long)element, link);
}

_Et* ETnew(const char* dbase, const char* book) {
    if (!dbase || !book) return nullptr;
    nesting = 0;
    return _ETopen(nullptr, nullptr, ET_DOC_BOOK, dbase, book, 0);
}

_Et* ETnewInFolder(int bookFolder, const char* dbase, const char* book) {
    if (bookFolder < 0 || !dbase || !book) return nullptr;
    nesting = 0;
    return _ETopen(nullptr, nullptr, ET_DOC_BOOK, dbase, book, 0, bookFolder);
}

_Et* _ETopen(_Falloc* arena, _Err* err, int docType, const char* dbase, const char* book, int depth,
             int bookFolder) {
    if (++nesting > ET_MAX_NESTING) {
        ERRerrNum(err, 4190, book);
        nesting--;
        return nullptr;
    }
    bool own = docType != ET_DOC_SUBBOOK;
    if (own) {
        arena = FALLOCnew();
        if (!arena) {
            nesting--;
            return nullptr;
        }
        err = ERRnew("Et");
    }
    _Et* et = (_Et*)FALLOCalloc(arena, (int)sizeof(_Et), 1);
    if (!et) {
        if (own) {
            ERRdestroy(err);
            FALLOCdestroy(arena);
        }
        nesting--;
        return nullptr;
    }
    et->arena = arena;
    et->err = err;
    _ETinitPools(err);
    et->live = ET_LIVE;
    static long openCount = 0;
    et->serial = ++openCount;
    et->codeset = 1;
    et->depth = depth;
    et->docType = docType;
    et->root = 1;
    et->name = FALLOCstrdup(arena, book);
    et->dbase = FALLOCstrdup(arena, dbase);
    et->isVirtual = 0;
    // A virtual-document file of the name comes first; without one, the name is opened as a book.
    int ok = 0;
    if (et->name && et->dbase) {
        int v = bookFolder >= 0 ? 0 : _ETopenVirtual(et, dbase, book);
        ok = v > 0 ? 1 : v == 0 ? _ETopenBookFiles(et, dbase, book, bookFolder) : 0;
    }
    nesting--;
    if (!ok) {
        ETdestroy(et);
        return nullptr;
    }
    return et;
}

// Reports a book file that could not be opened, with the reason (errno of the failed open).
static void _ETcannotOpen(_Et* et, const char* path) {
    int why = errno;
    if (BIOgetError() == BIO_NOT_REGULAR)
        ERRerrNum(et->err, 2002, path);
    else
        ERRerrNum(et->err, 2014, path, strerror(why ? why : EIO));
}

int _ETopenBookFiles(_Et* et, const char* dbase, const char* name, int bookFolder) {
    _EtBook* b = (_EtBook*)FALLOCalloc(et->arena, (int)sizeof(_EtBook), 1);
    if (!b) return 0;
    et->book = b;
    b->folder = -1;
    b->slots = (unsigned char*)FALLOCalloc(et->arena, ET_PAGE_SLOTS * ET_PAGE_BYTES, 1);
    if (!b->slots) return 0;
    for (int i = 0; i < ET_PAGE_SLOTS; i++) b->slotFirst[i] = b->slotHit[i] = 1;
    b->page = b->slots;

    char path[PATH_BUFSIZE];
    unsigned char marker[ET_MARKER];

    // The book's folder, once: the files below are opened in it by their names there, never again through
    // the folder's name, which a compile of the book may give to another folder at any moment.
    if (!PATHsprintf(path, PATH_DAT, dbase, name, name)[0]) return 0;
    char folder[PATH_BUFSIZE];
    if (!PATHsprintf(folder, PATH_BOOK_DIR, dbase, name)[0]) return 0;
    b->folder = bookFolder >= 0 ? fcntl(bookFolder, F_DUPFD_CLOEXEC, 0) : OSopenFolder(AT_FDCWD, folder);
    if (b->folder < 0) {
        ERRerrNum(et->err, 2014, path, strerror(errno));
        return 0;
    }
    std::string xol = std::string("xol/") + name;

    // Data file.
    b->dat = BIOnewRegularAt(pools.dat, b->folder, (xol + ".dat").c_str(), O_RDONLY);
    if (!b->dat) {
        _ETcannotOpen(et, path);
        return 0;
    }
    if (BIOmemRead(b->dat, marker, ET_MARKER, 0) != ET_MARKER ||
        memcmp(marker, DAT_MARKER, ET_MARKER_COMPARED) != 0) {
        ERRerrNum(et->err, 6190, path);
        return 0;
    }
    et->dataSize = _ETstreamSize(b->dat);

    // Element directory and its header.
    if (!PATHsprintf(path, PATH_EDR, dbase, name, name)[0]) return 0;
    b->edr = BIOnewRegularAt(pools.edr, b->folder, (xol + ".edr").c_str(), O_RDONLY);
    if (!b->edr) {
        _ETcannotOpen(et, path);
        return 0;
    }
    unsigned char header[ET_EDR_HEADER];
    if (BIOmemRead(b->edr, header, ET_EDR_HEADER, 0) != ET_EDR_HEADER ||
        memcmp(header, EDR_MARKER, ET_MARKER_COMPARED) != 0) {
        ERRerrNum(et->err, 6190, path);
        return 0;
    }
    uint32_t version = _ETword(header + 32);
    if ((version >> 16) != 2 || (version & 0xffff) >= 2) {
        ERRerrNum(et->err, 6191, path, (long)version);
        return 0;
    }
    uint32_t recordSize = _ETword(header + 48);
    if (recordSize != ET_RECORD) {
        ERRerrNum(et->err, 6191, path, (long)recordSize);
        return 0;
    }
    uint32_t count = _ETword(header + 44);
    if (count <= 1) {
        ERRerrNum(et->err, 6192, (long)recordSize, (long)count);
        return 0;
    }
    // Every record up to the last element must be in the file; otherwise pages past its end would be read
    // as empty records.
    long edrSize = _ETstreamSize(b->edr);
    if (count > (uint32_t)((0x7fffffffL - ET_EDR_HEADER) / ET_RECORD - 1) ||
        edrSize < ET_EDR_HEADER + (long)ET_RECORD * ((long)count + 1)) {
        ERRerrNum(et->err, 6197, path, edrSize, (long)count);
        return 0;
    }

    // Tag file, held whole in memory.
    if (!PATHsprintf(path, PATH_TAG, dbase, name, name)[0]) return 0;
    int fd = OSopenRegularAt(b->folder, (xol + ".tag").c_str());
    if (fd < 0) {
        ERRerrNum(et->err, errno == EINVAL ? 2002 : 2000, path);
        return 0;
    }
    // The file is read whole in one go and its marker checked in memory: a book is opened with few calls
    // to the system, which a program opening one book after another (the collection index build) feels.
    long tagSize = OSseek(fd, 0, SEEK_END);
    if (tagSize < ET_MARKER || OSseek(fd, 0, SEEK_SET) != 0) {
        ERRerrNum(et->err, 6190, path);
        OSclose(fd);
        return 0;
    }
    if (tagSize > 0x7ffffff0L) {
        ERRerrNum(et->err, 6193, "can't read tags");
        OSclose(fd);
        return 0;
    }
    b->tags = (char*)OSmalloc((int)tagSize + 1);
    if (!b->tags) {
        ERRerrNum(et->err, 8000, "element tags");
        OSclose(fd);
        return 0;
    }
    if (!_ETreadWhole(fd, b->tags, tagSize)) {
        ERRerrNum(et->err, 6193, "can't read tags");
        OSclose(fd);
        return 0;
    }
    if (memcmp(b->tags, TAG_MARKER, ET_MARKER_COMPARED) != 0) {
        ERRerrNum(et->err, 6190, path);
        OSclose(fd);
        return 0;
    }
    b->tags[tagSize] = 0;
    b->tagSize = tagSize;
    OSclose(fd);

    // Caches and result buffers.
    b->parentCache = HASHnew(ET_PARENT_BUCKETS);
    b->tocCache = HASHnew(ET_TOC_BUCKETS);
    if (!b->parentCache || !b->tocCache) return 0;
    if (!_ETgrow(&b->attrBuf, &b->attrCap, ET_BUFFER_START) || !_ETgrow(&b->typeBuf, &b->typeCap, ET_BUFFER_START) ||
        !_ETgrow(&b->textBuf, &b->textCap, ET_BUFFER_START) || !_ETgrow(&b->rawBuf, &b->rawCap, ET_BUFFER_START))
        return 0;

    // Header values.
    et->root = 1;
    uint32_t codesetWord = _ETword(header + 72);
    et->codeset = (int)(codesetWord & 0xffff);
    et->indexAlgorithm = (int)(codesetWord >> 16);
    et->creationDate = (long)_ETword(header + 36);
    et->version = (long)version;
    et->revision = (long)_ETword(header + 64);
    et->flags = (long)_ETword(header + 68);
    et->count = count;

    _ETpage(et, 1, 1);
    et->open = b;
    return 1;
}

void ETdestroy(_Et* et) {
    if (!et || et->live != ET_LIVE) return;
    et->open = nullptr;
    _ETforgetDeclaredRecord(et);
    _ETcloseVirtual(et);
    _EtBook* b = et->book;
    if (b) {
        BIOdestroy(b->tdr);
        BIOdestroy(b->dat);
        BIOdestroy(b->edr);
        b->tdr = b->dat = b->edr = nullptr;
        if (b->folder >= 0) OSclose(b->folder);
        b->folder = -1;
        OSfree(b->tags);
        b->tags = nullptr;
        OSfree(b->tdrName);
        b->tdrName = nullptr;
        HASHdestroy(b->parentCache);
        b->parentCache = nullptr;
        b->parentCount = 0;
        _ETemptyTocCache(et);
        HASHdestroy(b->tocCache);
        b->tocCache = nullptr;
        OSfree(b->attrBuf);
        OSfree(b->typeBuf);
        OSfree(b->textBuf);
        OSfree(b->rawBuf);
        b->attrBuf = b->typeBuf = b->textBuf = b->rawBuf = nullptr;
        OSfree(b->edrWindow.bytes);
        OSfree(b->datWindow.bytes);
        b->edrWindow = b->datWindow = EtWindow{};
        b->attrCap = b->typeCap = b->textCap = b->rawCap = 0;
    }
    _ETfreePools();
    et->live = 0;
    if (et->docType != ET_DOC_SUBBOOK) {
        _Err* err = et->err;
        _Falloc* arena = et->arena;
        ERRdestroy(err);
        FALLOCdestroy(arena);
    }
}

int ETgetBookFolder(_Et* et) { return _ETisBook(et) ? et->book->folder : -1; }

int _ETpage(_Et* et, eid element, int force) {
    if (!et || et->live != ET_LIVE) return 0;
    if (et->isVirtual || !et->book) {
        ERRerrNum(et->err, 4192, "_ETpage");
        return 0;
    }
    _EtBook* b = et->book;
    eid first = element & ~(eid)(ET_PAGE_RECORDS - 1);
    if (!force && b->page && first == b->pageFirst && element >= b->pageFirst) return 1;
    int slot = (int)((first / ET_PAGE_RECORDS) % ET_PAGE_SLOTS);
    unsigned char* page = b->slots + (size_t)slot * ET_PAGE_BYTES;
    if (force || b->slotFirst[slot] != first) {
        // A short read at the end of the file leaves zero records, never the previous page's.
        long at = ET_EDR_HEADER + (long)ET_RECORD * first;
        int n = force ? BIOmemRead(b->edr, page, ET_PAGE_BYTES, at) : _ETreadOn(&b->edrWindow, b->edr, page, ET_PAGE_BYTES, at);
        if (n < 0) {
            ERRerrNum(et->err, 2001, "element directory");
            n = 0;
        }
        if (n < ET_PAGE_BYTES) memset(page + n, 0, ET_PAGE_BYTES - n);
        b->slotFirst[slot] = first;
        b->slotHit[slot] = first != 0 && first + (ET_PAGE_RECORDS - 1) <= et->count ? first : 1;
    }
    b->page = page;
    b->pageFirst = first;
    return 1;
}

const unsigned char* _ETloadRecordBytes(_Et* et, eid element) {
    if (!_ETisBook(et) || element == 0) return nullptr;
    if (element > et->count) {
        ERRerrNum(et->err, 6196, (unsigned long)element, et->name, (unsigned long)et->count);
        return nullptr;
    }
    _EtBook* b = et->book;
    if (b->tocCount > 0) {
        // Copies from contents entries come first (_ETrecordHit leaves them to this call).
        const unsigned char* copy = (const unsigned char*)HASHfind(b->tocCache, (intptr_t)element);
        if (copy) return copy;
    }
    if (element < b->pageFirst || element >= b->pageFirst + ET_PAGE_RECORDS) _ETpage(et, element, 0);
    return b->page + ET_RECORD * (element % ET_PAGE_RECORDS);
}

// ---------------------------------------------------------------------------------------------------------
// Header values.

eid ETgetRoot(_Et* et) { return et ? et->root : 0; }
long ETgetVersion(_Et* et) { return et ? et->version : 0; }
long ETgetCreationDate(_Et* et) { return et ? et->creationDate : 0; }
int ETgetIndexAlgorithm(_Et* et) { return et ? et->indexAlgorithm : 0; }
int ETgetDocCodeset(_Et* et) { return !et || et->codeset == 0 ? 1 : et->codeset; }
int ETgetDocCharsize(_Et* et) { return et && (et->flags & ET_HDR_TWO_BYTE) ? 2 : 1; }
int ETgetDocType(_Et* et) { return et ? et->docType : 0; }
// On a virtual document, element 0 (and the root) answers for the virtual document, any other element
// for its sub-book.
long ETgetRevision(_Et* et, eid element) {
    if (_Et* sub = _ETvdSubbook(et, element)) return ETgetRevision(sub, 0);
    return et ? et->revision : 0;
}
long ETgetFlags(_Et* et, eid element) {
    if (_Et* sub = _ETvdSubbook(et, element)) return ETgetFlags(sub, 0);
    return et ? et->flags : 0;
}
const char* ETgetName(_Et* et, eid element) {
    if (_Et* sub = _ETvdSubbook(et, element)) return ETgetName(sub, 0);
    return et ? et->name : nullptr;
}
const char* ETgetDbase(_Et* et, eid element) {
    if (_Et* sub = _ETvdSubbook(et, element)) return ETgetDbase(sub, 0);
    return et ? et->dbase : nullptr;
}

long ETgetNumElements(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetNumElements(et, element);
    if (!_ETisBook(et) || element < 1 || element > et->count) return 0;
    eid next = element == 1 ? 0 : ETgetFNonChild(et, 1, element);
    if (next == 0) next = et->count + 1;
    return (long)next - (long)element;
}

const char* ETgetDtd(_Et* et) {
    if (!dtdBuffer && !_ETgrow(&dtdBuffer, &dtdCapacity, 64)) return "";
    dtdBuffer[0] = 0;
    if (!et) return dtdBuffer;
    // On a virtual document, element 1 answers with the first sub-book's root pseudo-element.
    eid holder = 1;
    // The buffer holds the whole attribute string, so no value is cut.
    char* attrs = ETgetAttrs(et, holder);
    if (!attrs) return dtdBuffer;
    if (!_ETgrow(&dtdBuffer, &dtdCapacity, (long)strlen(attrs) + 1)) return "";
    if (!ETgetAttr(et, holder, "doctype", dtdBuffer, dtdCapacity + 1, strXtab_lower)) dtdBuffer[0] = 0;
    return dtdBuffer;
}

static_assert(offsetof(_Et, serial) == 0, "ETgetSerial reads the serial number at the start of the handle");
