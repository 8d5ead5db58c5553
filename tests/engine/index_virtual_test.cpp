// Queries on the index of a virtual document: each sub-book's index evaluated, hits renumbered into the
// virtual document and joined in sub-book order.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "common/testfiles.h"
#include "engine/et.h"
#include "engine/index.h"
#include "engine/indexint.h"

namespace {

void mkbook(const std::string& dir, const std::string& name, const std::string& body) {
    WriteFile(dir + "/" + name + ".sgm",
              "<!DOCTYPE b [<!ELEMENT b - - (s+)><!ELEMENT s - - (#PCDATA)>]><b>" + body + "</b>");
    std::string command = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook " + dir + "/" + name + ".sgm " +
                          dir + " " + name + " > /dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
}

std::vector<std::pair<eid, uint32_t>> hits(_Index* index, const char* text, int* flags) {
    *flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, text, flags);
    std::vector<std::pair<eid, uint32_t>> out;
    _IndexQueryFound c = {0, 0, 0, 0, 0, 0};
    for (int r = INDEXsetSeq(q, &c); r == 0; r = INDEXnextSeq(q, &c))
        out.push_back({(eid)c.startElement, (uint32_t)(c.startWord ? c.startWord : c.positionOrCount)});
    INDEXdestroyQuery(q);
    return out;
}

TEST(IndexVirtual, SubBooksJoinedInOrder) {
    std::string dir = MakeScratchDir("virtual");
    mkbook(dir, "one", "<s>sun and moon</s><s>moon</s>");
    mkbook(dir, "two", "<s>star</s><s>sun rises</s>");
    WriteFile(dir + "/books/vd/vd.vdd", "<SUBDOC name=one><SUBDOC name=two>");
    _Et* vd = ETnew(dir.c_str(), "vd");
    ASSERT_NE(vd, nullptr);
    ASSERT_EQ(ETgetVdSize(vd), 2);
    EXPECT_EQ(INDEXnew(nullptr, dir.c_str(), INDEX_TYPE_VIRTUAL, vd), nullptr);  // needs the keyword directory
    _Index* index = INDEXnew(TAVORIN_SOURCE_DIR "/data", dir.c_str(), INDEX_TYPE_VIRTUAL, vd);
    ASSERT_NE(index, nullptr);

    // The expected numbers, from the element tree's own mapping.
    _Et* subs[2];
    ASSERT_EQ(ETgetSubdocs(vd, subs, nullptr, nullptr), 1);
    auto map = [&](int k, eid local) {
        eid v = 0;
        EXPECT_EQ(ETmapToVirtual(subs[k], local, vd, &v), 1);
        return v;
    };
    int flags;
    // "sun": the first word of book one's first text node (element 4), word 1 of book two's second one.
    auto sun = hits(index, "sun", &flags);
    ASSERT_EQ(sun.size(), 2u);
    EXPECT_EQ(sun[0].first, map(0, 4));
    EXPECT_EQ(sun[1].first, map(1, 6));
    EXPECT_EQ(sun[1].second, 2u);
    EXPECT_EQ(hits(index, "moon", &flags).size(), 2u);
    EXPECT_EQ(hits(index, "star", &flags).size(), 1u);
    EXPECT_TRUE(hits(index, "comet", &flags).empty());
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
    // Element results keep their spans; containment works through each sub-book's tree.
    auto s = hits(index, "<s> containing sun", &flags);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].first, map(0, 3));
    EXPECT_EQ(s[1].first, map(1, 5));
    EXPECT_EQ(s[1].second, 2u);  // the span, reported by a step
    INDEXdestroy(index);
    ETdestroy(vd);
}

}  // namespace
