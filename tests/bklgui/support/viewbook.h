// What the display-bound toolkit tests share: the sample collection prepared for views, and a context
// with a display on the private X server.
#ifndef TAVORIN_TESTS_BKLGUI_VIEWBOOK_H
#define TAVORIN_TESTS_BKLGUI_VIEWBOOK_H

#include <string>

#include "bkl/bkl.h"

class Pg;

namespace bklguitest {

// The sample collection prepared with the sheets the toolkit asks for by default (SampleCollection).
std::string Collection();

// A context with a display (the toolkit's GUI hooks installed), with private and public directories of
// its own; destroyed with the record.
struct Ctx {
    _BklContext* c = nullptr;
    std::string dir;
    Ctx();
    ~Ctx();
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
    Pg* pg() const { return (Pg*)c->app; }
    // Sends what is queued and dispatches every pending event.
    void drain() const;
    // Opens the collection's "manual" with the open flags.
    _BklBook* open(long flags = 0) const;
    bool bookOpen() const;
};

}  // namespace bklguitest

#endif
