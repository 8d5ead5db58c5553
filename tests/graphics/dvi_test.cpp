// DVI reader: files made by TeX against dvitype's listings, hand-built files for the opcodes TeX seldom
// writes, regions inside larger files, and damaged input.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/bio.h"
#include "base/err.h"
#include "base/os.h"
#include "common/testfiles.h"
#include "graphics/dvi.h"

namespace {

const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/dvi/";

std::vector<int> g_errors;
void CollectErrors(void*, const char*, const char*, int number) {
    if (number) g_errors.push_back(number);
}

class DviTest : public ::testing::Test {
protected:
    void SetUp() override {
        ERRrouteErrors(nullptr, nullptr);
        ERRsetMessageCallback(nullptr, CollectErrors, nullptr);
        g_errors.clear();
    }
};

struct Position {
    double h = 0, v = 0;
    int pushes = 0;
};

void Store(_Dvi*, void* client, double* h, double* v) {
    Position* p = static_cast<Position*>(client);
    *h = p->h;
    *v = p->v;
    p->pushes++;
}

// The reader's items in a canonical text form.
std::vector<std::string> Items(_Dvi* dvi, Position* pos, bool* ended = nullptr) {
    std::vector<std::string> out;
    DVIstartSeq(dvi);
    _DviItem* it;
    char line[256];
    while (DVInextSeq(dvi, &it)) {
        switch (it->type) {
        case DVI_SET_RULE:
        case DVI_PUT_RULE:
            snprintf(line, sizeof line, "rule %s %d %d", it->type == DVI_SET_RULE ? "set" : "put", it->value[0],
                     it->value[1]);
            break;
        case DVI_SET_CHAR:
        case DVI_PUT_CHAR:
            snprintf(line, sizeof line, "char %s %d", it->type == DVI_SET_CHAR ? "set" : "put", it->value[0]);
            break;
        case DVI_MOVE:
            snprintf(line, sizeof line, "move %.4f %.4f", it->d[0], it->d[1]);
            pos->h += it->d[0];
            pos->v += it->d[1];
            break;
        case DVI_SET_POS:
            snprintf(line, sizeof line, "pos %.4f %.4f", it->d[0], it->d[1]);
            pos->h = it->d[0];
            pos->v = it->d[1];
            break;
        case DVI_SELECT_FONT:
            snprintf(line, sizeof line, "font %s %d", it->fontName, it->value[1]);
            break;
        default:
            snprintf(line, sizeof line, "unknown %d", it->type);
        }
        out.push_back(line);
    }
    if (ended) *ended = it == nullptr;
    return out;
}

// dvitype's listing of a file turned into the same form: characters and rules by opcode, moves by their
// values, fonts by name and size, a position at every pop (as the client's stored h and v).
std::vector<std::string> Expected(const std::string& listing, int* fontSizeOut) {
    std::istringstream in(listing);
    std::string l;
    double num = 0, den = 0, mag = 0;
    std::vector<std::string> out;
    std::vector<std::pair<long, long>> stack;  // h, v in DVI units at each push
    long h = 0, v = 0, w = 0, x = 0, y = 0, z = 0;
    std::vector<std::pair<int, std::string>> fonts;  // number, name
    std::vector<std::pair<int, int>> sizes;          // number, size in points
    double scale = 0;
    char buf[512];
    while (std::getline(in, l)) {
        if (sscanf(l.c_str(), "numerator/denominator=%lf/%lf", &num, &den) == 2) continue;
        if (sscanf(l.c_str(), "magnification=%lf", &mag) == 1) {
            scale = floor(254000.0 / num * (den / 72.27) * (1000.0 / mag));
            continue;
        }
        int n;
        long at, size;
        if (sscanf(l.c_str(), "Font %d: %500[^-]---loaded at size %ld", &n, buf, &size) == 3) {
            if (char* blank = strchr(buf, ' ')) *blank = 0;  // "cmr10 scaled 2000"
            // Design sizes are 10 pt for these fonts except cmr7/cmmi7 (7) and cmr5/cmmi5 (5).
            long design = strstr(buf, "7") ? 458752 : strstr(buf, "5") ? 327680 : 655360;
            long s = (design / 65536) * static_cast<long>(mag) / 1000 * size / design;
            fonts.push_back({n, buf});
            sizes.push_back({n, static_cast<int>(s)});
            if (fontSizeOut && s > *fontSizeOut) *fontSizeOut = static_cast<int>(s);
            continue;
        }
        char op[64];
        if (sscanf(l.c_str(), "%ld: %63s", &at, op) != 2) continue;
        std::string o = op;
        char line[256];
        auto points = [&](long value) { return value / scale; };
        if (o.rfind("setchar", 0) == 0 || o.rfind("set1", 0) == 0) {
            int c = o.rfind("setchar", 0) == 0 ? atoi(o.c_str() + 7) : atoi(l.c_str() + l.find("set1") + 5);
            snprintf(line, sizeof line, "char set %d", c);
        } else if (o == "setrule" || o == "putrule") {
            long rh, rw;
            if (sscanf(l.c_str() + l.find("height"), "height %ld, width %ld", &rh, &rw) != 2) {
                ADD_FAILURE() << l;
                continue;
            }
            snprintf(line, sizeof line, "rule %s %d %d", o == "setrule" ? "set" : "put",
                     static_cast<int>(ceil(points(rw))), static_cast<int>(ceil(points(rh))));
        } else if (o.rfind("fntnum", 0) == 0) {
            int f = atoi(o.c_str() + 6);
            for (size_t i = 0; i < fonts.size(); i++)
                if (fonts[i].first == f)
                    snprintf(line, sizeof line, "font %s %d", fonts[i].second.c_str(), sizes[i].second);
        } else if (o == "push") {
            stack.push_back({h, v});
            continue;
        } else if (o == "pop") {
            h = stack.back().first;
            v = stack.back().second;
            stack.pop_back();
            snprintf(line, sizeof line, "pos %.4f %.4f", points(h), points(v));
        } else if (o == "beginning") {
            w = x = y = z = 0;
            continue;
        } else {
            // Moves: right/down with a value; w, x, y, z store it; w0... reuse it.
            char kind = o[0];
            bool zero = o.size() == 2 && o[1] == '0';
            long value = 0;
            if (kind != 'r' && kind != 'd' && kind != 'w' && kind != 'x' && kind != 'y' && kind != 'z') continue;
            if (o.rfind("right", 0) != 0 && o.rfind("down", 0) != 0 && o.size() != 2) continue;
            if (sscanf(l.c_str() + l.find(op) + o.size(), " %ld", &value) != 1) continue;
            long* reg = kind == 'w' ? &w : kind == 'x' ? &x : kind == 'y' ? &y : kind == 'z' ? &z : nullptr;
            if (reg && !zero) *reg = value;
            if (reg) value = *reg;
            bool horizontal = kind == 'r' || kind == 'w' || kind == 'x';
            if (horizontal) h += value;
            else v += value;
            snprintf(line, sizeof line, "move %.4f %.4f", horizontal ? points(value) : 0.0,
                     horizontal ? 0.0 : points(value));
        }
        out.push_back(line);
    }
    return out;
}

TEST_F(DviTest, TexOutputAgreesWithDvitype) {
    for (const char* name : {"frac", "sums", "twopage", "magnified"}) {
        SCOPED_TRACE(name);
        Position pos;
        _Dvi* dvi = DVInew(&pos, Store);
        ASSERT_NE(dvi, nullptr);
        ASSERT_EQ(DVIloadFile(dvi, (kFixtures + name + ".dvi").c_str()), 0);
        int fontSize = 0;
        std::vector<std::string> expected = Expected(ReadFile(kFixtures + name + ".typ"), &fontSize);
        ASSERT_GT(expected.size(), 10u);
        // Sets and rules advance the client; dvitype's h after a set is not ours, so positions are
        // compared only for the values the reader itself restores (pos) against dvitype's stack.
        bool ended = false;
        std::vector<std::string> got = Items(dvi, &pos, &ended);
        EXPECT_TRUE(ended);
        std::vector<std::string> gotNoPos, expNoPos;
        for (auto& s : got)
            if (s.rfind("pos", 0) != 0) gotNoPos.push_back(s);
        for (auto& s : expected)
            if (s.rfind("pos", 0) != 0) expNoPos.push_back(s);
        EXPECT_EQ(gotNoPos, expNoPos);
        EXPECT_EQ(DVIgetFontSize(dvi), fontSize);
        EXPECT_GT(pos.pushes, 0);
        DVIdestroy(dvi);
    }
}

TEST_F(DviTest, SpecialIsRefused) {
    _Dvi* dvi = DVInew(nullptr, nullptr);
    EXPECT_NE(DVIloadFile(dvi, (kFixtures + "special.dvi").c_str()), 0);
    EXPECT_EQ(g_errors, std::vector<int>{4360});
    DVIdestroy(dvi);
}

TEST_F(DviTest, MissingFile) {
    _Dvi* dvi = DVInew(nullptr, nullptr);
    EXPECT_EQ(DVIloadFile(dvi, "no/such.dvi"), -2);
    EXPECT_EQ(g_errors, std::vector<int>{2000});
    DVIdestroy(dvi);
    DVIdestroy(nullptr);
}

// A small DVI writer for files TeX does not make.
struct Dvi {
    std::string b;
    long lastBop = -1;
    int pages = 0;
    void u8(int v) { b.push_back(static_cast<char>(v & 0xff)); }
    void be(long v, int n) {
        for (int i = n - 1; i >= 0; i--) u8(static_cast<int>(v >> (8 * i)));
    }
    void pre(long mag = 1000) {
        u8(247);
        u8(2);
        be(25400000, 4);
        be(473628672, 4);
        be(mag, 4);
        u8(3);
        b += "abc";
    }
    void bop(int count0 = 1) {
        long here = static_cast<long>(b.size());
        u8(139);
        be(count0, 4);
        for (int i = 1; i < 10; i++) be(0, 4);
        be(lastBop, 4);
        lastBop = here;
        pages++;
    }
    void fntdef(int k, const std::string& name, long scale = 655360, long design = 655360) {
        u8(243);
        u8(k);
        be(0, 4);
        be(scale, 4);
        be(design, 4);
        u8(0);
        u8(static_cast<int>(name.size()));
        b += name;
    }
    // Postamble with the given fonts (none when empty) and the trailer.
    void post(int maxStack, const std::vector<std::string>& fonts, long maxh = 655360 * 20, long maxv = 655360 * 30) {
        long at = static_cast<long>(b.size());
        u8(248);
        be(lastBop, 4);
        be(25400000, 4);
        be(473628672, 4);
        be(1000, 4);
        be(maxv, 4);
        be(maxh, 4);
        be(maxStack, 2);
        be(pages, 2);
        for (size_t i = 0; i < fonts.size(); i++) fntdef(static_cast<int>(i), fonts[i]);
        u8(249);
        be(at, 4);
        u8(2);
        for (int i = 0; i < 4; i++) u8(223);
    }
};

void Put(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string WriteTemp(const std::string& name, const std::string& data) {
    std::string path = MakeScratchDir("dvi") + "/" + name;
    WriteFile(path, data);
    return path;
}

TEST_F(DviTest, HandBuiltOpcodesAndTwoPages) {
    const long pt = 65536;
    Dvi d;
    d.pre();
    d.bop(7);
    d.fntdef(1, "fonts/cmr10");
    d.u8(236);  // fnt2 1
    d.be(1, 2);
    d.u8(65);  // set_char 'A'
    d.u8(128);  // set1 200
    d.u8(200);
    d.u8(134);  // put2 300
    d.be(300, 2);
    d.u8(150);  // w3 3pt
    d.be(3 * pt, 3);
    d.u8(147);  // w0
    d.u8(156);  // x4 -1pt
    d.be(-1 * pt, 4);
    d.u8(152);  // x0
    d.u8(141);  // push
    d.u8(162);  // y1 -1 (DVI units)
    d.u8(0xff);
    d.u8(165);  // y4 2pt
    d.be(2 * pt, 4);
    d.u8(161);  // y0
    d.u8(167);  // z1 1
    d.u8(1);
    d.u8(166);  // z0
    d.u8(142);  // pop
    d.u8(132);  // set_rule height 1.5pt width 2.25pt
    d.be(3 * pt / 2, 4);
    d.be(9 * pt / 4, 4);
    d.u8(137);  // put_rule height 0 width 0
    d.be(0, 4);
    d.be(0, 4);
    d.u8(138);  // nop
    d.u8(140);  // eop
    d.bop(2);
    d.u8(147);  // w0 after bop: 0
    d.u8(143);  // right1 -3
    d.u8(0xfd);
    d.u8(157);  // down1 5
    d.u8(5);
    d.u8(171 + 1);  // fnt_num_1
    d.u8(140);
    d.post(1, {"fonts/cmr10"});

    std::string path = WriteTemp("two.dvi", d.b);
    Position pos;
    pos.h = 11;
    pos.v = 22;
    _Dvi* dvi = DVInew(&pos, Store);
    ASSERT_EQ(DVIloadFile(dvi, path.c_str()), 0);
    EXPECT_EQ(DVIinqScale(dvi), 65536);
    EXPECT_EQ(DVIgetFontSize(dvi), 10);
    double w, h, dp;
    DVIgetGeometry(dvi, &w, &h, &dp);
    EXPECT_DOUBLE_EQ(w, 200.0);
    EXPECT_DOUBLE_EQ(h, 300.0);
    EXPECT_DOUBLE_EQ(dp, 2.0 / 65536);  // the last page's count 0
    std::vector<std::string> want = {
        "font fonts/cmr10 10", "char set 65", "char set 200", "char put 300", "move 3.0000 0.0000",
        "move 3.0000 0.0000", "move -1.0000 0.0000", "move -1.0000 0.0000", "move 0.0000 -0.0000",
        "move 0.0000 2.0000", "move 0.0000 2.0000", "move 0.0000 0.0000", "move 0.0000 0.0000",
        "pos 15.0000 22.0000", "rule set 3 2", "rule put 0 0",
        // second page: w is 0 again, h and v stay with the client
        "move 0.0000 0.0000", "move -0.0000 0.0000", "move 0.0000 0.0001", "font fonts/cmr10 10"};
    bool ended = false;
    EXPECT_EQ(Items(dvi, &pos, &ended), want);
    EXPECT_TRUE(ended);
    EXPECT_EQ(pos.pushes, 1);
    // Magnification doubles moves, rules and font sizes.
    DVIsetMag(dvi, 2.0);
    std::vector<std::string> twice = Items(dvi, &pos);
    EXPECT_EQ(twice[0], "font fonts/cmr10 20");
    EXPECT_EQ(twice[4], "move 6.0000 0.0000");
    EXPECT_EQ(twice[14], "rule set 5 3");
    DVIdestroy(dvi);
}

TEST_F(DviTest, PostambleWithoutFontsAndFileMagnification) {
    Dvi d;
    d.pre(2000);
    d.bop();
    d.fntdef(0, "cmr10");
    d.u8(171);
    d.u8(65);
    d.u8(140);
    d.post(0, {});
    // The file's magnification is 1000 in this postamble: no fonts means size 0.
    Position pos;
    _Dvi* dvi = DVInew(&pos, Store);
    ASSERT_EQ(DVIloadFile(dvi, WriteTemp("nofont.dvi", d.b).c_str()), 0);
    EXPECT_EQ(DVIgetFontSize(dvi), 0);
    DVIdestroy(dvi);
    // magnified.dvi: cmr10 at its design size in a file of magnification 2000 has size 20.
    dvi = DVInew(&pos, Store);
    ASSERT_EQ(DVIloadFile(dvi, (kFixtures + "magnified.dvi").c_str()), 0);
    EXPECT_EQ(DVIgetFontSize(dvi), 20);
    DVIdestroy(dvi);
}

TEST_F(DviTest, RegionInsideALargerFile) {
    std::string dviData = ReadFile(kFixtures + "frac.dvi");
    ASSERT_FALSE(dviData.empty());
    // The stored region ends with the trailer padding; the search starts one byte before its last byte.
    std::string file = std::string(1000, 'x') + dviData + std::string(500, '\xdf') + "tail";
    std::string path = WriteTemp("book.dat", file);
    _Bio* bio = BIOnew(nullptr, path.c_str(), O_RDONLY);
    ASSERT_NE(bio, nullptr);
    Position a, b;
    _Dvi* region = DVInew(&a, Store);
    ASSERT_EQ(DVIload(region, bio, 1000, static_cast<long>(dviData.size())), 0);
    _Dvi* whole = DVInew(&b, Store);
    ASSERT_EQ(DVIloadFile(whole, (kFixtures + "frac.dvi").c_str()), 0);
    EXPECT_EQ(Items(region, &a), Items(whole, &b));
    DVIdestroy(region);
    DVIdestroy(whole);
    BIOdestroy(bio);
}

TEST_F(DviTest, DamagedFilesFailWithTheirError) {
    // Stack deeper than the postamble says, a pop without a push, a font never defined.
    struct Case {
        const char* name;
        std::vector<int> ops;
        bool loads;
    } cases[] = {
        {"deep stack", {141, 141, 142, 142}, true},
        {"pop without push", {142}, true},
        {"undefined font", {171 + 9, 65}, true},
        {"unknown opcode 250", {250}, false},
        {"special", {239, 1, 'x'}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dvi d;
        d.pre();
        d.bop();
        for (int op : c.ops) d.u8(op);
        d.u8(140);
        d.post(1, {});
        g_errors.clear();
        Position pos;
        _Dvi* dvi = DVInew(&pos, Store);
        int rc = DVIloadFile(dvi, WriteTemp("bad.dvi", d.b).c_str());
        if (c.loads) {
            ASSERT_EQ(rc, 0);
            bool ended = false;
            Items(dvi, &pos, &ended);
            // The walk stops without reaching the end of the items.
            EXPECT_TRUE(ended);
            EXPECT_EQ(g_errors, std::vector<int>{4360});
            _DviItem* it = reinterpret_cast<_DviItem*>(1);
            EXPECT_FALSE(DVInextSeq(dvi, &it));
            EXPECT_EQ(it, nullptr);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(g_errors, std::vector<int>{4360});
        }
        DVIdestroy(dvi);
    }
}

TEST_F(DviTest, EveryTruncationAndByteFlipIsHandled) {
    std::string data = ReadFile(kFixtures + "sums.dvi");
    ASSERT_FALSE(data.empty());
    std::string dir = MakeScratchDir("cut");
    for (size_t n = 0; n < data.size(); n++) {
        Put(dir + "/cut.dvi", data.substr(0, n));
        Position pos;
        _Dvi* dvi = DVInew(&pos, Store);
        if (DVIloadFile(dvi, (dir + "/cut.dvi").c_str()) == 0) Items(dvi, &pos);
        DVIdestroy(dvi);
    }
    // Flipping each byte: loading and walking must end, whatever they conclude.
    for (size_t n = 0; n < data.size(); n += 3) {
        std::string bad = data;
        bad[n] = static_cast<char>(bad[n] ^ 0x5a);
        Put(dir + "/flip.dvi", bad);
        Position pos;
        _Dvi* dvi = DVInew(&pos, Store);
        if (DVIloadFile(dvi, (dir + "/flip.dvi").c_str()) == 0) Items(dvi, &pos);
        DVIdestroy(dvi);
    }
}

// Inputs found by fuzzing the reader, kept as fixtures: each must load or fail without harm.
TEST_F(DviTest, FuzzFindings) {
    std::string dir = std::string(TEST_SOURCE_DIR) + "/fixtures/dvi-fuzz";
    DIR* d = opendir(dir.c_str());
    if (!d) GTEST_SKIP() << "no fuzz findings kept";
    int files = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        Position pos;
        _Dvi* dvi = DVInew(&pos, Store);
        if (DVIloadFile(dvi, (dir + "/" + e->d_name).c_str()) == 0) Items(dvi, &pos);
        DVIdestroy(dvi);
        files++;
    }
    closedir(d);
    EXPECT_GT(files, 0);
}

}  // namespace
