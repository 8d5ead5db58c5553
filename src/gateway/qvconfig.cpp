// Configuration levels and keys (see qvconfig.h).
#include "gateway/qvconfig.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os.h"
#include "gateway/qvdb.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfile.h"
#include "gateway/qvutil.h"
#include "gateway/qvlog.h"

// Tables of the three levels, indexed by level number (entry 0 unused); null until the level is loaded.
static QvlDatabase* _qvlCfgLevels[4] = {NULL, NULL, NULL, NULL};
static int _qvlCfgPort = 0;

// The line being read: a plain block that grows to the longest line read and is kept between files (a raise
// leaves the reading frame without unwinding it); freed by QvlCfgShutdown.
static char* _qvlCfgLine = NULL;
static size_t _qvlCfgLineSize = 0;

// A blank of a configuration line: a space, a tab, a line end or another control byte. Bytes from 128 up
// are letters of a value (an accented name, in ISO 8859-1 or UTF-8), never trimmed from it.
static bool _QvlCfgIsBlank(unsigned char c) { return c <= 32; }

void QvlCfgSetPortNum(int port) { _qvlCfgPort = port; }

int QvlCfgIsSafeToLookStuffUp(void) { return _qvlCfgLevels[QVL_CFG_SERVER] != NULL; }


// The last configuration error, naming the file and the line; empty when there was none.
static char _qvlCfgError[PATH_MAX + 128] = "";

const char* QvlCfgLastError(void) { return _qvlCfgError; }

static void _QvlCfgReadError(const char* path, long line) {
  if (line > 0)
    snprintf(_qvlCfgError, sizeof _qvlCfgError, "Configuration file read error: %s line %ld is not \"KEY = value\".",
             path, line);
  else
    snprintf(_qvlCfgError, sizeof _qvlCfgError, "Configuration file read error: %s could not be read.", path);
  QvlLogError(_qvlCfgError);
  QVL_RAISE(-5);
}

// Parses one terminated line into the table. Comment-only and blank lines store nothing; false for a
// malformed line, which the caller reports once its file is closed.
static bool _QvlCfgParseLine(QvlDatabase* table, char* line) {
  char* hash = strchr(line, '#');
  if (hash != NULL) *hash = '\0';
  char* p = line;
  while (*p && _QvlCfgIsBlank((unsigned char)*p)) p++;
  if (*p == '\0') return true;
  char* key = p;
  while (*p && !_QvlCfgIsBlank((unsigned char)*p)) p++;
  if (*p == '\0') return false;
  *p++ = '\0';
  char* eq = strchr(p, '=');
  if (eq == NULL) return false;
  char* value = eq + 1;
  while (*value && _QvlCfgIsBlank((unsigned char)*value)) value++;
  if (*value == '\0') return false;
  char* end = value + strlen(value);
  while (end > value && _QvlCfgIsBlank((unsigned char)end[-1])) end--;
  QvlDbasePut(table, key, QvlStrDupN(value, (size_t)(end - value)));
  return true;
}

// The reason an open of a configuration file failed with error.
static const char* _QvlCfgOpenReason(int error) {
  return error == EINVAL   ? "it is not a regular file"
         : error == ENOENT ? "it is a link that leads nowhere"
                           : strerror(error);
}

// Reads one configuration file into the table: 1 when it was read, 0 when it is not there, -1 when it is
// there but cannot be opened (its mode, a link that loops, not a regular file), with the file and the
// reason in the last error.
static int _QvlCfgReadFile(QvlDatabase* table, const char* path) {
  FILE* f = OSfopenRegular(path);
  if (f == NULL) {
    // Only a name where nothing stands is "not there": a link that leads nowhere (its target on a disk
    // that is not mounted, say) is a configuration that cannot be read.
    int error = QvlFileOpenFailure(path, errno);
    if (error == 0) return 0;
    snprintf(_qvlCfgError, sizeof _qvlCfgError, "Cannot open %s: %s", path, _QvlCfgOpenReason(error));
    return -1;
  }
  // A line is read whole however long it is (a long MERO_COLLECTIONS value), never in pieces that would
  // be read as lines of their own. A malformed line ends the reading; so does a line that holds a NUL
  // byte, which would cut it short. The file is closed before the raise, which does not come back.
  bool failed = false, noMemory = false;
  long number = 0;
  long n = -1;
  while (!failed && (n = QvlReadLine(f, &_qvlCfgLine, &_qvlCfgLineSize)) >= 0) {
    number++;
    failed = (size_t)n != strlen(_qvlCfgLine) || !_QvlCfgParseLine(table, _qvlCfgLine);
  }
  if (!failed && n == -2) noMemory = true;
  // A read error mid-file must not pass for a clean end.
  if (!failed && !noMemory && ferror(f) != 0) {
    failed = true;
    number = 0;
  }
  fclose(f);
  if (noMemory) QVL_RAISE(-2);
  if (failed) _QvlCfgReadError(path, number);
  return 1;
}

// Whether the folder cannot be entered (it is not there, not a folder, a link that loops, without search
// permission).
static bool _QvlCfgFolderUnreachable(const char* directory) {
  struct stat st;
  return stat(directory, &st) != 0 || !S_ISDIR(st.st_mode) || access(directory, X_OK) != 0;
}

int QvlCfgInitialise(int level, const char* directory) {
  if (level < QVL_CFG_SERVER || level > QVL_CFG_BOOK) QVL_RAISE(-6);
  if (_qvlCfgLevels[level] != NULL) QVL_RAISE(-6);
  if (level == QVL_CFG_SERVER) {
    if (directory == NULL) directory = getenv("MERO_CONFIGDIR");
    if (directory == NULL) directory = "../data/config";
  } else if (directory == NULL) {
    QVL_RAISE(-3);
  }
  QvlDatabase* table = QvlDbaseNew(0);
  _qvlCfgLevels[level] = table;

  // A file that is not there is skipped; one that is there but cannot be read is no configuration at
  // all: the settings it holds (access control among them) must not be dropped in silence. Both files are
  // tried first, so that the error log that one of them names can take the line.
  bool opened = false, unreadable = false;
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "%s/%s", directory, "tavorin.cfg");
  int read = n > 0 && (size_t)n < sizeof path ? _QvlCfgReadFile(table, path) : 0;
  // A collection's or a book's folder that cannot be entered is the folder's fault, not its
  // configuration's: whoever reads the folder names it, with its own reason.
  if (read < 0 && level != QVL_CFG_SERVER && _QvlCfgFolderUnreachable(directory)) read = 0;
  opened = read > 0;
  unreadable = read < 0;
  if (_qvlCfgPort != 0) {
    // Static: a raise leaves this frame without unwinding it. The first file that cannot be read is named.
    static char first[sizeof _qvlCfgError];
    snprintf(first, sizeof first, "%s", _qvlCfgError);
    n = snprintf(path, sizeof path, "%s/tavorin_%d.cfg", directory, _qvlCfgPort);
    read = n > 0 && (size_t)n < sizeof path ? _QvlCfgReadFile(table, path) : 0;
    if (read < 0 && level != QVL_CFG_SERVER && _QvlCfgFolderUnreachable(directory)) read = 0;
    if (read > 0) opened = true;
    if (unreadable) snprintf(_qvlCfgError, sizeof _qvlCfgError, "%s", first);
    if (read < 0) unreadable = true;
  }
  if (unreadable) QVL_RAISE_FOR(-4, _qvlCfgError);
  if (!opened && level == QVL_CFG_SERVER)
    snprintf(_qvlCfgError, sizeof _qvlCfgError, "Cannot open %s/tavorin.cfg: %s", directory, strerror(ENOENT));
  if (level == QVL_CFG_SERVER && opened && _qvlCfgPort > 0) {
    char number[16];
    snprintf(number, sizeof number, "%d", _qvlCfgPort);
    QvlDbasePut(table, "MERO_PORT", QvlStrDupN(number, strlen(number)));
  }
  return opened ? 1 : 0;
}

void QvlCfgSetDefault(const char* key, const char* value) {
  if (key == NULL || value == NULL || _qvlCfgLevels[QVL_CFG_SERVER] == NULL) QVL_RAISE(-3);
  if (QvlDbaseGet(_qvlCfgLevels[QVL_CFG_SERVER], key) != NULL) return;
  QvlDbasePut(_qvlCfgLevels[QVL_CFG_SERVER], key, QvlStrDupN(value, strlen(value)));
}

char* QvlCfgLookup(const char* key) {
  if (key == NULL || _qvlCfgLevels[QVL_CFG_SERVER] == NULL) QVL_RAISE(-3);
  for (int level = QVL_CFG_BOOK; level >= QVL_CFG_SERVER; level--) {
    if (_qvlCfgLevels[level] == NULL) continue;
    char* value = (char*)QvlDbaseGet(_qvlCfgLevels[level], key);
    if (value != NULL) return value;
  }
  return NULL;
}

const char* const QvlCfgKnownKeys[] = {
    // The server, its logs and its daemon.
    "MERO_ROOTDIR", "MERO_LOCALE", "MERO_HOST", "MERO_PORT", "MERO_ADMINISTRATOR", "MERO_ENGINE",
    "MERO_MAXENGINES", "MERO_MAXBODYBYTES", "MERO_KESTRILONREG", "MERO_KESTRILONSERVER", "MERO_ERRORLOG",
    "MERO_ERRORLOGPATH", "MERO_ACCESSLOG", "MERO_ACCESSLOGPATH", "MERO_HOST_ACL", "MERO_PASSWD_FILE",
    "MERO_CGIMAGIC", "MERO_CGIBINDIR", "MERO_CGIFORMNAMES",
    // Pages and the addresses that lead to them.
    "MERO_HOMEPAGE", "MERO_COLLECTMAGIC", "MERO_KESTRILONMAGIC", "MERO_KESTRILON", "MERO_PUBSMAGIC",
    "MERO_PUBSBUTTONPAGE", "MERO_FORMSPECMAGIC", "MERO_FORMSMAGIC", "MERO_STYLESMAGIC", "MERO_CONFIRM",
    "MERO_DIRICON", "MERO_FILEICON", "MERO_DIRSKIPBACK",
    // Collections and books.
    "MERO_COLLECTIONS", "MERO_DATA_DIR", "MERO_PUBLIC_DIR", "MERO_PRIVATE_DIR", "MERO_MAXBYTES",
    "MERO_ELEMENTADDRTYPE", "MERO_FULLTEXTSTYLE", "MERO_TOCSTYLE", "MERO_ALTTEXTSTYLES", "MERO_ALTTOCSTYLES",
    "MERO_SHOWMISSES", "MERO_SDATA", "MERO_TOCDEPTH", "MERO_TEXTBBARMODE", "MERO_TOCBBARMODE", "MERO_MINITOCS",
    "MERO_SEARCHMESSAGE", "MERO_BUTTONSPACER", "MERO_SHORTPAGENUMELEMS", "MERO_INLINEPREVHITICON",
    "MERO_INLINENEXTHITICON", "MERO_TOCLINEBUTTONMODE", "MERO_TOCLINEPLUS", "MERO_TOCLINEMINUS",
    "MERO_TOCLINEEMPTY", "MERO_MAXTOCLINES", "MERO_BOOKICON", "MERO_COLLECTIONICON", "MERO_SEARCHHITLINE_0",
    "MERO_SEARCHHITLINE_1", "MERO_SEARCHHITLINE_N", "MERO_SEARCHHITLINE_ERROR",
    // The button bar.
    "MERO_SEARCHFIELD", "MERO_STICKYSEARCH", "MERO_KESTRILONLINK", "MERO_HELPTEXT", "MERO_SEARCHLABEL",
    "MERO_EXPANDBUTTON", "MERO_EXPANDDIMBTN", "MERO_EXPANDLABEL", "MERO_COLLAPSEBUTTON", "MERO_COLLAPSEDIMBTN",
    "MERO_COLLAPSELABEL", "MERO_PUBSBUTTON", "MERO_PUBSLABEL", "MERO_COLLECTBUTTON", "MERO_COLLECTDIMBTN",
    "MERO_COLLECTLABEL", "MERO_BOOKBUTTON", "MERO_BOOKDIMBTN", "MERO_BOOKLABEL", "MERO_OKBUTTON", "MERO_OKLABEL",
    "MERO_FORMSBUTTON", "MERO_FORMSDIMBTN", "MERO_FORMSLABEL", "MERO_HELPBUTTON", "MERO_HELPLABEL",
    "MERO_HOMEBUTTON", "MERO_HOMELABEL", "MERO_KESTRILONBUTTON", "MERO_KESTRILONLABEL", "MERO_CLEARBUTTON",
    "MERO_CLEARDIMBTN", "MERO_CLEARLABEL", "MERO_PREVBUTTON", "MERO_PREVDIMBTN", "MERO_PREVLABEL",
    "MERO_TOCBUTTON", "MERO_TOCDIMBTN", "MERO_TOCLABEL", "MERO_NEXTBUTTON", "MERO_NEXTDIMBTN", "MERO_NEXTLABEL",
    "MERO_PREVHITBUTTON", "MERO_PREVHITDIMBTN", "MERO_PREVHITLABEL", "MERO_CLRSRCHBUTTON", "MERO_CLRSRCHDIMBTN",
    "MERO_CLRSRCHLABEL", "MERO_NEXTHITBUTTON", "MERO_NEXTHITDIMBTN", "MERO_NEXTHITLABEL", "MERO_STYLESBUTTON",
    "MERO_STYLESDIMBTN", "MERO_STYLESLABEL", "MERO_UNKNOWNBUTTON", "MERO_UNKNOWNLABEL",
    NULL};

int QvlCfgIsKnownKey(const char* key) {
  if (key == NULL) return 0;
  for (const char* const* k = QvlCfgKnownKeys; *k != NULL; k++)
    if (strcasecmp(*k, key) == 0) return 1;
  return 0;
}

void QvlCfgForEachUnknownKey(void (*report)(const char* key, void* data), void* data) {
  QvlDatabase* server = _qvlCfgLevels[QVL_CFG_SERVER];
  if (server == NULL || report == NULL) return;
  QvlDbaseIterator* iterator = QvlDbaseIterNew(server);
  for (QvlDbasePair* pair = QvlDbaseIterNext(iterator); pair != NULL; pair = QvlDbaseIterNext(iterator)) {
    if (pair->key != NULL && strncasecmp(pair->key, "MERO_", 5) == 0 && !QvlCfgIsKnownKey(pair->key))
      report(pair->key, data);
  }
  QvlDbaseIterDelete(iterator);
}

int QvlCfgForEachUnknownKeyInFile(const char* path, void (*report)(const char* key, void* data), void* data) {
  if (path == NULL || report == NULL) return 0;
  FILE* f = OSfopenRegular(path);
  if (f == NULL) return 0;
  // Each line whole, as the loader reads it; the block is the loader's, kept for the next read.
  while (QvlReadLine(f, &_qvlCfgLine, &_qvlCfgLineSize) >= 0) {
    char* line = _qvlCfgLine;
    char* hash = strchr(line, '#');
    if (hash != NULL) *hash = '\0';
    char* key = line;
    while (*key && _QvlCfgIsBlank((unsigned char)*key)) key++;
    char* end = key;
    while (*end && !_QvlCfgIsBlank((unsigned char)*end)) end++;
    *end = '\0';
    if (strncasecmp(key, "MERO_", 5) == 0 && strchr(key, '=') == NULL && !QvlCfgIsKnownKey(key))
      report(key, data);
  }
  fclose(f);
  return 1;
}

static void _QvlCfgFreeValue(void* value) { OSfree(value); }

void QvlCfgShutdown(void) {
  _qvlCfgPort = 0;
  free(_qvlCfgLine);
  _qvlCfgLine = NULL;
  _qvlCfgLineSize = 0;
  for (int level = QVL_CFG_SERVER; level <= QVL_CFG_BOOK; level++) {
    if (_qvlCfgLevels[level] == NULL) continue;
    QvlDatabase* table = _qvlCfgLevels[level];
    _qvlCfgLevels[level] = NULL;
    QvlDbaseDelete(table, _QvlCfgFreeValue);
  }
}
