// Configuration levels and keys (see qvconfig.h).
#include "gateway/qvconfig.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/os.h"
#include "gateway/qvdb.h"
#include "gateway/qvexcept.h"
#include "gateway/qvutil.h"
#include "gateway/qvlog.h"

// Tables of the three levels, indexed by level number (entry 0 unused); null until the level is loaded.
static QvlDatabase* _qvlCfgLevels[4] = {NULL, NULL, NULL, NULL};
static int _qvlCfgPort = 0;

// Lines are read in pieces of this many bytes at most; the rest of a longer line is a line of its own.
#define _QVL_CFG_LINE 8192

static bool _QvlCfgIsBlank(unsigned char c) { return c <= 32 || c >= 128; }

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

// Parses one line (terminated, at most _QVL_CFG_LINE - 1 bytes) into the table. Comment-only and blank
// lines store nothing; false for a malformed line, which the caller reports once its file is closed.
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

// Reads one configuration file into the table; false when it cannot be opened.
static bool _QvlCfgReadFile(QvlDatabase* table, const char* path) {
  FILE* f = OSfopenRegular(path);
  if (f == NULL) return false;
  // The line buffer is static: a raise leaves this frame without unwinding it.
  static char line[_QVL_CFG_LINE];
  // A malformed line ends the reading; the file is closed before the raise, which does not come back.
  bool failed = false;
  long number = 0;
  bool lineStart = true;
  while (!failed && fgets(line, sizeof line, f) != NULL) {
    // A piece of an over-long line counts with the line it belongs to.
    if (lineStart) number++;
    size_t n = strlen(line);
    lineStart = n > 0 && line[n - 1] == '\n';
    failed = !_QvlCfgParseLine(table, line);
  }
  // A read error mid-file must not pass for a clean end.
  if (!failed && ferror(f) != 0) {
    failed = true;
    number = 0;
  }
  fclose(f);
  if (failed) _QvlCfgReadError(path, number);
  return true;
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

  bool opened = false;
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "%s/%s", directory, "tavorin.cfg");
  if (n > 0 && (size_t)n < sizeof path && _QvlCfgReadFile(table, path)) opened = true;
  if (_qvlCfgPort != 0) {
    n = snprintf(path, sizeof path, "%s/tavorin_%d.cfg", directory, _qvlCfgPort);
    if (n > 0 && (size_t)n < sizeof path && _QvlCfgReadFile(table, path)) opened = true;
  }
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

static void _QvlCfgFreeValue(void* value) { OSfree(value); }

void QvlCfgShutdown(void) {
  _qvlCfgPort = 0;
  for (int level = QVL_CFG_SERVER; level <= QVL_CFG_BOOK; level++) {
    if (_qvlCfgLevels[level] == NULL) continue;
    QvlDatabase* table = _qvlCfgLevels[level];
    _qvlCfgLevels[level] = NULL;
    QvlDbaseDelete(table, _QvlCfgFreeValue);
  }
}
