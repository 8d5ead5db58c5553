// File and path utilities of the gateway (see qvfile.h).
#include "gateway/qvfile.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvlog.h"

// The document root: MERO_ROOTDIR when configured, else the working directory (into cwd, which holds
// PATH_MAX bytes). Null when neither is known.
static const char* _QvlFileRoot(char* cwd) {
  if (QvlCfgIsSafeToLookStuffUp()) {
    const char* root = QvlCfgLookup("MERO_ROOTDIR");
    if (root != NULL) return root;
  }
  return getcwd(cwd, PATH_MAX) ? cwd : NULL;
}

// Joins directory and name into out (PATH_MAX bytes); false when the result would not fit.
static bool _QvlFileJoin(char* out, const char* directory, const char* name) {
  int n = snprintf(out, PATH_MAX, "%s%c%s", directory, '/', name);
  return n > 0 && n < PATH_MAX;
}

int QvlFileOpenFailure(const char* path, int error) {
  struct stat st;
  if (error != ENOENT && error != ENOTDIR) return error;
  return path != NULL && lstat(path, &st) == 0 ? ENOENT : 0;
}

void QvlFileLogUnreadable(const char* path, int error) {
  if (path == NULL) QVL_RAISE(-3);
  const char* reason = error == EINVAL   ? "it is not a regular file"
                       : error == ENOENT ? "it is a link that leads nowhere"
                                         : strerror(error);
  size_t size = strlen(path) + strlen(reason) + 16;
  char* line = (char*)OSmalloc((int)size);
  if (line == NULL) QVL_RAISE(-2);
  // The path as it was opened, its repeated "/" (a root joined with a path from "/") written once.
  size_t n = 0;
  n += (size_t)snprintf(line, size, "Cannot open ");
  for (const char* p = path; *p; p++)
    if (!(p[0] == '/' && p > path && p[-1] == '/')) line[n++] = *p;
  snprintf(line + n, size - n, ": %s", reason);
  QvlLogError(line);
  OSfree(line);
}

// Reads the file at path whole into a new string. Null when it does not open; *error then holds why, or 0
// when nothing stands at the path (QvlFileOpenFailure).
static QvlString* _QvlFileLoad(const char* path, int* error) {
  // Only a regular file: a directory cannot be read, and a FIFO or a device would hold the engine in open
  // or in read.
  FILE* f = OSfopenRegular(path);
  if (f == NULL) {
    *error = QvlFileOpenFailure(path, errno);
    return NULL;
  }
  QvlString* text = QvlStrNew(NULL);
  QvlStrAppendFile(text, f);
  fclose(f);
  return text;
}

QvlString* QvlFileLoadTextFile(const char* path) {
  if (path == NULL) QVL_RAISE(-3);
  // Static: a raise from the string functions leaves this frame without unwinding it.
  static char cwd[PATH_MAX], joined[PATH_MAX];
  const char* root = _QvlFileRoot(cwd);
  // The first place where the file stands is the one read; a file there that cannot be read is named in
  // the error log and not looked for further, so that the caller's fallback is used knowingly.
  int error = 0;
  const char* tried = NULL;
  QvlString* text = NULL;
  if (root != NULL && _QvlFileJoin(joined, root, path)) text = _QvlFileLoad(tried = joined, &error);
  if (text == NULL && error == 0 && getcwd(cwd, sizeof cwd) != NULL && _QvlFileJoin(joined, cwd, path))
    text = _QvlFileLoad(tried = joined, &error);
  if (text == NULL && error == 0) text = _QvlFileLoad(tried = path, &error);
  if (text == NULL && error != 0) QvlFileLogUnreadable(tried, error);
  return text;
}

char* QvlFileNormalisePath(char* path) {
  if (path == NULL) QVL_RAISE(-3);
  const bool absolute = path[0] == '/';
  // The result is never longer than what has been read, so it is written over the path itself: r reads,
  // w writes, and the written part always holds "/seg/seg" (absolute) or "seg/seg" (relative).
  size_t r = 0, w = 0;
  for (;;) {
    while (path[r] == '/') r++;
    if (path[r] == '\0') break;
    size_t start = r;
    while (path[r] != '\0' && path[r] != '/') r++;
    size_t len = r - start;
    const bool last = path[r] == '\0';
    if (len == 1 && path[start] == '.' && !last) continue;  // "./" goes; a final "." stays
    if (len == 2 && path[start] == '.' && path[start + 1] == '.') {
      // Drop the segment before, when there is one; never climb above the start.
      while (w > 0 && path[w - 1] != '/') w--;
      if (w > 0) w--;
      continue;
    }
    if (absolute || w > 0) path[w++] = '/';
    memmove(path + w, path + start, len);
    w += len;
  }
  path[w] = '\0';
  return path;
}

char* QvlFileSprint(char* buffer, const char* directory, const char* name) {
  if (buffer == NULL || directory == NULL || name == NULL) QVL_RAISE(-3);
  sprintf(buffer, "%s%c%s", directory, '/', name);
  return buffer;
}

int QvlFilePathPointsToFile(const char* path) {
  if (path == NULL) QVL_RAISE(-3);
  struct stat st;
  if (stat(path, &st) == 0) return !S_ISDIR(st.st_mode);
  char cwd[PATH_MAX], joined[PATH_MAX];
  const char* root = _QvlFileRoot(cwd);
  if (root == NULL || !_QvlFileJoin(joined, root, path)) return 0;
  if (stat(joined, &st) != 0) return 0;
  return !S_ISDIR(st.st_mode);
}

int QvlFilePathPointsToDirectory(const char* path) {
  if (path == NULL) QVL_RAISE(-3);
  char cwd[PATH_MAX], joined[PATH_MAX];
  const char* root = _QvlFileRoot(cwd);
  struct stat st;
  if (root == NULL || !_QvlFileJoin(joined, root, path)) return 0;
  return stat(joined, &st) == 0 && S_ISDIR(st.st_mode);
}

bool QvlFileResolveInside(const char* root, const char* full, char** resolved) {
  char* realRoot = realpath(root, nullptr);
  char* realFull = realpath(full, nullptr);
  bool inside = false;
  if (realRoot != nullptr && realFull != nullptr) {
    size_t n = strlen(realRoot);
    if (n == 1) n = 0;  // the root directory "/" holds everything
    inside = strncmp(realFull, realRoot, n) == 0 && (realFull[n] == '/' || realFull[n] == '\0');
  }
  free(realRoot);
  if (inside && resolved != nullptr) {
    *resolved = realFull;
  } else {
    free(realFull);
  }
  return inside;
}
