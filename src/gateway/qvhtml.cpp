// HTML building blocks, page templates and the button bar (see qvhtml.h).
#include "gateway/qvhtml.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "base/os.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvutil.h"
#include "gateway/qvfile.h"
#include "gateway/qvforms.h"

// ---------------------------------------------------------------------------------------------------------
// Small helpers.

// A configuration value, or null while the server level is not loaded (pages can then still be built).
static const char* _QvlHtmlCfg(const char* key) {
  // The readiness check comes first, so no lookup runs before the configuration is loaded; every
  // caller here reads null as "not configured".
  if (!QvlCfgIsSafeToLookStuffUp()) return nullptr;
  return QvlCfgLookup(key);
}

// The comparison ignores case, so "true" and "TRUE" both match; an unset key is false.
static bool _QvlHtmlCfgIs(const char* key, const char* value) {
  const char* v = _QvlHtmlCfg(key);
  return v != nullptr && strcasecmp(v, value) == 0;
}


// Replaces the string held in a function's result slot by a new one and returns its text.
static const char* _QvlHtmlKeep(QvlString** slot, QvlString* value) {
  // Each generator has one slot. The text returned stays valid only until the next call of the
  // same generator, which deletes the previous string.
  if (*slot != nullptr) QvlStrDelete(*slot);
  *slot = value;
  return QvlStrCString(value);
}

static void _QvlHtmlAppendChar(QvlString* s, char c) { QvlStrAppendRawToCStr(s, &c, 1); }

static void _QvlHtmlAppendPercent(QvlString* s, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  // The high and low nibbles index the hex table: '"' (0x22) becomes "%22", a space "%20".
  char out[3] = {'%', hex[c >> 4], hex[c & 15]};
  QvlStrAppendRawToCStr(s, out, 3);
}

static bool _QvlHtmlIsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Bytes a raw path keeps in a link; everything else is percent-encoded.
static bool _QvlHtmlPathByteIsSafe(unsigned char c) {
  // The c != 0 test is needed because strchr also finds the terminating NUL, which would make byte
  // 0 look safe.
  return _QvlHtmlIsAlnum(c) || (c != 0 && strchr("-._~/!$'()*+,;=:@", c) != nullptr);
}

// Bytes that an already encoded link must not carry into an attribute or a header line.
static bool _QvlHtmlLinkByteIsUnsafe(unsigned char c) {
  // Unlike a complete URL, a link part also has "&" and "#" encoded, so a host, port, path or
  // query piece cannot start a new parameter or a fragment.
  return c <= 0x20 || c >= 0x7f || c == '&' || c == '<' || c == '>' || c == '"' || c == '#';
}

// Appends an already encoded link, percent-encoding what is still unsafe in it.
static void _QvlHtmlAppendLinkSafe(QvlString* s, const char* link) {
  // Bytes between unsafe ones are appended as one run; only the unsafe byte itself is written as a
  // percent escape.
  const char* run = link;
  for (const char* p = link; *p != '\0'; p++) {
    if (!_QvlHtmlLinkByteIsUnsafe((unsigned char)*p)) continue;
    QvlStrAppendRawToCStr(s, run, (uint32_t)(p - run));
    _QvlHtmlAppendPercent(s, (unsigned char)*p);
    run = p + 1;
  }
  QvlStrAppendCStr(s, run);
}

// Bytes that a complete URL may not carry as they are into a header line or a double-quoted attribute.
// The URL's own delimiters ("?", "&", ";", "#", "%") keep their meaning, so they stay.
static bool _QvlHtmlUrlByteIsUnsafe(unsigned char c) {
  return c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == '"';
}

// Appends a complete URL with its unsafe bytes percent-encoded; in an attribute "&" is written "&amp;".
static void _QvlHtmlAppendUrl(QvlString* s, const char* url, bool attribute) {
  // Example with attribute set: a?x=1&y="2" becomes a?x=1&amp;y=%222%22. A "%" already in the URL
  // is kept, so existing escapes are not encoded twice.
  const char* run = url;
  for (const char* p = url; *p != '\0'; p++) {
    unsigned char c = (unsigned char)*p;
    bool unsafe = _QvlHtmlUrlByteIsUnsafe(c);
    if (!unsafe && !(attribute && c == '&')) continue;
    QvlStrAppendRawToCStr(s, run, (uint32_t)(p - run));
    if (unsafe)
      _QvlHtmlAppendPercent(s, c);
    else
      QvlStrAppendCStr(s, "&amp;");
    run = p + 1;
  }
  QvlStrAppendCStr(s, run);
}

QvlString* QvlHtmlAppendUrlSafe(QvlString* string, const char* url) {
  if (string == nullptr || url == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  _QvlHtmlAppendUrl(string, url, false);
  return string;
}

// Same as QvlHtmlAppendUrlSafe, except that "&" is written "&amp;", the form an HREF or SRC value
// needs.
QvlString* QvlHtmlAppendUrlAttribute(QvlString* string, const char* url) {
  if (string == nullptr || url == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  _QvlHtmlAppendUrl(string, url, true);
  return string;
}

// Example: a<b & "c" becomes a&lt;b &amp; &quot;c&quot;. Runs without these four characters are
// appended whole.
QvlString* QvlHtmlAppendEscaped(QvlString* string, const char* text) {
  if (string == nullptr || text == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  const char* run = text;
  for (const char* p = text; *p != '\0'; p++) {
    const char* ref = nullptr;
    switch (*p) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      default: continue;
    }
    QvlStrAppendRawToCStr(string, run, (uint32_t)(p - run));
    QvlStrAppendCStr(string, ref);
    run = p + 1;
  }
  return QvlStrAppendCStr(string, run);
}

// Expects a raw path: a "%" is not in the safe set, so "a%20b" becomes "a%2520b", and a space
// becomes "%20".
QvlString* QvlHtmlAppendUrlPath(QvlString* string, const char* path) {
  if (string == nullptr || path == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  const char* run = path;
  for (const char* p = path; *p != '\0'; p++) {
    if (_QvlHtmlPathByteIsSafe((unsigned char)*p)) continue;
    QvlStrAppendRawToCStr(string, run, (uint32_t)(p - run));
    _QvlHtmlAppendPercent(string, (unsigned char)*p);
    run = p + 1;
  }
  return QvlStrAppendCStr(string, run);
}

// ---------------------------------------------------------------------------------------------------------
// Base URLs and links.

static QvlString* _QvlHtmlBaseResult = nullptr;
// Result slots of the generators below: each returned text belongs to its slot and is replaced on
// that generator's next call.
static QvlString* _QvlHtmlLinkResult = nullptr;
static QvlString* _QvlHtmlButtonResult = nullptr;
static QvlString* _QvlHtmlDeadResult = nullptr;

const char* QvlHtmlGenerateBaseHREF(const char* path) {
  if (path == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  const char* host = _QvlHtmlCfg("MERO_HOST");
  if (host == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  const char* port = _QvlHtmlCfg("MERO_PORT");
  QvlString* url = QvlStrNew("http://");
  _QvlHtmlAppendLinkSafe(url, host);
  if (port != nullptr && strcmp(port, "80") != 0) {
    QvlStrAppendCStr(url, ":");
    _QvlHtmlAppendLinkSafe(url, port);
  }
  if (path[0] != '/') QvlStrAppendCStr(url, "/");
  _QvlHtmlAppendLinkSafe(url, path);
  return _QvlHtmlKeep(&_QvlHtmlBaseResult, url);
}

// Removes a pair from the environment copy when its value equals the given one.
static void _QvlHtmlDropDefault(QvlList* env, const char* name, const char* value) {
  // A null default drops nothing; the pair stays only when its value differs.
  if (value == nullptr) return;
  const char* v = QvlFormsEnvLookup(env, name);
  if (v != nullptr && strcmp(v, value) == 0) QvlFormsEnvRemove(env, name);
}

const char* QvlHtmlGenerateHyperlink(const char* collection, const char* book, const char* address,
                                     QvlList* environment, const char* base) {
  // Missing parts become empty, so "/c//" from a collection alone normalises to "/c". The extra 4
  // bytes of rawSize hold the three slashes and the terminator.
  if (collection == nullptr) collection = "";
  if (book == nullptr) book = "";
  if (address == nullptr) address = "";
  const char* script = getenv("SCRIPT_NAME");
  // Under CGI the script's own path prefixes every link, and links are never made relative.
  bool cgi = script != nullptr && script[0] != '\0';

  // The site path, normalised as a whole.
  size_t rawSize = strlen(collection) + strlen(book) + strlen(address) + 4;
  char* raw = (char*)OSmalloc((int)rawSize);
  if (raw == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  snprintf(raw, rawSize, "/%s/%s/%s", collection, book, address);
  QvlFileNormalisePath(raw);

  // A file-system path below the document root becomes the site path below it.
  const char* rest = raw;
  const char* rootValue = _QvlHtmlCfg("MERO_ROOTDIR");
  if (rootValue != nullptr) {
    char* root = QvlStrDup(rootValue);
    QvlFileNormalisePath(root);
    size_t n = strlen(root);
    // The boundary test keeps root "/srv/docs" from matching "/srv/docsx". With raw
    // "/srv/docs/c/b", rest becomes "/c/b".
    if (n > 0 && strncmp(raw, root, n) == 0 && (raw[n] == '/' || raw[n] == '\0')) rest = raw + n;
    OSfree(root);
  }

  QvlString* link = QvlStrNew("");
  if (cgi) QvlHtmlAppendUrlPath(link, script);
  QvlHtmlAppendUrlPath(link, rest);
  OSfree(raw);

  if (!cgi && base != nullptr) {
    size_t n = strlen(base);
    // Only a base ending in "/" is stripped: base "/c/" and link "/c/b/0" give "b/0".
    if (n > 0 && base[n - 1] == '/' && strncmp(QvlStrCString(link), base, n) == 0) {
      QvlString* relative = QvlStrNew(QvlStrCString(link) + n);
      QvlStrDelete(link);
      link = relative;
    }
  }

  if (environment != nullptr) {
    // The query is built from a clone, so the caller's environment is left as it was. Pairs equal
    // to their configured default are dropped, MERO_ELEMENTADDRTYPE against "EID" when it is not
    // configured. If nothing remains, no "?" is written.
    QvlList* copy = QvlFormsEnvClone(environment);
    _QvlHtmlDropDefault(copy, "MERO_MAXBYTES", _QvlHtmlCfg("MERO_MAXBYTES"));
    _QvlHtmlDropDefault(copy, "MERO_TOCDEPTH", _QvlHtmlCfg("MERO_TOCDEPTH"));
    _QvlHtmlDropDefault(copy, "MERO_FORMSMAGIC", _QvlHtmlCfg("MERO_FORMSMAGIC"));
    const char* addressType = _QvlHtmlCfg("MERO_ELEMENTADDRTYPE");
    _QvlHtmlDropDefault(copy, "MERO_ELEMENTADDRTYPE", addressType != nullptr ? addressType : "EID");
    QvlString* query = QvlFormsEnvToString(copy);
    if (QvlStrLength(query) > 0) {
      QvlStrAppendCStr(link, "?");
      _QvlHtmlAppendLinkSafe(link, QvlStrCString(query));
    }
    QvlStrDelete(query);
    QvlListDelete(copy, (QvlListFreeFunc)QvlFormsDataPairDelete);
  }
  return _QvlHtmlKeep(&_QvlHtmlLinkResult, link);
}

// ---------------------------------------------------------------------------------------------------------
// Buttons.

struct _QvlHtmlButtonKeys {
  // Four configuration keys per button: icon, dimmed icon, label, and a fallback label. Some rows
  // name the normal icon as their dimmed one.
  const char* icon;
  const char* dimmed;
  const char* label;
  const char* defaultLabel;
};

// Indexed by button type value, so row i serves type i.
static const _QvlHtmlButtonKeys _QvlHtmlButtons[QVL_BUTTON_COUNT] = {
    {"MERO_EXPANDBUTTON", "MERO_EXPANDDIMBTN", "MERO_EXPANDLABEL", "Expand"},
    {"MERO_COLLAPSEBUTTON", "MERO_COLLAPSEDIMBTN", "MERO_COLLAPSELABEL", "Collapse"},
    {"MERO_PUBSBUTTON", "MERO_PUBSBUTTON", "MERO_PUBSLABEL", "Pubs"},
    {"MERO_COLLECTBUTTON", "MERO_COLLECTDIMBTN", "MERO_COLLECTLABEL", "Collections"},
    {"MERO_BOOKBUTTON", "MERO_BOOKDIMBTN", "MERO_BOOKLABEL", "Book List"},
    {"MERO_OKBUTTON", "MERO_OKBUTTON", "MERO_OKLABEL", "OK"},
    {"MERO_FORMSBUTTON", "MERO_FORMSDIMBTN", "MERO_FORMSLABEL", "Forms"},
    {"MERO_HELPBUTTON", "MERO_HELPBUTTON", "MERO_HELPLABEL", "Help"},
    {"MERO_HOMEBUTTON", "MERO_HOMEBUTTON", "MERO_HOMELABEL", "Home"},
    {"MERO_KESTRILONBUTTON", "MERO_KESTRILONBUTTON", "MERO_KESTRILONLABEL", "Kestrilon"},
    {"MERO_CLEARBUTTON", "MERO_CLEARDIMBTN", "MERO_CLEARLABEL", "Clear Search"},
    {"MERO_PREVBUTTON", "MERO_PREVDIMBTN", "MERO_PREVLABEL", "Prev"},
    {"MERO_TOCBUTTON", "MERO_TOCDIMBTN", "MERO_TOCLABEL", "TOC"},
    {"MERO_NEXTBUTTON", "MERO_NEXTDIMBTN", "MERO_NEXTLABEL", "Next"},
    {"MERO_PREVHITBUTTON", "MERO_PREVHITDIMBTN", "MERO_PREVHITLABEL", "&lt;&lt;"},
    {"MERO_CLRSRCHBUTTON", "MERO_CLRSRCHDIMBTN", "MERO_CLRSRCHLABEL", "Clear Search"},
    {"MERO_NEXTHITBUTTON", "MERO_NEXTHITDIMBTN", "MERO_NEXTHITLABEL", "&gt;&gt;"},
    {"MERO_STYLESBUTTON", "MERO_STYLESDIMBTN", "MERO_STYLESLABEL", "Styles"},
    {"MERO_UNKNOWNBUTTON", "MERO_UNKNOWNBUTTON", "MERO_UNKNOWNLABEL", "Unknown"},
};

static const _QvlHtmlButtonKeys* _QvlHtmlButtonOf(int type) {
  // A type outside the table raises before any row is read.
  if (type < 0 || type >= QVL_BUTTON_COUNT) QVL_RAISE(QVL_EXC_POINTER);
  return &_QvlHtmlButtons[type];
}

// Labels are configured HTML (the defaults hold character references), so they are used as they are.
static const char* _QvlHtmlLabel(const _QvlHtmlButtonKeys* keys) {
  const char* label = _QvlHtmlCfg(keys->label);
  return label != nullptr ? label : keys->defaultLabel;
}

// Appends `<IMG SRC="icon link" ALIGN=MIDDLE ALT="[label]">`.
static void _QvlHtmlAppendIcon(QvlString* out, const char* icon, const char* label, const char* base) {
  QvlStrAppendCStr(out, "<IMG SRC=\"");
  // This call replaces the link result slot, which is why QvlHtmlGenerateButton copies its link
  // first.
  QvlStrAppendCStr(out, QvlHtmlGenerateHyperlink(icon, nullptr, nullptr, nullptr, base));
  QvlStrAppendCStr(out, "\" ALIGN=MIDDLE ALT=\"[");
  QvlStrAppendCStr(out, label);
  QvlStrAppendCStr(out, "]\">");
}

const char* QvlHtmlGenerateButton(QvlHtmlButtonType type, const char* link, char useImages,
                                  const char* base) {
  const _QvlHtmlButtonKeys* keys = _QvlHtmlButtonOf(type);
  if (link == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  const char* label = _QvlHtmlLabel(keys);
  // When images are wanted but no icon is configured, the label is shown in italics instead.
  const char* icon = useImages ? _QvlHtmlCfg(keys->icon) : nullptr;

  // The link is copied first: it may be the result buffer of QvlHtmlGenerateHyperlink, which the icon's
  // link replaces.
  QvlString* out = QvlStrNew("    <A HREF=\"");
  _QvlHtmlAppendUrl(out, link, true);
  QvlStrAppendCStr(out, "\">");
  if (icon != nullptr) {
    _QvlHtmlAppendIcon(out, icon, label, base);
  } else {
    QvlStrAppendCStr(out, "<I>");
    QvlStrAppendCStr(out, label);
    QvlStrAppendCStr(out, "</I>");
  }
  QvlStrAppendCStr(out, "</A>\n");
  return _QvlHtmlKeep(&_QvlHtmlButtonResult, out);
}

const char* QvlHtmlGenerateDeadButton(QvlHtmlButtonType type, char useImages, const char* base) {
  const _QvlHtmlButtonKeys* keys = _QvlHtmlButtonOf(type);
  const char* label = _QvlHtmlLabel(keys);
  const char* icon = nullptr;
  if (useImages) {
    // A dead button has no anchor: the dimmed icon, else the normal icon, else the italic label.
    icon = _QvlHtmlCfg(keys->dimmed);
    if (icon == nullptr) icon = _QvlHtmlCfg(keys->icon);
  }
  QvlString* out = QvlStrNew("    ");
  if (icon != nullptr) {
    _QvlHtmlAppendIcon(out, icon, label, base);
    QvlStrAppendCStr(out, "\n");
  } else {
    QvlStrAppendCStr(out, "<I>");
    QvlStrAppendCStr(out, label);
    QvlStrAppendCStr(out, "</I>\n");
  }
  return _QvlHtmlKeep(&_QvlHtmlDeadResult, out);
}

// ---------------------------------------------------------------------------------------------------------
// Button bar.

static void _QvlHtmlRemoveAll(QvlList* env, const char* const* names) {
  // The names array ends with nullptr; every pair of each name is removed.
  for (; *names != nullptr; names++) QvlFormsEnvRemove(env, *names);
}

static void _QvlHtmlFreeEnv(QvlList* env) { QvlListDelete(env, (QvlListFreeFunc)QvlFormsDataPairDelete); }

// Appends an active button whose link is made from a site path and an environment.
static void _QvlHtmlBarButton(QvlString* bar, QvlHtmlButtonType type, const char* collection,
                              const char* book, const char* address, QvlList* env, char images,
                              const char* base) {
  // The link lives in the link result slot; QvlHtmlGenerateButton copies it before the icon's link
  // overwrites that slot.
  const char* link = QvlHtmlGenerateHyperlink(collection, book, address, env, base);
  QvlStrAppendCStr(bar, QvlHtmlGenerateButton(type, link, images, base));
}

static void _QvlHtmlBarDead(QvlString* bar, QvlHtmlButtonType type, char images, const char* base) {
  QvlStrAppendCStr(bar, QvlHtmlGenerateDeadButton(type, images, base));
}

// The contents depth a page shows when the request names none: the configured MERO_TOCDEPTH (at least 1);
// without one the contents page shows two levels.
static long _QvlHtmlDefaultTocDepth() {
  const char* configuredText = _QvlHtmlCfg("MERO_TOCDEPTH");
  // Example: unset gives 2, "3" gives 3, and "0" or "abc" (strtol gives 0) gives 1.
  long configured = configuredText != nullptr ? strtol(configuredText, nullptr, 10) : 2;
  return configured < 1 ? 1 : configured;
}

static void _QvlHtmlAppendHidden(QvlString* out, const char* name, const char* value) {
  QvlStrAppendCStr(out, "<INPUT TYPE=\"hidden\" VALUE=\"");
  // The value is escaped for the double-quoted attribute; the names written here are fixed
  // literals from the callers.
  QvlHtmlAppendEscaped(out, value);
  QvlStrAppendCStr(out, "\" NAME=\"");
  QvlStrAppendCStr(out, name);
  QvlStrAppendCStr(out, "\">\n");
}

QvlString* QvlHtmlAppendViewFields(QvlString* string, QvlList* environment) {
  if (string == nullptr || environment == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  for (const char* name : {"MERO_FULLTEXTSTYLE", "MERO_TOCSTYLE"}) {
    const char* value = QvlFormsEnvLookup(environment, name);
    if (value != nullptr && value[0] != '\0') _QvlHtmlAppendHidden(string, name, value);
  }
  const char* depth = QvlFormsEnvLookup(environment, "MERO_TOCDEPTH");
  if (depth != nullptr) {
    char* end = nullptr;
    long d = strtol(depth, &end, 10);
    // The whole text must be a positive number that differs from the default. With default 2, "2"
    // writes nothing, "4" writes 4, "04" is written as 4 and "3x" is rejected.
    if (end != depth && *end == '\0' && d > 0 && d != _QvlHtmlDefaultTocDepth()) {
      char number[32];
      snprintf(number, sizeof number, "%ld", d);
      _QvlHtmlAppendHidden(string, "MERO_TOCDEPTH", number);
    }
  }
  return string;
}

// Depth of the collapse button: one level up from the depth d the page shows now, at least 1.
static long _QvlHtmlCollapsedDepth(long d) { return d - 1 < 1 ? 1 : d - 1; }

// The bar's order is: optional search form, "[", Kestrilon, Home, Collections, Book List, Expand,
// Collapse, Forms, Clear Search, Styles, Pubs, Help, "]", then the search input. In text mode "|"
// separates the buttons. In image mode the spacer icon separates the groups.
QvlString* QvlHtmlGenerateButtonbar(QvlHtmlButtonbarLevel level, QvlList* environment,
                                    QvlDatabase* configuration, const char* base, int deepestLevel) {
  if (environment == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  const char* mode = _QvlHtmlCfg("MERO_TOCBBARMODE");
  // Image mode needs MERO_TOCBBARMODE set to something other than "TEXT"; an unset mode gives a
  // text bar.
  char images = mode != nullptr && strcasecmp(mode, "TEXT") != 0;
  bool text = !images;
  bool searchField = _QvlHtmlCfgIs("MERO_SEARCHFIELD", "TRUE");
  bool sticky = _QvlHtmlCfgIs("MERO_STICKYSEARCH", "TRUE");

  // The bar works on its own copy of the environment; the caller's list is left as it was.
  QvlList* work = QvlFormsEnvClone(environment);
  const char* value = QvlFormsEnvLookup(work, "MERO_COLLECTION");
  // Own copies, freed at the end, so they do not rest on pairs of work, which is changed further
  // down.
  char* collection = QvlStrDup(value != nullptr ? value : "");
  value = QvlFormsEnvLookup(work, "MERO_BOOK");
  char* book = QvlStrDup(value != nullptr ? value : "");

  // The spacer stays empty in text mode or without a configured icon.
  QvlString* spacer = QvlStrNew("");
  const char* spacerIcon = _QvlHtmlCfg("MERO_BUTTONSPACER");
  if (images && spacerIcon != nullptr) {
    QvlStrAppendCStr(spacer, "    <IMG SRC=\"");
    QvlStrAppendCStr(spacer, QvlHtmlGenerateHyperlink(spacerIcon, nullptr, nullptr, nullptr, base));
    QvlStrAppendCStr(spacer, "\">\n");
  }

  QvlString* bar = QvlStrNew("");
  if (searchField) {
    QvlStrAppendCStr(bar, "<FORM METHOD=GET ACTION=\"");
    // The form posts to the book's page without a query; the search text comes from the form's own
    // field.
    QvlStrAppendCStr(bar, QvlHtmlGenerateHyperlink(collection, book, nullptr, nullptr, base));
    QvlStrAppendCStr(bar, "\">\n<P>");
  } else {
    QvlStrAppendCStr(bar, "\n<P>");
  }
  if (text) QvlStrAppendCStr(bar, "[");

  const char* kestrilon = _QvlHtmlCfg("MERO_KESTRILONLINK");
  if (kestrilon != nullptr) {
    QvlStrAppendCStr(bar, QvlHtmlGenerateButton(QVL_BUTTON_KESTRILON, kestrilon, images, base));
    if (text) QvlStrAppendCStr(bar, "|");
  }
  if (_QvlHtmlCfg("MERO_HOMEBUTTON") != nullptr) {
    // Home always links to the site root "/".
    QvlStrAppendCStr(bar, QvlHtmlGenerateButton(QVL_BUTTON_HOME, "/", images, base));
    if (text) QvlStrAppendCStr(bar, "|");
  }

  // Links to the lists carry only what the reader chose, not the book's own settings.
  static const char* const listDrops[] = {
      "MERO_HOST", "MERO_PORT", "MERO_ELEMENTADDRTYPE", "MERO_BOOK", "MERO_SUBDOCADDR", "MERO_GENTOC",
      "MERO_TOCDEPTH", "MERO_MAXBYTES", "MERO_COLLECTION", "MERO_FULLTEXTSTYLE", "MERO_TOCSTYLE", nullptr};
  QvlList* listEnv = QvlFormsEnvClone(work);
  _QvlHtmlRemoveAll(listEnv, listDrops);
  // Without sticky search, a search does not travel to the lists.
  if (!sticky) QvlFormsEnvRemove(listEnv, "MERO_SEARCH");

  const char* collectMagic = _QvlHtmlCfg("MERO_COLLECTMAGIC");
  if (collectMagic != nullptr) {
    // On the collection list itself the Collections button is shown dimmed.
    if (level == QVL_BBAR_COLLECTIONLIST)
      _QvlHtmlBarDead(bar, QVL_BUTTON_COLLECT, images, base);
    else
      _QvlHtmlBarButton(bar, QVL_BUTTON_COLLECT, collectMagic, nullptr, nullptr, listEnv, images, base);
    if (text) QvlStrAppendCStr(bar, "|");
  }

  // Book List is live only at book level and leads to the collection with the list environment.
  if (level == QVL_BBAR_BOOK)
    _QvlHtmlBarButton(bar, QVL_BUTTON_BOOK, collection, nullptr, nullptr, listEnv, images, base);
  else
    _QvlHtmlBarDead(bar, QVL_BUTTON_BOOK, images, base);
  QvlStrAppendCStr(bar, text ? "|" : QvlStrCString(spacer));

  // Expand and collapse lead to the book's contents page at another depth.
  static const char* const pageDrops[] = {"MERO_HOST", "MERO_PORT", "MERO_ELEMENTADDRTYPE", nullptr};
  QvlList* pageEnv = QvlFormsEnvClone(work);
  _QvlHtmlRemoveAll(pageEnv, pageDrops);
  const char* depthText = QvlFormsEnvLookup(work, "MERO_TOCDEPTH");
  // Example with configured depth 2 and deepestLevel 5. At d=2, Expand links depth 3 and Collapse
  // links depth 1. At d=3, Collapse's depth 2 equals the default and is left out. At d=1, Collapse
  // is dimmed. A deepestLevel of 0 or less never dims Expand.
  if (level == QVL_BBAR_BOOK && depthText != nullptr) {
    long d = strtol(depthText, nullptr, 10);
    long configured = _QvlHtmlDefaultTocDepth();
    QvlList* depthEnv = QvlFormsEnvClone(pageEnv);
    char number[32];
    snprintf(number, sizeof number, "%ld", d + 1);
    // QvlFormsEnvAdd overwrites any depth already in the clone, or appends one.
    QvlFormsEnvAdd(depthEnv, "MERO_TOCDEPTH", number);
    if (deepestLevel > 0 && d >= deepestLevel)
      _QvlHtmlBarDead(bar, QVL_BUTTON_EXPAND, images, base);
    else
      _QvlHtmlBarButton(bar, QVL_BUTTON_EXPAND, collection, book, "0", depthEnv, images, base);
    if (text) QvlStrAppendCStr(bar, "|");
    // A depth equal to the configured one is left out of the link: the page falls back to it. At the
    // top level there is nothing to collapse: the button is dimmed, as Expand is at the deepest level.
    long c = _QvlHtmlCollapsedDepth(d);
    if (c >= d) {
      _QvlHtmlBarDead(bar, QVL_BUTTON_COLLAPSE, images, base);
    } else {
      // depthEnv is reused after the Expand button's text has been copied into the bar, so
      // changing it affects only Collapse.
      if (c == configured) {
        QvlFormsEnvRemove(depthEnv, "MERO_TOCDEPTH");
      } else {
        snprintf(number, sizeof number, "%ld", c);
        QvlFormsEnvAdd(depthEnv, "MERO_TOCDEPTH", number);
      }
      _QvlHtmlBarButton(bar, QVL_BUTTON_COLLAPSE, collection, book, "0", depthEnv, images, base);
    }
    _QvlHtmlFreeEnv(depthEnv);
  } else {
    _QvlHtmlBarDead(bar, QVL_BUTTON_EXPAND, images, base);
    if (text) QvlStrAppendCStr(bar, "|");
    _QvlHtmlBarDead(bar, QVL_BUTTON_COLLAPSE, images, base);
  }
  if (text) QvlStrAppendCStr(bar, "|");

  // The forms list is reached from a book; its own prefix need not travel in its link.
  value = QvlFormsEnvLookup(work, "MERO_FORMSMAGIC");
  if (level == QVL_BBAR_BOOK && value != nullptr) {
    // Copied before the removal, because value points into the pair that QvlFormsEnvRemove frees.
    char* formsMagic = QvlStrDup(value);
    QvlFormsEnvRemove(work, "MERO_FORMSMAGIC");
    _QvlHtmlBarButton(bar, QVL_BUTTON_FORMS, formsMagic, nullptr, nullptr, work, images, base);
    OSfree(formsMagic);
  } else {
    _QvlHtmlBarDead(bar, QVL_BUTTON_FORMS, images, base);
  }
  if (text) QvlStrAppendCStr(bar, "|");

  if (QvlFormsEnvLookup(work, "MERO_SEARCH") != nullptr) {
    QvlList* clearEnv = QvlFormsEnvClone(work);
    QvlFormsEnvRemove(clearEnv, "MERO_SEARCH");
    // On the collection list the search is cleared on the list itself: its page's base holds the search,
    // so a link to the site root, which the base would swallow, must name the list.
    if (level == QVL_BBAR_COLLECTIONLIST && collectMagic != nullptr)
      _QvlHtmlBarButton(bar, QVL_BUTTON_CLEAR, collectMagic, nullptr, nullptr, clearEnv, images, base);
    else
      _QvlHtmlBarButton(bar, QVL_BUTTON_CLEAR, collection, book, nullptr, clearEnv, images, base);
    _QvlHtmlFreeEnv(clearEnv);
  } else {
    _QvlHtmlBarDead(bar, QVL_BUTTON_CLEAR, images, base);
  }

  const char* stylesMagic = _QvlHtmlCfg("MERO_STYLESMAGIC");
  if (stylesMagic != nullptr) {
    if (text) QvlStrAppendCStr(bar, "|");
    bool alternatives =
        _QvlHtmlCfg("MERO_ALTTEXTSTYLES") != nullptr || _QvlHtmlCfg("MERO_ALTTOCSTYLES") != nullptr;
    // Styles is dimmed on the collection list or when no alternative styles are configured; it
    // carries the page environment.
    if (level != QVL_BBAR_COLLECTIONLIST && alternatives)
      _QvlHtmlBarButton(bar, QVL_BUTTON_STYLES, stylesMagic, nullptr, nullptr, pageEnv, images, base);
    else
      _QvlHtmlBarDead(bar, QVL_BUTTON_STYLES, images, base);
  }
  if (images) QvlStrAppendStr(bar, spacer);

  const char* pubsMagic = _QvlHtmlCfg("MERO_PUBSMAGIC");
  if (_QvlHtmlCfg("MERO_PUBSBUTTONPAGE") != nullptr && pubsMagic != nullptr) {
    if (text) QvlStrAppendCStr(bar, "|");
    // Pubs and Help links carry no query, since no environment is passed.
    _QvlHtmlBarButton(bar, QVL_BUTTON_PUBS, pubsMagic, nullptr, nullptr, nullptr, images, base);
  }
  const char* help = _QvlHtmlCfg("MERO_HELPTEXT");
  if (help != nullptr) {
    if (text) QvlStrAppendCStr(bar, "|");
    _QvlHtmlBarButton(bar, QVL_BUTTON_HELP, help, nullptr, nullptr, nullptr, images, base);
  }
  if (text) QvlStrAppendCStr(bar, "]");

  if (searchField) {
    const char* label = _QvlHtmlCfg("MERO_SEARCHLABEL");
    QvlStrAppendCStr(bar, "</P><INPUT TYPE=TEXT VALUE=\"\" NAME=\"MERO_SEARCH\" SIZE=40>\n");
    QvlStrAppendCStr(bar, "    <INPUT TYPE=submit VALUE=\"");
    QvlHtmlAppendEscaped(bar, label != nullptr ? label : "Search");
    QvlStrAppendCStr(bar, "\">\n");
    // The hits come in the styles and at the contents depth the reader has chosen.
    QvlHtmlAppendViewFields(bar, work);
    QvlStrAppendCStr(bar, "</FORM>\n");
  } else {
    QvlStrAppendCStr(bar, "\n</P>\n");
  }

  // Every clone and copy made above is freed here; only the bar is returned, and the caller owns
  // it.
  _QvlHtmlFreeEnv(pageEnv);
  _QvlHtmlFreeEnv(listEnv);
  _QvlHtmlFreeEnv(work);
  QvlStrDelete(spacer);
  OSfree(book);
  OSfree(collection);
  return bar;
}

// ---------------------------------------------------------------------------------------------------------
// Variable substitution and templates.

static bool _QvlHtmlIsNameByte(unsigned char c) { return _QvlHtmlIsAlnum(c) || c == '_'; }

// Like QvlFormsPerformTranslation but without a size limit, and names may hold "_". Example: with
// USER_NAME=Ann, "Hi $USER_NAME\$" gives "Hi Ann$". An unknown name, or a "$" with no name after
// it, gives nothing.
static QvlString* _QvlHtmlSubstitute(const char* text, size_t length, QvlList* variables) {
  if (variables == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  QvlString* out = QvlStrNew("");
  size_t i = 0;
  size_t run = 0;  // start of the bytes not yet copied
  while (i < length) {
    char c = text[i];
    if (c == '\\') {
      QvlStrAppendRawToCStr(out, text + run, (uint32_t)(i - run));
      if (i + 1 < length) _QvlHtmlAppendChar(out, text[i + 1]);
      i += 2;
      // A backslash as the last byte moves i one past length; the clamp keeps length - run from
      // wrapping at the final append.
      run = i > length ? length : i;
      continue;
    }
    if (c != '$') {
      i++;
      continue;
    }
    QvlStrAppendRawToCStr(out, text + run, (uint32_t)(i - run));
    size_t start = ++i;
    while (i < length && _QvlHtmlIsNameByte((unsigned char)text[i])) i++;
    if (i > start) {
      char* name = (char*)OSmalloc((int)(i - start + 1));
      if (name == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
      memcpy(name, text + start, i - start);
      name[i - start] = '\0';
      const char* value = QvlFormsEnvLookup(variables, name);
      OSfree(name);
      if (value != nullptr) QvlStrAppendCStr(out, value);
    }
    // run moves past the name, so "$NAME" itself is never copied.
    run = i;
  }
  QvlStrAppendRawToCStr(out, text + run, (uint32_t)(length - run));
  return out;
}

QvlString* QvlHtmlSubstituteVariables(const QvlString* templateText, QvlList* variables) {
  if (templateText == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  // Uses the stored length, so bytes after an embedded terminator are still read.
  return _QvlHtmlSubstitute(QvlStrCString(templateText), QvlStrLength(templateText), variables);
}

QvlString* QvlHtmlSubstituteVariables(const char* templateText, QvlList* variables) {
  if (templateText == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return _QvlHtmlSubstitute(templateText, strlen(templateText), variables);
}

bool QvlHtmlIsPlainLocale(const char* locale) {
  if (locale == nullptr || locale[0] == '\0') return false;
  if (strchr(locale, '/') != nullptr || strcmp(locale, ".") == 0 || strcmp(locale, "..") == 0) return false;
  // Rejecting "/", "." and ".." keeps the locale a single folder name. The length bound keeps the
  // name and its two shorter cuts within the QVL_HTML_LOCALE_CHAIN_SIZE buffer QvlHtmlLocaleChain
  // writes: under three times the locale's size, which is at most a quarter of the buffer.
  return strlen(locale) < QVL_HTML_LOCALE_CHAIN_SIZE / 4;
}

const char* QvlHtmlLocale(void) {
  const char* locale = _QvlHtmlCfg("MERO_LOCALE");
  if (locale == nullptr || locale[0] == '\0') locale = getenv("LANG");
  // MERO_LOCALE first, then LANG; anything not plain falls back to "C".
  if (!QvlHtmlIsPlainLocale(locale)) return "C";
  return locale;
}

int QvlHtmlLocaleChain(const char* locale, char* buffer, const char* names[4]) {
  if (!QvlHtmlIsPlainLocale(locale)) locale = "C";
  size_t n = strlen(locale);
  memcpy(buffer, locale, n + 1);
  char* next = buffer + n + 1;
  int count = 0;
  names[count++] = buffer;
  // The name without ".codeset" and "@modifier" (C.UTF-8 gives C, de_DE.UTF-8 de_DE), then without the
  // territory as well (de).
  size_t cuts[2] = {strcspn(locale, ".@"), strcspn(locale, "_.@")};
  // Example: "de_DE.UTF-8@euro" gives de_DE.UTF-8@euro, de_DE, de, C. "C.UTF-8" gives C.UTF-8 and
  // C. "en" gives en and C. At most four names, which fits names[4].
  for (size_t cut : cuts) {
    // A cut not shorter than the previous name would repeat it, so each name in the chain is
    // strictly shorter.
    if (cut == 0 || cut >= strlen(names[count - 1])) continue;
    memcpy(next, locale, cut);
    next[cut] = 0;
    names[count++] = next;
    next += cut + 1;
  }
  // "C" is a literal and does not take buffer space.
  if (strcmp(names[count - 1], "C") != 0) names[count++] = "C";
  return count;
}

bool QvlHtmlIsTemplatePath(const char* path) {
  if (path == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  while (*path == '/') path++;
  // Example with locale de_DE.UTF-8: "/de/x.html" is a template path and "/fr/x.html" is not; an
  // empty first segment gives false.
  size_t first = strcspn(path, "/");
  if (first == 0) return false;
  char names[QVL_HTML_LOCALE_CHAIN_SIZE];
  const char* chain[4];
  int count = QvlHtmlLocaleChain(QvlHtmlLocale(), names, chain);
  for (int i = 0; i < count; i++)
    if (strlen(chain[i]) == first && strncmp(path, chain[i], first) == 0) return true;
  return false;
}

QvlString* QvlHtmlLoadTemplate(const char* fileName) {
  if (fileName == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  // The locale's folder, then its language part, then "C".
  char names[QVL_HTML_LOCALE_CHAIN_SIZE];
  const char* chain[4];
  int count = QvlHtmlLocaleChain(QvlHtmlLocale(), names, chain);
  QvlString* text = nullptr;
  // Tries "/de_DE.UTF-8/file", then "/de_DE/file", "/de/file" and "/C/file". A name whose file
  // cannot be read is logged by QvlFileLoadTextFile, and the loop goes on to the next name.
  for (int i = 0; i < count && text == nullptr; i++) {
    // The extra 3 bytes hold the two slashes and the terminator.
    size_t size = strlen(chain[i]) + strlen(fileName) + 3;
    char* path = (char*)OSmalloc((int)size);
    if (path == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
    snprintf(path, size, "/%s/%s", chain[i], fileName);
    text = QvlFileLoadTextFile(path);
    OSfree(path);
  }
  return text;
}

QvlString* QvlHtmlFramePage(const char* fileName, const char* builtinTemplate, QvlList* variables) {
  if (builtinTemplate == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  QvlString* text = QvlHtmlLoadTemplate(fileName);
  // Without a template file the built-in text is used; a null fileName raises in
  // QvlHtmlLoadTemplate first.
  if (text == nullptr) return QvlHtmlSubstituteVariables(builtinTemplate, variables);
  QvlString* page = QvlHtmlSubstituteVariables(text, variables);
  QvlStrDelete(text);
  return page;
}
