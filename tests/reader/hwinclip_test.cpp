// History clipboard records: written with escapes and read back exactly; bounded reading of data any
// client may have put in the property.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/hwinclip.h"

namespace {

// A literal with its NUL bytes kept.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

HwinClipRecord Sample(const std::string& title) {
    HwinClipRecord r;
    r.title = title;
    r.comment = "seen \"twice\"";
    r.vbook = "v\\b";
    r.book = "manual";
    r.view = "fulltext";
    r.genre = 6;
    r.rev = -3;
    r.vroot = 12;
    r.eid = 4000000000L;
    r.stamp = 1700000000L;
    return r;
}

void ExpectSame(const HwinClipRecord& a, const HwinClipRecord& b) {
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.comment, b.comment);
    EXPECT_EQ(a.vbook, b.vbook);
    EXPECT_EQ(a.book, b.book);
    EXPECT_EQ(a.view, b.view);
    EXPECT_EQ(a.genre, b.genre);
    EXPECT_EQ(a.rev, b.rev);
    EXPECT_EQ(a.vroot, b.vroot);
    EXPECT_EQ(a.eid, b.eid);
    EXPECT_EQ(a.stamp, b.stamp);
    EXPECT_EQ(a.collection, b.collection);
}

}  // namespace

TEST(HwinClipTest, RecordsRoundTripInOrderWithQuotesAndBackslashes) {
    std::string data;
    _HWINformatRecord(Sample("Chapter \"One\" \\ intro"), &data);
    // An event that records its book's collection carries it after the ten attributes; one without (from
    // an older journal) is written as before.
    HwinClipRecord second = Sample("second");
    second.collection = "/srv/\"shelf\"/lib";
    _HWINformatRecord(second, &data);
    EXPECT_EQ(data.substr(0, data.find('\0')),
              "title=\"Chapter \\\"One\\\" \\\\ intro\" comment=\"seen \\\"twice\\\"\" vbook=\"v\\\\b\" "
              "book=\"manual\" view=\"fulltext\" genre=\"6\" rev=\"-3\" vroot=\"12\" eid=\"4000000000\" "
              "stamp=\"1700000000\"");
    EXPECT_EQ(data.back(), '\0');
    std::vector<HwinClipRecord> back = _HWINparseRecords(data.data(), data.size());
    const std::string tail = " stamp=\"1700000000\" collection=\"/srv/\\\"shelf\\\"/lib\"" + std::string(1, '\0');
    ASSERT_GT(data.size(), tail.size());
    EXPECT_EQ(data.substr(data.size() - tail.size()), tail);
    ASSERT_EQ(back.size(), 2u);
    ExpectSame(back[0], Sample("Chapter \"One\" \\ intro"));
    ExpectSame(back[1], second);
}

TEST(HwinClipTest, UntrustedDataIsReadBounded) {
    struct Case {
        std::string data;
        size_t records;
        std::string firstTitle;
        long firstEid;
    };
    std::string longTitle(5000, 'x');
    const std::vector<Case> cases = {
        {"", 0, "", 0},
        {Bytes("\0\0"), 0, "", 0},
        {"garbage without attributes", 0, "", 0},
        {"title=\"unclosed", 0, "", 0},
        // Unescaped older records, attributes in any order, unknown ones ignored, missing ones empty.
        {Bytes("eid=\"7\" title=\"plain\" extra=\"x\"\0"), 1, "plain", 7},
        // Cut at 1023 bytes.
        {"title=\"" + longTitle + "\"", 1, std::string(1023, 'x'), 0},
        // A damaged record between two good ones is skipped.
        {Bytes("title=\"a\"\0junk\0title=\"b\" eid=\"zz\"\0"), 2, "a", 0},
        // The count, not a NUL, ends the data.
        {"title=\"cut\" eid=\"12\"", 1, "cut", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 60));
        std::vector<HwinClipRecord> got = _HWINparseRecords(c.data.data(), c.data.size());
        ASSERT_EQ(got.size(), c.records);
        if (!got.empty()) {
            EXPECT_EQ(got[0].title, c.firstTitle);
            EXPECT_EQ(got[0].eid, c.firstEid);
        }
    }
    // Bytes after the given length are never read.
    std::string data = "title=\"abc\" eid=\"1234\"";
    std::vector<HwinClipRecord> got = _HWINparseRecords(data.data(), 17);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].title, "abc");
    EXPECT_EQ(got[0].eid, 0);
    EXPECT_TRUE(_HWINparseRecords(nullptr, 10).empty());
}
