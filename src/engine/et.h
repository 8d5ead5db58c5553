// Element trees of compiled books.
//
// A compiled book is an SGML document turned into files that are read without parsing SGML again: the
// element directory (".edr", one 24-byte record per element), the data file (".dat", the text of text nodes
// and the attribute strings of tagged elements), the tag file (".tag", the element type names) and any
// number of contents directories (".tdr"). `ETnew` opens a book and every walk over it goes through the
// functions below. Elements are numbered in document order from 1 (the root pseudo-element that carries the
// document type); a subtree is the contiguous range from an element to its last descendant; 0 means none.
//
// Strings returned by the readers live in buffers of the handle and stay valid only until the next call of
// the same reader on the same handle. A damaged book is reported through the book's error package ("Et")
// with a numbered error and the reader returns its empty value (0, null or -1); no reader loops on
// damaged links or reads outside its files.
#ifndef TAVORIN_ENGINE_ET_H
#define TAVORIN_ENGINE_ET_H

#include <stdint.h>

struct _Et;
struct _EtGen;
struct _Bio;

// Element number within a book.
typedef uint32_t eid;

// Bits of the element kind returned by ETgetElementType.
enum EtElementType {
    ET_SPECIAL = 1,    // special element
    ET_TAGGED = 2,     // tagged element
    ET_TEXTNODE = 4,   // text node
    ET_CDATA = 8,      // character data
    ET_SDATA = 16,     // SDATA entity reference
    ET_NOTEXT = 32     // text node with stored data but no text
};
// The kinds that occur.
enum {
    ET_KIND_ELEMENT = 2,          // ordinary tagged element
    ET_KIND_SPECIAL = 3,          // special element
    ET_KIND_SDATA = 19,           // SDATA entity reference ("#SDATA")
    ET_KIND_TEXT = 12,            // text node carrying text
    ET_KIND_DATA = 36             // text node without text
};

// Document types of ETgetDocType.
enum { ET_DOC_VIRTUAL = 0, ET_DOC_BOOK = 1, ET_DOC_SUBBOOK = 2 };

// ---------------------------------------------------------------------------------------------------------
// Opening and header values.

// Opens the book of that name in the collection directory; null when an argument is null or the open
// fails (the error has been reported).
_Et* ETnew(const char* dbase, const char* book);
// Opens the book "book" whose folder is held open (OSopenFolder): its files are read through that
// descriptor (duplicated; the caller keeps its own), whatever is renamed or put in the folder's place.
// dbase is the collection directory the book is named by in messages. Never a virtual document.
_Et* ETnewInFolder(int bookFolder, const char* dbase, const char* book);
// Closes everything the handle holds; null accepted.
void ETdestroy(_Et* et);
// Makes the record page holding the element current (force: reload even when it is current); 1, or 0 on a
// virtual document.
int _ETpage(_Et* et, eid element, int force);

eid ETgetRoot(_Et* et);
long ETgetVersion(_Et* et);
long ETgetCreationDate(_Et* et);
int ETgetIndexAlgorithm(_Et* et);
// The stored codeset, or 1 when it is 0.
int ETgetDocCodeset(_Et* et);
// 2 for a document of two-byte characters, else 1.
int ETgetDocCharsize(_Et* et);
int ETgetDocType(_Et* et);
long ETgetRevision(_Et* et, eid element);
long ETgetFlags(_Et* et, eid element);
const char* ETgetName(_Et* et, eid element);
const char* ETgetDbase(_Et* et, eid element);
// The folder of an open book (not of a virtual document: -1), held open since the book was opened: files of
// the book read after the open are opened in it (OSopenRegularAt), so that they are the ones of the compile
// that was opened, whatever has been put in the book's place since. Owned by the handle.
int ETgetBookFolder(_Et* et);
// Number of elements in the element's subtree, the element included.
long ETgetNumElements(_Et* et, eid element);
// The "doctype" attribute of the root pseudo-element, in a process-wide buffer that the next call
// overwrites; empty when absent.
const char* ETgetDtd(_Et* et);

// A number that no other tree opened in this process carries, so that caches keyed by a tree are not
// taken in by a new tree at the address of a destroyed one; 0 for null. It is the first member of every
// handle, read here without a call: the style sheet and the script functions check it for every element.
inline long ETgetSerial(_Et* et) { return et ? *reinterpret_cast<const long*>(et) : 0; }

// Called when the first book of the process is opened and when the last one is closed, after the shared
// buffer pools are made and before they are destroyed. Programs that share work buffers with the element
// tree (the index builder) install them; null removes a hook.
typedef void (*EtPoolHook)(void);
void ETsetPoolHooks(EtPoolHook firstOpen, EtPoolHook lastClose);

// ---------------------------------------------------------------------------------------------------------
// Virtual documents.
//
// A virtual document ("%s/books/%s/%s.vdd", tried by ETnew before the book files of that name) lists
// sub-books as SUBDOC elements with the attributes "name" and "database" (the collection directory; the
// virtual document's own when absent). Its element 1 is a new root; element l >= 2 of the k-th sub-book is
// numbered base(k) + l - 2, with base(0) = 2 and each sub-book taking its element count minus 1 numbers.
// Every element operation works on the virtual numbers.

// The sub-book holding a virtual element and its local number; 1 or 0 (element 1, out of range, a book).
int ETmapToReal(_Et* vd, eid element, _Et** subbook, eid* local);
// The virtual number of a sub-book's local element; 1, or 0 when vd does not hold that sub-book.
int ETmapToVirtual(_Et* subbook, eid local, _Et* vd, eid* element);
// The same for the first sub-book of that book name.
int ETmapToVirtualGivenName(_Et* vd, eid* element, const char* book, eid local);
// Number of sub-books (0 for a book).
int ETgetVdSize(_Et* vd);
// Fills each array that is not null with one value per sub-book; 1, or 0 for a handle without sub-books.
int ETgetSubdocs(_Et* vd, _Et** handles, const char** dbases, const char** names);

// ---------------------------------------------------------------------------------------------------------
// Element records and navigation.

// Long type name (the comma-separated context path); empty for element 0.
const char* ETgetType(_Et* et, eid element);
// A number standing for the element's long type within this tree, for callers that remember something per
// long type: elements whose numbers are equal have equal long types (the number is where the tree keeps the
// name). -1 when the tree gives none (a virtual document, element 0, an unreadable element); callers then go
// by ETgetType.
long _ETgetTypeKey(_Et* et, eid element);
// What a walk that computes something per element reads of each one, from one read of its record: the kind
// (as ETgetElementType), the type key (as _ETgetTypeKey), the first child (as ETgetFChild) and the left
// sister (as ETgetLSister).
struct EtElementInfo {
    int kind;
    long typeKey;
    eid firstChild;
    eid leftSister;
};
void _ETgetElementInfo(_Et* et, eid element, EtElementInfo* info);
// Its last component.
const char* ETgetShortType(_Et* et, eid element);
// EtElementType bits; 0 for an element that cannot be read.
int ETgetElementType(_Et* et, eid element);
int ETisCdata(_Et* et, eid element);
// Tag number of a tagged element, 1 for any other.
long ETgetTagNum(_Et* et, eid element);
// Word number of the element's text node, or of the nearest one after (then before) it; -1 when the book
// has none.
long ETgetWordNum(_Et* et, eid element);

eid ETgetParent(_Et* et, eid element);
eid ETgetRSister(_Et* et, eid element);
eid ETgetLSister(_Et* et, eid element);
eid ETgetFChild(_Et* et, eid element);
eid ETgetLChild(_Et* et, eid element);
// n >= 0: the n-th child (0 and 1 both the first); n < 0: the -n-th child from the end; 0 when there are
// fewer children.
eid ETgetNChild(_Et* et, eid element, long n);
// The child at which the count of children with that short name (any case) reaches n.
eid ETgetNNamedChild(_Et* et, eid element, long n, const char* name);
// First child having the named attribute (any case; null: any attribute) with exactly that value.
eid ETgetAttrChild(_Et* et, eid element, const char* name, const char* value);
eid ETgetLast(_Et* et, eid element);
// First element after the element's subtree that still lies in top's subtree; 0 when there is none.
eid ETgetFNonChild(_Et* et, eid top, eid element);
// 1 and the stored "next after subtree" field when the element is a last child.
int _ETgetFNonChild(_Et* et, eid element, eid* next);
eid ETgetNext(_Et* et, eid element);
eid ETgetPrev(_Et* et, eid element);
eid ETgetContainer(_Et* et, eid element);
// 1 when element lies in top's subtree (top included).
int ETisDescendant(_Et* et, eid element, eid top);
long ETgetChildNum(_Et* et, eid element, int sameType);
eid ETgetNamedAncestor(_Et* et, eid element, const char* name);
// Follows a comma-separated list of type names downwards.
eid ETgetNamedChild(_Et* et, eid element, const char* names);

// Sequences over a subtree. Events: 1 start, -1 end.
_EtGen* ETnewSequence(_Et* et, eid top, eid start, int event, int direction, int descend);
int ETnextSequence(_EtGen* gen, eid* element, int* event);
void ETskipSequence(_EtGen* gen, eid element, int event);
void ETdestroySequence(_EtGen* gen);

// ---------------------------------------------------------------------------------------------------------
// Text, data and attributes.

// Text of a text node that carries text (decoded when the book is Huffman-coded); null otherwise.
char* ETgetText(_Et* et, eid element);
// Where the stored bytes of a text node lie: 1 with the data stream, offset and length (each optional);
// 0 for other elements.
int ETgetData(_Et* et, eid element, _Bio** stream, long* offset, long* length);
long ETgetDataLength(_Et* et, eid element);
// The run of leading children whose kind has a bit of the mask.
int ETgetAllData(_Et* et, eid element, int mask, _Bio** stream, long* offset, long* length);
int ETgetAllNData(_Et* et, eid element, _Bio** stream, long* offset, long* length);
// Attribute string of a tagged element; null for text nodes and elements without one.
char* ETgetAttrs(_Et* et, eid element);
// The value of the named attribute into output (size bytes), compared through the table (null: exact).
char* ETgetAttr(_Et* et, eid element, const char* name, char* output, int size, const unsigned char* table);
int ETgetNumAttrs(_Et* et, eid element);
char* ETgetAttrN(_Et* et, eid element, int n, char* nameOut, char* valueOut, int size,
                 const unsigned char* table);
long ETgetOffset(_Et* et, eid start, eid element);
double ETgetPosition(_Et* et, eid top, eid element);
double ETgetPostPosition(_Et* et, eid top, eid element);
long ETgetWordCount(_Et* et, eid element);
long ETgetWordPosition(_Et* et, eid element, long n, eid* node, long* index, long* offset, int end);
// New allocations (free with OSfree) of the subtree's plain or SGML text, at most limit - 1 characters.
char* ETdupAllText(_Et* et, eid element, int limit);
char* ETdupAllSgml(_Et* et, eid element, int limit);
// ETdupAllText as a reader sees the text: each SDATA entity reference is the text shown gives for it (the
// character a style sheet shows; null for none), set inside the text around it with no blank added. In a
// virtual document shown is given the virtual document and the reference's number there. A null shown gives
// ETdupAllText.
typedef const char* (*EtShownProc)(void* data, _Et* et, eid reference);
char* ETdupAllTextShown(_Et* et, eid element, int limit, EtShownProc shown, void* data);
// The shown of ETdupAllTextShown that gives each reference what ETgetSdataText gives (data is not used): the
// element's text with the characters its entity references stand for, where no style sheet is at hand. The
// text is valid until the next call.
const char* ETsdataShown(void* data, _Et* et, eid reference);
// Whether a text node keeps every blank and line end as it stands where the reader shows it (a listing).
typedef int (*EtKeepsProc)(void* data, _Et* et, eid text);
// ETdupAllTextShown with the blanks the reader shows: outside the texts keeps keeps (every text, with a null
// keeps), line ends and tabs are blanks and a run of blanks is one blank (STRappendShown), also across the
// blank that stands between two elements; a text keeps keeps is carried as it stands, line ends and all. In a
// virtual document keeps is given the virtual document and the text's number there.
char* ETdupAllTextAsShown(_Et* et, eid element, int limit, EtShownProc shown, void* shownData, EtKeepsProc keeps,
                          void* keepsData);
// 1 when the element's document type declares it EMPTY, so that SGML written of it has no end tag: a
// tagged element without children whose name the book's tag file records as EMPTY (the compiler writes the
// record). A book compiled without the record cannot tell, and every element of it keeps its end tag. 0 for
// any other element.
int ETisEmptyElement(_Et* et, eid element);
// What the document type declares as the content of a tagged element's type, as the book's tag file records
// it (the compiler writes the record): ET_CONTENT_CDATA or ET_CONTENT_RCDATA; ET_CONTENT_MIXED for any
// other element, and for every element of a book compiled without the record.
enum EtDeclaredContent { ET_CONTENT_MIXED = 0, ET_CONTENT_CDATA = 1, ET_CONTENT_RCDATA = 2 };
int ETgetDeclaredContent(_Et* et, eid element);
// New allocation (free with OSfree) of length bytes of text written as SGML inside the element within, as
// ETdupAllSgml writes a text: in CDATA content as it stands (but for a "<" that would begin an end tag,
// written "&#60;"), elsewhere with "<", "&" and the ">" of "]]>" as character references. Null for null
// text or memory short.
char* ETdupSgmlText(_Et* et, eid within, const char* text, long length);
char* ETgetStartTag(_Et* et, eid element, char* buffer, int length);
char* ETgetShortStartTag(_Et* et, eid element, char* buffer, int length);
char* ETgetEndTag(_Et* et, eid element, char* buffer, int length);
// The text an SDATA entity reference shows where no style sheet gives one, into buffer (length bytes, always
// terminated): for an entity of the ISO public entity sets, its ISO 8859-1 character (&lt; "<", &eacute;
// "\xE9"), or the ASCII spelling of a typographic character that set lacks (&mdash; "--", &hellip; "...");
// for any other name the reference itself ("&name;"), as a browser shows a name HTML does not know. In a
// book of another code set only an ASCII spelling is given. Null for any other element. A few entities
// show nothing (&shy;): their text is empty.
char* ETgetSdataText(_Et* et, eid element, char* buffer, int length);

// ---------------------------------------------------------------------------------------------------------
// Contents directories. Entry indexes count from 0; -2 names the virtual root above the top entries and
// -1 the entry at the current stream position.

int ETopenTdir(_Et* et, const char* name);
void ETcloseTdir(_Et* et);
int ETgetTocElement(_Et* et, long index, eid* element, int* level);
int _ETgetTocElement(_Et* et, long index, eid* element, eid* titleBearer, int* level, long* firstChild,
                     long* rightSibling, long* leftSibling, long* storedFirstChild);
long ETgetTocFirstChild(_Et* et, long index);
long ETgetTocRightSibling(_Et* et, long index);
long ETgetTocLeftSibling(_Et* et, long index);
eid ETgetTitleBearer(_Et* et, long index);
int EToptimalTocTraversalOrder(_Et* et);
int ETtocTitleBearersAreCached(_Et* et);
void ETenableTocCache(_Et* et, int flag);
long ETgetTocRootIdx(_Et* et, eid element);
void ETreleaseTocContainer(_Et* et, eid element);
void ETreleaseTocTitleBearer(_Et* et, eid element);

#endif
