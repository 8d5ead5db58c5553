// The record-base tool: its dump lists exactly the records written, in key order, and put/get/restructure
// and hash work on files of the writer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/testfiles.h"
#include "engine/ibase.h"

namespace {

std::string Tool() { return std::string(TAVORIN_BINARY_DIR) + "/tools/ibasetool/ibasetool"; }

// Runs the tool; its standard output, and the exit status in *status.
std::string RunTool(const std::string& args, int* status) { return RunCommand(Tool() + " " + args, status); }

std::string Escape(const std::string& s) {
    std::string out;
    char b[8];
    for (unsigned char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == ' ')
            out += "\\s";
        else if (c < 0x21 || c >= 0x7f) {
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else
            out += (char)c;
    }
    return out;
}

void PutText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

class IbaseTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name()).c_str()), 0);
    }
};

}  // namespace

// 10,000 random binary keys written in both insertion modes and restructured: the dump lists exactly them
// in key order, with their data or inline pairs.
TEST_F(IbaseTool, DumpListsEveryRecordInOrder) {
    std::mt19937 rng(777);
    std::map<std::string, std::string> want;  // key -> dump line tail
    std::map<std::string, std::pair<long, long>> inl;
    std::map<std::string, std::string> data;
    while (want.size() < 10000) {
        std::string k;
        int len = 1 + (int)(rng() % 16);
        for (int i = 0; i < len; i++) k += (char)(rng() % 256);
        if (rng() % 4 == 0) {
            long v1 = 1 + (long)(rng() % 1000), v2 = (long)(rng() % 100000);
            inl[k] = {v1, v2};
            data.erase(k);
            want[k] = "inline " + std::to_string(v1) + " " + std::to_string(v2);
        } else {
            std::string d;
            int n = (int)(rng() % (rng() % 50 == 0 ? 5000 : 30)) + 1;
            for (int i = 0; i < n; i++) d += (char)(rng() % 256);
            data[k] = d;
            inl.erase(k);
            want[k] = "data " + Escape(d);
        }
    }
    std::string expected;
    for (auto& kv : want) expected += Escape(kv.first) + "\t" + kv.second + "\n";
    for (int lookup = 0; lookup <= 1; lookup++) {
        _Ibase* ib = IBASEnew("t.ib", 1, (int)want.size(), lookup);
        ASSERT_NE(ib, nullptr);
        for (auto& kv : want) {
            const std::string& k = kv.first;
            if (inl.count(k))
                ASSERT_EQ(IBASEaddRec(ib, k.data(), (int)k.size(), nullptr, 0, inl[k].first, inl[k].second), 0);
            else
                ASSERT_EQ(IBASEaddRec(ib, k.data(), (int)k.size(), data[k].data(), (int)data[k].size(), 0, 0), 0);
        }
        ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
        ASSERT_EQ(IBASEdestroy(ib), 0);
        int status = -1;
        std::string dump = RunTool("dump t.ib", &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(dump == expected) << "dump differs, mode " << lookup;
    }
    // The dump put back gives the same dump.
    PutText("list.txt", expected);
    int status = -1;
    RunTool("put u.ib -append list.txt", &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(RunTool("dump u.ib", &status) == expected);
    RunTool("restructure u.ib", &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(RunTool("dump u.ib", &status) == expected);
}

TEST_F(IbaseTool, GetPutHashAndErrors) {
    PutText("list.txt", "b\tdata hello\\sworld\nk\\x00\\xE9\tinline 5 7\na\tnone\n");
    int status = -1;
    RunTool("put t.ib -append list.txt", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(RunTool("get t.ib b", &status), "hello world");
    EXPECT_EQ(RunTool("get t.ib 'k\\x00\\xE9'", &status), "inline 5 7\n");
    EXPECT_EQ(RunTool("get t.ib a", &status), "none\n");
    RunTool("get t.ib zz", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(RunTool("hash -buckets 266 '\\xE9'", &status), "129\n");
    EXPECT_EQ(RunTool("hash t.ib b", &status), "0\n");  // a list of 3 records makes one bucket
    // A record without data stays one through a put by lookup and through the tool's restructuring.
    RunTool("put w.ib list.txt", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(RunTool("get w.ib a", &status), "none\n");
    RunTool("restructure t.ib", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(RunTool("get t.ib a", &status), "none\n");
    EXPECT_EQ(RunTool("get t.ib b", &status), "hello world");
    PutText("bad.txt", "no tab here\n");
    RunTool("put v.ib bad.txt", &status);
    EXPECT_EQ(status, 1);
    RunTool("dump missing.ib", &status);
    EXPECT_EQ(status, 1);
}
