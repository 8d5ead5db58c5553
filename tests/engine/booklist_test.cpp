// The one reader of book lists, on lists made to make a careless reader slow: one long line of pieces that
// each send a reader looking ahead (a lost "<", a "<" that starts no tag, a quote that never closes, a
// value full of list tags, a script full of near end tags). Each byte is looked at a bounded number of
// times whatever the list holds: the reader counts its looks, and the count is checked, not the time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/booklist.h"

namespace {

// head, then piece repeated to about size bytes, then tail.
std::string Repeated(const std::string& head, const std::string& piece, const std::string& tail, size_t size) {
    std::string s = head;
    while (s.size() < size) s += piece;
    return s + tail;
}

}  // namespace

TEST(Booklist, EachByteIsLookedAtABoundedNumberOfTimes) {
    const size_t size = 128 * 1024;
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"tags of the list without their <", Repeated("<BOOKLIST>\n", "BOOK NAME=x ", "\n", size)},
        {"lines that begin like them", Repeated("<BOOKLIST>\n", "BOOK a=b BOOK c=d\n", "\n", size)},
        {"< and blanks", Repeated("<BOOKLIST>\n", "<    ", "\n", size)},
        {"< before names in a page", Repeated("<HTML><P>", "i<n a<b c<d ", "\n", size)},
        {"tags that never close", Repeated("<HTML><P>", "<a b=\"x\" c='y' d=e ", "\n", size)},
        {"a quote that never closes", Repeated("<HTML><P><a b=\"", "<a c=", "\n", size)},
        {"quotes of both kinds", Repeated("<HTML><P>", "<a b=\"<a c='", "\n", size)},
        {"quotes inside quotes", Repeated("<HTML><P>", "<a b=\"<a c='<a d=\" ", "\n", size)},
        {"a value full of list tags", Repeated("<BOOK NAME=\"x\" ALIAS=\"", "<BOOK <INDEX ", ">\">\n", size)},
        {"a script full of near end tags", Repeated("<HTML><SCRIPT>", "</SCRIP </SCRIPTS <", "</SCRIPT>\n", size)},
        {"a comment", Repeated("<BOOKLIST><!--", "-- <BOOK NAME=x> -", "-->\n", size)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BLISTparse(c.text.data(), c.text.size(), nullptr, nullptr);
        EXPECT_LE(BLISTlastParseWork(), 12 * c.text.size());
        EXPECT_GE(BLISTlastParseWork(), c.text.size());
    }
}
