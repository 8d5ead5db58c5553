// HTML building blocks of the gateway: absolute base URLs, site links that carry the request environment
// as their query, image and text buttons whose icons and labels come from configuration keys, the
// navigation button bar of the list and contents pages, and page templates whose $NAME variables are
// replaced from a list of name/value pairs.
//
// Configuration is always read through QvlCfgLookup (book, then collection, then server level). The
// QvlDatabase* parameter that the page builders take (`configuration` here and in the page modules) is the
// request's header-field table: dispatch hands it down so that a page can look at what the client sent.
// It is never a configuration table and may be null where no page looks at it.
//
// Safety of what these functions produce:
// - Links are URLs made safe for HTML attributes: path bytes outside the letters, digits and - . _ ~ / !
//   $ ' ( ) * + , ; = : @ are percent-encoded (a "%" too, since request paths are decoded once on
//   arrival), and the query is written with its values escaped; any &, <, >, ", #, blank, control byte
//   or byte above 126 still left in it is percent-encoded. A link can therefore go between double quotes
//   as it is.
// - Texts that come from a request, a file name or a directory entry are escaped with QvlHtmlAppendEscaped
//   before they are substituted into a page.
//
// Results returned as const char* live in one buffer per function, valid until that function is called
// again (the button functions call QvlHtmlGenerateHyperlink, whose buffer they therefore change). The
// buffers grow to fit, so no result is ever cut short. Arguments may point into any of these buffers.
#ifndef TAVORIN_GATEWAY_QVHTML_H
#define TAVORIN_GATEWAY_QVHTML_H

#include "gateway/qvdb.h"
#include "gateway/qvlist.h"
#include "gateway/qvstring.h"

// Navigation buttons; each has an icon key, a dimmed-icon key, a label key and a default label.
enum QvlHtmlButtonType {
  QVL_BUTTON_EXPAND = 0,
  QVL_BUTTON_COLLAPSE = 1,
  QVL_BUTTON_PUBS = 2,
  QVL_BUTTON_COLLECT = 3,
  QVL_BUTTON_BOOK = 4,
  QVL_BUTTON_OK = 5,
  QVL_BUTTON_FORMS = 6,
  QVL_BUTTON_HELP = 7,
  QVL_BUTTON_HOME = 8,
  QVL_BUTTON_KESTRILON = 9,
  QVL_BUTTON_CLEAR = 10,
  QVL_BUTTON_PREV = 11,
  QVL_BUTTON_TOC = 12,
  QVL_BUTTON_NEXT = 13,
  QVL_BUTTON_PREVHIT = 14,
  QVL_BUTTON_CLRSRCH = 15,
  QVL_BUTTON_NEXTHIT = 16,
  QVL_BUTTON_STYLES = 17,
  QVL_BUTTON_UNKNOWN = 18,
};
#define QVL_BUTTON_COUNT 19

// Which page the button bar serves.
enum QvlHtmlButtonbarLevel {
  QVL_BBAR_COLLECTIONLIST = 0,
  QVL_BBAR_BOOKLIST = 1,
  QVL_BBAR_BOOK = 2,
};

// Absolute URL of a site link (such as QvlHtmlGenerateHyperlink makes): "http://" MERO_HOST, ":"
// MERO_PORT unless that is unset or "80", a "/" when the link does not begin with one, then the link. The
// link is taken as already encoded: "%" stays, and only bytes that are unsafe in an attribute (blank,
// control bytes, bytes above 126, &, <, >, ", #) are percent-encoded. Raises -3 without MERO_HOST.
const char* QvlHtmlGenerateBaseHREF(const char* path);

// Site link to collection/book/address with the environment as its query.
// 1. Under CGI (SCRIPT_NAME set and not empty) the link begins with SCRIPT_NAME.
// 2. "/collection/book/address" (absent parts empty) is appended, normalised as a path. A call with only
//    the first argument therefore links any site path: QvlHtmlGenerateHyperlink("/icons/x.gif").
// 3. When that part begins with the document root MERO_ROOTDIR (as a whole path component), the root is
//    removed, so collection directories given as file-system paths become site paths.
// 4. Relative to the base: outside CGI, when base is a non-empty text ending in "/" and the link begins
//    with it, that beginning is removed. The link then resolves against a page whose <BASE HREF> (or own
//    URL) is that base; "/c/b/12" with base "/c/b/" becomes "12". A base that does not end in "/" leaves
//    the link absolute, since a plain prefix cut there ("/c" from "/collection") would change its target.
// 5. With an environment, a copy of it loses MERO_MAXBYTES, MERO_TOCDEPTH and MERO_FORMSMAGIC when they
//    equal the configured values, and MERO_ELEMENTADDRTYPE when it equals the configured value (or "EID"
//    when none is configured); the rest is appended as "?" and the query when that is not empty.
const char* QvlHtmlGenerateHyperlink(const char* collection = nullptr, const char* book = nullptr,
                                     const char* address = nullptr, QvlList* environment = nullptr,
                                     const char* base = nullptr);

// A button that links to link. The label is the label key's value, else the default label. With useImages
// set and an icon configured: an image link whose icon URL is made relative to base; otherwise the label
// in italics. The link, which may be a configured URL with a query or a fragment, is written as
// QvlHtmlAppendUrlAttribute writes it. Raises -3 for a null link or a type outside the table.
const char* QvlHtmlGenerateButton(QvlHtmlButtonType type, const char* link, char useImages,
                                  const char* base);
// A dimmed button without link: with useImages the dimmed icon (else the normal icon) when configured,
// otherwise the label in italics.
const char* QvlHtmlGenerateDeadButton(QvlHtmlButtonType type, char useImages, const char* base);

// The navigation bar of a list or contents page, as a new string the caller deletes. The collection and
// book come from the environment's MERO_COLLECTION and MERO_BOOK. `configuration` is the request's
// header-field table (see above). On a book's bar, Expand leads one level deeper than the page's
// MERO_TOCDEPTH and Collapse one level up; `deepestLevel`, when above 0, is the level of the book's deepest
// contents entry: from there on Expand would show nothing more and is dimmed.
QvlString* QvlHtmlGenerateButtonbar(QvlHtmlButtonbarLevel level, QvlList* environment,
                                    QvlDatabase* configuration, const char* base, int deepestLevel = 0);

// Appends, for a form that runs a search, hidden fields with what the environment holds of the reader's
// choice of view: the style sheets (MERO_FULLTEXTSTYLE, MERO_TOCSTYLE) and a contents depth other than the
// default (MERO_TOCDEPTH, see QvlHtmlGenerateButtonbar). A null argument raises -3.
QvlString* QvlHtmlAppendViewFields(QvlString* string, QvlList* environment);

// Copies the template, replacing $NAME (letters, digits and "_") by the value of the first pair of that
// name (any case) and by nothing when there is none; a backslash makes the next character literal. Values
// are inserted as they are: callers escape outside text before putting it into the variables. Returns a
// new string the caller deletes; a null template or variable list raises -3.
QvlString* QvlHtmlSubstituteVariables(const QvlString* templateText, QvlList* variables);
QvlString* QvlHtmlSubstituteVariables(const char* templateText, QvlList* variables);

// Locale of pages and templates: MERO_LOCALE, else the environment's LANG, else "C". A value that could
// leave the document root (empty, "." or "..", or holding "/") counts as "C".
const char* QvlHtmlLocale(void);
// Whether a locale value can name a folder: not empty, not "." or "..", no "/", and short.
bool QvlHtmlIsPlainLocale(const char* locale);
// The folders tried for a locale, in order: the locale, the locale without ".codeset" or "@modifier", its
// language alone (without "_territory"), then "C"; no name twice. `buffer` (QVL_HTML_LOCALE_CHAIN_SIZE
// bytes) holds the names; returns their count (1 to 4). A locale that is not plain counts as "C".
#define QVL_HTML_LOCALE_CHAIN_SIZE 512
int QvlHtmlLocaleChain(const char* locale, char* buffer, const char* names[4]);
// Whether a site path lies in a folder of templates and status pages (a folder of the locale chain
// directly below the root); such paths are not served as documents.
bool QvlHtmlIsTemplatePath(const char* path);
// The template file "/<folder>/<name>" below the document root as a new string, trying the folders of the
// locale chain in order, or null when none can be loaded.
QvlString* QvlHtmlLoadTemplate(const char* fileName);
// A framed page: the template file, else the built-in template, with the variables substituted.
QvlString* QvlHtmlFramePage(const char* fileName, const char* builtinTemplate, QvlList* variables);

// Appends text with &, <, > and " written as character references.
QvlString* QvlHtmlAppendEscaped(QvlString* string, const char* text);
// Appends a raw path with every byte percent-encoded that links encode (see above).
QvlString* QvlHtmlAppendUrlPath(QvlString* string, const char* path);
// Appends a complete, already encoded URL, percent-encoding only the bytes that may not stand in a header
// line or an attribute: blank, control bytes (CR and LF among them), bytes above 126, <, > and ". Its
// delimiters (?, &, ;, #, %) stay, so the URL keeps its query and fragment.
QvlString* QvlHtmlAppendUrlSafe(QvlString* string, const char* url);
// The same for a double-quoted attribute value, with "&" also written as "&amp;".
QvlString* QvlHtmlAppendUrlAttribute(QvlString* string, const char* url);

#endif
