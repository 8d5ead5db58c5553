// Walks over element subtrees with callbacks, and the work buffers that the index builder shares with the
// element tree while books are open.
//
// The buffers are process-wide: they are made when the first book is opened and freed when the last one
// is closed (through the element tree's pool hooks, installed by ETinstallTravBuffers or on the first
// walk). A walk must not start another walk from inside its callbacks.
#ifndef TAVORIN_INDEXER_ETTRAV_H
#define TAVORIN_INDEXER_ETTRAV_H

#include "engine/et.h"

// Called with the element and its type name (at most 511 characters, in the walk buffer): non-zero to go
// on, 0 to stop the whole walk.
typedef int (*EtTravCallback)(eid element, const char* typeName);

// Walks the element's subtree: enter callback, children (first to last), leave callback. An element of 0
// or beyond the book's element count does nothing.
void ETtrav(_Et* et, eid element, EtTravCallback enter, EtTravCallback leave);
// The same with the children taken from the last to the first.
void ETbackTrav(_Et* et, eid element, EtTravCallback enter, EtTravCallback leave);
// Walks from start to the end of top's subtree in document order (backwards for ETfullBackTrav), calling
// the leave callback for each ancestor of start left on the way, up to and including top.
void ETfullTrav(_Et* et, eid top, eid start, EtTravCallback enter, EtTravCallback leave);
void ETfullBackTrav(_Et* et, eid top, eid start, EtTravCallback enter, EtTravCallback leave);
// Calls the callback for each element number of the subtree in order, until it returns 0.
void ETsimpleTrav(_Et* et, eid element, EtTravCallback callback);

// Installs the element tree's first-open and last-close hooks that make and free the buffers below.
void ETinstallTravBuffers(void);
// Work buffer n (0 to 3) of 513 bytes, its usable size 512 in *size; null (size 0) when it is not made.
char* _ETworkBuffer(int n, int* size);
// The walk buffer, null when it is not made.
char* _ETtravBuffer(void);

// The hooks themselves (exposed for tests).
void _ETbuildBuffers(void);
void _ETfreeBuffers(void);
void _ETbuildTravBuffers(void);
void _ETfreeTravBuffers(void);

#endif
