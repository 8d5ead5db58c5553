// libFuzzer target: the one reader of book lists and collection files (BLISTparse), and the rewrite that
// drops books from a list (BLISTwithoutBooks). A list that reads must give tags that stand where it says,
// each a list element's, every BOOK with a NAME; written again without dropping anything it must be the
// same bytes; written again without every other book (also with a first line put before the list's first
// tag), BLISTrereads must say exactly whether it reads again, cleanly, as the same tags less the dropped
// ones. Each byte is looked at a bounded number of times.
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "engine/booklist.h"

namespace {

bool SameTag(const BlistTag& a, const BlistTag& b) { return a.name == b.name && a.attrs == b.attrs; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes((const char*)data, size);
    std::vector<BlistTag> tags;
    BlistProblem problem;
    bool clean = BLISTparse(bytes.data(), bytes.size(), &tags, &problem);
    if (BLISTlastParseWork() > 16 * (size + 16)) abort();
    if (!clean) {
        if (problem.number < 4320 || problem.number > 4332 || problem.line < 1) abort();
        return 0;
    }
    static const std::set<std::string> kElements = {"BOOKLIST", "COLLECTION", "BOOK", "GROUP", "INDEX", "OMIT"};
    std::set<std::string> dropped;
    bool odd = false;
    for (const BlistTag& t : tags) {
        if (!kElements.count(t.name)) abort();
        if (t.length < 2 || t.offset + t.length > bytes.size()) abort();
        if (bytes[t.offset] != '<' || bytes[t.offset + t.length - 1] != '>') abort();
        if (t.name != "BOOK") continue;
        const std::string* name = t.attr("NAME");
        if (!name || name->empty()) abort();
        if ((odd = !odd)) dropped.insert(*name);
    }
    if (BLISTwithoutBooks(bytes, tags, {}) != bytes) abort();

    std::string rewritten = BLISTwithoutBooks(bytes, tags, dropped);
    std::vector<BlistTag> kept;
    bool dropping = false;
    for (const BlistTag& t : tags) {
        if (t.name == "BOOK")
            dropping = dropped.count(*t.attr("NAME")) > 0;
        else if (t.name != "INDEX" && t.name != "OMIT")
            dropping = false;
        if (!dropping) kept.push_back(t);
    }
    // A rewrite can run the text on either side of a dropped tag together into a tag of its own ("See <B"
    // before it, " ALIAS=...>" after it); the index builder then keeps the old list. BLISTrereads, which it
    // asks, must tell exactly those rewrites.
    for (bool firstLine : {false, true}) {
        if (firstLine && tags.empty()) break;
        if (firstLine) rewritten = BLISTwithoutBooks(bytes, tags, dropped, "<COLLECTION validation=\"off\">");
        std::vector<BlistTag> again;
        bool same = BLISTparse(rewritten.data(), rewritten.size(), &again, &problem) &&
                    again.size() == kept.size() + (firstLine ? 1 : 0) && (!firstLine || again[0].name == "COLLECTION");
        for (size_t i = 0; same && i < kept.size(); i++) same = SameTag(kept[i], again[i + (firstLine ? 1 : 0)]);
        if (BLISTrereads(rewritten, tags, dropped, firstLine) != same) abort();
    }
    return 0;
}
