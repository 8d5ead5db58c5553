// Element walks with callbacks, and the shared work buffers made with the first open book and freed with
// the last.
#include <gtest/gtest.h>

#include <string>

#include "engine/fixtures/books/booktest.h"
#include "indexer/ettrav.h"

using namespace booktest;

namespace {

// root(1) BOOK(2) [TITLE(3) text(4)] [SECT(5) [P(6) text(7)] [P(8) text(9)]] [SECT(10) P(11)]
std::string writeSmall(const std::string& name) {
    // Element and text nodes are numbered in the order they are added, giving the map above; the
    // second SECT's P gets no text, so element 11 is a leaf.
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), "Title", 5);
    EtwNode sect = ETWaddElement(t, book, "SECT", nullptr);
    ETWaddText(t, ETWaddElement(t, sect, "P", nullptr), "one", 3);
    ETWaddText(t, ETWaddElement(t, sect, "P", nullptr), "two", 3);
    ETWaddElement(t, ETWaddElement(t, book, "SECT", nullptr), "P", nullptr);
    std::string dbase = writeBook(t, name);
    ETWdestroyTree(t);
    return dbase;
}

// These are globals because the enter and leave callbacks get only an element and a name. Each
// walk appends "+e" on entry and "-e" on leaving, and the expected strings check that order.
std::string trace;
eid stopAt = 0;  // the enter callback stops at this element

int enter(eid e, const char* name) {
    trace += "+" + std::to_string(e);
    // The name passed is the path of tags from BOOK down, joined by commas, so element 6 must
    // arrive as "BOOK,SECT,P".
    if (e == 6 && std::string(name) != "BOOK,SECT,P") trace += "(bad name)";
    // Returning 0 ends the walk. With stopAt at 0 no entered element matches, since a walk from
    // element 0 enters nothing.
    return e != stopAt;
}
int leave(eid e, const char*) {
    trace += "-" + std::to_string(e);
    return 1;
}

class EtTrav : public BookTest {
protected:
    // trace and stopAt outlive each test, so they are reset after the base setup.
    void SetUp() override {
        BookTest::SetUp();
        trace.clear();
        stopAt = 0;
    }
};

}  // namespace

// ETfullTrav(b, top, start) goes on from start in document order to the end of top's subtree,
// leaving each ancestor as it climbs. From 6 under 2 it skips 3 and 4, leaves 5, enters 10 and
// ends with -2. A start outside top gives nothing.
TEST_F(EtTrav, WalksForwardsBackwardsAndFromAStart) {
    std::string dbase = writeSmall("walks");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    // Each case runs one walk on the shared book and names the trace it must leave.
    struct {
        const char* what;
        void (*run)(_Et*);
        const char* want;
    } cases[] = {
        {"subtree", [](_Et* b) { ETtrav(b, 5, enter, leave); }, "+5+6+7-7-6+8+9-9-8-5"},
        {"backwards", [](_Et* b) { ETbackTrav(b, 5, enter, leave); }, "+5+8+9-9-8+6+7-7-6-5"},
        {"leaf", [](_Et* b) { ETtrav(b, 11, enter, leave); }, "+11-11"},
        {"no leave", [](_Et* b) { ETtrav(b, 10, enter, nullptr); }, "+10+11"},
        {"element 0", [](_Et* b) { ETtrav(b, 0, enter, leave); }, ""},
        {"beyond", [](_Et* b) { ETtrav(b, 12, enter, leave); }, ""},
        {"full from deep start", [](_Et* b) { ETfullTrav(b, 2, 6, enter, leave); },
         "+6+7-7-6+8+9-9-8-5+10+11-11-10-2"},
        {"full from top", [](_Et* b) { ETfullTrav(b, 5, 5, enter, leave); }, "+5+6+7-7-6+8+9-9-8-5"},
        {"full, start outside top", [](_Et* b) { ETfullTrav(b, 5, 11, enter, leave); }, ""},
        {"full backwards", [](_Et* b) { ETfullBackTrav(b, 2, 8, enter, leave); },
         "+8+9-9-8+6+7-7-6-5+3+4-4-3-2"},
        {"simple", [](_Et* b) { ETsimpleTrav(b, 5, enter); }, "+5+6+7+8+9"},
        {"simple, no callback", [](_Et* b) { ETsimpleTrav(b, 5, nullptr); }, ""},
    };
    // trace is cleared per case so one walk's output never carries into the next.
    for (auto& c : cases) {
        trace.clear();
        c.run(et);
        EXPECT_EQ(trace, c.want) << c.what;
    }
    ETdestroy(et);
}

TEST_F(EtTrav, ACallbackReturningZeroEndsTheWalk) {
    std::string dbase = writeSmall("stop");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    // Stopping in enter skips the leave calls too: neither 6 nor 5 is left.
    stopAt = 6;  // the first child of the walked element
    ETtrav(et, 5, enter, leave);
    EXPECT_EQ(trace, "+5+6");
    trace.clear();
    stopAt = 8;
    ETfullTrav(et, 2, 6, enter, leave);
    EXPECT_EQ(trace, "+6+7-7-6+8");
    trace.clear();
    stopAt = 7;
    ETsimpleTrav(et, 5, enter);
    EXPECT_EQ(trace, "+5+6+7");
    trace.clear();
    // A leave callback that stops during the climb.
    stopAt = 0;
    // A captureless lambda, so it converts to the callback's function pointer. Returning 0 on
    // leaving 5 ends the climb before 10 is entered or 2 is left.
    ETfullTrav(et, 2, 6, enter, [](eid e, const char*) {
        trace += "-" + std::to_string(e);
        return e != 5 ? 1 : 0;
    });
    EXPECT_EQ(trace, "+6+7-7-6+8+9-9-8-5");
    ETdestroy(et);
}

// Buffers are tied to open books: two opens share four 512-byte work buffers, closing one keeps
// them, closing the last frees them, and the next open makes them again.
TEST_F(EtTrav, BuffersLiveWhileABookIsOpen) {
    std::string dbase = writeSmall("buffers");
    ETinstallTravBuffers();
    // It starts at -1 so the check below shows that the call wrote 0.
    int size = -1;
    EXPECT_EQ(_ETworkBuffer(0, &size), nullptr);
    EXPECT_EQ(size, 0);
    _Et* a = ETnew(dbase.c_str(), "book");
    _Et* b = ETnew(dbase.c_str(), "book");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 4; i++) {
        EXPECT_NE(_ETworkBuffer(i, &size), nullptr);
        EXPECT_EQ(size, 512);
    }
    EXPECT_EQ(_ETworkBuffer(4, &size), nullptr);
    EXPECT_NE(_ETtravBuffer(), nullptr);
    ETdestroy(a);
    EXPECT_NE(_ETtravBuffer(), nullptr);
    ETdestroy(b);
    EXPECT_EQ(_ETtravBuffer(), nullptr);
    EXPECT_EQ(_ETworkBuffer(3, &size), nullptr);
    a = ETnew(dbase.c_str(), "book");
    EXPECT_NE(_ETworkBuffer(3, &size), nullptr);
    // A walk still works on buffers remade after all were freed.
    ETtrav(a, 3, enter, leave);
    EXPECT_EQ(trace, "+3+4-4-3");
    ETdestroy(a);
    EXPECT_EQ(_ETtravBuffer(), nullptr);
}
