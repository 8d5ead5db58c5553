// Style sheets for books: the per-context cache of five sheets, sheets changed after the context was made,
// sharing with a view, title elements and script properties.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "base/ilist.h"
#include "base/path.h"
#include "base/strpool.h"
#include "bkltest.h"
#include "bkl/bkl.h"
#include "styles/styles.h"

namespace {

const char* kSheet =
    "<sheet>\n<style name=\"CHAPTER\">\n<title-tag>TITLE</title-tag>\n<script>Xol-Launch  viewer big.png</script>\n"
    "</style>\n<style name=\"P\">\n<script>xol-link TAG()</script>\n</style>\n</sheet>\n";

// A collection with a copy of the travel book whose styles folder holds the sheets named, an hour old.
std::string MakeCollection(const std::string& name, std::initializer_list<const char*> sheets) {
    std::string dir = MakeScratchDir(name);
    std::string cmd = "mkdir -p '" + dir + "/books' && cp -r '" + SamplesDir() + "/books/travel' '" + dir + "/books/'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    for (const char* s : sheets) {
        std::string path = dir + "/books/travel/styles/" + s + ".v";
        WriteFile(path, kSheet);
        struct timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimes(path.c_str(), old);
    }
    return dir;
}

// Whether a message names the file of a sheet without its ".v" (the bare name, a file nobody made).
bool NamesBareFile(const std::string& text, const std::string& bare) {
    for (size_t at = text.find(bare); at != std::string::npos; at = text.find(bare, at + 1))
        if (text.compare(at + bare.size(), 2, ".v") != 0) return true;
    return false;
}

TEST(Sheets, CacheOfFiveSheetsAndChangedFiles) {
    std::string coll = MakeCollection("sheetcache", {"s1", "s2", "s3", "s4", "s5", "s6"});
    _BklContext* c = NewContext("sheetctx");
    _BklBook* b = BKLnewBook(c, coll.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    char key[64];
    for (const char* s : {"s1", "s2", "s3", "s4", "s5"}) {
        _Styles* sheet = _BKLloadSdb(b, s, PATH_STYLE_V, key, 0);
        ASSERT_NE(sheet, nullptr) << s;
        EXPECT_EQ(std::string(key), std::string("/") + s + ".v");
        STYLESdestroy(sheet);
    }
    ASSERT_NE(c->styleCache, nullptr);
    EXPECT_EQ(c->styleCache->count, 5);
    std::string first = coll + "/books/travel/styles/s1.v";
    EXPECT_NE(ILISTinqDataByFName(c->styleCache, first.c_str()), nullptr);
    // The sixth evicts the one added first.
    STYLESdestroy(_BKLloadSdb(b, "s6", PATH_STYLE_V, nullptr, 0));
    EXPECT_EQ(c->styleCache->count, 5);
    EXPECT_EQ(ILISTinqDataByFName(c->styleCache, first.c_str()), nullptr);
    EXPECT_STREQ(ILISTinqNameF(c->styleCache), (coll + "/books/travel/styles/s6.v").c_str());

    // A sheet written after the context was made is read every time and never cached.
    WriteFile(coll + "/books/travel/styles/fresh.v", kSheet);
    _Styles* fresh = _BKLloadSdb(b, "fresh", PATH_STYLE_V, nullptr, 0);
    ASSERT_NE(fresh, nullptr);
    STYLESdestroy(fresh);
    EXPECT_EQ(ILISTinqDataByFName(c->styleCache, (coll + "/books/travel/styles/fresh.v").c_str()), nullptr);

    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    EXPECT_EQ(_BKLloadSdb(b, "missing", PATH_STYLE_V, nullptr, 0), nullptr);
    EXPECT_TRUE(r.Has(6252));
    EXPECT_EQ(_BKLloadSdb((_BklBook*)nullptr, "s1", PATH_STYLE_V, nullptr, 0), nullptr);
    BKLdestroyContext(c);
}

// A book opened again gets its sheet as the file is then: a cached copy serves only while its file is
// the file it was read from, whatever its modification time says.
TEST(Sheets, CachedSheetOnlyWhileItsFileIsUnchanged) {
    std::string coll = MakeCollection("sheetstale", {});
    std::string dir = coll + "/books/travel/styles/";
    const std::string before = "<sheet title=\"old\">\n<style name=\"P\">\n<hide>off</hide>\n</style>\n</sheet>\n";
    const std::string after = "<sheet title=\"new\">\n<style name=\"P\">\n<hide>off</hide>\n</style>\n</sheet>\n";
    struct Case {
        const char* name;
        const char* change;  // rewrite: in place; replace: a new file renamed over it; remove
        const char* title;   // the sheet's title after the change; null: no sheet
    } cases[] = {
        {"unchanged", "", "old"},
        {"rewritten", "rewrite", "new"},
        {"replaced", "replace", "new"},
        {"removed", "remove", nullptr},
    };
    _BklContext* c = NewContext("stalectx");
    _BklBook* b = BKLnewBook(c, coll.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    for (const Case& k : cases) {
        std::string path = dir + k.name + ".v";
        // Written an hour ago, so that the context caches it.
        struct timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        WriteFile(path, before);
        utimes(path.c_str(), old);
        _Styles* first = _BKLloadSdb(b, k.name, PATH_STYLE_V, nullptr, 0);
        ASSERT_NE(first, nullptr) << k.name;
        STYLESdestroy(first);
        ASSERT_NE(ILISTinqDataByFName(c->styleCache, path.c_str()), nullptr) << k.name;
        // Each change keeps the size and sets the modification time back to what it was.
        if (!strcmp(k.change, "rewrite")) {
            WriteFile(path, after);
            utimes(path.c_str(), old);
        } else if (!strcmp(k.change, "replace")) {
            WriteFile(path + ".new", after);
            utimes((path + ".new").c_str(), old);
            ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
        } else if (!strcmp(k.change, "remove")) {
            unlink(path.c_str());
        }
        Recorder r;
        BKLsetErrCallback(c, Recorder::Callback, &r);
        _Styles* again = _BKLloadSdb(b, k.name, PATH_STYLE_V, nullptr, 0);
        BKLsetErrCallback(c, nullptr, nullptr);
        if (!k.title) {
            EXPECT_EQ(again, nullptr) << k.name;
            EXPECT_TRUE(r.Has(6252)) << k.name;
            // The messages name the sheet's file that is missing, not the bare name also looked for.
            bool named = false;
            for (const auto& m : r.messages) {
                named = named || m.text.find(path) != std::string::npos;
                EXPECT_FALSE(NamesBareFile(m.text, dir + k.name)) << m.text;
            }
            EXPECT_TRUE(named) << k.name;
            EXPECT_EQ(ILISTinqDataByFName(c->styleCache, path.c_str()), nullptr) << k.name;
            // Put back as it was, the sheet loads again.
            WriteFile(path, after);
            utimes(path.c_str(), old);
            again = _BKLloadSdb(b, k.name, PATH_STYLE_V, nullptr, 0);
            EXPECT_NE(again, nullptr) << k.name;
            STYLESdestroy(again);
            continue;
        }
        ASSERT_NE(again, nullptr) << k.name;
        ASSERT_NE(STYLESinqSheetAttributes(again), nullptr) << k.name;
        EXPECT_NE(strstr(STYLESinqSheetAttributes(again), k.title), nullptr)
            << k.name << ": " << STYLESinqSheetAttributes(again);
        STYLESdestroy(again);
    }
    BKLdestroyContext(c);
}

// A sheet's faults reach the context's messages and its log file, after a message that names the file.
TEST(Sheets, FaultsOfASheetAreLoggedWithItsName) {
    std::string coll = MakeCollection("sheetfaults", {});
    std::string path = coll + "/books/travel/styles/faulty.v";
    WriteFile(path,
              "<sheet>\n<style name=\"CHAPTER\">\n<font-colour>red</font-colour>\n</style>\n"
              "<style name=\"P>\n<hide>off</hide>\n</style>\n<style name=\"TITLE\">\n</style>\n</sheet>\n");
    std::string scratch;
    _BklContext* c = NewContext("faultctx", &scratch);
    _BklBook* b = BKLnewBook(c, coll.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    _Styles* sheet = _BKLloadSdb(b, "faulty", PATH_STYLE_V, nullptr, 0);
    STYLESdestroy(sheet);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages[0].number, 2185);
    EXPECT_NE(r.messages[0].text.find(path), std::string::npos) << r.messages[0].text;
    EXPECT_EQ(r.Count(2185), 1);
    EXPECT_TRUE(r.Has(2180));
    EXPECT_TRUE(r.Has(2525));
    for (const auto& m : r.messages) EXPECT_FALSE(NamesBareFile(m.text, coll + "/books/travel/styles/faulty")) << m.text;
    std::string log = ReadFile(_BKLinqLogPath(c));
    EXPECT_NE(log.find(path), std::string::npos) << log;
    EXPECT_NE(log.find("line 3: unknown style property FONT-COLOUR"), std::string::npos) << log;
    EXPECT_NE(log.find("At line 5"), std::string::npos) << log;
    // A sheet without faults adds nothing.
    r.messages.clear();
    WriteFile(coll + "/books/travel/styles/clean.v", kSheet);
    _Styles* clean = _BKLloadSdb(b, "clean", PATH_STYLE_V, nullptr, 0);
    EXPECT_NE(clean, nullptr);
    STYLESdestroy(clean);
    EXPECT_TRUE(r.messages.empty()) << r.messages[0].text;
    BKLdestroyContext(c);
}

TEST(Sheets, SharedWithAViewTitleElementsAndScripts) {
    std::string coll = MakeCollection("sheetshare", {});
    WriteFile(coll + "/books/travel/styles/text.v", kSheet);
    _BklContext* c = NewContext("sharectx");
    _BklBook* b = BKLnewBook(c, coll.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    _BklView view;
    memset(&view, 0, sizeof view);
    view.book = b;
    view.root = 1;
    view.textSheet = _BKLloadSdb(b, "text", PATH_STYLE_V, view.textSheetKey, 0);
    ASSERT_NE(view.textSheet, nullptr);
    STRPOOLadd(b->views, "main|1", &view);
    // The file is gone: the second view's sheet is a copy of the first view's.
    unlink((coll + "/books/travel/styles/text.v").c_str());
    _Styles* second = _BKLloadSdb(&view, "text", PATH_STYLE_V, nullptr, 0);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(_BKLgetTitleElement(b, second, 7), 8u);  // the chapter's TITLE child
    EXPECT_EQ(_BKLgetTitleElement(b, second, 10), 0u);
    EXPECT_EQ(_BKLgetTitleElement(b, nullptr, 7), 0u);

    char name[64], args[64];
    ASSERT_NE(BKLgetElementScript(&view, 7, name, args, sizeof name), nullptr);
    EXPECT_STREQ(name, "xol-launch");
    EXPECT_STREQ(args, "viewer big.png");
    EXPECT_EQ(BKLgetElementScript(&view, 8, name, args, sizeof name), nullptr);
    // The evaluated form: the script's calls are reduced for the element.
    EXPECT_EQ(_BKLgetScriptProp(nullptr, b, nullptr, second, 10, name, args, sizeof name), 0);
    EXPECT_STREQ(name, "xol-link");
    EXPECT_STREQ(args, "P");
    EXPECT_EQ(_BKLgetScriptProp(nullptr, b, nullptr, second, 8, name, args, sizeof name), -1);

    STRPOOLdelete(b->views, "main|1");
    STYLESdestroy(second);
    STYLESdestroy(view.textSheet);
    BKLdestroyContext(c);
}

}  // namespace

// A script that fails while a sheet's styles are computed outside any toolkit call (the text laid out) or
// inside one (a book printed from the print dialog) reaches the context that loaded the sheet: each fault
// once per sheet file, after a line naming the file, in the callback and the log file.
TEST(Sheets, ScriptFaultsMetWhileStylingAreReportedOncePerSheet) {
    std::string coll = MakeCollection("sheetscript", {});
    std::string dir = coll + "/books/travel/styles/";
    // A quote left open: the call's closing parenthesis is read as one without a call.
    const char* faulty = "<sheet>\n<style name=\"P\">\n<text-before>\"above 8 , CHAR(176), ATTR(UNIT)) at "
                         "night</text-before>\n</style>\n</sheet>\n";
    for (const char* name : {"one.v", "two.v", "three.v"}) WriteFile(dir + name, faulty);
    std::string scratch;
    _BklContext* c = NewContext("scriptctx", &scratch);
    _BklBook* b = BKLnewBook(c, coll.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    _Styles* one = _BKLloadSdb(b, "one", PATH_STYLE_V, nullptr, 0);
    _Styles* two = _BKLloadSdb(b, "two", PATH_STYLE_V, nullptr, 0);
    _Styles* three = _BKLloadSdb(b, "three", PATH_STYLE_V, nullptr, 0);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(three, nullptr);
    ASSERT_TRUE(r.messages.empty()) << r.messages[0].text;
    // Styled as a view does, outside any toolkit call: the first sheet twice over, the second once.
    for (_Styles* sheet : {one, one, two}) {
        STYLESreset(sheet);
        for (eid e = 1; e; e = ETgetNext(b->et, e)) STYLESqueryStyle(sheet, nullptr, b->et, e);
    }
    // Styled as a print does, inside the toolkit call that reports to the context: twice over.
    for (int pass = 0; pass < 2; pass++) {
        _BklContext* saved = _BKLsetReporting(c);
        STYLESreset(three);
        for (eid e = 1; e; e = ETgetNext(b->et, e)) STYLESqueryStyle(three, nullptr, b->et, e);
        _BKLsetReporting(saved);
    }
    ASSERT_EQ(r.Count(2186), 3) << (r.messages.empty() ? "" : r.messages[0].text);
    std::string log = ReadFile(_BKLinqLogPath(c));
    for (const char* name : {"one.v", "two.v", "three.v"}) {
        SCOPED_TRACE(name);
        size_t at = 0;
        while (at < r.messages.size() && !(r.messages[at].number == 2186 &&
                                           r.messages[at].text.find(dir + name) != std::string::npos))
            at++;
        ASSERT_LT(at + 1, r.messages.size());
        // The fault follows the line that names its sheet, and comes once.
        const Message& fault = r.messages[at + 1];
        EXPECT_NE(fault.number, 2186);
        EXPECT_EQ(fault.number, 2354) << fault.text;
        EXPECT_NE(log.find(r.messages[at].text + "\n" + fault.text + "\n"), std::string::npos) << log;
    }
    EXPECT_EQ(r.messages.size(), 6u);
    STYLESdestroy(one);
    STYLESdestroy(two);
    STYLESdestroy(three);
    BKLdestroyContext(c);
}
