// Server-side image maps (see qvismap.h).
#include "gateway/qvismap.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfile.h"
#include "gateway/qvlog.h"
#include "gateway/qvutil.h"

#define QVL_IMAGEMAP_FIRST_CAPACITY 16
#define QVL_IMAGEMAP_MAX_DIGITS 8191

// White space of the C locale.
static bool _QvlIsmapSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static bool _QvlIsmapLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Names in the error log a map that is there but is not used, with the reason.
static void _QvlIsmapRefused(const char* path, const char* reason) {
  size_t size = strlen(path) + strlen(reason) + 32;
  char* line = (char*)OSmalloc((int)size);
  if (line == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  snprintf(line, size, "Cannot use the image map %s: %s", path, reason);
  QvlLogError(line);
  OSfree(line);
}

// Reads the regular file at path whole into a new heap block; null when it is not there, or, named in
// the error log, when it is not a regular file, cannot be read whole or is too large.
static char* _QvlIsmapReadFile(const char* path, uint32_t* length) {
  int fd = OSopenRegular(path);
  if (fd < 0) {
    // A file that is simply absent gets 0 from QvlFileOpenFailure and is not logged; any other
    // open failure is named in the error log.
    int error = QvlFileOpenFailure(path, errno);
    if (error != 0) QvlFileLogUnreadable(path, error);
    return nullptr;
  }
  struct stat st;
  // Files over QVL_IMAGEMAP_MAX_FILE are refused before any allocation, so the size + 1 passed to
  // OSmalloc below stays well inside int.
  if (fstat(fd, &st) != 0 || st.st_size > QVL_IMAGEMAP_MAX_FILE) {
    close(fd);
    _QvlIsmapRefused(path, "it is larger than 1 MiB");
    return nullptr;
  }
  size_t size = (size_t)st.st_size;
  char* bytes = (char*)OSmalloc((int)size + 1);
  if (bytes == nullptr) {
    close(fd);
    QVL_RAISE(QVL_EXC_MALLOC);
  }
  size_t have = 0;
  int error = 0;
  // Reads until the size from fstat is reached. EINTR retries, an error is kept, and an end of
  // file ends the loop with what was read so far.
  while (have < size) {
    ssize_t n = read(fd, bytes + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    have += (size_t)n;
  }
  close(fd);
  // A map cut short by a read error would send clicks to the default URL in silence.
  if (error != 0) {
    OSfree(bytes);
    _QvlIsmapRefused(path, strerror(error));
    return nullptr;
  }
  // When read met an early end of file, have is below size, and length reports only the bytes
  // actually read.
  bytes[have] = '\0';
  *length = (uint32_t)have;
  return bytes;
}

QvlImageMap* QvlImageMapNew(const char* path) {
  if (path == nullptr) return nullptr;
  char* copy = QvlStrDup(path);
  // Normalisation works on a copy, so the caller's path is untouched; a path that normalises to
  // empty gives no map.
  QvlFileNormalisePath(copy);
  if (copy[0] == '\0') {
    OSfree(copy);
    return nullptr;
  }
  uint32_t length = 0;
  char* bytes = _QvlIsmapReadFile(copy, &length);
  OSfree(copy);
  if (bytes == nullptr) return nullptr;

  QvlImageMap* map = (QvlImageMap*)OSmalloc((int)sizeof(QvlImageMap));
  QvlImageMapPoint* points =
      (QvlImageMapPoint*)OSmalloc((int)(QVL_IMAGEMAP_FIRST_CAPACITY * sizeof(QvlImageMapPoint)));
  // Both blocks are tried before the check; on failure every block held here is freed first, then
  // -2 is raised.
  if (map == nullptr || points == nullptr) {
    OSfree(map);
    OSfree(points);
    OSfree(bytes);
    QVL_RAISE(QVL_EXC_MALLOC);
  }
  memset(map, 0, sizeof *map);
  // The file's bytes are copied into a string with an explicit length, so NUL bytes in the file
  // are kept; bytes is freed right after.
  map->text = QvlStrNew("");
  QvlStrAppendRawToCStr(map->text, bytes, length);
  OSfree(bytes);
  map->capacity = QVL_IMAGEMAP_FIRST_CAPACITY;
  map->points = points;
  return map;
}

void QvlImageMapDelete(QvlImageMap* map) {
  if (map == nullptr) return;
  OSfree(map->defaultURL);
  OSfree(map->regionURL);
  OSfree(map->points);
  if (map->text != nullptr) QvlStrDelete(map->text);
  OSfree(map);
}

// Reads only unsigned decimal digits (no sign, point or exponent), even though it returns a
// double. Example: "12,34" returns 12, and *end points at the comma.
double mystrtod(const char* text, const char** end) {
  if (text == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  long value = 0;
  int digits = 0;
  const char* p = text;
  while (digits < QVL_IMAGEMAP_MAX_DIGITS && isdigit((unsigned char)*p)) {
    // Once value passes INT_MAX it stops growing, and the clamp below caps it, so "99999999999"
    // gives INT_MAX.
    if (value <= INT_MAX) value = value * 10 + (*p - '0');
    p++;
    digits++;
  }
  if (value > INT_MAX) value = INT_MAX;
  if (end != nullptr) *end = p;
  return (double)value;
}

static void _QvlIsmapAddPoint(QvlImageMap* map, double x, double y) {
  if (map->numberOfPoints == map->capacity) {
    // Doubling past this point would make capacity * 2 * sizeof(QvlImageMapPoint) exceed INT_MAX,
    // which OSrealloc's int size cannot carry.
    if (map->capacity > INT_MAX / 2 / (int)sizeof(QvlImageMapPoint)) QVL_RAISE(QVL_EXC_MALLOC);
    int capacity = map->capacity * 2;
    QvlImageMapPoint* grown =
        (QvlImageMapPoint*)OSrealloc(map->points, capacity * (int)sizeof(QvlImageMapPoint));
    if (grown == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
    map->points = grown;
    map->capacity = capacity;
  }
  map->points[map->numberOfPoints].x = x;
  map->points[map->numberOfPoints].y = y;
  map->numberOfPoints++;
}

// Parses the line at the read position; true when it is a region. The read position then moves past the
// line and the line ends that follow it.
static bool _QvlIsmapParseLine(QvlImageMap* map) {
  // Scans by offset against the stored length, so NUL bytes inside the file cannot end a scan
  // early.
  const char* text = QvlStrCString(map->text);
  const uint32_t length = QvlStrLength(map->text);
  uint32_t p = map->position;
  uint32_t q = p;
  bool region = false;

  // A line is only parsed when more than 13 bytes remain from its start and it does not begin with
  // '#'; otherwise the loops after the if skip it whole.
  if ((uint64_t)p + 13 < length && text[p] != '#') {
    int kind = -1;  // region type, 3 for the default line
    // Keywords match as prefixes in any case, so "RECT", "circle" and "default" are all accepted.
    if (strncasecmp(text + p, "rect", 4) == 0)
      kind = QVL_IMAGEMAP_RECT;
    else if (strncasecmp(text + p, "poly", 4) == 0)
      kind = QVL_IMAGEMAP_POLY;
    else if (strncasecmp(text + p, "circ", 4) == 0)
      kind = QVL_IMAGEMAP_CIRCLE;
    else if (strncasecmp(text + p, "def", 3) == 0)
      kind = 3;
    if (kind >= 0) {
      while (q < length && !_QvlIsmapSpace(text[q]) && text[q] != '\0') q++;
      while (q < length && _QvlIsmapSpace(text[q])) q++;
      uint32_t url = q;
      while (q < length && !_QvlIsmapSpace(text[q]) && text[q] != '\0') q++;
      // A URL is taken only when it is non-empty and at least one byte follows it; a URL that ends
      // the file leaves the line ignored.
      if (q < length && q > url) {
        char* copy = QvlStrDupN(text + url, q - url);
        // A later default line replaces an earlier one, freeing the previous copy.
        if (kind == 3) {
          OSfree(map->defaultURL);
          map->defaultURL = copy;
        } else {
          OSfree(map->regionURL);
          map->regionURL = copy;
          map->regionType = kind;
          while (q < length && _QvlIsmapSpace(text[q])) q++;
          // When nothing follows the URL's white space, the region keeps its new URL and type but
          // is not reported as a region.
          if (q < length) {
            // The previous region's points are discarded; the capacity already grown is kept.
            map->numberOfPoints = 0;
            for (;;) {
              const char* end;
              // Each pair is "x,y". A missing comma or a missing y ends the list and keeps the
              // pairs already read, so "rect /a 0,0 10,20" gives (0,0) and (10,20).
              double x = mystrtod(text + q, &end);
              if (end == text + q) break;
              q = (uint32_t)(end - text);
              if (q >= length || text[q] != ',') break;
              q++;
              double y = mystrtod(text + q, &end);
              if (end == text + q) break;
              q = (uint32_t)(end - text);
              _QvlIsmapAddPoint(map, x, y);
              while (q < length && _QvlIsmapSpace(text[q]) && text[q] != '\n' && text[q] != '\r') q++;
              if (q >= length || _QvlIsmapLineEnd(text[q])) break;
            }
            // The region is reported even with no points; such a region matches nothing in the
            // containment tests.
            region = true;
          }
        }
      }
    }
  }
  while (q < length && !_QvlIsmapLineEnd(text[q])) q++;
  while (q < length && _QvlIsmapLineEnd(text[q])) q++;
  map->position = q;
  return region;
}

int QvlImageMapLoadNextRegion(QvlImageMap* map) {
  if (map == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  const char* text = QvlStrCString(map->text);
  const uint32_t length = QvlStrLength(map->text);
  while (map->position < length) {
    // Leading white space and NULs are skipped, so blank lines never reach the parser and a line
    // starts at its first visible byte.
    while (map->position < length && (_QvlIsmapSpace(text[map->position]) || text[map->position] == '\0'))
      map->position++;
    if (map->position >= length) break;
    // Lines that are not regions (default, comment, unknown or too short) are consumed, and the
    // loop tries the next line.
    if (_QvlIsmapParseLine(map)) return 1;
  }
  return 0;
}

int QvlImageMapLoadFirstRegion(QvlImageMap* map) {
  if (map == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  // Rewinds, so every resolution rereads the map from its first line.
  map->position = 0;
  return QvlImageMapLoadNextRegion(map);
}

int QvlImageMapGetRegionType(QvlImageMap* map) {
  if (map == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return map->regionType;
}

QvlString* QvlImageMapGetRegionURL(QvlImageMap* map) {
  if (map == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  // Returns a copy, because the map's own URL is replaced when the next region loads.
  return map->regionURL != nullptr ? QvlStrNew(map->regionURL) : nullptr;
}

QvlString* QvlImageMapGetDefaultURL(QvlImageMap* map) {
  if (map == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return map->defaultURL != nullptr ? QvlStrNew(map->defaultURL) : nullptr;
}

int QvlImageMapGetRegionNumberOfPoints(QvlImageMap* map) {
  if (map == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return map->numberOfPoints;
}

QvlImageMapPoint QvlImageMapGetRegionPoint(QvlImageMap* map, int i) {
  if (map == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  QvlImageMapPoint none = {0.0, 0.0};
  if (i < 0 || i >= map->numberOfPoints) return none;
  return map->points[i];
}

static bool _QvlIsmapInRect(const QvlImageMap* map, double x, double y) {
  // Corners must be in order: (0,0),(10,20) holds (10,5), since boundaries are included, but
  // reversed corners hold no point.
  if (map->numberOfPoints < 2) return false;
  const QvlImageMapPoint* p = map->points;
  return p[0].x <= x && x <= p[1].x && p[0].y <= y && y <= p[1].y;
}

static bool _QvlIsmapInCircle(const QvlImageMap* map, double x, double y) {
  if (map->numberOfPoints < 2) return false;
  const QvlImageMapPoint& c = map->points[0];
  const QvlImageMapPoint& e = map->points[1];
  // Compares squared distances: centre (10,10) and edge point (13,14) give 25, and (14,10) lies at
  // 16, so it is inside.
  double radius2 = (c.x - e.x) * (c.x - e.x) + (c.y - e.y) * (c.y - e.y);
  return (c.x - x) * (c.x - x) + (c.y - y) * (c.y - y) <= radius2;
}

// Crossing count of the ray from the point towards increasing x. Vertices are taken relative to the
// point; a vertex exactly on the ray's line counts as half a unit above it, so that it is crossed once.
static bool _QvlIsmapInPolygon(const QvlImageMap* map, double x, double y) {
  int n = map->numberOfPoints;
  if (n < 3) return false;
  int crossings = 0;
  for (int i = 0; i < n; i++) {
    const QvlImageMapPoint& from = map->points[i == 0 ? n - 1 : i - 1];
    const QvlImageMapPoint& to = map->points[i];
    double ax = from.x - x, ay = from.y - y, bx = to.x - x, by = to.y - y;
    if (ay == 0) ay = 0.5;
    if (by == 0) by = 0.5;
    // An edge lying wholly above or wholly below the ray's line cannot cross it.
    if ((ay > 0 && by > 0) || (ay < 0 && by < 0)) continue;
    if (ax < 0 && bx < 0) continue;
    // An edge with both ends at or right of the point crosses; otherwise the x where the edge
    // meets the line decides. For the square (0,0),(10,0),(10,10),(0,10) and the point (5,5), only
    // the edge (10,0)-(10,10) crosses, giving one crossing, so the point is inside.
    if ((ax >= 0 && bx >= 0) || ax + (bx - ax) * ay / (ay - by) >= 0) crossings++;
  }
  return crossings % 2 == 1;
}

QvlString* QvlImageMapResolveURLFromPoint(QvlImageMap* map, double x, double y) {
  if (map == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  // Regions are tested in file order, and the first that holds the point returns its URL.
  for (int more = QvlImageMapLoadFirstRegion(map); more; more = QvlImageMapLoadNextRegion(map)) {
    bool inside = false;
    switch (map->regionType) {
      case QVL_IMAGEMAP_RECT: inside = _QvlIsmapInRect(map, x, y); break;
      case QVL_IMAGEMAP_POLY: inside = _QvlIsmapInPolygon(map, x, y); break;
      case QVL_IMAGEMAP_CIRCLE: inside = _QvlIsmapInCircle(map, x, y); break;
    }
    if (inside) return QvlImageMapGetRegionURL(map);
  }
  // Reached only after walking the whole text, so the default is the last default line in the
  // file, even one after all the regions.
  return QvlImageMapGetDefaultURL(map);
}
