// The bytes that mkbook and idxforge write for a fixed document: a generated book that passes through the
// tokenizer's paths (entities, references, marked sections, CDATA and RCDATA content, comments, processing
// instructions, tabs, carriage returns, a data run longer than the tokenizer's text buffer, markup across
// the read buffer's refills) is compiled plain and Huffman-coded, with contents files, and a collection
// index is built over both. Every file written is compared with its recorded size and digest, so that work
// on the speed of the compiler and the index writers cannot change a byte of what they write. When a format
// change is meant, the failure prints the table to put here.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/testfiles.h"
#include "engine/dilint.h"
#include "engine/ibase.h"

namespace {

const std::string kMkbook = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook";
const std::string kIdxforge = std::string(TAVORIN_BINARY_DIR) + "/src/indexer/idxforge";

// A fixed stream of numbers, the same on every machine.
struct Lcg {
    uint64_t state = 20261214;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

const char *const kWords[] = {
    "harbour", "boat",   "net",     "tide",     "gull",   "salt",   "rope",  "keel",   "mast",  "sail",
    "the",     "and",    "of",      "to",       "in",     "a",      "shall", "unto",   "upon",  "over",
    "Evening", "Morning", "Light",  "Water",    "Stone",  "river",  "field", "bread",  "wine",  "oil",
    "x",       "I",      "O",       "lighthouse", "fisherman's", "north-east", "re-made", "1914", "3rd", "42",
};
const char *const kPunct[] = {",", ".", ";", ":", "!", "?", "'", "\"", " (", ")", " --", "..."};

// Generated text of about `length` bytes: words, punctuation, now and then a tab or a run of spaces.
std::string Text(Lcg &r, size_t length)
{
    std::string s;
    while (s.size() < length) {
        if (!s.empty()) s += r.below(29) == 0 ? "\t" : r.below(31) == 0 ? "   " : " ";
        s += kWords[r.below(sizeof kWords / sizeof *kWords)];
        if (r.below(6) == 0) s += kPunct[r.below(sizeof kPunct / sizeof *kPunct)];
    }
    return s;
}

const char kDtd[] =
    "<!-- Document type of the output identity fixture. -->\n"
    "<!ENTITY % inline \"#PCDATA | EMPH\">\n"
    "<!ENTITY amp \"&#38;\">\n"
    "<!ENTITY deg SDATA \"[deg   ]\">\n"
    "<!ENTITY harbour \"the harbour of <EMPH>Tavorin</EMPH>\">\n"
    "<!ELEMENT BOOK    - - (TITLE, CHAPTER+)>\n"
    "<!ATTLIST BOOK    ID ID #IMPLIED LANG CDATA \"en\">\n"
    "<!ELEMENT TITLE   - - (%inline;)*>\n"
    "<!ELEMENT CHAPTER - - (TITLE, (P | CODE | LIT | VERSE)*)>\n"
    "<!ATTLIST CHAPTER N NUMBER #REQUIRED KIND (PLAIN | FANCY) PLAIN>\n"
    "<!ELEMENT P       - O (%inline;)*>\n"
    "<!ELEMENT VERSE   - - (%inline;)*>\n"
    "<!ATTLIST VERSE   N CDATA #REQUIRED>\n"
    "<!ELEMENT EMPH    - - (#PCDATA)>\n"
    "<!ELEMENT CODE    - - CDATA>\n"
    "<!ELEMENT LIT     - - RCDATA>\n";

std::string Document()
{
    Lcg r;
    std::string d =
        "<!DOCTYPE BOOK SYSTEM \"ident.dtd\" [\n"
        "<!ENTITY local \"a local entity's text\">\n"
        "]>\n"
        "<!-- a comment before the book -->\n"
        "<BOOK ID=\"b1\" LANG=fr>\n"
        "<TITLE>Identity &amp; <EMPH>bytes</EMPH></TITLE>\n";
    for (int chapter = 1; chapter <= 3; chapter++) {
        d += "<CHAPTER N=" + std::to_string(chapter) + (chapter == 2 ? " KIND=FANCY" : "") + "><TITLE>" +
             Text(r, 20) + "</TITLE>\n";
        d += "<P>Text with &local;, &harbour;, 20&deg;C, &#65;&#66;C and a tab\there.\n";
        d += "<?page " + std::to_string(chapter) + ">\n";
        d += "<P>Lines ending\r\nwith carriage returns\r\n and tabs\t\tinside.\r\n";
        d += "<!-- a comment between paragraphs -->\n";
        d += "<![ IGNORE [ <P>never seen ]]>\n";
        d += "<![ INCLUDE [ <P>included " + Text(r, 40) + " ]]>\n";
        d += "<CODE>if (a < b && c) { return <x>; }</CODE>\n";
        d += "<LIT>rcdata &local; text</LIT>\n";
        // Verses of every length up to a few times the read buffer, so that tags and references fall on
        // every place of its refills.
        for (int v = 1; v <= 400; v++) {
            d += "<VERSE N=\"" + std::to_string(v) + "\">" + Text(r, 1 + r.below(v % 7 == 0 ? 1500 : 160));
            if (v % 11 == 0) d += " <EMPH>" + Text(r, 12) + "</EMPH> " + Text(r, 30);
            if (v % 13 == 0) d += " &local; &amp;";
            d += "</VERSE>\n";
        }
        // A run of data longer than the tokenizer's text buffer, which it delivers in pieces.
        if (chapter == 3) d += "<P>" + Text(r, 70000) + "\n";
        d += "</CHAPTER>\n";
    }
    d += "</BOOK>\n";
    return d;
}

// 64-bit FNV-1a of a file's bytes; in a record base file (which begins "IBASE***") the creation time in
// bytes 12 to 15 of its header reads as zeros, since it is the one thing meant to change from run to run.
uint64_t Digest(const std::string &bytes)
{
    uint64_t h = 1469598103934665603ull;
    bool ibase = bytes.compare(0, 8, "IBASE***") == 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (ibase && i >= 12 && i < 16) c = 0;
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// The bytes of a collection index's book table with what its records keep of the disk (inode numbers and
// change times of the books' files, their folders and the collection's "books" folder, and whether every
// user could read the books) read as zeros.
std::string WithoutFileIdentities(const std::string &path, std::string bytes, const std::vector<std::string> &books)
{
    _Ibase *table = IBASEnewRead(path.c_str(), 1);
    if (!table) return bytes;
    auto replace = [&](const char *data, int n, const std::string &kept) {
        std::string record(data, (size_t)n);
        size_t at = bytes.find(record);
        if (at != std::string::npos && kept.size() == record.size()) bytes.replace(at, record.size(), kept);
    };
    for (const std::string &book : books) {
        std::string key = DIL_BOOK_FILES_KEY + book;
        char *data = nullptr;
        int n = IBASEmatchSmallRec(table, key.c_str(), (int)key.size(), &data, nullptr, nullptr);
        _DilBookRecord record;
        if (n > 0 && _DILdecodeBookFiles(data, n, &record)) {
            for (_DilBookFile &f : record.files) f.inode = 0, f.changed = 0, f.changedNs = 0;
            record.folder = _DilBookFile();
            record.open = false;
            replace(data, n, _DILencodeBookFiles(record));
        }
        free(data);
    }
    char *data = nullptr;
    int n = IBASEmatchSmallRec(table, DIL_BOOK_FILES_KEY, 1, &data, nullptr, nullptr);
    _DilBookFile folder;
    bool allOpen = false;
    if (n > 0 && _DILdecodeCollection(data, n, &folder, &allOpen)) replace(data, n, _DILencodeCollection({}, false));
    free(data);
    IBASEdestroyRead(table);
    return bytes;
}

// Every file below dir, by its path relative to dir, but the writers' logs (which carry dates and paths).
void ListFiles(const std::string &dir, const std::string &relative, std::vector<std::string> *out)
{
    DIR *d = opendir((dir + "/" + relative).c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (stat((dir + "/" + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            ListFiles(dir, path, out);
        } else if (name != "index.log") {
            out->push_back(path);
        }
    }
    closedir(d);
    std::sort(out->begin(), out->end());
}

struct Expected {
    const char *path;
    size_t size;
    uint64_t digest;
};

// Recorded from the compiler and index writers as they were before their speed work.
const Expected kExpected[] = {
#include "mkbook_output_expected.inc"
};

} // namespace

TEST(MkbookOutput, CompiledBooksAndIndexesKeepTheirBytes)
{
    std::string dir = MakeScratchDir("mkbook-output");
    WriteFile(dir + "/ents/ident.dtd", kDtd);
    WriteFile(dir + "/ident.sgm", Document());
    const std::string common = " -date 700000000 -entities '" + dir + "' -data '" TAVORIN_DATA_DIR "' '" + dir +
                               "/ident.sgm' '" + dir + "/coll' ";
    int status = -1;
    std::string out = RunCommand("'" + kMkbook + "' -toc toc:90:BOOK,CHAPTER:TITLE" + common + "plain 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    out = RunCommand("'" + kMkbook + "' -huffman -toc tochtml:8:BOOK,CHAPTER -special EMPH" + common + "coded 2>&1",
                     &status);
    ASSERT_EQ(status, 0) << out;
    WriteFile(dir + "/coll.txt", "<COLLECTION>\n<BOOK name=\"#all\"><INDEX tag=\"verse\"><INDEX tag=\"title\">\n"
                                 "</COLLECTION>\n");
    // Indexed a while after the compiles, so that the book table keeps what it keeps of the disk.
    PassTheFileClock(dir + "/coll");
    out = RunCommand("XOLRC=/dev/null '" + kIdxforge + "' -col '" + dir + "/coll' -data_dir '" TAVORIN_DATA_DIR "' '" +
                         dir + "/coll.txt' 2>&1",
                     &status);
    ASSERT_EQ(status, 0) << out;

    std::vector<std::string> files;
    ListFiles(dir + "/coll", "", &files);
    std::map<std::string, Expected> expected;
    for (const Expected &e : kExpected) expected[e.path] = e;
    std::string table;
    bool same = files.size() == expected.size();
    for (const std::string &path : files) {
        std::string bytes = ReadFile(dir + "/coll/" + path);
        if (path == "libidx/books.lst") bytes = WithoutFileIdentities(dir + "/coll/" + path, bytes, {"plain", "coded"});
        uint64_t digest = Digest(bytes);
        char line[512];
        snprintf(line, sizeof line, "    {\"%s\", %zu, 0x%016llxull},\n", path.c_str(), bytes.size(),
                 (unsigned long long)digest);
        table += line;
        auto found = expected.find(path);
        bool ok = found != expected.end() && found->second.size == bytes.size() && found->second.digest == digest;
        EXPECT_TRUE(ok) << path << ": " << bytes.size() << " bytes, digest " << std::hex << digest;
        same = same && ok;
    }
    EXPECT_EQ(files.size(), expected.size());
    if (!same) ADD_FAILURE() << "the files written, as mkbook_output_expected.inc would list them:\n" << table;
}
