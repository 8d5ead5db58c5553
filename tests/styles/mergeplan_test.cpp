// The plans that key a soft style's scripted values in a merge: at every element of the sample books and of a
// generated book, the key (but where a text that is one IF is keyed by what the IF reads), the depend level,
// the outputs read back from the key and the reports must be those of the scripts keyed one by one; a
// function registered, a trace or an evaluation callback set between queries takes effect as it does without
// plans.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../engine/fixtures/books/bookgen.h"
#include "styles/script.h"
#include "styles/scriptint.h"
#include "styles/styles.h"
#include "styles/stylesint.h"
#include "styletest.h"

using namespace styletest;

namespace {

_Styles* sheetFrom(const std::string& dir, const std::string& text) {
    std::string path = dir + "/s.v";
    writeFile(path, text);
    errors().clear();
    return STYLESnewFromFile(dir.c_str(), path.c_str());
}

_Et* openSample(const std::string& name, const std::string& dir) {
    int markupErrors = -1;
    std::string path = std::string(TAVORIN_SOURCE_DIR "/samples/books/") + name + "/" + name + ".sgm";
    _EtwTree* t = ETWreadSgml(path.c_str(), TAVORIN_SOURCE_DIR "/samples", name.c_str(), 0, &markupErrors);
    if (!t) return nullptr;
    _Et* et = openTree(t, dir);
    ETWdestroyTree(t);
    return et;
}

// What one way of keying gives for an element: the key after the start, the depend level, the outputs
// applied to an empty body and whether they may be remembered, and the reports.
struct Keyed {
    std::string key;
    int depend = 0;
    std::string body;
    bool keep = true;
    std::vector<int> reports;
    bool operator==(const Keyed& o) const {
        return key == o.key && depend == o.depend && body == o.body && keep == o.keep && reports == o.reports;
    }
};

Keyed keyElement(_Styles* sheet, _StyleSoftStruct* soft, _Et* et, eid e, bool plans) {
    _SCRIPTuseMergePlans(plans);
    Keyed k;
    errors().clear();
    const char start[] = "start";
    _SCRIPTsetKnownParent(et, e, ETgetParent(et, e));
    sheet->valuesBusy = true;
    const char* key;
    size_t keyLength;
    const std::vector<SoftValue>* list;
    bool begun;
    k.depend = _STYLESmergeKey(sheet, soft, et, (long)e, ETgetElementType(et, e), start, sizeof start, &key,
                               &keyLength, &list, &begun);
    if (k.depend >= 0) {
        k.key.assign(key + sizeof start, keyLength - sizeof start);
        StyleBody body;
        memset(&body, 0, sizeof body);
        _STYLESapplyKey(sheet, &body, *list, key + sizeof start, &k.keep);
        for (int i = 0; i < STYLE_FIELD_COUNT; i++) {
            const char* t = body.items[i].string;
            // Items are texts, letters or integers: a text is compared by its characters, the rest by bits.
            const StyleTableEntry* entry = _STYLEStableEntry(i, false);
            if (entry && (entry->type == STYLE_TYPE_STRING || entry->type == STYLE_TYPE_SCRIPT))
                k.body += std::string(t ? t : "(null)") + '\n';
            else
                k.body += std::to_string(body.items[i].integer) + '\n';
        }
        k.body += std::to_string(body.flags);
    }
    if (SCRIPTlastDepend() != k.depend && k.depend >= 0) k.depend = -100 - SCRIPTlastDepend();
    if (begun) _SCRIPTendElement();
    sheet->valuesBusy = false;
    k.reports = errors();
    _SCRIPTuseMergePlans(true);
    return k;
}

// What comparing the two ways over a book found.
struct Compared {
    long planned = 0;              // elements a plan keyed
    size_t choosingKeys[2] = {0, 0};  // distinct keys of the choosing types' elements: by plan, one by one
};

// Keys every element of the book both ways under the sheet. The keys must be equal but for the elements of
// the types in choosing, whose plan keys a text that is one IF by what the IF reads (so that elements whose
// keys differ only in what the IF does not read share the merge): for those, elements whose plan keys are
// equal must give the same outputs.
Compared compareEveryElement(_Styles* sheet, _Et* et, const std::string& what, const std::set<std::string>& choosing) {
    eid last = (eid)ETgetLast(et, 1);
    Compared c;
    std::map<std::string, std::string> bodyByPlanKey;
    std::set<std::string> keys[2];
    for (eid e = 1; e <= last; e++) {
        // The element's style computed as a walk does (the parents first), which leaves the tree answers and
        // memos warm, as a merge finds them.
        if (!STYLESqueryStyle(sheet, nullptr, et, e)) {
            ADD_FAILURE() << what << ": no style for element " << e;
            return c;
        }
        _StyleSoftStruct* soft = _STYLESelementSoftStyleOther(sheet, et, e, -1);
        if (!soft) continue;
        Keyed byPlan = keyElement(sheet, soft, et, e, true);
        Keyed oneByOne = keyElement(sheet, soft, et, e, false);
        if (soft->mergePlan && byPlan.depend >= 0) c.planned++;
        std::string type = _STYLESupperType(et, e);  // the long type: the names of the ancestors, then its own
        bool chooses = choosing.count(type.substr(type.rfind(',') + 1)) > 0;
        if (chooses) {
            keys[0].insert(byPlan.key);
            keys[1].insert(oneByOne.key);
            auto known = bodyByPlanKey.emplace(byPlan.key, byPlan.body);
            EXPECT_EQ(known.first->second, byPlan.body) << what << ": element " << e << " shares a key, not its outputs";
        }
        if (!(byPlan == oneByOne) && !(chooses && byPlan.depend == oneByOne.depend && byPlan.body == oneByOne.body &&
                                       byPlan.keep == oneByOne.keep && byPlan.reports == oneByOne.reports)) {
            ADD_FAILURE() << what << ": element " << e << " keys differently by its plan: depend " << byPlan.depend
                          << " / " << oneByOne.depend << ", keep " << byPlan.keep << " / " << oneByOne.keep
                          << ", key equal " << (byPlan.key == oneByOne.key) << ", body equal "
                          << (byPlan.body == oneByOne.body) << ", reports " << byPlan.reports.size() << " / "
                          << oneByOne.reports.size();
            return c;
        }
    }
    c.choosingKeys[0] = keys[0].size();
    c.choosingKeys[1] = keys[1].size();
    return c;
}

// Scripts of every kind a plan answers: NAME() from the context element, a tree function given the element
// NAME() finds (its answer remembered or not), calls run as usual (an unknown name, one holding a call,
// calls that report), a text keyed by its output, and values read through entities.
const char* kMixedSheet =
    "<!DOCTYPE sheet [ <!ENTITY first CDATA \"IF(ISFIRST(), x, y)\"> ]>"
    "<style name=item><text-before>SWITCH(CNUM(), 1, one, 2, two, DEFAULT, many)</text-before>"
    "<text-after>SWITCH(CNUM(), 1, one, 2, two)</text-after>"
    "<foreground>IF(EQ(ATTR(TYPE, PARENT()), NUMBER), JOIN(CNUM(), '. '), CHAR(183 32))</foreground>"
    "<font-family>IF(ISFIRST(PARENT()), bold, UNKNOWN(ATTR(ID)))</font-family></style>"
    "<style name=p><text-before>CNUM(PARENT()).CNUM(ANCESTOR(CHAPTER)) </text-before>"
    "<text-after>SWITCH(ATTR(ID, PARENT()), intro, 'I', programs, 'P', '', none)</text-after>"
    "<left-indent>+=MULT(SUB(CNUM(), 1), 15)</left-indent><first-indent>IF(ISFIRST(), CNUM(), MULT(CNUM(), 2))</first-indent>"
    "<font-family>IF(ISLAST(LSISTER()), a, TAG(PARENT()))</font-family></style>"
    "<style name=cell><text-before>&first;</text-before><font-family>IF(ISABSFIRST(), a, b)</font-family></style>"
    "<style name=title><text-before>IF(EQ(ATTR(ID, PARENT(), X), ''), '', ATTR(ID, PARENT()))</text-before></style>";

TEST(MergePlans, KeyAsTheScriptsKeyedOneByOneAtEveryElement) {
    init();
    std::string dir = scratch("books");
    std::vector<std::pair<std::string, _Et*>> books;
    for (const char* name : {"manual", "cookbook", "travel"}) {
        _Et* et = openSample(name, dir + "/" + name);
        ASSERT_NE(et, nullptr) << name;
        books.emplace_back(name, et);
    }
    _EtwTree* generated = bookgen::tree(20000);
    ASSERT_NE(generated, nullptr);
    books.emplace_back("generated", openTree(generated, dir + "/generated"));
    ETWdestroyTree(generated);
    ASSERT_NE(books.back().second, nullptr);
    struct Sheet {
        const char* name;
        std::string text;
        std::set<std::string> choosing;
        bool shares;  // the generated book's items share merges by their plan keys
    };
    std::vector<Sheet> sheets = {{"sample sheet", "", {"ITEM"}, true}, {"mixed sheet", kMixedSheet, {"ITEM", "P"}, false}};
    long planned = 0;
    for (const Sheet& sh : sheets) {
        for (auto& book : books) {
            _Styles* sheet = sh.text.empty() ? STYLESnewFromFile(TAVORIN_SOURCE_DIR "/samples",
                                                                 TAVORIN_SOURCE_DIR "/samples/styles/tavbook.v")
                                             : sheetFrom(dir, sh.text);
            ASSERT_NE(sheet, nullptr);
            Compared c = compareEveryElement(sheet, book.second, std::string(sh.name) + " over " + book.first, sh.choosing);
            if (book.first == "generated") {
                EXPECT_GT(c.planned, 5000) << sh.name << ": the plans keyed too few elements";
                // The items of lists without a type differ only in their numbers, which the IF does not read.
                if (sh.shares) {
                    EXPECT_LT(c.choosingKeys[0] * 4, c.choosingKeys[1]) << sh.name;
                }
            }
            planned += c.planned;
            STYLESdestroy(sheet);
        }
    }
    EXPECT_GT(planned, 10000);
    for (auto& book : books) ETdestroy(book.second);
}

// A value answered by its plan after the interpreter changed: a function registered, a trace, an evaluation
// callback; each takes effect at the next query, as it does when the scripts are keyed one by one.
std::vector<std::string> callbackNames;
void callback(void*, char* name, int, char**, char* result, int size) {
    callbackNames.push_back(name);
    snprintf(result, (size_t)size, "cb");
}
void later(char* result, int size, int, char**) { snprintf(result, (size_t)size, "now"); }

TEST(MergePlans, FollowFunctionsTracesAndCallbacksSetBetweenQueries) {
    init();
    std::string dir = scratch("book");
    _Et* et = openSample("manual", dir);
    ASSERT_NE(et, nullptr);
    _Styles* sheet = sheetFrom(dir,
                               "<style name=p><text-before>IF(ISFIRST(PARENT()), LATERFN(), CNUM())</text-before>"
                               "<text-after>IF(ISABSFIRST(), f, g)</text-after></style>");
    ASSERT_NE(sheet, nullptr);
    eid last = (eid)ETgetLast(et, 1);
    auto textsOfFirstP = [&](eid* found) {
        std::string texts;
        for (eid e = 1; e <= last; e++) {
            _StyleStruct* st = STYLESqueryStyle(sheet, nullptr, et, e);
            if (!st) return std::string("no style");
            const char* before = STYLESinqStringItem(st, STYLE_TEXT_BEFORE);
            if (!*found && before && strcmp(before, "LATERFN()") == 0) *found = e;
            if (e == *found) texts = std::string(before ? before : "") + "|" + STYLESinqStringItem(st, STYLE_TEXT_AFTER);
        }
        return texts;
    };
    eid p = 0;
    EXPECT_EQ(textsOfFirstP(&p), "LATERFN()|g");
    ASSERT_NE(p, 0u);
    // A function registered between queries.
    ASSERT_TRUE(SCRIPTaddFunction(SCRIPTinqInternalId(), "LATERFN", later));
    STYLESreset(sheet);
    EXPECT_EQ(textsOfFirstP(&p), "now|g");
    // A trace: every script is run through the token list, and its steps are written.
    STYLESreset(sheet);
    SCRIPTevaluateTrace(1);
    testing::internal::CaptureStderr();
    std::string traced = textsOfFirstP(&p);
    std::string trace = testing::internal::GetCapturedStderr();
    SCRIPTevaluateTrace(0);
    EXPECT_EQ(traced, "now|g");
    EXPECT_NE(trace.find("Reducing"), std::string::npos);
    EXPECT_NE(trace.find("ISABSFIRST"), std::string::npos);
    // An evaluation callback sees every call, and its results are the values.
    STYLESreset(sheet);
    callbackNames.clear();
    SCRIPTsetEvalCallback(callback, nullptr);
    std::string called = textsOfFirstP(&p);
    SCRIPTsetEvalCallback(nullptr, nullptr);
    EXPECT_EQ(called, "cb|cb");
    EXPECT_NE(std::find(callbackNames.begin(), callbackNames.end(), std::string("ISABSFIRST")), callbackNames.end());
    // And without them again, the plans key as before.
    STYLESreset(sheet);
    EXPECT_EQ(textsOfFirstP(&p), "now|g");
    STYLESdestroy(sheet);
    ETdestroy(et);
}

}  // namespace
