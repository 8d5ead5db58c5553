// Buffered file streams: a model-based test of random reads (through the pool and past it), writes and seeks
// through tiny pools under a descriptor limit of two, and the pool's replacement order, descriptor sharing,
// write-back failures and reopening checks.
#include <climits>
#include "base/bio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test works in its own scratch directory under the working directory, which is removed
// afterwards.
class Bio : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "bio_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        dir = std::string(cwd) + "/" + tmpl;
    }
    void TearDown() override { system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void writeFile(const std::string& name, const std::string& data) const {
        std::ofstream(path(name), std::ios::binary) << data;
    }
    std::string readFile(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Records the file offsets of the blocks a stream loads.
struct Loads {
    // Offsets in load order; a read served from the pool adds nothing, so the size of the list
    // counts loads.
    std::vector<long> offsets;
    // Signature of a read callback: data, the loaded block, its file offset and its length.
    static void Record(void* data, char*, long offset, int) { ((Loads*)data)->offsets.push_back(offset); }
    void attach(_Bio* s) {
        _BioReadCallback cb{Record, this};
        ASSERT_EQ(BIOctl(s, BIO_CTL_READ_CALLBACK, &cb), 0);
    }
};

// The in-memory model of one file and its stream position.
struct Model {
    std::string name;
    std::string data;
    // The position the stream must report after each operation; reads and writes at an offset
    // leave it alone.
    long pos = 0;
    _Bio* stream = nullptr;
};

std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    // Draws from a nine-byte alphabet holding a newline and a zero byte, so gets, charSeek and
    // embedded zeros are all exercised.
    for (auto& c : s) c = "ab\ncd\0xyz"[rng() % 9];
    return s;
}

// The model's bytes [off, off + n), empty past the end.
std::string Slice(const std::string& data, long off, long n) {
    // substr clips n at the end, so a slice that runs past the data is shortened.
    return off >= (long)data.size() ? std::string() : data.substr(off, n);
}

// Applies 4000 random operations to three files sharing one pool and checks each result against
// the in-memory model; after every stream and the pool are destroyed, the files on disk must equal
// the model.
void RunModel(const std::string& dirPath, int bufferSize, int bufferCount, unsigned seed) {
    std::mt19937 rng(seed);
    _BioPool* pool = BIOnewPool(bufferSize, bufferCount);
    ASSERT_NE(pool, nullptr);
    std::vector<Model> files(3);
    for (int i = 0; i < 3; i++) {
        Model& m = files[i];
        m.name = dirPath + "/model" + std::to_string(i);
        if (i > 0) {
            // Two files start with content, one is created empty.
            m.data = RandomBytes(rng, 50 + rng() % 400);
            std::ofstream(m.name, std::ios::binary) << m.data;
        }
        // File 0 is created empty and read-write, file 1 is read-write with content, and file 2 is
        // write-only in append mode.
        int flags = i == 0 ? (O_RDWR | O_CREAT | O_TRUNC) : i == 1 ? O_RDWR : (O_WRONLY | O_APPEND);
        m.stream = BIOnew(pool, m.name.c_str(), flags);
        ASSERT_NE(m.stream, nullptr) << m.name;
        // An append stream starts at the end, so the model position does too.
        if (i == 2) m.pos = (long)m.data.size();
        // With three streams and a limit of two descriptors, at least one stream has to give up
        // its descriptor and reopen it during the run.
        if (i == 0) BIO__MAX_FDS = 2;  // set once the first stream has fixed the process limit
    }

    for (int step = 0; step < 4000; step++) {
        Model& m = files[rng() % 3];
        _Bio* s = m.stream;
        long size = (long)m.data.size();
        int op = (int)(rng() % 11);
        std::string where = "step " + std::to_string(step) + " op " + std::to_string(op);
        switch (op) {
            case 0: {  // read at an offset, through the pool or in one call past it (every other step)
                // Offsets reach up to three blocks past the end, so reads that start beyond the
                // data are tried.
                long off = (long)(rng() % (size + 3 * bufferSize + 1));
                // Up to three blocks plus one byte, so one read can span several blocks.
                int n = (int)(rng() % (3 * bufferSize + 2));
                std::string got(n, '?');
                // Odd steps use BIOreadSpan and even steps BIOmemRead; neither moves the position,
                // so the model is unchanged.
                int r = step % 2 ? BIOreadSpan(s, &got[0], n, off) : BIOmemRead(s, &got[0], n, off);
                // A read that starts at or past the end returns 0; one that crosses the end
                // returns what is left, e.g. size 100, offset 90 and n 30 give 10.
                long expect = off >= size ? 0 : std::min<long>(n, size - off);
                ASSERT_EQ(r, expect) << where;
                ASSERT_EQ(got.substr(0, r), Slice(m.data, off, r)) << where;
                break;
            }
            case 1: {  // write at an offset, possibly past the end
                // Offsets reach up to two blocks past the end, so a write can leave a hole.
                long off = (long)(rng() % (size + 2 * bufferSize + 1));
                // The length may be 0: an empty write must report 0 and change nothing.
                std::string bytes = RandomBytes(rng, rng() % (4 * bufferSize));
                ASSERT_EQ(BIOmemWrite(s, bytes.data(), (int)bytes.size(), off), (int)bytes.size()) << where;
                if (!bytes.empty()) {
                    // The model fills the hole with zero bytes, as the file must have.
                    if ((long)m.data.size() < off + (long)bytes.size()) m.data.resize(off + bytes.size(), '\0');
                    m.data.replace(off, bytes.size(), bytes);
                }
                break;
            }
            case 2: {  // read at the position
                int n = (int)(rng() % (2 * bufferSize + 2));
                std::string got(n, '?');
                int r = BIOread(s, &got[0], n);
                long expect = m.pos >= size ? 0 : std::min<long>(n, size - m.pos);
                ASSERT_EQ(r, expect) << where;
                ASSERT_EQ(got.substr(0, r), Slice(m.data, m.pos, r)) << where;
                m.pos += r;
                break;
            }
            case 3: {  // write at the position
                std::string bytes = RandomBytes(rng, rng() % (2 * bufferSize));
                ASSERT_EQ(BIOwrite(s, bytes.data(), (int)bytes.size()), (int)bytes.size()) << where;
                if (!bytes.empty()) {
                    if ((long)m.data.size() < m.pos + (long)bytes.size()) m.data.resize(m.pos + bytes.size(), '\0');
                    m.data.replace(m.pos, bytes.size(), bytes);
                    m.pos += (long)bytes.size();
                }
                break;
            }
            case 4: {  // seek from each origin
                int origin = (int)(rng() % 3);
                long base = origin == 0 ? 0 : origin == 1 ? m.pos : size;
                // The target base + off falls in 0..size + bufferSize whatever the origin, so a
                // seek can land up to one block past the end.
                long off = (long)(rng() % (size + bufferSize + 1)) - base;
                if (rng() % 8 == 0) off = -base - 1;  // a negative result leaves the position alone
                long r = BIOsetSeek(s, off, origin);
                // The computed target is returned even when it is negative and refused.
                ASSERT_EQ(r, base + off) << where;
                if (r >= 0) m.pos = r;
                else ASSERT_EQ(BIOgetError(), BIO_NEGATIVE_OFFSET);
                ASSERT_EQ(BIOinqSeek(s), m.pos) << where;
                break;
            }
            case 5: {  // getc
                // At or past the end getc gives -1 with BIO_EOF; a byte compares as unsigned, so a
                // zero byte or a high byte is never taken for -1.
                int c = BIOgetc(s);
                if (m.pos >= size) {
                    ASSERT_EQ(c, -1) << where;
                    ASSERT_EQ(BIOgetError(), BIO_EOF);
                } else {
                    ASSERT_EQ(c, (unsigned char)m.data[m.pos]) << where;
                    m.pos++;
                }
                break;
            }
            case 6: {  // putc
                // Any byte value from 0 to 255; putc returns the value it wrote.
                int c = (int)(rng() % 256);
                ASSERT_EQ(BIOputc(s, c), c) << where;
                // putc past the end extends the data with zeros, as a write does.
                if ((long)m.data.size() < m.pos + 1) m.data.resize(m.pos + 1, '\0');
                m.data[m.pos++] = (char)c;
                break;
            }
            case 7: {  // gets up to a newline
                // max may be 0, in which case nothing is read.
                int max = (int)(rng() % (2 * bufferSize + 1));
                std::string got(max, '?');
                int r = BIOgets(s, &got[0], max, '\n');
                std::string expect;
                // Copies up to max bytes, stopping after a newline, which is included in the
                // count.
                for (long at = m.pos; at < size && (int)expect.size() < max; at++) {
                    expect += m.data[at];
                    if (m.data[at] == '\n') break;
                }
                ASSERT_EQ(r, (int)expect.size()) << where;
                ASSERT_EQ(got.substr(0, r), expect) << where;
                m.pos += r;
                break;
            }
            case 8: {  // charSeek
                int origin = (int)(rng() % 3), direction = (int)(rng() % 2);
                char c = "ax\n"[rng() % 3];
                long found = -1;
                // Origin 0 searches forward from the first byte whatever the direction; origin 2,
                // or direction 1, searches backward; origin 1 with direction 0 searches forward
                // from the position.
                if (origin == 0) {
                    found = (long)m.data.find(c);
                } else if (origin == 2 || direction == 1) {
                    // A backward search includes the byte at its start, and a position past the
                    // end starts at the last byte; an empty file gives from = -1 and no hit.
                    long from = origin == 2 ? size - 1 : std::min(m.pos, size - 1);
                    found = from < 0 ? -1 : (long)m.data.rfind(c, from);
                } else {
                    found = m.pos >= size ? -1 : (long)m.data.find(c, m.pos);
                }
                if (found == (long)std::string::npos) found = -1;
                long r = BIOcharSeek(s, c, origin, direction);
                ASSERT_EQ(r, found) << where << " origin " << origin << " dir " << direction;
                // On a hit the position moves to it; on a miss it stays put and the error is set.
                if (found >= 0) m.pos = found;
                else ASSERT_EQ(BIOgetError(), BIO_NOT_FOUND);
                ASSERT_EQ(BIOinqSeek(s), m.pos);
                break;
            }
            case 9: {  // fread of whole items
                // Items of 1 to 7 bytes, 0 to 4 of them.
                int item = 1 + (int)(rng() % 7), count = (int)(rng() % 5);
                std::string got(item * count, '?');
                int r = BIOfread(s, &got[0], item, count);
                long avail = std::max<long>(0, size - m.pos);
                // Only whole items count: with 10 bytes left, item 3 and count 5, the result is 3.
                int expect = (int)std::min<long>(count, avail / item);
                ASSERT_EQ(r, expect) << where;
                ASSERT_EQ(got.substr(0, (size_t)r * item), Slice(m.data, m.pos, (long)r * item)) << where;
                // The short item at the end is read as far as it goes.
                m.pos += std::min<long>((long)item * std::min(count, expect + 1), avail);
                break;
            }
            case 10: {  // the size as the stream sees it
                // The end must equal the model size even while changes are still held in buffers.
                long end = BIOsetSeek(s, 0, 2);
                ASSERT_EQ(end, size) << where;
                m.pos = end;
                break;
            }
        }
        // The limit of two must hold after every step.
        ASSERT_LE(BIO__NUM_FDS, 2) << where;
    }
    // Destroying the streams writes modified blocks back, and destroying the pool must then
    // succeed.
    for (Model& m : files) ASSERT_EQ(BIOdestroy(m.stream), 0);
    ASSERT_EQ(BIOdestroyPool(pool), 0);
    for (Model& m : files) {
        std::ifstream in(m.name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        ASSERT_EQ(ss.str(), m.data) << m.name << " holds every byte written";
    }
}

// One 16-byte buffer makes most accesses load a block and write the previous one back.
TEST_F(Bio, ModelOneBufferSmallBlocks) { RunModel(dir, 16, 1, 1); }
TEST_F(Bio, ModelTwoBuffers) { RunModel(dir, 64, 2, 2); }
// 37 is not a power of two, so block boundaries fall at odd offsets.
TEST_F(Bio, ModelTwoBuffersOddSize) { RunModel(dir, 37, 2, 3); }

TEST_F(Bio, BlocksAreReplacedInLoadOrder) {
    // Five distinct 4096-byte blocks; the expectations show that the default pool holds four of
    // them.
    writeFile("big", std::string(20000, 'q'));
    _Bio* s = BIOnew(nullptr, path("big").c_str(), O_RDONLY);
    ASSERT_NE(s, nullptr);
    Loads loads;
    loads.attach(s);
    char c;
    // The second read at 0 is served from the pool and records no load.
    for (long off : {0L, 4096L, 8192L, 12288L, 0L, 16384L}) ASSERT_EQ(BIOmemRead(s, &c, 1, off), 1);
    EXPECT_EQ(loads.offsets, (std::vector<long>{0, 4096, 8192, 12288, 16384}));
    // The block at 0 was the first loaded, so 16384 replaced it even though it was read again; 4096 stays.
    ASSERT_EQ(BIOmemRead(s, &c, 1, 4096), 1);
    // 4096 is still in the pool, so no load is added.
    EXPECT_EQ(loads.offsets.size(), 5u);
    ASSERT_EQ(BIOmemRead(s, &c, 1, 0), 1);
    // Block 0 had been replaced, so reading it loads it again.
    EXPECT_EQ(loads.offsets.back(), 0);
    EXPECT_EQ(BIOdestroy(s), 0);
}

TEST_F(Bio, ReadsAcrossBlocksAndAtTheEnd) {
    std::string data;
    for (int i = 0; i < 5000; i++) data += (char)('a' + i % 26);
    writeFile("f", data);
    _Bio* s = BIOnew(nullptr, path("f").c_str(), O_RDONLY);
    ASSERT_NE(s, nullptr);
    char buf[16];
    // The range 4090..4099 crosses the boundary at 4096, so two blocks supply one read.
    EXPECT_EQ(BIOmemRead(s, buf, 10, 4090), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(4090, 10));
    // Only 5 bytes remain after 4995; a read starting at the end gives 0.
    EXPECT_EQ(BIOmemRead(s, buf, 10, 4995), 5);
    EXPECT_EQ(BIOmemRead(s, buf, 10, 5000), 0);
    // A negative offset gives -1 and sets the negative-offset code.
    EXPECT_EQ(BIOmemRead(s, buf, 10, -1), -1);
    EXPECT_EQ(BIOgetError(), BIO_NEGATIVE_OFFSET);
    BIOdestroy(s);
}

TEST_F(Bio, WriteBeyondTheEndLeavesAHoleOfZeros) {
    writeFile("short", std::string(100, 'h'));
    _Bio* s = BIOnew(nullptr, path("short").c_str(), O_RDWR);
    ASSERT_NE(s, nullptr);
    char buf[64];
    ASSERT_EQ(BIOmemRead(s, buf, 64, 0), 64);          // the first block is loaded, 100 bytes long
    ASSERT_EQ(BIOmemWrite(s, "end", 3, 5000), 3);      // a later block: the file grows past a hole
    ASSERT_EQ(BIOmemRead(s, buf, 64, 90), 64);         // the loaded block must not end the file at 100
    EXPECT_EQ(std::string(buf, 64), std::string(10, 'h') + std::string(54, '\0'));
    ASSERT_EQ(BIOmemRead(s, buf, 10, 4998), 5);
    EXPECT_EQ(std::string(buf, 5), std::string("\0\0end", 5));
    EXPECT_EQ(BIOdestroy(s), 0);
    // On disk: the original 100 bytes, zeros up to 5000, then "end".
    EXPECT_EQ(readFile("short"), std::string(100, 'h') + std::string(4900, '\0') + "end");
}

TEST_F(Bio, PutcPastTheEndZeroFills) {
    _Bio* s = BIOnew(nullptr, path("new").c_str(), O_RDWR | O_CREAT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(BIOsetSeek(s, 100, 0), 100);
    EXPECT_EQ(BIOputc(s, 'z'), 'z');
    EXPECT_EQ(BIOsetSeek(s, 0, 2), 101);
    EXPECT_EQ(BIOdestroy(s), 0);
    // The 100 bytes before the byte written with putc read back as zeros.
    EXPECT_EQ(readFile("new"), std::string(100, '\0') + "z");
}

TEST_F(Bio, SeeksAndSearches) {
    writeFile("lines", "one\ntwo\nthree");
    _Bio* s = BIOnew(nullptr, path("lines").c_str(), O_RDONLY);
    ASSERT_NE(s, nullptr);
    // Origin 2 searches backward from the last byte and finds the newline at 7 in
    // "one\ntwo\nthree".
    EXPECT_EQ(BIOcharSeek(s, '\n', 2, 0), 7);
    EXPECT_EQ(BIOcharSeek(s, '\n', 1, 1), 7);  // the starting byte is included
    EXPECT_EQ(BIOsetSeek(s, -1, 1), 6);
    // From 6, one byte back from 7, the backward search finds the newline at 3.
    EXPECT_EQ(BIOcharSeek(s, '\n', 1, 1), 3);
    EXPECT_EQ(BIOcharSeek(s, 'q', 0, 0), -1);
    EXPECT_EQ(BIOgetError(), BIO_NOT_FOUND);
    // The failed search left the position at 3.
    EXPECT_EQ(BIOinqSeek(s), 3);
    // Direction 2 and origin 3 are refused as bad arguments.
    EXPECT_EQ(BIOcharSeek(s, '\n', 1, 2), -1);
    EXPECT_EQ(BIOgetError(), BIO_BAD_ARGUMENT);
    EXPECT_EQ(BIOsetSeek(s, -1, 0), -1);
    EXPECT_EQ(BIOgetError(), BIO_NEGATIVE_OFFSET);
    EXPECT_EQ(BIOinqSeek(s), 3);
    EXPECT_EQ(BIOsetSeek(s, 0, 3), -1);
    EXPECT_EQ(BIOgetError(), BIO_BAD_ARGUMENT);
    // After clearing, the reported code reads 0.
    BIOclearError(s);
    EXPECT_EQ(BIOgetError(), 0);
    char line[32];
    EXPECT_EQ(BIOsetSeek(s, 0, 0), 0);
    // The newline is included, giving 4 bytes.
    EXPECT_EQ(BIOgets(s, line, 32, '\n'), 4);
    EXPECT_EQ(std::string(line, 4), "one\n");
    // A limit of 2 stops at "tw" before any newline.
    EXPECT_EQ(BIOgets(s, line, 2, '\n'), 2);
    EXPECT_EQ(BIOsetSeek(s, 8, 0), 8);
    // From 8, "three" has no newline: gets stops at the end with 5 bytes, then gives 0.
    EXPECT_EQ(BIOgets(s, line, 32, '\n'), 5);
    EXPECT_EQ(BIOgets(s, line, 32, '\n'), 0);
    BIOdestroy(s);
}

// Offsets near the largest one: a write or seek whose end would pass it fails with the bad-offset code
// instead of wrapping round and claiming success.
TEST_F(Bio, OffsetsPastTheLargestAreRefused) {
    _Bio* s = BIOnew(nullptr, path("edge").c_str(), O_RDWR | O_CREAT);
    ASSERT_NE(s, nullptr);
    BIOclearError(s);
    // LONG_MAX - 4 + 10 would pass LONG_MAX.
    EXPECT_EQ(BIOmemWrite(s, "0123456789", 10, LONG_MAX - 4), -1);
    EXPECT_EQ(BIOgetError(), BIO_NEGATIVE_OFFSET);
    EXPECT_EQ(BIOsetSeek(s, 0, 2), 0);  // nothing was written
    BIOclearError(s);
    // LONG_MAX - 4 can be represented, so that seek succeeds; moving 10 further from it is
    // refused.
    EXPECT_EQ(BIOsetSeek(s, LONG_MAX - 4, 0), LONG_MAX - 4);
    EXPECT_EQ(BIOsetSeek(s, 10, 1), -1);
    EXPECT_EQ(BIOgetError(), BIO_NEGATIVE_OFFSET);
    EXPECT_EQ(BIOinqSeek(s), LONG_MAX - 4);
    // A write at the position would also pass LONG_MAX and fails.
    EXPECT_EQ(BIOwrite(s, "0123456789", 10), -1);
    // LONG_MAX + LONG_MIN is -1, so the target is -5: negative, refused, yet returned.
    EXPECT_EQ(BIOsetSeek(s, LONG_MIN, 1), LONG_MAX - 4 + LONG_MIN);  // negative: refused, still returned
    EXPECT_EQ(BIOinqSeek(s), LONG_MAX - 4);
    char buf[16];
    // Either 0 or -1 is accepted; nothing may be read.
    EXPECT_LE(BIOmemRead(s, buf, 10, LONG_MAX - 4), 0);  // nothing there, nothing read
    EXPECT_EQ(BIOdestroy(s), 0);
    // None of the refused operations wrote to the file.
    EXPECT_EQ(readFile("edge"), "");
}

TEST_F(Bio, OpenFailuresAndDescriptorLimit) {
    EXPECT_EQ(BIOnew(nullptr, path("missing").c_str(), O_RDONLY), nullptr);
    EXPECT_EQ(BIOgetError(), BIO_OPEN_FAILED);
    // The expected results: 64 gives 40, 20 gives 15, and 0 gives 10.
    EXPECT_EQ(_BIOmaxFdsFor(64), 40);
    EXPECT_EQ(_BIOmaxFdsFor(20), 15);
    EXPECT_EQ(_BIOmaxFdsFor(0), 10);

    std::vector<_Bio*> streams;
    // The limit of ten is set after the first stream, and eleven streams are opened; the count
    // stays at ten, so one stream holds no descriptor.
    for (int i = 0; i < 11; i++) {
        writeFile("f" + std::to_string(i), "file " + std::to_string(i));
        streams.push_back(BIOnew(nullptr, path("f" + std::to_string(i)).c_str(), O_RDONLY));
        ASSERT_NE(streams.back(), nullptr);
        if (i == 0) BIO__MAX_FDS = 10;
    }
    EXPECT_EQ(BIO__NUM_FDS, 10);
    // A pool of one buffer makes every read go to the file, through a descriptor reopened when needed.
    ASSERT_EQ(BIOresizePool(nullptr, 4096, 1), 0);
    // Two rounds, so every stream is read again after others have used the only buffer and the
    // descriptors.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 11; i++) {
            char buf[16];
            int n = BIOmemRead(streams[i], buf, 16, 0);
            ASSERT_EQ(std::string(buf, n), "file " + std::to_string(i));
            ASSERT_LE(BIO__NUM_FDS, 10);
        }
    }
    for (_Bio* s : streams) EXPECT_EQ(BIOdestroy(s), 0);
    // Every descriptor is closed once all the streams are destroyed.
    EXPECT_EQ(BIO__NUM_FDS, 0);
}

TEST_F(Bio, DestroyInvalidatesBlocksOfTheSameFile) {
    writeFile("shared", std::string(100, 's'));
    _Bio* a = BIOnew(nullptr, path("shared").c_str(), O_RDONLY);
    _Bio* b = BIOnew(nullptr, path("shared").c_str(), O_RDWR);
    ASSERT_TRUE(a && b);
    Loads loads;
    loads.attach(b);
    char c;
    // Offsets 0 and 50 lie in one block, so b records a single load.
    ASSERT_EQ(BIOmemRead(b, &c, 1, 0), 1);
    ASSERT_EQ(BIOmemRead(b, &c, 1, 50), 1);
    EXPECT_EQ(loads.offsets.size(), 1u);
    ASSERT_EQ(BIOmemWrite(b, "W", 1, 0), 1);
    EXPECT_EQ(BIOdestroy(a), 0);  // writes b's change back and drops the block
    EXPECT_EQ(readFile("shared")[0], 'W');
    // After a's destruction dropped the block, b loads it again from disk and sees the W.
    ASSERT_EQ(BIOmemRead(b, &c, 1, 0), 1);
    EXPECT_EQ(loads.offsets.size(), 2u);
    EXPECT_EQ(c, 'W');
    EXPECT_EQ(BIOdestroy(b), 0);
}

TEST_F(Bio, ChangesGoBackThroughTheWritingStream) {
    // A read-only stream loads the block first; a read-write stream on the same file then changes it.
    writeFile("shared", "hello world");
    _Bio* reader = BIOnew(nullptr, path("shared").c_str(), O_RDONLY);
    _Bio* writer = BIOnew(nullptr, path("shared").c_str(), O_RDWR);
    ASSERT_TRUE(reader && writer);
    char buf[5];
    ASSERT_EQ(BIOmemRead(reader, buf, 5, 0), 5);
    // The writer changes the block the reader loaded; destroying the writer must put the change on
    // disk.
    ASSERT_EQ(BIOmemWrite(writer, "HELLO", 5, 0), 5);
    EXPECT_EQ(BIOdestroy(writer), 0);
    EXPECT_EQ(readFile("shared"), "HELLO world");
    EXPECT_EQ(BIOdestroy(reader), 0);
}

TEST_F(Bio, ReadCallbackAndControl) {
    writeFile("plain", "abc");
    _Bio* s = BIOnew(nullptr, path("plain").c_str(), O_RDONLY);
    ASSERT_NE(s, nullptr);
    struct Upper {
        static void Proc(void*, char* block, long, int n) {
            // Applied to each block as it is loaded, here turning the letters to capitals.
            for (int i = 0; i < n; i++) block[i] = (char)toupper(block[i]);
        }
    };
    _BioReadCallback cb{Upper::Proc, nullptr};
    EXPECT_EQ(BIOctl(s, BIO_CTL_READ_CALLBACK, &cb), 0);
    char buf[3];
    ASSERT_EQ(BIOread(s, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "ABC");
    memset(buf, 0, sizeof buf);
    ASSERT_EQ(BIOreadSpan(s, buf, 3, 0), 3);   // the callback is not passed by
    EXPECT_EQ(std::string(buf, 3), "ABC");
    // A null argument removes the callback.
    EXPECT_EQ(BIOctl(s, BIO_CTL_READ_CALLBACK, nullptr), 0);
    // 7 is not a known control code, so it is refused as a bad argument.
    EXPECT_EQ(BIOctl(s, 7, nullptr), -1);
    EXPECT_EQ(BIOgetError(), BIO_BAD_ARGUMENT);
    BIOdestroy(s);
}

TEST_F(Bio, AppendAndWriteOnly) {
    writeFile("log", "start\n");
    _Bio* s = BIOnew(nullptr, path("log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_NE(s, nullptr);
    // The append stream starts at the end of the 6-byte file.
    EXPECT_EQ(BIOinqSeek(s), 6);
    EXPECT_EQ(BIOwrite(s, "more\n", 5), 5);
    EXPECT_EQ(BIOdestroy(s), 0);
    EXPECT_EQ(readFile("log"), "start\nmore\n");
    // The fourth argument is the mode for a created file, which the stat check below reads back as
    // 0600.
    _Bio* t = BIOnew(nullptr, path("created").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(BIOwrite(t, "x", 1), 1);
    EXPECT_EQ(BIOdestroy(t), 0);
    struct stat st;
    ASSERT_EQ(stat(path("created").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Bio, FailedWriteBackIsReported) {
    // The write-back of a modified block to a full device fails: destroying the stream reports it.
    _Bio* s = BIOnew(nullptr, "/dev/full", O_WRONLY);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(BIOwrite(s, "data", 4), 4);
    EXPECT_EQ(BIOdestroy(s), -1);
    EXPECT_EQ(BIOgetError(), BIO_WRITE_FAILED);

    // The same through the pool: a size change must write back first and fails; so does destroying it.
    _BioPool* pool = BIOnewPool(512, 2);
    ASSERT_NE(pool, nullptr);
    _Bio* t = BIOnew(pool, "/dev/full", O_RDWR);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(BIOmemWrite(t, "data", 4, 0), 4);
    // Changing the block size needs the modified block written back first, which fails.
    EXPECT_EQ(BIOresizePool(pool, 1024, 2), -1);
    EXPECT_EQ(BIOgetError(), BIO_WRITE_FAILED);
    EXPECT_EQ(BIOdestroyPool(pool), -1);
    EXPECT_EQ(BIOgetError(), BIO_WRITE_FAILED);
    char c;
    // After the failed pool destruction the stream has no pool, so reads fail, and destroying it
    // has nothing left to write.
    EXPECT_EQ(BIOmemRead(t, &c, 1, 0), -1);  // the stream lost its pool
    EXPECT_EQ(BIOdestroy(t), 0);

    // A victim block that cannot be written back fails the load that needed its buffer.
    _BioPool* one = BIOnewPool(64, 1);
    _Bio* u = BIOnew(one, "/dev/full", O_RDWR);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(BIOmemWrite(u, "x", 1, 0), 1);
    // Offset 640 needs the only 64-byte buffer, whose modified block cannot be written back.
    EXPECT_EQ(BIOmemRead(u, &c, 1, 640), -1);
    EXPECT_EQ(BIOgetError(), BIO_WRITE_FAILED);
    // Destroying the stream also reports the failed write-back; the pool is then destroyed without
    // error.
    EXPECT_EQ(BIOdestroy(u), -1);
    EXPECT_EQ(BIOdestroyPool(one), 0);
}

TEST_F(Bio, ReopenRefusesAReplacedFile) {
    writeFile("orig", std::string(10000, 'o'));
    writeFile("other", "other");
    // A pool of one 1024-byte buffer and a limit of one descriptor, so each stream's read of a
    // block not held in the pool may need the descriptor back.
    _BioPool* pool = BIOnewPool(1024, 1);
    _Bio* s = BIOnew(pool, path("orig").c_str(), O_RDONLY);
    ASSERT_NE(s, nullptr);
    BIO__MAX_FDS = 1;
    char c;
    ASSERT_EQ(BIOmemRead(s, &c, 1, 0), 1);
    _Bio* t = BIOnew(pool, path("other").c_str(), O_RDONLY);  // takes the only descriptor
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(BIOmemRead(t, &c, 1, 0), 1);
    // The same path now names another file.
    writeFile("replacement", std::string(10000, 'r'));
    ASSERT_EQ(rename(path("replacement").c_str(), path("orig").c_str()), 0);
    // s must reopen the path for offset 5000, but the path now names a different file, so the read
    // is refused.
    EXPECT_EQ(BIOmemRead(s, &c, 1, 5000), -1);
    EXPECT_EQ(BIOgetError(), BIO_REOPEN_FAILED);
    // A path that names nothing any more fails the same way.
    ASSERT_EQ(BIOmemRead(t, &c, 1, 0), 1);
    // Removing the path leaves nothing to reopen, and s's next read fails with the same code.
    ASSERT_EQ(unlink(path("orig").c_str()), 0);
    EXPECT_EQ(BIOmemRead(s, &c, 1, 0), -1);
    EXPECT_EQ(BIOgetError(), BIO_REOPEN_FAILED);
    EXPECT_EQ(BIOdestroy(s), 0);
    EXPECT_EQ(BIOdestroy(t), 0);
    EXPECT_EQ(BIOdestroyPool(pool), 0);
}

TEST_F(Bio, PoolResizeKeepsData) {
    _BioPool* pool = BIOnewPool(100, 3);
    ASSERT_NE(pool, nullptr);
    // A block size of 0 is refused.
    EXPECT_EQ(BIOnewPool(0, 3), nullptr);
    EXPECT_EQ(BIOgetError(), BIO_BAD_ARGUMENT);
    _Bio* s = BIOnew(pool, path("r").c_str(), O_RDWR | O_CREAT);
    std::string data;
    for (int i = 0; i < 1000; i++) data += (char)('0' + i % 10);
    ASSERT_EQ(BIOwrite(s, data.data(), 1000), 1000);
    ASSERT_EQ(BIOresizePool(pool, 100, 1), 0);   // shrink: modified blocks written back first
    ASSERT_EQ(BIOresizePool(pool, 333, 4), 0);   // new size: everything written back and dropped
    std::string back(1000, '?');
    // Every byte written survives both resizes.
    ASSERT_EQ(BIOmemRead(s, &back[0], 1000, 0), 1000);
    EXPECT_EQ(back, data);
    // A count of zero buffers is refused.
    EXPECT_EQ(BIOresizePool(pool, 333, 0), -1);
    EXPECT_EQ(BIOdestroy(s), 0);
    EXPECT_EQ(BIOdestroyPool(pool), 0);
    // The file on disk holds all 1000 bytes after the stream and the pool are destroyed.
    EXPECT_EQ(readFile("r"), data);
}

}  // namespace
