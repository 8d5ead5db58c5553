// Random and mutated style sheets and scripts: the sheet reader and the interpreter must finish on every
// input with bounded results (the sanitizer build catches reads and writes out of bounds), and a sheet that
// loads must compute styles for every element of a small book.
//
// Inputs kept in fixtures/fuzz (seeds and findings of the libFuzzer target fuzz/styles_fuzz.cpp: a first byte
// that is even marks a sheet, odd a script) are read on every run and seed the mutations.
//
// STYLES_FUZZ_SECONDS (default 3) sets the time spent, STYLES_FUZZ_SEED the random seed.
#include <stdlib.h>
#include <string.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "styles/styles.h"
#include "styletest.h"

using namespace styletest;

namespace {

// Reads the time budget in seconds; a value atof cannot parse gives 0, and the loop below still
// runs its 20 rounds.
double fuzzSeconds() {
    const char* s = getenv("STYLES_FUZZ_SECONDS");
    return s ? atof(s) : 3.0;
}

const char* kSeeds[] = {
    "<sheet levels=2><style name=\"#DEFAULT\"><font-size>12</font-size></style>"
    "<style name='a,b' group=g><text-before>CNUM() FORMAT(CNUM(), ROMAN)</text-before><left-indent>+=4</left-indent>"
    "</style><group name=g><hide>t</hide><column>on</column></group>",
    "<style name=p><select>IF(ATTR(K), 'A,B', P)</select><first-indent>TOPOINTS(1,cm)</first-indent></style>",
    "<style name=x><text-after>SWITCH(TAG(), P, 1, DEFAULT, 2)</text-after><script>EVAL(x)</script></style>",
};

const char* kScriptSeeds[] = {
    "SWITCH(b, a, 1, b, 2, DEFAULT, 9)", "PICKCHAR(a1b2, C, 'ISNUMBER(VAR(C))')", "X(1", "F('', x)",
    "EVAL('EVAL(''ADD(1,2)'')')", "MAPWORD(a b, W, 'JOIN(VAR(W), VAR(W))')", "STRIP('  a  ', , n)",
    "FORMAT(28, LETTER2)", "TOPOINTS(2.54, cm, inch)", "CHILD(PARA, 2, 2)", "ATTR(ID, PARENT())", "TEIGEN(, T)",
    "LEFT(x, 2000, -)", "JOIN(\\", "'", "DATE(JULIAN)", "CODE(CHAR(255 1))", "HYTIMEGEN(, OMITTAG, x)"};

const char kAlphabet[] = "<>/=\"'(),\\ \n!-&;abcdefgstyleSTYLEnamgroupsheet0123456789#@$";

// Applies 1 to 6 random edits, each an insert, erase, arbitrary byte, copied fragment or
// overwrite, so each mutant stays close to its parent.
std::string mutate(std::string s, std::mt19937& rng) {
    int edits = 1 + (int)(rng() % 6);
    for (int i = 0; i < edits; i++) {
        // The position may equal the size, so inserts can append; on an empty string it is 0.
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 5) {
        // The size minus one leaves out the terminating NUL of the alphabet.
        case 0: s.insert(at, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
        case 1:
            // Erases 1 to 8 characters; erase stops at the end if fewer remain.
            if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % 8);
            break;
        case 2: s.insert(at, 1, (char)(rng() % 256 ? rng() % 256 : 1)); break;
        case 3: {
            if (s.empty()) break;
            size_t from = rng() % s.size();
            // Duplicates up to 39 characters from a random start; substr stops at the end, so a
            // start near the end copies less.
            s.insert(at, s.substr(from, rng() % 40));
            break;
        }
        default:
            // At a position equal to the size there is nothing to overwrite, so this edit does
            // nothing.
            if (at < s.size()) s[at] = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        }
    }
    return s;
}

// Builds A under node 1 with three B children, each holding a P with text and an empty X; only the
// middle B gets an ID. The writer tree is destroyed once opened, and the caller destroys the
// returned tree.
_Et* smallBook(const std::string& dir) {
    _EtwTree* t = ETWnewTree("DOC");
    EtwNode doc = ETWaddElement(t, 1, "A", "ID=top K=1");
    for (int i = 0; i < 3; i++) {
        EtwNode b = ETWaddElement(t, doc, "B", i == 1 ? "ID=b1" : nullptr);
        ETWaddText(t, ETWaddElement(t, b, "P", "K=x"), "text here", 9);
        ETWaddElement(t, b, "X", nullptr);
    }
    _Et* et = openTree(t, dir);
    ETWdestroyTree(t);
    return et;
}

TEST(StylesFuzz, SheetsAndScripts) {
    init();
    // The default seed 12345 makes runs repeatable; a value atol cannot parse gives seed 0.
    unsigned seed = getenv("STYLES_FUZZ_SEED") ? (unsigned)atol(getenv("STYLES_FUZZ_SEED")) : 12345u;
    std::mt19937 rng(seed);
    std::string dir = scratch("fuzz");
    _Et* et = smallBook(dir);
    ASSERT_NE(et, nullptr);
    // Elements are numbered 1 to this count, and every loop below queries each of them or picks
    // one at random.
    long elements = ETgetNumElements(et, 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(fuzzSeconds());
    long rounds = 0;
    std::vector<std::string> sheets(std::begin(kSeeds), std::end(kSeeds));
    std::vector<std::string> scripts(std::begin(kScriptSeeds), std::end(kScriptSeeds));
    std::string fixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/fuzz";
    std::vector<std::string> files;
    if (DIR* d = opendir(fixtures.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(fixtures + "/" + e->d_name);
        closedir(d);
    }
    // readdir order is unspecified, so sorting keeps the order in which fixtures join the pools
    // the same on every run.
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty());
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The first byte only marks the kind, so an empty file has nothing to read.
        if (bytes.empty()) continue;
        std::string text = bytes.substr(1);
        // The parity of the first byte picks the reader; for example '<' is 60, even, so that file
        // is read as a sheet.
        if ((unsigned char)bytes[0] % 2 == 0) {
            writeFile(dir + "/fixture.v", text);
            _Styles* s = STYLESnewFromFile(dir.c_str(), (dir + "/fixture.v").c_str());
            // A sheet that fails to load skips the queries but is still added to the pool below as
            // a seed.
            for (eid e = 1; s && e <= (eid)elements; e++) {
                ASSERT_NE(STYLESqueryStyle(s, nullptr, et, e), nullptr) << f;
                STYLESqueryStyle(s, "#text-before", et, e);
            }
            STYLESdestroy(s);
            sheets.push_back(text);
        } else {
            // The script is passed as a C string, so it is cut at its first NUL.
            text = text.substr(0, text.find('\0'));
            for (eid e = 1; e <= (eid)elements; e++)
                ASSERT_LT(strlen(SCRIPTevaluate(et, nullptr, nullptr, e, text.c_str())), 1024u) << f;
            scripts.push_back(text);
        }
    }
    // Runs until the deadline, and at least 20 rounds even when the budget is 0.
    while (std::chrono::steady_clock::now() < deadline || rounds < 20) {
        rounds++;
        std::string sheet = mutate(sheets[rng() % sheets.size()], rng);
        std::string path = dir + "/f.v";
        writeFile(path, sheet);
        _Styles* s = STYLESnewFromFile(dir.c_str(), path.c_str());
        if (s) {
            for (eid e = 1; e <= (eid)elements; e++) {
                // Every third round queries the style named #text-before instead of the default
                // one.
                _StyleStruct* st = STYLESqueryStyle(s, rounds % 3 ? nullptr : "#text-before", et, e);
                ASSERT_NE(st, nullptr) << sheet;
                const char* tb = STYLESinqStringItem(st, STYLE_TEXT_BEFORE);
                if (tb) {
                    ASSERT_LT(strlen(tb), 1024u);
                }
            }
            STYLESdestroy(s);
        }
        std::string script = mutate(scripts[rng() % scripts.size()], rng);
        const char* r = SCRIPTevaluate(et, nullptr, nullptr, (eid)(1 + rng() % elements), script.c_str());
        ASSERT_LT(strlen(r), 1024u) << script;
        // Each mutant joins its pool with a chance of one in four, until the pool holds 64, so
        // edits can stack over generations. A sheet joins whether it loaded or not.
        if (rng() % 4 == 0 && sheets.size() < 64) sheets.push_back(sheet);
        if (rng() % 4 == 0 && scripts.size() < 64) scripts.push_back(script);
    }
    ETdestroy(et);
}

}  // namespace
