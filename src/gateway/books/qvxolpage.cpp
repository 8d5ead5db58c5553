// Small helpers shared by the book pages.
#include "gateway/books/qvxolpage.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "base/mbcs.h"
#include "engine/index.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvforms.h"
#include "gateway/qvhtml.h"
#include "gateway/qvlog.h"

// A null text is copied as an empty string, so callers always get a string they can free; a failed
// strdup raises the allocation exception instead of returning null.
char* _QvlXolDup(const char* text) {
  char* copy = strdup(text ? text : "");
  if (!copy) QVL_RAISE(QVL_EXC_MALLOC);
  return copy;
}

void _QvlXolAppendf(QvlString* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Most output fits this 4096-byte stack buffer; vsnprintf returns the full length the text
  // needs, without the terminator, even when it had to cut it short.
  char stack[4096];
  int n = vsnprintf(stack, sizeof stack, format, args);
  va_end(args);
  if (n < (int)sizeof stack) {
    QvlStrAppendCStr(s, stack);
    return;
  }
  // Only text of 4096 bytes or more gets here; for example, n = 5000 allocates 5001 bytes.
  char* buffer = (char*)malloc((size_t)n + 1);
  if (!buffer) QVL_RAISE(QVL_EXC_MALLOC);
  // The first vsnprintf used up args, so the list is started again before the second pass.
  va_start(args, format);
  vsnprintf(buffer, (size_t)n + 1, format, args);
  va_end(args);
  QvlStrAppendCStr(s, buffer);
  free(buffer);
}

namespace {

// What one of the HTML writers makes of text (an empty string for null), as a new string.
char* _written(QvlString* (*write)(QvlString*, const char*), const char* text) {
  // The writer appends to a QvlString, so its output goes to a temporary one that is copied to a
  // plain heap string and then freed.
  QvlString* s = QvlStrNew("");
  write(s, text ? text : "");
  char* out = strdup(QvlStrCString(s));
  QvlStrDelete(s);
  if (!out) QVL_RAISE(QVL_EXC_MALLOC);
  return out;
}

}  // namespace

char* _QvlXolEscaped(const char* text) { return _written(QvlHtmlAppendEscaped, text); }

char* _QvlXolUrlAttr(const char* url) { return _written(QvlHtmlAppendUrlAttribute, url); }

namespace {

// Length of the character reference "&#N;" (N of one to seven decimal digits) at text, 0 when none is
// there; *code gets N.
size_t _charReference(const char* text, long* code) {
  // Digits are read only while n < 9, which allows at most seven digits. "&#233;" returns 6 with
  // *code 233, while "&#;" and a reference with eight digits both return 0.
  if (text[0] != '&' || text[1] != '#') return 0;
  size_t n = 2;
  long value = 0;
  while (n < 9 && text[n] >= '0' && text[n] <= '9') value = value * 10 + (text[n++] - '0');
  if (n == 2 || text[n] != ';') return 0;
  *code = value;
  return n + 1;
}

// The character a reference stands for in a search, or -1 when the reference stays as typed.
int _referencedCharacter(long code) {
  // For example, 233 becomes that byte and 8364 becomes STR_FROM_LOCALE_BEYOND. A control code
  // such as 10, or 128 to 159, gives -1.
  if ((code >= 32 && code <= 126) || (code >= 160 && code <= 255)) return (int)code;
  if (code >= 256 && code <= 0x10FFFF) return STR_FROM_LOCALE_BEYOND;
  return -1;
}

}  // namespace

// The text is rewritten in place on the copy. Each reference replaced is at least four bytes and
// writes one, so w never passes r. For example, "caf&#233;" becomes "caf" followed by byte 233.
char* QvlXolQueryText(const char* search) {
  char* out = _QvlXolDup(search);
  char* w = out;
  for (const char* r = out; *r;) {
    long code = 0;
    size_t n = _charReference(r, &code);
    int c = n > 0 ? _referencedCharacter(code) : -1;
    if (c >= 0) {
      *w++ = (char)c;
      r += n;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return out;
}

// Plain text is gathered in runs and escaped. A reference that QvlXolQueryText would convert is
// copied raw, so the browser shows its character instead of "&amp;#233;". A reference that stays
// as typed is escaped like any other text.
char* _QvlXolEscapedQuery(const char* search) {
  QvlString* s = QvlStrNew("");
  const char* run = search ? search : "";
  for (const char* r = run; *r;) {
    long code = 0;
    size_t n = _charReference(r, &code);
    if (n > 0 && _referencedCharacter(code) >= 0) {
      // The run is not terminated in search, so a terminated copy is made for the escaper.
      char* before = strndup(run, (size_t)(r - run));
      if (!before) QVL_RAISE(QVL_EXC_MALLOC);
      QvlHtmlAppendEscaped(s, before);
      free(before);
      QvlStrAppendRawToCStr(s, r, (uint32_t)n);
      r += n;
      run = r;
    } else {
      r++;
    }
  }
  QvlHtmlAppendEscaped(s, run);
  char* out = strdup(QvlStrCString(s));
  QvlStrDelete(s);
  if (!out) QVL_RAISE(QVL_EXC_MALLOC);
  return out;
}

void _QvlXolEnvSet(QvlList* env, const char* name, const char* value) {
  // Removing the name before adding it leaves only one value for the name.
  QvlFormsEnvRemove(env, name);
  QvlFormsEnvAdd(env, name, value);
}

void _QvlXolEnvFree(QvlList* env) {
  if (env) QvlListDelete(env, QvlFormsDataPairDelete);
}

namespace {

// The first problem noted sticks until _QvlXolClearSearchProblem resets it; later notes are
// ignored while g_searchFailed is set.
bool g_searchFailed = false;
char g_searchProblem[1024];
// What a page's search did not search (books or collections, with why), joined by "; ": every one of them,
// however many.
std::string g_unsearched;
// The reason given for the last query that failed, and its text: a query that fails is reported only
// once in a process, so a page that runs it again finds its reason here.
std::string g_lastFailedQuery;
char g_lastFailureReason[1024];

}  // namespace

namespace {

// This is a borrowed pointer. The caller keeps the name alive for as long as it is set.
const char* g_sheetInUse = nullptr;

}  // namespace

const char* _QvlXolSheetInUse(const char* name) {
  // The earlier name is returned so that nested callers can put it back when they are done.
  const char* before = g_sheetInUse;
  g_sheetInUse = name && *name ? name : nullptr;
  return before;
}

const char* _QvlXolCurrentSheet(void) { return g_sheetInUse; }

void _QvlXolClearSearchProblem(void) {
  g_searchFailed = false;
  g_searchProblem[0] = '\0';
  g_unsearched.clear();
}

void _QvlXolNoteUnsearched(const char* what) {
  if (!what || !*what) return;
  if (!g_unsearched.empty()) g_unsearched += "; ";
  g_unsearched += what;
}

void _QvlXolNoteSearchProblem(int flags, unsigned long messagesBefore, const char* query) {
  // A search is noted only if its flags hold a parse error, a memory failure or a stop, and only
  // if no problem is noted yet.
  if (g_searchFailed || !(flags & (INDEX_FLAG_PARSE | INDEX_FLAG_MEMORY | INDEX_FLAG_ABORTED))) return;
  g_searchFailed = true;
  // If the query module logged a message during this search, that message becomes the reason and
  // is remembered with the query. If it stayed silent, a repeat of the last failing query reuses
  // that query's reason. Otherwise a sentence is chosen from the flags: memory first, then stop,
  // then parse.
  if (QvlLogModuleMessageCount() != messagesBefore) {
    snprintf(g_searchProblem, sizeof g_searchProblem, "%s", QvlLogLastModuleMessage());
    g_lastFailedQuery = query ? query : "";
    snprintf(g_lastFailureReason, sizeof g_lastFailureReason, "%s", g_searchProblem);
  } else if (query && g_lastFailureReason[0] && g_lastFailedQuery == query)
    snprintf(g_searchProblem, sizeof g_searchProblem, "%s", g_lastFailureReason);
  else
    snprintf(g_searchProblem, sizeof g_searchProblem, "%s",
             (flags & INDEX_FLAG_MEMORY)    ? "memory ran out."
             : (flags & INDEX_FLAG_ABORTED) ? "it was stopped."
                                            : "it does not follow the query language.");
}

void _QvlXolNoteIndexProblem(unsigned long messagesBefore) {
  // The index is treated as unreadable only if the index module logged something since
  // messagesBefore.
  if (g_searchFailed || QvlLogModuleMessageCount() == messagesBefore) return;
  g_searchFailed = true;
  snprintf(g_searchProblem, sizeof g_searchProblem, "%s", "the collection index cannot be read.");
}

void _QvlXolNoteIndexAbsent(void) { _QvlXolNoteProblem("the collection has no index."); }

void _QvlXolNoteProblem(const char* reason) {
  if (g_searchFailed) return;
  g_searchFailed = true;
  snprintf(g_searchProblem, sizeof g_searchProblem, "%s", reason);
}

const char* _QvlXolSearchProblem(void) { return g_searchFailed ? g_searchProblem : nullptr; }

void _QvlXolSetSearchHitLine(QvlList* vars, const char* search, long total) {
  // Without a search, only MERO_SEARCHHITLINE is set, and it is set to empty.
  if (!search) {
    _QvlXolEnvSet(vars, "MERO_SEARCHHITLINE", "");
    return;
  }
  const char* problem = _QvlXolSearchProblem();
  // Nothing found where something was not searched is not "no hits": the line says what was not searched.
  bool partial = !problem && total == 0 && !g_unsearched.empty();
  if (partial) problem = g_unsearched.c_str();
  // A partial result has no configurable template and always uses its default. For example, total
  // 0, no problem, and "the book travel, its files cannot be read" noted gives the partial line,
  // with that reason escaped into MERO_SEARCHERROR.
  const char* key = partial      ? nullptr
                    : problem    ? "MERO_SEARCHHITLINE_ERROR"
                    : total == 0 ? "MERO_SEARCHHITLINE_0"
                    : total == 1 ? "MERO_SEARCHHITLINE_1"
                                 : "MERO_SEARCHHITLINE_N";
  const char* deflt = partial ? "<I>Search for </I><B>$MERO_QUERY</B><I> found nothing in what it searched; not "
                                "searched: </I>$MERO_SEARCHERROR"
                      : problem    ? "<I>Search for </I><B>$MERO_QUERY</B><I> could not be run: </I>$MERO_SEARCHERROR"
                      : total == 0 ? "<I>Search for </I><B>$MERO_QUERY</B><I> produced no hits.</I>"
                      : total == 1 ? "<I>Search for </I><B>$MERO_QUERY</B><I> produced 1 hit.</I>"
                                   : "<I>Search for </I><B>$MERO_QUERY</B><I> produced $MERO_HITS hits.</I>";
  const char* tmpl = key ? QvlCfgLookup(key) : nullptr;
  char count[32];
  snprintf(count, sizeof count, "%ld", total);
  _QvlXolEnvSet(vars, "MERO_HITS", count);
  char* q = _QvlXolEscapedQuery(search);
  _QvlXolEnvSet(vars, "MERO_QUERY", q);
  free(q);
  char* reason = _QvlXolEscaped(problem ? problem : "");
  _QvlXolEnvSet(vars, "MERO_SEARCHERROR", reason);
  free(reason);
  // The substitution must come after MERO_HITS, MERO_QUERY and MERO_SEARCHERROR are set, because
  // the templates refer to them.
  QvlString* line = QvlHtmlSubstituteVariables(tmpl ? tmpl : deflt, vars);
  _QvlXolEnvSet(vars, "MERO_SEARCHHITLINE", QvlStrCString(line));
  QvlStrDelete(line);
}

// For example, "/books//travel/ch1/x" gives name "travel" and remainder "ch1/x", with the slashes
// after "travel" overwritten by terminators. "books" alone, or "books/", returns false. The first
// five characters are compared with case ignored.
bool _QvlXolSplitBookPath(char* rest, char** name, char** remainder) {
  while (*rest == '/') rest++;
  char* slash = strchr(rest, '/');
  char* first = rest;
  char* after = nullptr;
  if (slash) {
    *slash = '\0';
    after = slash + 1;
  }
  if (strncasecmp(first, "books", 5) == 0) {
    if (!after) return false;
    while (*after == '/') after++;
    first = after;
    slash = strchr(first, '/');
    after = nullptr;
    if (slash) {
      *slash = '\0';
      after = slash + 1;
    }
  }
  if (!*first) return false;
  *name = first;
  if (after)
    while (*after == '/') after++;
  *remainder = after ? after : (char*)"";
  return true;
}
