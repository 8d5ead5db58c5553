// Virtual documents through the toolkit: annotations kept per sub-document with element numbers relative
// to it, and history events recorded with real element numbers.
#include <gtest/gtest.h>

#include <string>

#include "base/os.h"
#include "bkltest.h"
#include "bkl/bkl.h"
#include "bkl/hist.h"

namespace {

// Copies the travel and cookbook sample books into a scratch collection and adds a virtual book
// "both" whose .vdd names travel first and cookbook second; the test relies on that order.
std::string MakeVirtualCollection(const std::string& name) {
    std::string dir = MakeScratchDir(name);
    std::string cmd = "mkdir -p '" + dir + "/books' && cp -r '" + SamplesDir() + "/books/travel' '" + SamplesDir() +
                      "/books/cookbook' '" + dir + "/books/'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    WriteFile(dir + "/books/both/both.vdd", "<SUBDOC name=travel><SUBDOC name=cookbook>");
    return dir;
}

TEST(VirtualDocuments, AnnotationsPerSubDocument) {
    std::string coll = MakeVirtualCollection("vdannots");
    std::string scratch;
    _BklContext* c = NewContext("vdctx", &scratch);
    _BklBook* b = BKLnewBook(c, coll.c_str(), "both", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(ETgetDocType(b->et), ET_DOC_VIRTUAL);
    _Et* cookbook = nullptr;
    ETgetSubdocs(b->et, nullptr, nullptr, nullptr);
    _Et* subs[2] = {nullptr, nullptr};
    ASSERT_TRUE(ETgetSubdocs(b->et, subs, nullptr, nullptr));
    // The second sub-document is cookbook because the .vdd lists it second.
    cookbook = subs[1];
    eid element = 0;
    // Element 5 of cookbook is mapped to its number in the virtual book; it must come out above 5,
    // so the annotation is placed at a virtual number and not at cookbook's own.
    ASSERT_TRUE(ETmapToVirtual(cookbook, 5, b->et, &element));
    ASSERT_GT(element, 5u);
    ASSERT_EQ(BKLaddAnnotation(b, element, "in the cookbook", 1, "note", "text", ""), 0);

    std::string login = OSgetLoginId();
    std::string cookFile = scratch + "/public/annots/" + login + "/cookbook/index.cat";
    // The catalogue is kept under cookbook and stores the relative number 5, not the virtual one.
    EXPECT_NE(ReadFile(cookFile).find("<SOURCE value=\"5\""), std::string::npos) << ReadFile(cookFile);
    // No annotation folder is made for the other sub-document or for the virtual book itself.
    EXPECT_EQ(OSfile((scratch + "/public/annots/" + login + "/travel/index.cat").c_str()), OS_FILE_NONE);
    EXPECT_EQ(OSfile((scratch + "/public/annots/" + login + "/both").c_str()), OS_FILE_NONE);
    BKLdestroyBook(b);

    // Opened again, the annotation is back at its virtual element.
    b = BKLnewBook(c, coll.c_str(), "both", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    _BklAnnotInfo info;
    ASSERT_EQ(BKLgetAnnotationInfo(b, &info, element, 1), 0);
    EXPECT_STREQ(info.title, "in the cookbook");
    EXPECT_EQ(info.isPublic, 1);

    // Events of a view on the virtual document carry the real element and the sub-document's name.
    _BklHistory* h = BKLnewHistory(c, 10);
    BKLtoggleHistory(h, 1);
    _BklView view;
    // Zeroing leaves every field the test does not set empty before the view is recorded.
    memset(&view, 0, sizeof view);
    view.book = b;
    view.name = (char*)"main";
    view.root = 1;
    ASSERT_EQ(_BKLrecordLocationEvent(&view, element), 0);
    // The event stores cookbook's own element 5, while the list still names the virtual book.
    EXPECT_EQ(BKLinqHistoryElement(h, 1), 5);
    EXPECT_STREQ(BKLinqHistoryBook(h, 1), "cookbook");
    EXPECT_STREQ(HISTinqVbook(h->list, 1), "both");
    eid back = 5, root = 1;
    // Remapping cookbook's element 5 must give back the virtual element the annotation was added
    // at.
    _BKLremapHistItem(b, "cookbook", &back, &root);
    EXPECT_EQ(back, element);
    EXPECT_EQ(root, 1u);
    BKLdestroyContext(c);
}

}  // namespace
