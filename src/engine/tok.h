// The SGML tokenizer: a pull parser over a document and its DTD.
//
// Each call of TOKnextWithPI (or TOKnext) returns one token and fills the caller's buffers with its text.
// Characters come from a stack of entities (the document "#DOCUMENT", the external DTD subset "#DTD",
// referenced entities); delimiters of the reference concrete syntax are recognised by mode and context;
// element declarations are followed far enough to infer omitted end tags, to complete start tags with
// default attributes and to treat EMPTY, CDATA and RCDATA elements correctly. Errors are reported on the
// package "Tok" with the ISO 8879 clause, the entity stack with line numbers and the text around the read
// position. Style sheets, annotation and history files, virtual documents and books are all read with it.
#ifndef TAVORIN_ENGINE_TOK_H
#define TAVORIN_ENGINE_TOK_H

struct _Tok;
struct _Strpool;

// Results of TOKnextWithPI and TOKnext.
enum TokTokenType {
    TOK_STARTTAG = 1,        // name: element name (path of open names with option 1); attrs: attribute text
    TOK_ENDTAG = 2,          // given or implied end tag; name
    TOK_EMPTYTAG = 3,        // start tag of an element closed at once (EMPTY, or CONREF given)
    TOK_DATA = 4,            // name buffer: the characters of a data run
    TOK_ENTREF = 5,          // general entity reference; name (and the description of external data)
    TOK_ERROR = 9,           // error, or unusable markup skipped
    TOK_EOD = 10,            // end of the document
    TOK_PENTITYDCL = 11,     // parameter entity declaration (buffers as 12)
    TOK_ENTITYDCL = 12,      // keyword: SYSTEM, PUBLIC or the kind; name; attrs: text or system identifier
    TOK_ELEMENTDCL = 13,     // name: element name or group; keyword: declared content
    TOK_ATTLISTDCL = 14,     // name: element name or group; attrs: "[%d attributes]"
    TOK_NOTATIONDCL = 15,    // name: notation name; attrs: external identifier
    TOK_EMPTYDCL = 16,       // empty declaration, or content of an ignored marked section (skipped)
    TOK_COMMENTDCL = 17,     // start of a comment declaration
    TOK_COMMENT = 18,        // name buffer: comment text
    TOK_COMMENTDCLEND = 19,  // end of a comment declaration
    TOK_MSSTART = 20,        // start of a marked section; keyword: the effective status keyword
    TOK_MSEND = 21,          // end of a marked section
    TOK_DOCTYPE = 22,        // name: document type; attrs: "DOCTYPE='%s' PUBLICID='%s' SYSTEMID='%s'"
    TOK_DCLEND = 23,         // end of the declaration subset, or end of a declaration
    TOK_INSTANCE = 24,       // start of the document instance (once per document)
    TOK_PISTART = 25,        // start of a processing instruction (or expanded PI entity); text follows as 4
    TOK_PIEND = 26,
    TOK_XOLPISTART = 27,     // start of an instruction whose text began with "XOL:" (prefix skipped)
    TOK_XOLPIEND = 28,
    TOK_NDATASTART = 29,     // start of an expanded NDATA entity; name: notation name
    TOK_NDATAEND = 30,
    TOK_SDATASTART = 31,     // start of an expanded SDATA entity; its text follows as 4
    TOK_SDATAEND = 32
};

// Recognition modes: the contexts in which each delimiter is recognised.
enum TokRecognitionMode {
    TOK_MODE_NONE = 0,
    TOK_MODE_CON = 1,    // content
    TOK_MODE_CXT = 2,
    TOK_MODE_DS = 4,     // declaration subset
    TOK_MODE_GRP = 8,    // group
    TOK_MODE_LIT = 16,   // literal
    TOK_MODE_MD = 32,    // markup declaration
    TOK_MODE_PI = 64,    // processing instruction
    TOK_MODE_REF = 128,  // reference end
    TOK_MODE_TAG = 256
};

// Delimiter codes of TOKsetDelim, TOKinqDelim and TOKdelim2Name.
enum TokDelim {
    TOK_DELIM_NONE = 0,
    TOK_AND = 1, TOK_COM, TOK_CRO, TOK_DSC, TOK_DSO, TOK_DTGC, TOK_DTGO, TOK_ERO, TOK_ETAGO, TOK_GRPC,
    TOK_GRPO, TOK_LIT, TOK_LITA, TOK_MDC, TOK_MDO, TOK_MINUS, TOK_MSC, TOK_NET, TOK_OPT, TOK_OR, TOK_PERO,
    TOK_PIC, TOK_PIO, TOK_PLUS, TOK_REFC, TOK_REP, TOK_RNI, TOK_SEQ, TOK_STAGO, TOK_TAGC, TOK_VI,
    TOK_DELIM_COUNT = 31
};

// Entity kinds (SdclKey numbers): internal 9 ENDTAG, 18 MD, 19 MS, 23 PI, 31 SDATA, 35 STARTTAG, 41 CDATA,
// 57 plain text; external 37 SYSTEM, 25 PUBLIC, 20 NDATA, 36 SUBDOC.

// Room that texts returned by TOKtype2Name, TOKtype2Descr, TOKdelim2Name and TOKdelim2Descr need.
#define TOK_DESCR_MAX 256
// Room that the entity name output of TOK_ENTinqLoc needs.
#define TOK_ENTNAME_MAX 257

// Bounds on entity expansion: references nest at most this deep, and the characters read from entities
// other than the document entity are limited per document. TOKsetEntityLimits changes them.
#define TOK_DEFAULT_MAX_ENTITY_DEPTH 40
#define TOK_DEFAULT_MAX_EXPANSION (32L * 1024 * 1024)
// Elements nest at most 1,024 deep: a start tag that would open a deeper element is reported (4515) and
// the rest of the document reads as ended, as when the expansion bound is passed.

// ---- object and token loop
// A tokenizer whose callers pass buffers of these sizes (keyword, name or text, attribute text,
// processing instruction); null, with error 6518, for a negative size.
_Tok* TOKnew(int keywordSize, int nameSize, int attrSize, int piSize);
// Closes an open document and frees everything; null accepted.
void TOKdestroy(_Tok* tok);
int TOKsanity(_Tok* tok);
// Opens a file as the document entity: 1, or 0 (a document already open, a file that cannot be opened, is
// empty (4551) or does not begin with markup (4538)).
int TOKopenDocument(_Tok* tok, const char* path);
// The same for a file the caller opened (a file of a folder others can write, opened through the folder's
// descriptor): the stream is read as the document and closed with it, also when the open fails; name is the
// file's name in messages.
int TOKopenDocumentStream(_Tok* tok, FILE* stream, const char* name);
// Closes every open entity and clears the document state; 0 when nothing was open.
int TOKcloseDocument(_Tok* tok);
// The next token. Every buffer and the line output are required (else 6531 and 9); the buffers are emptied
// first and hold at most their declared sizes. piText is written after a start tag into the save copy with
// an instruction delivered with that tag (option 6). *line receives the line of the innermost entity.
int TOKnextWithPI(_Tok* tok, char* keyword, char* name, char* attrs, char* pi, const char* piText, long* line);
// TOKnextWithPI with a private instruction buffer whose text is dropped.
int TOKnext(_Tok* tok, char* keyword, char* name, char* attrs, long* line);
// Number of reports the tokenizer has made since its document was opened (0 without a tokenizer); a
// caller compares it around a token to learn whether a skipped piece of markup was described.
int TOKinqErrorCount(_Tok* tok);
// Display name and description of a token type (catalogue messages 1501 to 1534); output of
// TOK_DESCR_MAX bytes. Returns output.
char* TOKtype2Name(int type, char* output);
char* TOKtype2Descr(int type, char* output);

// ---- options and delimiters
int TOKsetOption(_Tok* tok, int n, int value);
int TOKinqOption(_Tok* tok, int n);
int TOKsetDelim(_Tok* tok, int code, const char* string);
const char* TOKinqDelim(_Tok* tok, int code);
char* TOKdelim2Name(int code, char* output);
char* TOKdelim2Descr(int code, char* output);

// ---- elements
// Declare an element with CDATA (RCDATA when rcdata is set) content, or EMPTY; the end tag is omissible.
// 1, or 0 without a tokenizer.
int TOKaddCdata(_Tok* tok, const char* name, int rcdata);
int TOKaddEmpty(_Tok* tok, const char* name);
// The element pool: names mapped to element definitions; 0 without a tokenizer.
_Strpool* TOKinqElementList(_Tok* tok);
// 1 when the element of this name is declared EMPTY (by the document type or TOKaddEmpty), else 0.
int TOKisDeclaredEmpty(_Tok* tok, const char* name);
// The declared content of the element of this name: 1 ANY, 8 EMPTY, 26 RCDATA, 41 CDATA, 58 a model group
// (SdclKey numbers); 0 when it is not declared.
int TOKgetDeclaredContent(_Tok* tok, const char* name);

// ---- entities and input
// The directories through which external identifiers are resolved: data directory, collection directory,
// book.
int TOKsetPublicDir(_Tok* tok, const char* dataDir, const char* collectionDir, const char* book);
// Keeps a copy of every external entity read in directory; piText is written as an instruction before the
// first start tag of the copy. 1 or 0.
int TOKsetSaveDir(_Tok* tok, const char* directory, const char* piText);
// Writes "<?XOL:" text ">" into the save copy of the innermost entity; 0 when text contains ">".
int TOKwritePI(_Tok* tok, const char* text);
// Whether entities of one kind are expanded (kinds 9, 18, 19, 20, 23, 31, 35, 36, 41, 56, 57); 1 or 0.
int TOKsetExpand(_Tok* tok, int kind, int flag);
// Whether external entities (files named by system or public identifiers, the external DTD subset) may be
// read at all. Readers of user files switch them off; the document itself is always read. With 2 they are
// read only from files inside the data or the collection directory of TOKsetPublicDir (links resolved), for
// files that ship with books. Returns the old setting.
int TOKsetExternalEntities(_Tok* tok, int allowed);
// External entities are read only from regular files, opened without waiting: a FIFO or a device is
// refused (error 2002). With 1 the document itself is held to the same rule, for readers of files that
// ship with books; by default it may be a pipe. Returns the old setting.
int TOKsetRegularDocument(_Tok* tok, int regularOnly);
// Calls hook with the path of each file the tokenizer opens: the document, the external DTD subset and
// every external entity, each time it is opened; a null hook calls nothing. The book compiler looks at the
// files a book is made from through it.
void TOKsetFileHook(_Tok* tok, void (*hook)(void* data, const char* path), void* data);
// Bounds on entity nesting depth and on the characters read from entities other than the document entity;
// values below 1 keep the current bound.
void TOKsetEntityLimits(_Tok* tok, int maxDepth, long maxExpansion);
void TOKsetDocCodeset(_Tok* tok, int codeset);
void TOKsetOutputCodeset(_Tok* tok, int codeset);

// Entity manager (used by the tokenizer and by readers that report where they are).
int TOK_ENTnew(_Tok* tok, const char* path);
int TOK_ENTdefine(_Tok* tok, const char* name, const char* notation, const char* publicId, const char* text,
                  int kind, int entityClass);
int TOK_ENTopen(_Tok* tok, const char* name, int entityClass, struct _TokEntityDef* def, int report);
int TOK_ENTclose(_Tok* tok);
int TOK_ENTcloseAll(_Tok* tok);
void TOK_ENTdestroy(_Tok* tok);
void TOK_ENTdump(_Tok* tok);
int TOK_ENTsanity(_Tok* tok);
// Name (at most TOK_ENTNAME_MAX - 1 characters), character count and line of the innermost entity;
// returns the line. Zeros and an empty name when no entity is open. Any output may be null.
long TOK_ENTinqLoc(_Tok* tok, char* name, long* chars, long* line);
long TOK_ENTinqLen(_Tok* tok);
long TOK_ENTinqTotalSize(_Tok* tok);
int TOK_ENTinqDepth(_Tok* tok);
char* TOK_ENTtype2Name(_Tok* tok, int kind, char* output);
char* TOK_ENTtype2Descr(_Tok* tok, int kind, char* output);

#endif
