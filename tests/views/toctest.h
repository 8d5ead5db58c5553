// Fixtures of the contents-view tests: small books compiled by mkbook with contents files of both storage
// orders, contents sheets, and an oracle of the entries a view must show, worked out from the element tree
// alone.
#ifndef TAVORIN_TESTS_VIEWS_TOCTEST_H
#define TAVORIN_TESTS_VIEWS_TOCTEST_H

#include <gtest/gtest.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "engine/fixtures/books/booktest.h"

namespace toctest {

// Error capture as the book tests have it.
using booktest::captureErrors;
using booktest::errors;
using booktest::reported;

// The contents files every fixture book gets: depth first (8 and 6 bytes) and breadth first (10 bytes, and
// 90 bytes with title bearers).
inline const std::vector<std::string>& contentsNames() {
    static const std::vector<std::string> names{"df8", "df6", "bf10", "bf90"};
    return names;
}
inline bool depthFirst(const std::string& name) { return name.compare(0, 2, "df") == 0; }

// Compiles an SGML document with mkbook as book `book` of a fresh collection; returns the collection.
inline std::string compile(const std::string& dir, const std::string& sgml, const std::string& book = "b") {
    std::string dbase = MakeScratchDir(dir);
    WriteFile(dbase + "/" + book + ".sgm", sgml);
    std::string entries = "BOOK,CHAPTER,SECTION,APPENDIX";
    int status = -1;
    RunCommand(std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook -toc df8:8:" + entries + " -toc df6:6:" +
                   entries + " -toc bf10:10:" + entries + " -toc bf90:90:" + entries + ":TITLE '" + dbase + "/" +
                   book + ".sgm' '" + dbase + "' " + book + " 2>&1",
               &status);
    EXPECT_EQ(status, 0) << "mkbook";
    return dbase;
}

// A book of three chapters; chapter c holds c sections, section 2.2 a sub-section; an appendix without a
// title. "apple" occurs a known number of times in each part.
inline std::string sampleBook() {
    std::string s = "<BOOK><TITLE>Guide</TITLE>\n";
    for (int c = 1; c <= 3; c++) {
        s += "<CHAPTER><TITLE>Chapter " + std::to_string(c) + "</TITLE><P>apple pear</P>\n";
        for (int k = 1; k <= c; k++) {
            s += "<SECTION><TITLE>Section " + std::to_string(c) + "." + std::to_string(k) + "</TITLE><P>";
            for (int a = 0; a < c * k; a++) s += "apple ";
            s += "plum</P>\n";
            if (c == 2 && k == 2) s += "<SECTION><TITLE>Sub</TITLE><P>apple apple apple</P></SECTION>\n";
            s += "</SECTION>\n";
        }
        s += "</CHAPTER>\n";
    }
    s += "<APPENDIX><P>no title here</P></APPENDIX>\n</BOOK>\n";
    return s;
}

// Writes a contents sheet into the collection and returns its path.
inline std::string writeSheet(const std::string& dbase, const std::string& sheetAttrs, const std::string& styles,
                              const std::string& file = "toc.v") {
    std::string path = dbase + "/" + file;
    WriteFile(path, "<sheet " + sheetAttrs + ">\n" + styles + "</sheet>\n");
    return path;
}
inline std::string defaultStyles() {
    return "<style name=\"BOOK\"><title-tag>TITLE</title-tag><left-indent>40</left-indent></style>\n"
           "<style name=\"CHAPTER\"><title-tag>TITLE</title-tag><left-indent>60</left-indent></style>\n"
           "<style name=\"SECTION\"><title-tag>TITLE</title-tag><left-indent>80</left-indent></style>\n"
           "<style name=\"APPENDIX\"><title-tag>TITLE</title-tag><left-indent>60</left-indent></style>\n";
}

struct Entry {
    unsigned long element;
    long level;
    bool operator==(const Entry& o) const { return element == o.element && level == o.level; }
};
inline std::ostream& operator<<(std::ostream& out, const Entry& e) { return out << e.element << "@" << e.level; }

inline bool isEntryType(_Et* et, eid e) {
    if (!(ETgetElementType(et, e) & ET_TAGGED)) return false;
    const char* t = ETgetShortType(et, e);
    for (const char* n : {"BOOK", "CHAPTER", "SECTION", "APPENDIX"})
        if (t && strcasecmp(t, n) == 0) return true;
    return false;
}

// The entries a view of the whole book shows: every entry whose enclosing entries are all open; an entry
// is open when its level is below `levels` and it was not collapsed, or when it was expanded.
inline std::vector<Entry> expectedEntries(_Et* et, int levels, const std::set<unsigned long>& expanded = {},
                                          const std::set<unsigned long>& collapsed = {}) {
    std::vector<Entry> out;
    std::vector<std::pair<eid, bool>> open;  // enclosing entries and whether each is open
    eid last = ETgetLast(et, 1);
    for (eid e = 1; e && e <= last; e = ETgetNext(et, e)) {
        while (!open.empty() && ETgetLast(et, open.back().first) < e) open.pop_back();
        if (!isEntryType(et, e)) continue;
        bool visible = true;
        for (auto& o : open) visible &= o.second;
        long level = (long)open.size() + 1;
        if (visible) out.push_back({e, level});
        bool isOpen = (level < levels && !collapsed.count(e)) || expanded.count(e);
        open.push_back({e, isOpen});
    }
    return out;
}

}  // namespace toctest

#endif
