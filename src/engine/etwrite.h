// Writing compiled books.
//
// The book compiler (tools/mkbook) and the tests build a document tree in memory, from SGML through the
// tokenizer (ETWreadSgml) or directly in code, and write it as a compiled book that ETnew opens: element
// directory, data file (text plain or Huffman-coded), tag file and any number of contents directories.
// The layout choices that the file formats leave open are described in tools/mkbook/README.md.
#ifndef TAVORIN_ENGINE_ETWRITE_H
#define TAVORIN_ENGINE_ETWRITE_H

#include <stdint.h>

struct _EtwTree;

// A node of the tree; 0 means none. Node 1 is the root pseudo-element that carries the document type.
typedef uint32_t EtwNode;

// Node kinds.
enum EtwKind {
    ETW_ELEMENT = 0,   // tagged element
    ETW_TEXT = 1,      // text node carrying text
    ETW_SDATA = 2,     // SDATA entity reference
    ETW_DATA = 3       // text node with stored data but no text
};

// Type name of the root pseudo-element, and the last components of the type names of the other nodes that
// are not tagged elements.
#define ETW_ROOT_NAME "#ROOT"
#define ETW_TEXT_NAME "#PCDATA"
#define ETW_SDATA_NAME "#SDATA"
#define ETW_DATA_NAME "#NDATA"

// Longest text or stored data held by one text node; longer runs are split into consecutive text nodes
// (text after a blank in the last quarter of the piece when there is one, else after a byte below 0x80
// there, else after the last whole character: text is only ever split between two characters of the
// tree's code set, see ETWsetCodeset).
#define ETW_TEXT_PIECE 16384

// One contents directory to write.
struct EtwToc {
    const char* name;       // file name without ".tdr"
    int entrySize;          // 6, 8, 10 or 90 (0 is written as such and read as 6)
    const char* entries;    // comma-separated short names of the elements that are entries (any case)
    const char* titles;     // comma-separated short names of the children that carry an entry's title
};

struct EtwOptions {
    int huffman;            // Huffman-code the text of text nodes
    int codeset;            // document codeset number written in the header (0 reads as 1)
    int indexAlgorithm;
    int twoByte;            // the document uses two-byte characters
    long revision;
    long creationDate;      // written as given
    const char* special;    // comma-separated short names of special elements (any case), or null
    const EtwToc* tocs;
    int tocCount;
};

// The code set whose word parser splits the text of a book of this code set into words: JIS and EUC-JP
// text is split as single-byte text (the word parser has hooks of its own only for Shift-JIS).
int ETWwordCodeset(int codeset);

// Building a tree. Children are appended in order; nodes may be added to any earlier element.
_EtwTree* ETWnewTree(const char* doctype);
void ETWdestroyTree(_EtwTree* tree);
// Sets the document type that the root pseudo-element carries (its attribute "doctype").
void ETWsetDoctype(_EtwTree* tree, const char* doctype);
// Records that the document type declares the element type of this short name EMPTY: the book's tag file
// says so, and SGML written of its elements has no end tag. Names holding a blank or a line end are ignored.
void ETWdeclareEmpty(_EtwTree* tree, const char* name);
// Records that the document type declares the element type of this short name with CDATA content (RCDATA
// when rcdata is set): the book's tag file says so, and SGML written of such an element's text writes it
// so that it parses back to the same text. Names holding a blank or a line end are ignored.
void ETWdeclareCdata(_EtwTree* tree, const char* name, int rcdata);
// Sets the code set of the text added from now on, as the book's header will name it: 8 Shift-JIS, 9 JIS,
// 10 EUC-JP; any other value (a new tree has 0) is single-byte text or UTF-8. Long text is split only
// between two of its characters.
void ETWsetCodeset(_EtwTree* tree, int codeset);
// A tagged element with its short type name and attribute string (null: none); 0 when parent is not an
// element or memory is short.
EtwNode ETWaddElement(_EtwTree* tree, EtwNode parent, const char* name, const char* attrs);
// Text (at most length bytes, ending at a NUL); split into pieces of at most ETW_TEXT_PIECE bytes. Empty
// text adds nothing. Returns the last node added, or 0.
EtwNode ETWaddText(_EtwTree* tree, EtwNode parent, const char* text, long length);
// An SDATA entity reference to the named entity (attribute string "name=" and the name).
EtwNode ETWaddSdata(_EtwTree* tree, EtwNode parent, const char* entity);
// Stored data of a text node without text, split as text is. Returns the last node added, or 0.
EtwNode ETWaddData(_EtwTree* tree, EtwNode parent, const void* data, long length);

// Reading a tree back (nodes are numbered in the order they were added).
long ETWnodeCount(const _EtwTree* tree);
int ETWkind(const _EtwTree* tree, EtwNode node);
EtwNode ETWparent(const _EtwTree* tree, EtwNode node);
EtwNode ETWfirstChild(const _EtwTree* tree, EtwNode node);
EtwNode ETWnextSister(const _EtwTree* tree, EtwNode node);
// Short type name (entity name of an SDATA reference), attribute string, text or data and its length. Each
// of them ends with a NUL (text holds none before it; stored data may), and stays in place while the tree
// lives.
const char* ETWname(const _EtwTree* tree, EtwNode node);
const char* ETWattrs(const _EtwTree* tree, EtwNode node);
const char* ETWdata(const _EtwTree* tree, EtwNode node, long* length);
// Element number of a node in the written book (document order), 0 before ETWwriteBook.
uint32_t ETWelement(const _EtwTree* tree, EtwNode node);

// Writes the book's files into dbase/books/book/xol (the directories are made as needed). 1, or 0 after a
// reported error (a field that cannot hold a value, a file that cannot be written).
int ETWwriteBook(_EtwTree* tree, const char* dbase, const char* book, const EtwOptions* options);
// The same into the book's folder held open (OSopenFolder): its "xol" and the files in it are made and
// written through that descriptor, whatever is renamed or put in the folder's place meanwhile. shown names
// the folder in messages.
int ETWwriteBookAt(_EtwTree* tree, int bookFolder, const char* shown, const char* book, const EtwOptions* options);

// Reads an SGML document with the tokenizer into a new tree whose text is in the given code set (see
// ETWsetCodeset). External entities (the DTD) are looked up for the collection directory sourceDbase and
// the book name as the tokenizer's file search does. *errors (when given) receives the number of pieces of
// markup that were skipped or refused; each of them has been reported, by the tokenizer or here (4536).
// In the text, line ends and tabs become blanks, and the blanks that end a data run one blank.
// Null when the document cannot be opened.
_EtwTree* ETWreadSgml(const char* path, const char* sourceDbase, const char* book, int codeset, int* errors);
// ETWreadSgml that also tells fileHook (when not null) the path of each file the tokenizer opens for the
// document: the document itself, its DTD and its external entities, each time one is opened. The text of
// the elements whose types verbatim names (comma-separated, any case; null or empty for none), and of
// everything inside them, keeps the source's line ends (as line feeds), tabs and blanks as SGML leaves
// them: the line end right after the start tag and the one right before the end tag are not data.
_EtwTree* ETWreadSgmlFiles(const char* path, const char* sourceDbase, const char* book, int codeset, int* errors,
                           void (*fileHook)(void* data, const char* path), void* data, const char* verbatim);

#endif
