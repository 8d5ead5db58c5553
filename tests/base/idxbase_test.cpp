// Base-library operations of the index builder: arena statistics, string writes to buffered streams, and
// the start-up banner and notice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "base/bio.h"
#include "base/falloc.h"
#include "base/os.h"
#include "base/srty.h"
#include "common/testfiles.h"

namespace {

// Runs f with standard error sent to a file; what it wrote.
template <class F>
std::string CaptureStderr(F f) {
    // Flushes first so that earlier buffered stderr output goes to the real stream, not into the
    // capture.
    fflush(stderr);
    // Keeps a copy of descriptor 2 so that standard error can be restored after f runs.
    int saved = dup(2);
    FILE* tmp = tmpfile();
    dup2(fileno(tmp), 2);
    f();
    // Flushes again so that everything f wrote reaches the temporary file before descriptor 2 is
    // put back.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
}

}  // namespace

TEST(IdxBase, ArenaStatistics) {
    // With no arena and no struct the result is null. With a struct, its fields are filled for no
    // arena (zero bytes) and the struct's address is returned.
    EXPECT_EQ(FALLOCgetStats(nullptr, nullptr), nullptr);
    _FallocStats s;
    EXPECT_EQ(FALLOCgetStats(nullptr, &s), &s);
    EXPECT_EQ(s.bytes, 0);
    _Falloc* a = FALLOCnew();
    FALLOCsetBlockSize(a, 1000);
    ASSERT_NE(FALLOCalloc(a, 600, 0), nullptr);
    ASSERT_NE(FALLOCalloc(a, 600, 0), nullptr);  // a second standard block
    ASSERT_NE(FALLOCalloc(a, 5000, 0), nullptr);  // an oversize block
    FALLOCgetStats(a, &s);
    EXPECT_EQ(s.standardBlocks, 2);
    EXPECT_EQ(s.oversizeBlocks, 1);
    EXPECT_EQ(s.blockSize, 1000);
    // The total is two standard blocks of 1000 plus one 5000-byte oversize block, 7000 in all.
    EXPECT_EQ(s.bytes, 2000 + 5000);
    FALLOCclear(a);  // standard blocks kept, oversize ones returned
    FALLOCgetStats(a, &s);
    EXPECT_EQ(s.standardBlocks, 2);
    EXPECT_EQ(s.oversizeBlocks, 0);
    EXPECT_EQ(s.bytes, 2000);
    // Unlike FALLOCclear, this also lets the standard blocks go, leaving zero bytes.
    FALLOCclearAll(a);
    FALLOCgetStats(a, &s);
    EXPECT_EQ(s.bytes, 0);
    EXPECT_EQ(s.standardBlocks, 0);
    FALLOCdestroy(a);
}

TEST(IdxBase, PutsWritesTheTextWithoutItsNul) {
    std::string dir = MakeScratchDir("puts");
    std::string path = dir + "/out.txt";
    _Bio* b = BIOnew(nullptr, path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_NE(b, nullptr);
    // The result counts the characters written, without the NUL: 11 here. Empty text gives 0 and
    // null gives -1.
    EXPECT_EQ(BIOputs(b, "first line\n"), 11);
    EXPECT_EQ(BIOputs(b, ""), 0);
    EXPECT_EQ(BIOputs(b, "second"), 6);
    EXPECT_EQ(BIOputs(b, nullptr), -1);
    BIOdestroy(b);
    // The file is read only after BIOdestroy, which must leave every buffered write in it.
    EXPECT_EQ(ReadFile(path), "first line\nsecond");
}

TEST(IdxBase, BannerAndNotice) {
    std::string banner = CaptureStderr([] { SRTYcopyright("idxforge", "v2.3", ""); });
    // With an empty date the banner starts with the name, the version and a space; a given date
    // follows in parentheses.
    EXPECT_EQ(banner.compare(0, 14, "idxforge v2.3 "), 0) << banner;
    EXPECT_NE(banner.find(OSgetBuildDate()), std::string::npos);
    EXPECT_NE(banner.find("\nIssue #"), std::string::npos);
    EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
    banner = CaptureStderr([] { SRTYcopyright("prog", "1", "1 Jan 2000"); });
    EXPECT_EQ(banner.compare(0, 19, "prog 1 (1 Jan 2000)"), 0) << banner;

    std::string data = MakeScratchDir("data");
    const char* locale = OSgetlocale();
    // The notice is looked up under the current locale's name, or under "C" when the locale is
    // unset or empty.
    std::string loc = locale && *locale ? locale : "C";
    WriteFile(data + "/config/" + loc + "/notices/idxforge.txt", "Licensed to the test.\nSecond line.\n");
    std::string notice = CaptureStderr([&] { SRTYnotice(data.c_str(), "idxforge"); });
    // The notice is copied and followed by one blank line. A program with no notice file prints
    // nothing.
    EXPECT_EQ(notice, "Licensed to the test.\nSecond line.\n\n");
    EXPECT_EQ(CaptureStderr([&] { SRTYnotice(data.c_str(), "other"); }), "");
}
