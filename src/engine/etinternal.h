// Private layout of an open book, shared by the files of the element-tree module (et*.cpp).
#ifndef TAVORIN_ENGINE_ETINTERNAL_H
#define TAVORIN_ENGINE_ETINTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "engine/et.h"

struct _Falloc;
struct _Err;
struct _Hash;
struct _Bio;
struct _BioPool;

// File layout.
enum {
    ET_EDR_HEADER = 120,      // element directory header
    ET_RECORD = 24,           // one element record
    ET_PAGE_RECORDS = 128,    // records per page
    ET_PAGE_BYTES = 3072,     // ET_PAGE_RECORDS * ET_RECORD
    ET_PAGE_SLOTS = 16,       // pages kept loaded, each in the slot its page number selects
    ET_MARKER = 12,           // file markers ("#EDIR ....#\n")
    ET_MARKER_COMPARED = 11,  // characters of a marker that are compared
    ET_TDR_HEADER = 28,       // contents directory header
    ET_WINDOW_BYTES = 65536,  // a run of a book file read in one call by a reader going through it in order
    ET_LIVE = 0xdada,         // live marker of an open handle
    ET_BUFFER_START = 512,    // first capacity of each result buffer
    ET_MAX_NESTING = 10,      // nested opens within one ETnew
    ET_PARENT_BUCKETS = 128,
    ET_PARENT_MAX = 512,      // the parent cache is emptied when it holds more than this
    ET_TOC_BUCKETS = 1024,
    ET_TOC_CACHE_MAX = 8192   // the contents record cache is emptied when it holds more than this
};

// Header flag bits.
enum { ET_HDR_HUFFMAN = 1, ET_HDR_TWO_BYTE = 8 };

// Flag bits of the third record word.
enum : uint32_t {
    ET_F_SPLIT_PARENT = 1u << 24,    // with ET_F_PARENT_FAR: high bits in the right sister's parent field
    ET_F_HAS_CHILDREN = 1u << 25,    // first child is the next element number
    ET_F_TEXT = 1u << 26,            // text node (else tagged element)
    ET_F_HAS_TEXT = 1u << 27,        // the text node carries text
    ET_F_PARENT_FAR = 1u << 28,      // the parent field does not hold the difference
    ET_F_LSISTER_LOW = 1u << 29,     // the left-sister field holds only the low 16 bits
    ET_F_SPECIAL = 1u << 30,         // special element
    ET_F_LAST_CHILD = 1u << 31,      // last child: the right-sister field is the element after the subtree
    ET_F_MASK = 0xff000000u,
    ET_NAME_OFFSET_MASK = 0x00ffffffu
};

// Contents entry flags of the breadth-first forms.
enum { ET_TOC_LAST_SIBLING = 1, ET_TOC_NO_CHILDREN = 2 };

// Error numbers reported by the module (texts in the locale's error catalogue):
//   2000 a file cannot be opened (path)          2001 a read failed (what)
//   4191 element in no sub-book                  4193 contents index in no sub-book
//   4194 a virtual document lists no book         4195 a sub-book cannot be opened (name, database)
//   2194 a text node without data (element)      4190 too deeply nested opens (book)
//   4192 a book operation on a virtual document  6190 wrong marker, short header or bad contents header
//   6191 unknown version or record size          6192 element count not above 1 (record size, count)
//   6193 the tag file cannot be read             6195 no contents file is open
//   6196 element outside the book                6197 a file too short for the element count
//   6198 a damaged link (parent, sister, child, subtree end, sequence)
//   6199 a type name or data range outside its file
//   8000 no memory (what)                        8191 a shared buffer pool cannot be made
// The book writer reports 6180 to 6183.

// One decoded element record.
struct EtRecord {
    uint32_t rsister;      // right sister, or for a last child the element after the subtree
    uint32_t dataOffset;
    uint32_t nameFlags;    // name offset (low 24 bits) and flags (high 8 bits)
    uint32_t number;       // tag number or word number
    uint16_t lsister;
    uint16_t parent;
    uint16_t dataLength;
    uint16_t nameLength;
};

// Reads a big-endian word from bytes.
inline uint32_t _ETword(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
inline uint16_t _ETshort(const unsigned char* p) { return (uint16_t)(p[0] << 8 | p[1]); }
// Single fields of the 24 stored bytes of a record, for readers that want one or two of them.
inline uint32_t _ETrecRsister(const unsigned char* p) { return _ETword(p); }
inline uint32_t _ETrecDataOffset(const unsigned char* p) { return _ETword(p + 4); }
inline uint32_t _ETrecFlags(const unsigned char* p) { return (uint32_t)p[8] << 24; }
inline uint32_t _ETrecNameOffset(const unsigned char* p) { return _ETword(p + 8) & ET_NAME_OFFSET_MASK; }
inline uint32_t _ETrecNumber(const unsigned char* p) { return _ETword(p + 12); }
inline uint16_t _ETrecLsister(const unsigned char* p) { return _ETshort(p + 16); }
inline uint16_t _ETrecParent(const unsigned char* p) { return _ETshort(p + 18); }
inline uint16_t _ETrecDataLength(const unsigned char* p) { return _ETshort(p + 20); }
inline uint16_t _ETrecNameLength(const unsigned char* p) { return _ETshort(p + 22); }
inline void _ETdecodeRecord(const unsigned char* p, EtRecord* r) {
    r->rsister = _ETword(p);
    r->dataOffset = _ETword(p + 4);
    r->nameFlags = _ETword(p + 8);
    r->number = _ETword(p + 12);
    r->lsister = _ETshort(p + 16);
    r->parent = _ETshort(p + 18);
    r->dataLength = _ETshort(p + 20);
    r->nameLength = _ETshort(p + 22);
}

// A run of a book file read in one call (see _ETreadOn).
struct EtWindow {
    char* bytes;     // ET_WINDOW_BYTES (OSmalloc), null until a reader first goes on in order
    long at;         // file offset of bytes[0]
    int length;      // bytes present
    long next;       // where the last read ended
    int onward;      // reads in a row that started at or a little after the end of the one before
    long writes;     // BIO__WRITES when it was filled: a write since may have changed its bytes in the pool
};

// The parts of an open book (document types 1 and 2).
struct _EtBook {
    eid pageFirst;               // first element of the loaded page
    unsigned char* page;         // ET_PAGE_BYTES bytes: the loaded page, one of the slots below
    // The pages read last, ET_PAGE_SLOTS of them, each in slot (first element / ET_PAGE_RECORDS) modulo
    // ET_PAGE_SLOTS: walks that reach up to ancestors, back to left sisters or over to a table's head go
    // back to pages they read a moment ago, which are found here instead of being read again.
    unsigned char* slots;                 // ET_PAGE_SLOTS * ET_PAGE_BYTES bytes
    eid slotFirst[ET_PAGE_SLOTS];         // first element of each slot's page; 1 (no page's first) when empty
    // The same for the pages whose records are all of elements 1 to the last, and 1 for the others (page 0
    // holds no element 0, the last page may end past the last element): a record found through it needs no
    // check of its element number.
    eid slotHit[ET_PAGE_SLOTS];
    // The book's folder ("%s/books/%s"), held open from the book's open to its close: every file of the
    // book, the ones read later included (contents files, the full-text index), is opened in it, so that
    // a book compiled again and put in its place meanwhile is never read mixed with the one opened.
    int folder;
    _Bio* dat;                   // data file
    _Bio* edr;                   // element directory
    char* tags;                  // the whole tag file, terminated
    long tagSize;                // its size in bytes
    char* tdrName;               // name of the open contents file (OSmalloc), null when none
    _Hash* parentCache;          // element -> parent
    int parentCount;
    char tocSwitch;              // copy element records from 90-byte contents entries
    _Hash* tocCache;             // element -> copy of its 24-byte record (OSmalloc)
    int tocCount;
    // Result buffers (OSmalloc, capacity + 1 bytes).
    char* attrBuf;
    int attrCap;
    char* typeBuf;
    int typeCap;
    char* textBuf;
    int textCap;
    char* rawBuf;
    int rawCap;
    // Element directory pages and data read in document order come from runs of their files read in one
    // call; other reads go through the shared pools.
    EtWindow edrWindow;
    EtWindow datWindow;
    _Bio* tdr;                   // open contents file
    int tdrEntrySize;
    long tdrPosition;            // entry index at the contents stream's position
};

struct _Et {
    long serial;                 // number of this open in the process; first, so that ETgetSerial reads it inline
    _Falloc* arena;
    _Err* err;
    int live;                    // ET_LIVE while open
    eid root;
    char* name;                  // book name
    char* dbase;                 // collection directory
    int docType;
    int codeset;
    int indexAlgorithm;
    long creationDate;
    long version;
    long revision;
    long flags;
    int depth;
    eid count;                   // number of the last element
    long dataSize;
    long tocEntries;             // entries of the open contents file
    int isVirtual;
    _EtBook* book;
    // The book part while the handle is an open book (null for a virtual document and after ETdestroy):
    // the one test a record read makes of the handle before it looks at the loaded pages.
    _EtBook* open;
    // Virtual documents: the sub-book table (in the arena) and its size.
    struct EtSubdoc* subs;
    int subCount;
};

// One sub-book of a virtual document: element l >= 2 of the sub-book is virtual element base + l - 2.
struct EtSubdoc {
    _Et* book;        // the sub-book (document type 2)
    _Et* vd;          // the virtual document
    eid base;         // virtual number of the sub-book's element 2
    eid count;        // the sub-book's element count minus 1
    long tocBase;     // contents entries of the sub-books before this one
    long tocEntries;  // contents entries of this sub-book's open contents file
};

// Forgets what ETisEmptyElement and ETgetDeclaredContent read of the book's record (at its close).
void _ETforgetDeclaredRecord(_Et* et);

// Opening (shared with the virtual-document reader).
// bookFolder: the book's folder held open (ETnewInFolder), or -1 to open it by its name.
_Et* _ETopen(_Falloc* arena, _Err* err, int docType, const char* dbase, const char* book, int depth,
             int bookFolder = -1);
int _ETopenBookFiles(_Et* et, const char* dbase, const char* book, int bookFolder = -1);

// A usable book handle (open, not virtual).
inline bool _ETisBook(const _Et* et) { return et && et->live == ET_LIVE && !et->isVirtual && et->book; }
// Record access. _ETrecordBytes gives the 24 stored bytes of an element's record, or null (after reporting
// an element outside the book). A record on one of the loaded pages is found without a call
// (_ETrecordHit, null for any other); _ETloadRecordBytes loads the page of the others, or hands out the
// copy taken from a contents entry, which comes first while there are any. The bytes stay valid until the
// next record access on the handle: a reader that needs a second record takes what it needs of the first
// before.
const unsigned char* _ETloadRecordBytes(_Et* et, eid element);
inline const unsigned char* _ETrecordHit(const _Et* et, eid element) {
    const _EtBook* b = et ? et->open : nullptr;
    if (!b || b->tocCount != 0) return nullptr;
    unsigned slot = (element / ET_PAGE_RECORDS) % ET_PAGE_SLOTS;
    if (b->slotHit[slot] != (element & ~(eid)(ET_PAGE_RECORDS - 1))) return nullptr;
    return b->slots + (size_t)slot * ET_PAGE_BYTES + (size_t)(element % ET_PAGE_RECORDS) * ET_RECORD;
}
inline const unsigned char* _ETrecordBytes(_Et* et, eid element) {
    const unsigned char* p = _ETrecordHit(et, element);
    return p ? p : _ETloadRecordBytes(et, element);
}
// The decoded record: 1, or 0 as for _ETrecordBytes.
inline int _ETreadRecord(_Et* et, eid element, EtRecord* record) {
    const unsigned char* p = _ETrecordBytes(et, element);
    if (!p) return 0;
    _ETdecodeRecord(p, record);
    return 1;
}
// An open virtual document.
inline bool _ETisVirtualDoc(const _Et* et) { return et && et->live == ET_LIVE && et->isVirtual; }
// A usable book or virtual document: operations built on other element operations accept both.
inline bool _ETisTree(const _Et* et) { return _ETisBook(et) || _ETisVirtualDoc(et); }

// Virtual documents (etvdoc.cpp). _ETopenVirtual: 0 when the name has no virtual-document file, 1 when
// it was opened, -1 on failure (nothing left open). _ETcloseVirtual destroys the sub-books.
int _ETopenVirtual(_Et* et, const char* dbase, const char* book);
void _ETcloseVirtual(_Et* et);
// 1 with the sub-book index and local element when the element lies in a sub-book; 0 for element 1, a
// book, or an element out of range.
int _ETmapVd(_Et* vd, eid element, int* index, eid* local);
// The element operations on a virtual document: each hands the element to its sub-book and maps the
// answer back.
const char* _ETvdGetType(_Et* et, eid element);
int _ETvdGetElementType(_Et* et, eid element);
long _ETvdGetTagNum(_Et* et, eid element);
long _ETvdGetWordNum(_Et* et, eid element);
eid _ETvdGetParent(_Et* et, eid element);
eid _ETvdGetRSister(_Et* et, eid element);
eid _ETvdGetLSister(_Et* et, eid element);
eid _ETvdGetFChild(_Et* et, eid element);
eid _ETvdGetFNonChild(_Et* et, eid top, eid element);
long _ETvdGetNumElements(_Et* et, eid element);
char* _ETvdGetText(_Et* et, eid element);
int _ETvdGetData(_Et* et, eid element, _Bio** stream, long* offset, long* length);
long _ETvdGetDataLength(_Et* et, eid element);
char* _ETvdGetAttrs(_Et* et, eid element);
long _ETvdGetOffset(_Et* et, eid start, eid element);
long _ETvdGetWordPosition(_Et* et, eid element, long n, eid* node, long* index, long* offset, int end);
// How a plain copy of a subtree gives its text: shown gives an SDATA reference's text (null: none); with
// asShown, blanks as the reader shows them, but in the texts keeps keeps (ETdupAllTextAsShown).
struct EtPlainCopy {
    EtShownProc shown = nullptr;
    void* shownData = nullptr;
    bool asShown = false;
    EtKeepsProc keeps = nullptr;
    void* keepsData = nullptr;
};
// Each sub-book's SDATA references and texts are handed to shown and keeps by their numbers in the virtual
// document, with the virtual document's tree.
char* _ETvdDupAll(_Et* et, eid element, int limit, bool sgml, const EtPlainCopy& plain = EtPlainCopy());
_Et* _ETvdSubbook(_Et* et, eid element);  // the sub-book of an element (element 0 or 1: none)
int _ETvdOpenTdir(_Et* et, const char* name);
void _ETvdCloseTdir(_Et* et);
int _ETvdGetTocElement(_Et* et, long index, eid* element, eid* titleBearer, int* level, long* firstChild,
                       long* rightSibling, long* leftSibling, long* storedFirstChild);
int _ETvdOptimalTocTraversalOrder(_Et* et);
int _ETvdTocTitleBearersAreCached(_Et* et);
void _ETvdEnableTocCache(_Et* et, int flag);
long _ETvdGetTocRootIdx(_Et* et, eid element);
void _ETvdReleaseTocContainer(_Et* et, eid element);

// Grows a result buffer to hold capacity bytes plus a terminator; 0 when memory is short. A buffer large
// enough already is answered here, without a call.
int _ETgrowBuffer(char** buffer, int* capacity, long needed);
inline int _ETgrow(char** buffer, int* capacity, long needed) {
    if (*buffer && needed >= 0 && needed <= *capacity) return 1;
    return _ETgrowBuffer(buffer, capacity, needed);
}
// Reads length bytes at offset of the data file into a result buffer and terminates them; checks the range
// against the data size. 1, or 0 after a report.
int _ETreadData(_Et* et, eid element, uint32_t offset, long length, char** buffer, int* capacity);

// Reads n bytes at offset of a book file as BIOmemRead does. A read that goes on from where the reads
// before it ended (at their end or a little after, as a walk through the book reads its pages and its texts
// and attribute strings) is served from the window, which is filled a whole run at a time; other reads, and
// those longer than half a window, go through the stream's pool.
int _ETreadOn(EtWindow* w, _Bio* stream, void* buffer, int n, long offset);

// Element after the subtree of element without looking above top (no top check: 0 at the end of the book).
eid _ETsubtreeEnd(_Et* et, eid element);
// Damage report for a bad link.
void _ETdamaged(_Et* et, eid element, const char* link);

// Contents record cache.
void _ETemptyTocCache(_Et* et);
// The shared buffer pool of contents files.
_BioPool* _ETtdrPool(void);

#endif
