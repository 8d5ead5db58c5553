// HTTP request evaluation and GET dispatch (see qvhttp.h).
#include "gateway/qvhttp.h"

#include <cerrno>
#include <arpa/inet.h>
#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os.h"
#include "gateway/books/qvxol.h"
#include "gateway/books/qvxolhtml.h"
#include "gateway/qvauth.h"
#include "gateway/qvcgi.h"
#include "gateway/qvconfig.h"
#include "gateway/qvdate.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfile.h"
#include "gateway/qvforms.h"
#include "gateway/qvhtml.h"
#include "gateway/qvismap.h"
#include "gateway/qvlog.h"
#include "gateway/qvmime.h"
#include "gateway/qvutil.h"

// ---------------------------------------------------------------------------------------------------------
// Helpers.

static const char* _QvlHttpCfg(const char* key) {
  if (!QvlCfgIsSafeToLookStuffUp()) return nullptr;
  return QvlCfgLookup(key);
}


static void _QvlHttpFreeEnv(QvlList* env) { QvlListDelete(env, QvlFormsDataPairDelete); }

// A blank of the request line and of a header value's start: any byte up to 32. A byte from 128 up is part
// of the URL or the value it is in (a name with an accented letter at either end keeps it).
static bool _QvlHttpIsBlank(unsigned char c) { return c <= 32; }

static int _QvlHttpHexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes of a request path in place; a "%" not followed by two hexadecimal digits stays as
// it is. False when a decoded byte is a control byte (NUL, CR, LF and the like), which no path may hold.
static bool _QvlHttpDecodePath(char* path) {
  char* out = path;
  for (const char* in = path; *in != '\0'; in++) {
    int high, low;
    if (*in == '%' && (high = _QvlHttpHexValue((unsigned char)in[1])) >= 0 &&
        (low = _QvlHttpHexValue((unsigned char)in[2])) >= 0) {
      unsigned char c = (unsigned char)(high * 16 + low);
      if (c < 0x20 || c == 0x7f) return false;
      *out++ = (char)c;
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return true;
}

// The document root as a new heap string: MERO_ROOTDIR, else the working directory; null without either.
static char* _QvlHttpRoot(void) {
  const char* root = _QvlHttpCfg("MERO_ROOTDIR");
  if (root != nullptr) return QvlStrDupN(root, strlen(root));
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
  return QvlStrDupN(cwd, strlen(cwd));
}

// ---------------------------------------------------------------------------------------------------------
// Routes to the book side. Each helper below stands where the dispatch calls into the collection
// registry and the page generators of collections, books, query and styles forms; the path tests answer
// false, and the list page null (so 404), only while the registry is not initialised.

// The query text for plain search words (QvlXolConvertQuery).
static char* _QvlHttpConvertSearchWords(char* words) { return QvlXolConvertQuery(words); }

// The registry's path tests (QvlFilePathPointsToCollection, ...ToFigure, ...ToBook).
static bool _QvlHttpPathIsCollection(const char* path) {
  return QvlXolIsInitialised() && QvlFilePathPointsToCollection(path);
}
static bool _QvlHttpPathIsFigure(const char* path) { return QvlXolIsInitialised() && QvlFilePathPointsToFigure(path); }
static bool _QvlHttpPathIsBook(const char* path) { return QvlXolIsInitialised() && QvlFilePathPointsToBook(path); }
static bool _QvlHttpInsideCollection(const char* path) {
  if (!QvlXolIsInitialised()) return false;
  char* copy = QvlStrDupN(path, strlen(path));
  QvlFileNormalisePath(copy);
  bool inside = QvlXolFindCollectionFromPath(copy) != nullptr;
  OSfree(copy);
  return inside;
}

// Page generators of collections, books and forms; null is answered 404.
static QvlString* _QvlHttpCollectionListPage(QvlDatabase* fields, QvlList* env) {
  return QvlXolIsInitialised() ? QvlHtmlGenerateCollectionList(fields, env) : nullptr;
}
static QvlString* _QvlHttpCollectionPage(const char* path, QvlDatabase* fields, QvlList* env) {
  return QvlXolEvaluateCollectionRequest(path, fields, env);
}
static QvlString* _QvlHttpBookPage(const char* path, QvlDatabase* fields, QvlList* env) {
  return QvlXolEvaluateBookRequest(path, fields, env);
}
static QvlString* _QvlHttpFormPage(QvlDatabase* fields, QvlList* env) {
  return env != nullptr ? QvlXolHtmlGenerateForm(fields, env) : nullptr;
}
static QvlString* _QvlHttpFormsListPage(QvlDatabase* fields, QvlList* env) {
  return env != nullptr ? QvlXolHtmlGenerateFormsList(fields, env) : nullptr;
}
static QvlString* _QvlHttpStylesFormPage(QvlDatabase* fields, QvlList* env) {
  return env != nullptr ? QvlXolHtmlGenerateStylesForm(fields, env) : nullptr;
}

// Link and hit redirects (QvlXolEvaluateXolLink, QvlXolEvaluateFindHitReq): the target URL or null.
static QvlString* _QvlHttpRedirectTarget(const char* command, const char* url, QvlDatabase* fields,
                                         QvlList* env) {
  if (!QvlXolIsInitialised() || env == nullptr) return nullptr;
  QvlString* target = strcmp(command, "LINK") == 0 ? QvlXolEvaluateXolLink(url, fields, env)
                                                   : QvlXolEvaluateFindHitReq(url, fields, env,
                                                                              strcmp(command, "NEXTHIT") == 0);
  if (target == nullptr) return nullptr;
  // A hit's URL ends in the fragment of its first hit; the path and query become absolute, the fragment
  // follows as it is (the base URL would encode its "#").
  char* text = QvlStrCString(target);
  char* fragment = strrchr(text, '#');
  if (fragment != nullptr) *fragment++ = '\0';
  QvlString* absolute = QvlStrNew(QvlHtmlGenerateBaseHREF(text));
  if (fragment != nullptr) {
    QvlStrAppendCStr(absolute, "#");
    QvlStrAppendCStr(absolute, fragment);
  }
  QvlStrDelete(target);
  return absolute;
}

// Image maps: the URL for the point or null. The map is the site path's file below the document root,
// symbolic links resolved; nothing outside the root is read.
static QvlString* _QvlHttpImageMapTarget(const char* mapPath, double x, double y) {
  char* root = _QvlHttpRoot();
  if (root == nullptr) return nullptr;
  size_t size = strlen(root) + strlen(mapPath) + 2;
  char* full = (char*)OSmalloc((int)size);
  if (full == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  snprintf(full, size, "%s/%s", root, mapPath);
  char* resolved = nullptr;
  bool inside = QvlFileResolveInside(root, full, &resolved);
  OSfree(full);
  OSfree(root);
  if (!inside) return nullptr;
  QvlImageMap* map = QvlImageMapNew(resolved);
  free(resolved);
  if (map == nullptr) return nullptr;
  QvlString* target = QvlImageMapResolveURLFromPoint(map, x, y);
  QvlImageMapDelete(map);
  return target;
}

// CGI scripts: the script's response.
static QvlString* _QvlHttpRunCgi(const char* method, const char* path, const char* arguments,
                                 QvlDatabase* fields, QvlList* env, const char* body) {
  return QvlCgiExecuteScript(method, path, arguments, fields, env, body);
}

// ---------------------------------------------------------------------------------------------------------
// Field table.

// Marks the field table that received a header line too long to keep whole.
static QvlDatabase* _QvlHttpOverlongTable = nullptr;

// The Accept value being joined: its table, block, length and the size of its block.
static struct {
  QvlDatabase* table;
  char* value;
  size_t length;
  size_t capacity;
} _QvlHttpAcceptJoin = {nullptr, nullptr, 0, 0};

QvlDatabase* QvlHttpFieldDatabaseNew(void) { return QvlDbaseNew(0); }

void QvlHttpFieldDatabaseDelete(QvlDatabase* table) {
  if (table == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  if (table == _QvlHttpOverlongTable) _QvlHttpOverlongTable = nullptr;
  if (table == _QvlHttpAcceptJoin.table) _QvlHttpAcceptJoin.table = nullptr;
  QvlDbaseDelete(table, OSfree);
}

static const char* const _QvlHttpKeptFields[] = {
    "Accept",       "From",    "If-Modified-Since", "Authorization", "Referer",
    "User-Agent",   "Content-type", "Content-length", "Location", "Status",
};

void QvlHttpParseRequestField(QvlDatabase* table, const char* line) {
  if (table == nullptr || line == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  size_t length = strlen(line);
  if (length > QVL_HTTP_MAX_FIELD_LINE) {
    _QvlHttpOverlongTable = table;
    return;
  }
  const char* colon = strchr(line, ':');
  if (colon == nullptr) return;

  size_t nameLength = (size_t)(colon - line);
  const char* kept = nullptr;
  for (const char* name : _QvlHttpKeptFields)
    if (strlen(name) == nameLength && strncasecmp(line, name, nameLength) == 0) kept = name;
  if (kept == nullptr) return;

  const char* value = colon + 1;
  while (*value != '\0' && _QvlHttpIsBlank((unsigned char)*value)) value++;
  const char* end = line + length;
  // The line end goes, whether the client sent CR LF or a bare LF; blanks before it stay.
  if (end - value >= 2 && end[-2] == '\r' && end[-1] == '\n')
    end -= 2;
  else if (end - value >= 1 && end[-1] == '\n')
    end -= 1;
  size_t valueLength = (size_t)(end - value);

  char* stored;
  if (strcmp(kept, "Accept") == 0) {
    if (valueLength == 0) return;
    char* old = (char*)QvlDbaseGet(table, kept);
    if (old != nullptr && old[0] != '\0') {
      // The joined value keeps spare room that grows by doubling, so that many Accept lines cost time in
      // proportion to their bytes, not to the square of their number.
      bool ours = old == _QvlHttpAcceptJoin.value && table == _QvlHttpAcceptJoin.table;
      size_t oldLength = ours ? _QvlHttpAcceptJoin.length : strlen(old);
      size_t capacity = ours ? _QvlHttpAcceptJoin.capacity : oldLength + 1;
      size_t needed = oldLength + 2 + valueLength + 1;
      stored = old;
      if (needed > capacity) {
        size_t grown = capacity * 2 > needed ? capacity * 2 : needed;
        if (grown > (size_t)INT_MAX) QVL_RAISE(QVL_EXC_MALLOC);
        stored = (char*)OSmalloc((int)grown);
        if (stored == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
        memcpy(stored, old, oldLength);
        capacity = grown;
      }
      memcpy(stored + oldLength, ", ", 2);
      memcpy(stored + oldLength + 2, value, valueLength);
      stored[needed - 1] = '\0';
      _QvlHttpAcceptJoin.table = table;
      _QvlHttpAcceptJoin.value = stored;
      _QvlHttpAcceptJoin.length = needed - 1;
      _QvlHttpAcceptJoin.capacity = capacity;
      QvlDbasePut(table, kept, stored);  // frees the old value when a new block was taken
      return;
    }
  }
  stored = QvlStrDupN(value, valueLength);
  QvlDbasePut(table, kept, stored);
}

static void _QvlHttpPutField(QvlDatabase* table, const char* key, const char* value) {
  QvlDbasePut(table, key, QvlStrDupN(value, strlen(value)));
}

// The peer of the connection, looked up once per process: the log's host field and the request's remote
// fields share the one reverse lookup (and the forward lookup that confirms it).
static struct {
  int descriptor;
  bool done;
  QvlHttpPeer peer;
} _QvlHttpPeerCache = {-1, false, {false, false, 0, "", ""}};

const QvlHttpPeer* QvlHttpPeerNames(int descriptor) {
  if (_QvlHttpPeerCache.done && _QvlHttpPeerCache.descriptor == descriptor) return &_QvlHttpPeerCache.peer;
  QvlHttpPeer* p = &_QvlHttpPeerCache.peer;
  p->known = false;
  p->named = false;
  p->peerError = 0;
  p->address[0] = '\0';
  p->name[0] = '\0';
  struct sockaddr_storage peer;
  socklen_t peerLength = sizeof peer;
  if (getpeername(descriptor, (struct sockaddr*)&peer, &peerLength) != 0)
    p->peerError = errno;
  else if ((peer.ss_family == AF_INET || peer.ss_family == AF_INET6) &&
           getnameinfo((struct sockaddr*)&peer, peerLength, p->address, sizeof p->address, nullptr, 0,
                       NI_NUMERICHOST) == 0) {
    p->known = true;
    char name[NI_MAXHOST];
    if (getnameinfo((struct sockaddr*)&peer, peerLength, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0) {
      // The name counts only when looking it up gives the peer's address back.
      struct addrinfo hints;
      memset(&hints, 0, sizeof hints);
      hints.ai_family = peer.ss_family;
      struct addrinfo* found = nullptr;
      if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
        for (struct addrinfo* a = found; a != nullptr; a = a->ai_next) {
          char candidate[INET6_ADDRSTRLEN];
          if (getnameinfo(a->ai_addr, a->ai_addrlen, candidate, sizeof candidate, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
              strcmp(candidate, p->address) == 0) {
            snprintf(p->name, sizeof p->name, "%s", name);
            p->named = true;
            break;
          }
        }
        freeaddrinfo(found);
      }
    }
  }
  _QvlHttpPeerCache.descriptor = descriptor;
  _QvlHttpPeerCache.done = true;
  return p;
}

void QvlHttpAddRemoteDataFields(QvlDatabase* table, int descriptor) {
  if (table == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  char address[64] = "UNKNOWN ADDRESS";
  char host[NI_MAXHOST] = "UNKNOWN_HOST";
  const QvlHttpPeer* peer = QvlHttpPeerNames(descriptor);
  if (peer->known) snprintf(address, sizeof address, "%s", peer->address);
  if (peer->named) snprintf(host, sizeof host, "%s", peer->name);
  char user[] = "UNKNOWN_USER";
  QvlStrLower(host);
  QvlStrLower(user);
  _QvlHttpPutField(table, "MERO_REMOTE_IP", address);
  _QvlHttpPutField(table, "MERO_REMOTE_HOST", host);
  _QvlHttpPutField(table, "MERO_REMOTE_USER", user);
}

// ---------------------------------------------------------------------------------------------------------
// Forms environment.

void QvlHttpAddEngineVariables(QvlList* environment) {
  if (environment == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  // The server's own identity always wins over what a request claims.
  static const char* const identity[] = {"MERO_HOST", "MERO_PORT"};
  for (const char* name : identity) {
    const char* value = _QvlHttpCfg(name);
    if (value != nullptr)
      QvlFormsEnvAdd(environment, name, value);
    else
      QvlFormsEnvRemove(environment, name);
  }
  // Options a reader may choose in the query keep the reader's choice.
  static const char* const options[] = {"MERO_MAXBYTES", "MERO_ELEMENTADDRTYPE"};
  for (const char* name : options) {
    const char* value = _QvlHttpCfg(name);
    if (value != nullptr && QvlFormsEnvLookup(environment, name) == nullptr)
      QvlFormsEnvAdd(environment, name, value);
  }
  const char* collect = _QvlHttpCfg("MERO_COLLECTMAGIC");
  if (collect != nullptr && QvlFormsEnvLookup(environment, "MERO_COLLECTION") == nullptr)
    QvlFormsEnvAdd(environment, "MERO_COLLECTION", collect);
}

void QvlHttpDecodeEnvValues(QvlList* environment) {
  if (environment == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  for (QvlListElement* e = QvlListHead(environment); e != nullptr; e = QvlListNext(environment)) {
    QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
    // Once: a value the engine wrote into a link comes back as it was, and what a browser encoded as
    // %2B or %25 stays a "+" or a "%".
    if (pair != nullptr && pair->value != nullptr) QvlDecodeFormValue(pair->value);
  }
}

// A copy of the environment whose values are HTML-escaped, for pages that substitute request variables.
static QvlList* _QvlHttpEscapedEnv(QvlList* env) {
  QvlList* copy = QvlListNew();
  if (env == nullptr) return copy;
  for (QvlListElement* e = QvlListHead(env); e != nullptr; e = QvlListNext(env)) {
    QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
    if (pair == nullptr || pair->name == nullptr || pair->value == nullptr) continue;
    if (QvlFormsEnvLookup(copy, pair->name) != nullptr) continue;  // the first pair of a name counts
    QvlString* value = QvlHtmlAppendEscaped(QvlStrNew(""), pair->value);
    QvlListAdd(copy, QvlFormsDataPairNew(pair->name, QvlStrCString(value)));
    QvlStrDelete(value);
  }
  return copy;
}

// ---------------------------------------------------------------------------------------------------------
// Image maps.

int QvlLooksLikeIsmapXY(const char* query, double* x, double* y) {
  if (query == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  const char* p = query;
  if (!isdigit((unsigned char)*p)) return 0;
  char* end;
  unsigned long first = QvlStrToULong(p, &end);
  if (*end != ',' || !isdigit((unsigned char)end[1])) return 0;
  unsigned long second = QvlStrToULong(end + 1, &end);
  if (*end != '\0') return 0;
  if (x != nullptr) *x = (double)first;
  if (y != nullptr) *y = (double)second;
  return 1;
}

QvlString* QvlEvaluateIsmapRequest(const char* mapPath, double x, double y) {
  if (mapPath == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return _QvlHttpImageMapTarget(mapPath, x, y);
}

// ---------------------------------------------------------------------------------------------------------
// Request evaluation.

// Nesting of evaluations started by image-map targets.
static int _QvlHttpIsmapDepth = 0;

// HTTP/0.9 and HTTP/1.x in any case; every answer is written as HTTP/1.0.
static bool _QvlHttpProtocolAccepted(const char* protocol) {
  if (strcasecmp(protocol, "HTTP/0.9") == 0) return true;
  if (strncasecmp(protocol, "HTTP/1.", 7) != 0 || protocol[7] == '\0') return false;
  for (const char* p = protocol + 7; *p != '\0'; p++)
    if (!isdigit((unsigned char)*p)) return false;
  return true;
}

QvlString* QvlHttpEvaluateRequest(const char* requestLine, QvlDatabase* fields, const char* body) {
  if (requestLine == nullptr || fields == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  if (fields == _QvlHttpOverlongTable) return QvlHttpGenerateMessage(400);
  size_t lineLength = strlen(requestLine);
  if (lineLength == 0) return QvlHttpGenerateMessage(400);
  if (lineLength > QVL_HTTP_MAX_REQUEST_LINE) return QvlHttpGenerateMessage(414);

  // Words: method first, protocol last, the URL (which may hold blanks) between them.
  char* copy = QvlStrDupN(requestLine, lineLength);
  size_t end = lineLength;
  while (end > 0 && _QvlHttpIsBlank((unsigned char)copy[end - 1])) end--;
  copy[end] = '\0';
  size_t start = 0;
  while (start < end && _QvlHttpIsBlank((unsigned char)copy[start])) start++;
  size_t methodEnd = start;
  while (methodEnd < end && !_QvlHttpIsBlank((unsigned char)copy[methodEnd])) methodEnd++;
  size_t protocolStart = end;
  while (protocolStart > methodEnd && !_QvlHttpIsBlank((unsigned char)copy[protocolStart - 1]))
    protocolStart--;
  size_t urlStart = methodEnd;
  while (urlStart < protocolStart && _QvlHttpIsBlank((unsigned char)copy[urlStart])) urlStart++;
  size_t urlEnd = protocolStart;
  while (urlEnd > urlStart && _QvlHttpIsBlank((unsigned char)copy[urlEnd - 1])) urlEnd--;
  if (methodEnd == start || protocolStart == methodEnd || urlEnd == urlStart) {
    OSfree(copy);
    return QvlHttpGenerateMessage(400);
  }
  copy[methodEnd] = '\0';
  copy[urlEnd] = '\0';
  const char* method = copy + start;
  const char* protocol = copy + protocolStart;
  char* url = copy + urlStart;
  if (!_QvlHttpProtocolAccepted(protocol)) {
    OSfree(copy);
    return QvlHttpGenerateMessage(400);
  }

  char* query = strchr(url, '?');
  if (query != nullptr) *query++ = '\0';
  if (!_QvlHttpDecodePath(url)) {
    OSfree(copy);
    return QvlHttpGenerateMessage(400);
  }
  QvlFileNormalisePath(url);

  // Access control comes before anything that opens files or books on the request's behalf: image maps
  // and the redirect commands below are answered only to clients that may see the URL.
  int access = QvlAuthCheckAccess(url, fields);
  if (access == 1 || access == 2 || access == 3) {
    OSfree(copy);
    return QvlHttpGenerateMessage(access == 2 ? 403 : 401);
  }

  // An image-map click: the map's target is answered as a new request or by a redirect.
  double x, y;
  if (query != nullptr && QvlLooksLikeIsmapXY(query, &x, &y)) {
    QvlString* target = QvlEvaluateIsmapRequest(url, x, y);
    QvlString* response;
    if (target == nullptr) {
      response = QvlHttpGenerateMessage(404);
    } else if (QvlStrCString(target)[0] == '/') {
      if (_QvlHttpIsmapDepth >= QVL_HTTP_MAX_ISMAP_DEPTH) {
        response = QvlHttpGenerateMessage(404);
      } else {
        QvlString* line = QvlStrNew(method);
        QvlStrAppendCStr(line, " ");
        QvlStrAppendStr(line, target);
        QvlStrAppendCStr(line, " ");
        QvlStrAppendCStr(line, protocol);
        _QvlHttpIsmapDepth++;
        response = QvlHttpEvaluateRequest(QvlStrCString(line), fields, body);
        _QvlHttpIsmapDepth--;
        QvlStrDelete(line);
      }
    } else {
      response = QvlHttpGenerateRedirectMessage(302, QvlStrCString(target));
    }
    if (target != nullptr) QvlStrDelete(target);
    OSfree(copy);
    return response;
  }

  QvlList* env = nullptr;
  // Plain search words, decoded once and made a query; they join the environment after its values are
  // decoded, so that they are not decoded a second time.
  char* plainSearch = nullptr;
  if (query != nullptr && query[0] != '\0') {
    if (QvlFormsIsFormData(query)) {
      env = QvlFormsEnvCreate(query);
      QvlHttpAddEngineVariables(env);
    } else {
      env = QvlListNew();
      QvlHttpAddEngineVariables(env);
      char* words = QvlStrDupN(query, strlen(query));
      QvlDecodeFormValue(words);
      const char* converted = _QvlHttpConvertSearchWords(words);
      OSfree(words);
      plainSearch = QvlStrDupN(converted, strlen(converted));
    }
  }

  // Redirect commands.
  const char* command = env != nullptr ? QvlFormsEnvLookup(env, "MERO_REDIRECT") : nullptr;
  if (command != nullptr) {
    QvlString* target = nullptr;
    if (strcasecmp(command, "LINK") == 0 || strcasecmp(command, "NEXTHIT") == 0 ||
        strcasecmp(command, "PREVHIT") == 0) {
      char* kind = QvlStrDupN(command, strlen(command));
      QvlStrUpper(kind);
      QvlFormsEnvRemove(env, "MERO_REDIRECT");
      QvlHttpDecodeEnvValues(env);
      target = _QvlHttpRedirectTarget(kind, url, fields, env);
      OSfree(kind);
    }
    QvlString* response = target == nullptr
                              ? QvlHttpGenerateMessage(404)
                              : QvlHttpGenerateRedirectMessage(302, QvlStrCString(target));
    if (target != nullptr) QvlStrDelete(target);
    _QvlHttpFreeEnv(env);
    OSfree(copy);
    return response;
  }

  if (env == nullptr) {
    env = QvlListNew();
    QvlHttpAddEngineVariables(env);
  }
  QvlHttpDecodeEnvValues(env);
  if (plainSearch != nullptr) {
    QvlFormsEnvAdd(env, "MERO_SEARCH", plainSearch);
    OSfree(plainSearch);
  }

  // A reader's search is searched as typed. A query form sends its search as a template instead, whose
  // $NAME references the form's fields fill in (their values as typed, never read again); the result is
  // the search, and the template goes no further.
  const char* formQuery = QvlFormsEnvLookup(env, QVL_HTTP_SEARCH_TEMPLATE);
  if (formQuery != nullptr) {
    char* text = QvlStrDup(formQuery);
    QvlFormsEnvRemove(env, QVL_HTTP_SEARCH_TEMPLATE);
    QvlString* expanded = QvlHtmlSubstituteVariables(text, env);
    OSfree(text);
    // A template that names a long field many times grows with the square of the request: the search is
    // cut at the size of a request line, so that every page that repeats it stays proportionate.
    const uint32_t maxSearch = 8192;
    if (QvlStrLength(expanded) > maxSearch) {
      QvlString* cut = QvlStrNew("");
      QvlStrAppendRawToCStr(cut, QvlStrCString(expanded), maxSearch);
      QvlStrDelete(expanded);
      expanded = cut;
    }
    QvlFormsEnvAdd(env, "MERO_SEARCH", QvlStrCString(expanded));
    QvlStrDelete(expanded);
  }

  QvlString* response = nullptr;
  const char* cgiMagic = _QvlHttpCfg("MERO_CGIMAGIC");
  if (cgiMagic != nullptr) {
    const char* mark = strchr(requestLine, '?');
    const char* arguments = mark != nullptr ? mark + 1 : nullptr;
    const char* agent = (const char*)QvlDbaseGet(fields, "User-Agent");
    if (strncmp(url, cgiMagic, strlen(cgiMagic)) == 0) {
      response = _QvlHttpRunCgi(method, url, arguments, fields, env, body);
    } else if (strcasecmp(method, "POST") == 0 && strcasecmp(url, "/KESTRILON") == 0 && agent != nullptr &&
               strncmp(agent, "Tavorin/1.0", 7) == 0) {
      // The receiving end of the directory-service announcement that daemons send.
      size_t size = strlen(cgiMagic) + sizeof "/velreg";
      char* script = (char*)OSmalloc((int)size);
      if (script == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
      snprintf(script, size, "%s/%s", cgiMagic, "velreg");
      response = _QvlHttpRunCgi(method, script, query, fields, env, body);
      OSfree(script);
    }
  }

  if (response == nullptr) {
    if (strcasecmp(method, "GET") == 0)
      response = QvlHttpEvaluateGetRequest(url, fields, env);
    else if (strcasecmp(method, "HEAD") == 0)
      response = QvlHttpEvaluateHeadRequest(url, fields, env);
    else if (strcasecmp(method, "PUT") == 0)
      response = QvlHttpEvaluatePutRequest(url, fields, env);
    else if (strcasecmp(method, "POST") == 0)
      response = QvlHttpEvaluatePostRequest(url, fields, env);
    else if (strcasecmp(method, "DELETE") == 0)
      response = QvlHttpEvaluateDeleteRequest(url, fields, env);
    else
      response = QvlHttpGenerateMessage(501);
  }

  _QvlHttpFreeEnv(env);
  OSfree(copy);
  return response;
}

// ---------------------------------------------------------------------------------------------------------
// Responses.

QvlString* QvlHttpGeneratePageResponse(QvlString* page) {
  if (page == nullptr) return QvlHttpGenerateMessage(404);
  QvlLogSetAccessStatus(200);
  QvlString* response = QvlStrNew("");
  QvlHttpAppendStatusLine(response, 200);
  QvlString* header = QvlMimeGenerateBasicHeader("text/html", (long)QvlStrLength(page));
  QvlStrAppendStr(response, header);
  QvlStrDelete(header);
  QvlStrAppendCStr(response, "\r\n");
  QvlStrAppendStr(response, page);
  QvlStrDelete(page);
  return response;
}

// A page made from a configured template file, its variables taken from the request (HTML-escaped).
static QvlString* _QvlHttpTemplatePage(const char* key, QvlList* env) {
  const char* file = _QvlHttpCfg(key);
  if (file == nullptr) return nullptr;
  QvlString* text = QvlFileLoadTextFile(file);
  if (text == nullptr) return nullptr;
  QvlList* variables = _QvlHttpEscapedEnv(env);
  QvlString* page = QvlHtmlSubstituteVariables(text, variables);
  _QvlHttpFreeEnv(variables);
  QvlStrDelete(text);
  return page;
}

// A file body that follows the response's header (see QvlHttpStreamFileBodies).
static bool _QvlHttpStreamBodies = false;
static struct {
  int fd;
  long long length;
} _QvlHttpFileBody = {-1, 0};

// Names in the error log the file a matched path leads to and why it is not sent, and answers 404. The
// reason tells a file that is not there ("No such file or directory") from one that cannot be read.
static QvlString* _QvlHttpFileRefused(const char* full, const char* reason) {
  QvlString* line = QvlStrNew("Cannot open ");
  QvlStrAppendCStr(line, full);
  QvlStrAppendCStr(line, ": ");
  QvlStrAppendCStr(line, reason);
  QvlLogError(QvlStrCString(line));
  QvlStrDelete(line);
  return QvlHttpGenerateMessage(404);
}

static const char* _QvlHttpOpenReason(int error) {
  return error == EINVAL ? "it is not a regular file" : strerror(error);
}

// The real path of full when it lies inside folder, as a heap string for free(); else null, with the reason
// in *reason: the failed look-up's, or, for a path that leads out of the folder, outside.
static char* _QvlHttpResolveInside(const char* folder, const char* full, const char* outside,
                                   const char** reason) {
  char* realFull = realpath(full, nullptr);
  if (realFull == nullptr) {
    *reason = _QvlHttpOpenReason(errno);
    return nullptr;
  }
  char* resolved = nullptr;
  if (QvlFileResolveInside(folder, realFull, &resolved)) {
    free(realFull);
    return resolved;
  }
  free(realFull);
  *reason = outside;
  return nullptr;
}

QvlString* QvlHttpGenerateSendFileResponse(const char* path, const char* type, int rooted,
                                           QvlList* environment) {
  if (path == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  if (type == nullptr) type = "text/plain";

  char* full;
  char* resolved = nullptr;  // what is opened: the real path, inside the document root or the collection
  const char* reason = nullptr;
  if (rooted) {
    char* root = _QvlHttpRoot();
    if (root == nullptr) return _QvlHttpFileRefused(path, "the document root is not known");
    size_t size = strlen(root) + strlen(path) + 2;
    full = (char*)OSmalloc((int)size);
    if (full == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
    snprintf(full, size, "%s%s%s", root, path[0] == '/' ? "" : "/", path);
    resolved = _QvlHttpResolveInside(root, full, "it leads outside the document root", &reason);
    OSfree(root);
    // Scripts are run, never sent as they are.
    if (resolved != nullptr && QvlCgiPathIsInScriptDirectory(resolved)) {
      free(resolved);
      resolved = nullptr;
      reason = "it is a CGI script";
    }
  } else {
    full = QvlStrDupN(path, strlen(path));
    // A figure stays inside its collection, wherever a link in the figures folder leads.
    QvlXolCollection* c = QvlXolIsInitialised() ? QvlXolFindCollectionFromPath(full) : nullptr;
    if (c != nullptr)
      resolved = _QvlHttpResolveInside(QvlXolCollectionPath(c), full, "it leads outside its collection", &reason);
    else if ((resolved = strdup(full)) == nullptr)
      QVL_RAISE(QVL_EXC_MALLOC);
  }
  if (resolved == nullptr) {
    QvlString* response = _QvlHttpFileRefused(full, reason);
    OSfree(full);
    return response;
  }

  // Opened without blocking, so that a FIFO or a device cannot hold the engine; only regular files go.
  struct stat status;
  int fd = open(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int error = fd < 0 ? errno : fstat(fd, &status) != 0 ? errno : !S_ISREG(status.st_mode) ? EINVAL : 0;
  if (error != 0) {
    if (fd >= 0) close(fd);
    free(resolved);
    QvlString* response = _QvlHttpFileRefused(full, _QvlHttpOpenReason(error));
    OSfree(full);
    return response;
  }
  free(resolved);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  const char* confirm = _QvlHttpCfg("MERO_CONFIRM");
  const char* limitText = environment != nullptr ? QvlFormsEnvLookup(environment, "MERO_MAXBYTES") : nullptr;
  if (confirm != nullptr && (strcasecmp(confirm, "GRAPHICS") == 0 || strcasecmp(confirm, "ALL") == 0) &&
      limitText != nullptr && (unsigned long long)status.st_size > strtoull(limitText, nullptr, 10)) {
    // The confirmation's link fetches the same file without the limit.
    QvlList* linkEnv = nullptr;
    if (strchr(path, '?') == nullptr) {
      linkEnv = QvlFormsEnvClone(environment);
      QvlFormsEnvRemove(linkEnv, "MERO_MAXBYTES");
    }
    QvlString* link = QvlStrNew(QvlHtmlGenerateHyperlink(path, nullptr, nullptr, linkEnv, nullptr));
    if (linkEnv != nullptr) _QvlHttpFreeEnv(linkEnv);
    unsigned int size = status.st_size > (off_t)UINT_MAX ? UINT_MAX : (unsigned int)status.st_size;
    QvlString* page = QvlHtmlGenerateRetrievalConfirmation(QvlStrCString(link), size);
    QvlStrDelete(link);
    if (page != nullptr) {
      close(fd);
      OSfree(full);
      return QvlHttpGeneratePageResponse(page);
    }
  }

  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    int why = errno;
    close(fd);
    QvlString* response = _QvlHttpFileRefused(full, strerror(why));
    OSfree(full);
    return response;
  }
  QvlLogSetAccessStatus(200);
  QvlString* response = QvlStrNew("");
  QvlHttpAppendStatusLine(response, 200);
  QvlString* header = QvlMimeGenerateBasicHeader(type, (long)status.st_size);
  QvlStrAppendStr(response, header);
  QvlStrDelete(header);
  QvlStrAppendCStr(response, "Last-Modified: ");
  QvlStrAppendCStr(response, QvlTimeGmtRFC822(status.st_mtime));
  QvlStrAppendCStr(response, "\r\n\r\n");
  if (_QvlHttpStreamBodies) {
    // The body is sent by the engine after the header, block by block, straight from the file.
    QvlHttpDropFileBody();
    _QvlHttpFileBody.fd = dup(fileno(stream));
    if (_QvlHttpFileBody.fd < 0) QVL_RAISE(QVL_EXC_ACCESS);
    _QvlHttpFileBody.length = (long long)status.st_size;
  } else {
    QvlStrAppendFile(response, stream);
  }
  fclose(stream);
  OSfree(full);
  return response;
}

void QvlHttpStreamFileBodies(int on) { _QvlHttpStreamBodies = on != 0; }

int QvlHttpTakeFileBody(long long* length) {
  int fd = _QvlHttpFileBody.fd;
  if (length != nullptr) *length = fd >= 0 ? _QvlHttpFileBody.length : 0;
  _QvlHttpFileBody.fd = -1;
  _QvlHttpFileBody.length = 0;
  return fd;
}

void QvlHttpDropFileBody(void) {
  if (_QvlHttpFileBody.fd >= 0) close(_QvlHttpFileBody.fd);
  _QvlHttpFileBody.fd = -1;
  _QvlHttpFileBody.length = 0;
}

// ---------------------------------------------------------------------------------------------------------
// GET dispatch.

static bool _QvlHttpHasPrefix(const char* path, const char* key) {
  const char* prefix = _QvlHttpCfg(key);
  return prefix != nullptr && strncmp(path, prefix, strlen(prefix)) == 0;
}

// The site path joined to the document root and normalised, as a new heap string; null without a root.
static char* _QvlHttpUnderRoot(const char* path) {
  const char* root = _QvlHttpCfg("MERO_ROOTDIR");
  if (root == nullptr) return nullptr;
  size_t size = strlen(root) + strlen(path) + 2;
  char* joined = (char*)OSmalloc((int)size);
  if (joined == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  QvlFileSprint(joined, root, path);
  QvlFileNormalisePath(joined);
  return joined;
}

// The type of a file as requested; unknown extensions are sent as plain text.
static const char* _QvlHttpTypeOf(const char* path) {
  const char* type = QvlMimeFilenameToMimeType(path);
  return type != nullptr ? type : "text/plain";
}

QvlString* QvlHttpDispatchGet(const char* path, QvlDatabase* fields, QvlList* environment, int* status) {
  if (path == nullptr || status == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  *status = 200;
  char* p = QvlStrDupN(path, strlen(path));
  QvlFileNormalisePath(p);

  const char* home = _QvlHttpCfg("MERO_HOMEPAGE");
  if (home != nullptr && p[0] == '\0') {
    OSfree(p);
    p = QvlStrDupN(home, strlen(home));
  }

  QvlString* response = nullptr;
  char* joined = nullptr;
  const char* collect = _QvlHttpCfg("MERO_COLLECTMAGIC");
  if (_QvlHttpHasPrefix(p, "MERO_KESTRILONMAGIC")) {
    response = QvlHttpGeneratePageResponse(_QvlHttpTemplatePage("MERO_KESTRILON", environment));
  } else if (_QvlHttpHasPrefix(p, "MERO_PUBSMAGIC")) {
    response = QvlHttpGeneratePageResponse(_QvlHttpTemplatePage("MERO_PUBSBUTTONPAGE", environment));
  } else if (_QvlHttpHasPrefix(p, "MERO_FORMSPECMAGIC")) {
    response = QvlHttpGeneratePageResponse(_QvlHttpFormPage(fields, environment));
  } else if (_QvlHttpHasPrefix(p, "MERO_FORMSMAGIC")) {
    response = QvlHttpGeneratePageResponse(_QvlHttpFormsListPage(fields, environment));
  } else if (_QvlHttpHasPrefix(p, "MERO_STYLESMAGIC")) {
    response = QvlHttpGeneratePageResponse(_QvlHttpStylesFormPage(fields, environment));
  } else if (collect != nullptr && strcmp(p, collect) == 0) {
    response = QvlHttpGeneratePageResponse(_QvlHttpCollectionListPage(fields, environment));
  } else if (_QvlHttpPathIsCollection(p)) {
    response = QvlHttpGeneratePageResponse(_QvlHttpCollectionPage(p, fields, environment));
  } else if ((joined = _QvlHttpUnderRoot(p)) != nullptr && _QvlHttpPathIsCollection(joined)) {
    response = QvlHttpGeneratePageResponse(_QvlHttpCollectionPage(joined, fields, environment));
  } else if (_QvlHttpPathIsFigure(p)) {
    response = QvlHttpGenerateSendFileResponse(p, _QvlHttpTypeOf(p), 0, environment);
  } else if (joined != nullptr && _QvlHttpPathIsFigure(joined)) {
    response = QvlHttpGenerateSendFileResponse(joined, _QvlHttpTypeOf(p), 0, environment);
  } else if (_QvlHttpPathIsBook(p)) {
    response = QvlHttpGeneratePageResponse(_QvlHttpBookPage(p, fields, environment));
  } else if (joined != nullptr && _QvlHttpPathIsBook(joined)) {
    response = QvlHttpGeneratePageResponse(_QvlHttpBookPage(joined, fields, environment));
  } else if (_QvlHttpInsideCollection(p) || (joined != nullptr && _QvlHttpInsideCollection(joined))) {
    // A collection's files (configuration, book lists, style sheets, indexes, passwords) are served only
    // as the pages made from them; figures were answered above.
    *status = 404;
    response = QvlStrNew("");
  } else if (QvlHtmlIsTemplatePath(p)) {
    // Templates and status pages are material for pages, not documents: served raw they would show
    // their variables.
    *status = 404;
    response = QvlStrNew("");
  } else if (QvlFilePathPointsToFile(p)) {
    response = QvlHttpGenerateSendFileResponse(p, _QvlHttpTypeOf(p), 1, environment);
  } else if (QvlFilePathPointsToDirectory(p)) {
    response = QvlHttpGeneratePageResponse(QvlHtmlGenerateDirectoryListing(p));
  } else {
    *status = 404;
    response = QvlStrNew("");
  }
  if (joined != nullptr) OSfree(joined);
  OSfree(p);
  return response;
}

QvlString* QvlHttpEvaluateGetRequest(const char* path, QvlDatabase* fields, QvlList* environment) {
  int status = 200;
  QvlString* response = QvlHttpDispatchGet(path, fields, environment, &status);
  if (status == 200) return response;
  QvlStrDelete(response);
  return QvlHttpGenerateMessage(status);
}

QvlString* QvlHttpEvaluateHeadRequest(const char* path, QvlDatabase* fields, QvlList* environment) {
  QvlString* response = QvlHttpEvaluateGetRequest(path, fields, environment);
  QvlHttpDropFileBody();
  // HEAD answers what GET would, less the body: everything after the empty line goes.
  const char* text = QvlStrCString(response);
  const char* blank = strstr(text, "\r\n\r\n");
  if (blank == nullptr) return response;
  QvlString* head = QvlStrNew("");
  QvlStrAppendRawToCStr(head, text, (uint32_t)(blank + 4 - text));
  QvlStrDelete(response);
  return head;
}

QvlString* QvlHttpEvaluatePutRequest(const char* path, QvlDatabase* fields, QvlList* environment) {
  return QvlHttpGenerateMessage(405);
}

QvlString* QvlHttpEvaluatePostRequest(const char* path, QvlDatabase* fields, QvlList* environment) {
  return QvlHttpGenerateMessage(405);
}

QvlString* QvlHttpEvaluateDeleteRequest(const char* path, QvlDatabase* fields, QvlList* environment) {
  return QvlHttpGenerateMessage(405);
}
