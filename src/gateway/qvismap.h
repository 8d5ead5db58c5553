// Server-side image maps: a text file of regions, each with the URL that a click inside it leads to.
//
// One region per line: a keyword ("rect", "poly", "circ", compared on their first four characters in any
// case, so "circle" is a circle), white space, the URL (a run of non-blank characters), white space and the
// points "x,y" in decimal digits, separated by blanks or tabs. A rectangle gives its smaller corner first,
// a circle its centre and then a point on it, a polygon its vertices in order. A line whose first three
// characters are "def" (any case) names the default URL; "#" starts a comment line; other lines are
// ignored. A line is only considered when more than 13 characters of the file remain from its start, so
// a very short last line is ignored: put a short default line before the end of the file.
//
// The first region in file order that holds the point wins (boundaries included); the default URL answers
// a point in no region. A region with too few points (rectangle and circle two, polygon three) matches
// nothing.
//
// Functions other than New and Delete raise -3 for a null map; a failed allocation raises -2.
#ifndef TAVORIN_GATEWAY_QVISMAP_H
#define TAVORIN_GATEWAY_QVISMAP_H

#include "gateway/qvstring.h"

// Largest map file read; a longer file is not a map.
#define QVL_IMAGEMAP_MAX_FILE (1024 * 1024)

enum QvlImageMapRegionType {
  QVL_IMAGEMAP_RECT = 0,
  QVL_IMAGEMAP_POLY = 1,
  QVL_IMAGEMAP_CIRCLE = 2,
};

struct QvlImageMapPoint {
  double x;
  double y;
};

struct QvlImageMap {
  uint32_t position;       // read position: byte offset into text
  char* defaultURL;        // copy, or null
  QvlString* text;         // the whole file
  int regionType;          // QvlImageMapRegionType of the current region
  char* regionURL;         // copy, or null
  int numberOfPoints;
  int capacity;            // of points: 16 at creation, doubled when full
  QvlImageMapPoint* points;
};

// The map in the file at the file-system path (copied and normalised first), or null when the result is
// empty or is not a readable regular file of at most QVL_IMAGEMAP_MAX_FILE bytes. The path is used as
// given: callers confine it (QvlEvaluateIsmapRequest resolves request paths inside the document root).
QvlImageMap* QvlImageMapNew(const char* path);
// Frees everything of the map; null is ignored.
void QvlImageMapDelete(QvlImageMap* map);
// Loads the first region; 1 when there is one.
int QvlImageMapLoadFirstRegion(QvlImageMap* map);
// Loads the next region; 0 at the end of the text.
int QvlImageMapLoadNextRegion(QvlImageMap* map);
int QvlImageMapGetRegionType(QvlImageMap* map);
// New strings (the caller deletes them), or null when there is none.
QvlString* QvlImageMapGetRegionURL(QvlImageMap* map);
QvlString* QvlImageMapGetDefaultURL(QvlImageMap* map);
int QvlImageMapGetRegionNumberOfPoints(QvlImageMap* map);
// The i-th point (from 0) of the current region; (0, 0) for i outside the points.
QvlImageMapPoint QvlImageMapGetRegionPoint(QvlImageMap* map, int i);
// The URL of the first region holding (x, y), else the default URL, else null. A new string.
QvlString* QvlImageMapResolveURLFromPoint(QvlImageMap* map, double x, double y);
// Reads a run of at most 8191 decimal digits at text as a number (saturated at INT_MAX, so that a long run
// cannot overflow); *end points after the digits (at text when there is none).
double mystrtod(const char* text, const char** end);

#endif
