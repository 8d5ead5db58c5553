// Status responses, redirects and the small built-in pages (see qvstatus.h).
#include "gateway/qvstatus.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "base/os.h"
#include "gateway/qvauth.h"
#include "gateway/qvconfig.h"
#include "gateway/qvdir.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfile.h"
#include "gateway/qvforms.h"
#include "gateway/qvhtml.h"
#include "gateway/qvlog.h"
#include "gateway/qvmime.h"

// Returns null while the configuration may not be consulted, so callers treat that case like an
// unset key and fall back to their defaults.
static const char* _QvlStatusCfg(const char* key) {
  if (!QvlCfgIsSafeToLookStuffUp()) return nullptr;
  return QvlCfgLookup(key);
}

// Every variable list in this file is built with QvlFormsEnvAdd and released here, each pair going
// through QvlFormsDataPairDelete.
static void _QvlStatusFreeEnv(QvlList* env) { QvlListDelete(env, QvlFormsDataPairDelete); }

// ---------------------------------------------------------------------------------------------------------
// Status codes and lines.

struct _QvlStatusRow {
  // Matched exactly against the code asked for; codes missing from the table have no row.
  int code;
  const char* text;
};

// The reason texts used in status lines, the older HTTP/1.0 wordings included.
static const _QvlStatusRow _QvlStatusTable[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Provisional Information"},
    {204, "No Response"},
    {205, "Deleted"},
    {206, "Modified"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "Method"},
    {304, "Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not found"},
    {405, "Method Not Allowed"},
    {406, "None Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {500, "Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

// Linear scan in table order, returning the first match. The text is static and must not be freed.
// For example, 404 gives "Not found" and 410 gives null.
const char* QvlHttpStatusText(int code) {
  for (const _QvlStatusRow& row : _QvlStatusTable)
    if (row.code == code) return row.text;
  return nullptr;
}

QvlString* QvlHttpAppendStatusLine(QvlString* response, int code) {
  const char* text = QvlHttpStatusText(code);
  // An unknown code is replaced by 500 before formatting, so the line always carries a text. For
  // example, 418 yields " 500 Server Error ".
  if (text == nullptr) {
    code = 500;
    text = QvlHttpStatusText(code);
  }
  // 128 bytes hold the longest row ("Proxy Authentication Required", 29 characters) with code and
  // blanks many times over; snprintf would truncate rather than overrun.
  char line[128];
  snprintf(line, sizeof line, " %d %s ", code, text);
  QvlStrAppendCStr(response, "HTTP/1.0");
  QvlStrAppendCStr(response, line);
  return QvlStrAppendCStr(response, "\r\n");
}

QvlString* QvlHtmlAdministratorAddress(void) {
  const char* admin = _QvlStatusCfg("MERO_ADMINISTRATOR");
  const char* host = _QvlStatusCfg("MERO_HOST");
  QvlString* out = QvlStrNew("");
  QvlHtmlAppendEscaped(out, admin != nullptr ? admin : "root");
  // The host is added only when the administrator value has no '@' of its own. For example,
  // "webmaster" with host "gw" gives "webmaster@gw", while with no host set it stays "webmaster".
  if (admin == nullptr || strchr(admin, '@') == nullptr) {
    if (host != nullptr) {
      QvlStrAppendCStr(out, "@");
      QvlHtmlAppendEscaped(out, host);
    }
  }
  return out;
}

// Status line, basic header lines for an HTML page of the given length, then any extra header lines.
static QvlString* _QvlStatusResponse(int code, QvlString* page, QvlString* extraHeader) {
  // A null text gives the 16384-byte default capacity, so most responses are assembled without
  // reallocating.
  QvlString* response = QvlStrNew(nullptr);
  QvlHttpAppendStatusLine(response, code);
  // Content-length is the page length alone, taken before anything is appended.
  QvlString* header = QvlMimeGenerateBasicHeader("text/html", (long)QvlStrLength(page));
  QvlStrAppendStr(response, header);
  QvlStrDelete(header);
  if (extraHeader != nullptr) QvlStrAppendStr(response, extraHeader);
  // This CR LF is the empty line that closes the header block; the page follows it directly.
  QvlStrAppendCStr(response, "\r\n");
  QvlStrAppendStr(response, page);
  return response;
}

QvlString* QvlHttpGenerateMessage(int code) {
  // The status is logged before the fallback to 500, so the access log keeps the code exactly as
  // the caller gave it.
  QvlLogSetAccessStatus(code);
  const char* text = QvlHttpStatusText(code);
  if (text == nullptr) {
    code = 500;
    text = QvlHttpStatusText(code);
  }

  char name[64];
  snprintf(name, sizeof name, "http%d.html", code);
  QvlString* page = nullptr;
  // A missing page file falls through to the built-in page; nothing else is tried.
  QvlString* file = QvlHtmlLoadTemplate(name);
  if (file != nullptr) {
    QvlString* admin = QvlHtmlAdministratorAddress();
    QvlList* env = QvlListNew();
    // The address is already HTML-escaped, so it can be substituted into the page as it is.
    QvlFormsEnvAdd(env, "MERO_ADMINISTRATOR", QvlStrCString(admin));
    page = QvlHtmlSubstituteVariables(file, env);
    _QvlStatusFreeEnv(env);
    QvlStrDelete(admin);
    QvlStrDelete(file);
  } else {
    // The reason text comes from the table and holds no markup, so it needs no escaping here.
    page = QvlHtmlGenerateDefaultMessage((QvlHttpStatusCode)code, text);
  }

  // Only 401 responses carry the authentication challenge lines.
  QvlString* challenge = code == 401 ? QvlAuthGenerateFields() : nullptr;
  QvlString* response = _QvlStatusResponse(code, page, challenge);
  // The response holds its own copy of page and challenge, so both are freed here.
  if (challenge != nullptr) QvlStrDelete(challenge);
  QvlStrDelete(page);
  return response;
}

QvlString* QvlHttpGenerateRedirectMessage(int code, const char* url) {
  if (url == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  // The given code is logged even when the status line below falls back to 500.
  QvlLogSetAccessStatus(code);
  // The Location line keeps the URL's query and fragment; only what cannot stand in a header goes encoded.
  QvlString* safeUrl = QvlHtmlAppendUrlSafe(QvlStrNew(""), url);

  QvlString* message = QvlStrNew("This document has moved to <A HREF=\"");
  // The link in the page is encoded for an attribute, separately from the header copy in safeUrl.
  QvlHtmlAppendUrlAttribute(message, url);
  QvlStrAppendCStr(message, "\">here</A>");
  // The message contains markup of its own, so it is passed unescaped as the page text.
  QvlString* page = QvlHtmlGenerateDefaultMessage((QvlHttpStatusCode)code, QvlStrCString(message));
  QvlStrDelete(message);

  // Any code other than 301 or 302 gets the 500 status line, while the page title and heading keep
  // the given code. For example, 303 sends "500 Server Error" with a page headed "303 This
  // document has moved…".
  int lineCode = code == 301 || code == 302 ? code : 500;
  QvlString* location = QvlMimeGenerateLocationHeaderLine(QvlStrCString(safeUrl));
  QvlString* response = _QvlStatusResponse(lineCode, page, location);
  QvlStrDelete(location);
  QvlStrDelete(page);
  QvlStrDelete(safeUrl);
  return response;
}

// ---------------------------------------------------------------------------------------------------------
// Built-in status page.

// Appends a line padded with blanks to width characters, then a newline.
static void _QvlStatusPaddedLine(QvlString* out, const char* line, size_t width) {
  QvlStrAppendCStr(out, line);
  // Shorter lines are padded with blanks up to width; longer ones are left as they are. For
  // example, "<HTML>" (6 characters) gets 48 blanks.
  for (size_t n = strlen(line); n < width; n++) QvlStrAppendCStr(out, " ");
  QvlStrAppendCStr(out, "\n");
}

QvlString* QvlHtmlGenerateDefaultMessage(QvlHttpStatusCode code, const char* text) {
  if (text == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  // The 64 extra bytes cover the fixed markup (19 characters for the title line), the code digits,
  // the blank and the terminator.
  size_t size = strlen(text) + 64;
  char* line = (char*)OSmalloc((int)size);
  if (line == nullptr) QVL_RAISE(QVL_EXC_MALLOC);

  QvlString* page = QvlStrNew("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n");
  // Every line but the closing </HTML> is padded to 54 columns.
  _QvlStatusPaddedLine(page, "<HTML>", 54);
  _QvlStatusPaddedLine(page, "<HEAD>", 54);
  snprintf(line, size, "   <TITLE>%d %s</TITLE>", (int)code, text);
  _QvlStatusPaddedLine(page, line, 54);
  _QvlStatusPaddedLine(page, "</HEAD>", 54);
  _QvlStatusPaddedLine(page, "<BODY>", 54);
  snprintf(line, size, "<H1>%d %s</H1>", (int)code, text);
  _QvlStatusPaddedLine(page, line, 54);
  _QvlStatusPaddedLine(page, "</BODY>", 54);
  QvlStrAppendCStr(page, "</HTML>\n");
  OSfree(line);
  return page;
}

// ---------------------------------------------------------------------------------------------------------
// Directory listing.

static const char* const _QvlStatusDirectoryTemplate =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n"
    "<HTML>\n"
    "<HEAD>\n"
    "   <TITLE>Directory Listing</TITLE>\n"
    "</HEAD>\n"
    "<BODY>\n"
    "<H1>Directory Listing</H1><HR>\n"
    "The following is a list of files. Please choose one.\n"
    "<P><P>\n"
    "<PRE>\n"
    "$MERO_LISTING\n"
    "</PRE>\n"
    "</BODY>\n"
    "</HTML>\n";

// Hidden entries are left out; ".." stays so that the reader can go up.
static unsigned char _QvlStatusListingFilter(QvlDirEntry* entry) {
  const char* name = QvlDirEntryName(entry);
  // Keeps a name unless it begins with '.' and its second character is not '.'. For example, "."
  // and ".profile" are dropped, while ".." is kept.
  return name[0] != '.' || name[1] == '.';
}

// The document root as a new heap string: MERO_ROOTDIR, else the working directory; null when the
// working directory cannot be had.
static char* _QvlStatusRoot(void) {
  // The value is copied, so the caller frees the result with OSfree in both branches.
  const char* root = _QvlStatusCfg("MERO_ROOTDIR");
  if (root != nullptr) {
    size_t n = strlen(root) + 1;
    char* copy = (char*)OSmalloc((int)n);
    if (copy == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
    memcpy(copy, root, n);
    return copy;
  }
  char cwd[PATH_MAX];
  // A failing getcwd makes the listing return null before anything else is allocated.
  if (getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
  size_t n = strlen(cwd) + 1;
  char* copy = (char*)OSmalloc((int)n);
  if (copy == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  memcpy(copy, cwd, n);
  return copy;
}


// Reads the directory of the site path rel below root; null when it cannot be read or lies outside.
static QvlDirectory* _QvlStatusReadDirectory(const char* root, const char* rel) {
  // The 2 extra bytes are for a possible separator and the terminator.
  size_t size = strlen(root) + strlen(rel) + 2;
  char* full = (char*)OSmalloc((int)size);
  if (full == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  // A separator goes in only when rel neither starts with '/' nor is empty. For example, root
  // "/srv" with rel "a" or "/a" gives "/srv/a", and with "" gives "/srv".
  snprintf(full, size, "%s%s%s", root, rel[0] == '/' || rel[0] == '\0' ? "" : "/", rel);
  QvlDirectory* dir = nullptr;
  // The directory is opened only when the joined path resolves inside root; otherwise the result
  // stays null.
  if (QvlFileResolveInside(root, full, nullptr)) dir = QvlDirNew(full, _QvlStatusListingFilter);
  OSfree(full);
  return dir;
}

QvlString* QvlHtmlGenerateDirectoryListing(const char* path) {
  if (path == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  char* root = _QvlStatusRoot();
  if (root == nullptr) return nullptr;
  size_t size = strlen(path) + 1;
  char* rel = (char*)OSmalloc((int)size);
  if (rel == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  memcpy(rel, path, size);
  // rel is normalised in place. The same string is later read, linked and shown, so all three
  // agree.
  QvlFileNormalisePath(rel);

  const char* skipBack = _QvlStatusCfg("MERO_DIRSKIPBACK");
  // Comparison ignores case, so "no" also disables the skip. An unset key disables it too, and any
  // other value enables it.
  bool skip = skipBack != nullptr && strcasecmp(skipBack, "NO") != 0;
  QvlDirectory* dir = _QvlStatusReadDirectory(root, rel);
  // For example, an unreadable "/a/b" tries "/a", then "" (the root). After that strrchr finds no
  // slash and the loop ends.
  while (dir == nullptr && skip) {
    // Up one component, never above the root: the root itself is the last one tried.
    char* slash = strrchr(rel, '/');
    if (slash == nullptr) break;
    *slash = '\0';
    dir = _QvlStatusReadDirectory(root, rel);
  }
  // The root is needed only for reading, so it is freed before the page is built.
  OSfree(root);
  if (dir == nullptr) {
    OSfree(rel);
    return nullptr;
  }
  QvlDirSort(dir, nullptr);

  // Entry links are absolute: the base URL of the listed directory joined with the entry's name.
  QvlString* base = QvlStrNew(QvlHtmlGenerateBaseHREF(QvlHtmlGenerateHyperlink(rel)));
  // A trailing slash guarantees that base plus an entry name forms a valid path.
  if (QvlStrCString(base)[QvlStrLength(base) - 1] != '/') QvlStrAppendCStr(base, "/");

  const char* dirIcon = _QvlStatusCfg("MERO_DIRICON");
  const char* fileIcon = _QvlStatusCfg("MERO_FILEICON");
  // Icons appear only when both keys are set; with just one set, none are shown.
  bool icons = dirIcon != nullptr && fileIcon != nullptr;
  // Without icons both strings are empty but still created, so they can be freed unconditionally
  // below.
  QvlString* dirIconUrl = QvlStrNew(icons ? QvlHtmlGenerateBaseHREF(dirIcon) : "");
  QvlString* fileIconUrl = QvlStrNew(icons ? QvlHtmlGenerateBaseHREF(fileIcon) : "");

  bool oneColumn = false;
  QvlDirEntry* entry;
  // First pass: any name over 24 bytes switches the whole listing to one entry per line. The reset
  // lets the second pass start from the first entry.
  while ((entry = QvlDirNextEntry(dir)) != nullptr)
    if (strlen(QvlDirEntryName(entry)) > 24) oneColumn = true;
  QvlDirReset(dir);

  QvlString* listing = QvlStrNew(nullptr);
  int index = 0;
  while ((entry = QvlDirNextEntry(dir)) != nullptr) {
    const char* name = QvlDirEntryName(entry);
    QvlStrAppendCStr(listing, "    ");
    if (icons) {
      bool isDir = QvlDirEntryIsDir(entry);
      QvlStrAppendCStr(listing, "<IMG ALT=\"");
      QvlStrAppendCStr(listing, isDir ? "[DIR ]" : "[FILE]");
      QvlStrAppendCStr(listing, "\" ALIGN=\"MIDDLE\" SRC=\"");
      QvlStrAppendStr(listing, isDir ? dirIconUrl : fileIconUrl);
      QvlStrAppendCStr(listing, "\">");
    }
    QvlStrAppendCStr(listing, "<A HREF=\"");
    QvlStrAppendStr(listing, base);
    // The name is percent-encoded for the link target and HTML-escaped separately for the visible
    // text.
    QvlHtmlAppendUrlPath(listing, name);
    QvlStrAppendCStr(listing, "\">");
    QvlHtmlAppendEscaped(listing, name);
    QvlStrAppendCStr(listing, "</A>");
    if (oneColumn) {
      QvlStrAppendCStr(listing, "<P>\n");
    } else {
      // Two-column layout: names are padded to 28 columns by raw byte length (so "notes.txt" gets
      // 19 blanks), and a <P> break follows every second entry.
      for (size_t n = strlen(name); n < 28; n++) QvlStrAppendCStr(listing, " ");
      if (++index % 2 == 0) QvlStrAppendCStr(listing, "<P>\n");
    }
  }

  QvlString* directory = QvlHtmlAppendEscaped(QvlStrNew(""), rel);
  QvlList* variables = QvlListNew();
  QvlFormsEnvAdd(variables, "MERO_DIRECTORY", QvlStrCString(directory));
  QvlFormsEnvAdd(variables, "MERO_LISTING", QvlStrCString(listing));
  // The named template file is used when present, else the built-in one. The built-in template
  // only references $MERO_LISTING, so MERO_DIRECTORY matters only to a file template.
  QvlString* page = QvlHtmlFramePage("tmpl_directorylist.html", _QvlStatusDirectoryTemplate, variables);

  _QvlStatusFreeEnv(variables);
  QvlStrDelete(directory);
  QvlStrDelete(listing);
  QvlStrDelete(fileIconUrl);
  QvlStrDelete(dirIconUrl);
  QvlStrDelete(base);
  QvlDirDelete(dir);
  OSfree(rel);
  return page;
}

// ---------------------------------------------------------------------------------------------------------
// Retrieval confirmation.

QvlString* QvlHtmlGenerateRetrievalConfirmation(const char* url, unsigned int size) {
  if (url == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  QvlString* text = QvlHtmlLoadTemplate("confirm.html");
  // A missing template returns null before any variable is built.
  if (text == nullptr) return nullptr;

  // Computed in unsigned long long so a size near UINT_MAX cannot wrap. For example, 12000 becomes
  // 19500/5000 = 3, giving 15000; a size of 0 gives 5000.
  unsigned long long budget = ((unsigned long long)size + 7500) / 5000 * 5000;
  QvlString* original = QvlHtmlAppendUrlAttribute(QvlStrNew(""), url);
  QvlString* transformed = QvlStrNew(QvlStrCString(original));
  char number[64];
  // The raw url decides the separator: ';' when it already has a query, else '?'. For example,
  // "/f?x=1" with size 12000 becomes "/f?x=1;MERO_MAXBYTES=15000".
  snprintf(number, sizeof number, "%s%s=%llu", strchr(url, '?') != nullptr ? ";" : "?", "MERO_MAXBYTES",
           budget);
  QvlStrAppendCStr(transformed, number);
  // The buffer is reused for the size, since transformed already holds its copy of the budget
  // text.
  snprintf(number, sizeof number, "%u", size);

  QvlList* variables = QvlListNew();
  QvlFormsEnvAdd(variables, "MERO_ORIGINAL_URL", QvlStrCString(original));
  QvlFormsEnvAdd(variables, "MERO_TRANSFORMED_URL", QvlStrCString(transformed));
  QvlFormsEnvAdd(variables, "MERO_REQUEST_SIZE", number);
  QvlString* page = QvlHtmlSubstituteVariables(text, variables);

  _QvlStatusFreeEnv(variables);
  QvlStrDelete(transformed);
  QvlStrDelete(original);
  QvlStrDelete(text);
  return page;
}
