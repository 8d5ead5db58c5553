// Notes in a UTF-8 locale on a private X server: a note holding accented letters shows them in its window,
// which draws through a font set, and prints with the annotations the letters Latin-1 has as themselves and
// any other as one stand-in; a note file in another encoding (Latin-1, stray bytes) keeps every byte when
// its window saves it, unchanged or after typing; so does a note of one line of a megabyte.
#include "gui/support/guitest.h"

#include <Xm/Text.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "bkl/gui/printctx.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "gui/ctltext.h"
#include "gui/fontset.h"
#include "reader/edit.h"
#include "support/bklguitest.h"
#include "support/notewindows.h"
#include "support/psreadback.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

using namespace notewindows;

const std::string kAccents = "caf\xc3\xa9 \xce\xa9mega";

// The sample collection is made by the suite's set-up; the locale is UTF-8 before the toolkit starts.
class BklNoteLocale : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("LC_ALL", "C.UTF-8", 1);
        bklguitest::SampleCollection();
    }
};

std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

// Opens the reader's note of that title on the paragraph with the file holding `bytes`: made by Create
// Note, closed, its file written, opened again. Its window, or null.
Edit* OpenNote(Reader& r, const std::string& home, const char* title, const std::string& bytes) {
    if (BKLaddAnnotationAsUser(r.view, r.para, (char*)title, 0, (char*)"note") != 0 || !r.note(title)) return nullptr;
    Reader::closeNote(r.note(title));
    WriteFile(NoteDir(home) + "/" + title + ".1", bytes);
    if (BKLlaunchAnnot(r.view, r.para, title) != 0) return nullptr;
    Edit* edit = r.note(title);
    if (edit) r.until([&] { return Viewable(edit->shellWidget); });
    return edit;
}

}  // namespace

// A note holding "café Ωmega": in its window through a font set, the window's text the file's bytes;
// printed with the annotations it reads "café" and one stand-in for "Ω"; the file stays as it was.
TEST_F(BklNoteLocale, AccentedNoteShowsAndPrintsItsLetters) {
    std::string home = MakeScratchDir("notelocale");
    Reader r(home);
    ASSERT_TRUE(r.view && r.para);
    ASSERT_GT(MB_CUR_MAX, 1u);
    BKLmapView(r.view);
    Edit* edit = OpenNote(r, home, "accents", kAccents);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(FONTSETinUse(edit->textCtl->text));
    EXPECT_EQ(Take(edit->getText()), kAccents);
    char* held = XmTextGetString(edit->textCtl->text);
    EXPECT_STREQ(held, kAccents.c_str());
    XtFree(held);
    // The text takes the room of its characters: "é" that of one letter, as "c" before it.
    Position x[5], y;
    for (int i = 0; i < 5; i++) ASSERT_TRUE(XmTextPosToXY(edit->textCtl->text, i, &x[i], &y)) << i;
    EXPECT_EQ(x[4] - x[3], x[1] - x[0]);
    r.shot("note-utf8.png");

    // Printed with the annotations, from a sheet that shows them.
    WriteFile(bklguitest::SampleCollection() + "/books/manual/styles/notes.pv",
              "<sheet><style name='P'><break-before>line</break-before></style>"
              "<style name='#annot'><break-before>line</break-before></style></sheet>");
    std::string out = home + "/notes.ps";
    BKLsetOption(r.c, 0, out.c_str());
    _BklPrint* p = BKLnewPrintContext(r.book, "notes", nullptr);
    ASSERT_NE(p, nullptr);
    BKLprintControl(p, BKL_PRINT_CONTROL_ANNOTATIONS);
    EXPECT_EQ(BKLprintElement(p, r.para), 0);
    BKLdestroyPrintContext(p);
    BKLsetOption(r.c, 0, (const char*)nullptr);
    std::vector<std::string> lines = ReadBackLines(out);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "caf\xc3\xa9 ?mega"), lines.end()) << all;
    EXPECT_EQ(ReadFile(NoteDir(home) + "/accents.1"), kAccents);

    // Closed through its own Close, which saves: the file keeps its bytes.
    Reader::closeNote(edit);
    EXPECT_EQ(r.note("accents"), nullptr);
    EXPECT_EQ(ReadFile(NoteDir(home) + "/accents.1"), kAccents);
    EXPECT_EQ(r.box(), "");
}

// Note files that are no UTF-8 text keep every byte through the window: closed unchanged (its Close saves
// the text) and after typing at the end, where the typed text follows the file's bytes.
TEST_F(BklNoteLocale, NoteInAnotherEncodingKeepsItsBytes) {
    std::string home = MakeScratchDir("notebytes");
    Reader r(home);
    ASSERT_TRUE(r.view && r.para);
    BKLmapView(r.view);
    std::string every;
    for (int b = 1; b < 256; b++) every += (char)b;
    const struct {
        const char* title;
        std::string bytes;
    } cases[] = {
        {"latin", "Caf\xe9 au lait, na\xefve \xe0 la carte.\n"},
        {"stray", "\x80\xc3(\xed\xa0\x80\xc0\xaf\xfe\xff \xee\xbe\x80 end \xe2\x82"},
        {"every", every},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string file = NoteDir(home) + "/" + c.title + ".1";
        Edit* edit = OpenNote(r, home, c.title, c.bytes);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(Take(edit->getText()), c.bytes);
        if (c.bytes == cases[0].bytes) r.shot("note-latin1.png");
        Reader::closeNote(edit);
        EXPECT_EQ(r.note(c.title), nullptr);
        EXPECT_EQ(ReadFile(file), c.bytes);
        // Opened again, typed into, closed: the file's bytes, then what was typed.
        ASSERT_EQ(BKLlaunchAnnot(r.view, r.para, c.title), 0);
        edit = r.note(c.title);
        ASSERT_NE(edit, nullptr);
        r.until([&] { return Viewable(edit->shellWidget); });
        Type(edit);
        Reader::closeNote(edit);
        EXPECT_EQ(ReadFile(file), c.bytes + kTyped);
    }
    EXPECT_EQ(r.box(), "");
}

namespace {

// Whether two byte strings are the same, saying where they first differ when they are not (a megabyte
// is not printed).
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    return testing::AssertionFailure() << got.size() << " bytes where " << want.size() << " were expected; the first "
                                       << "difference at byte " << at;
}

ino_t Inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A note of one long line (pasted data, a file from elsewhere) opens in its window and is saved back by
// its Close with every byte: 200 KB of one unbroken word, and a megabyte mixing words, accents, a run of
// blanks, another word of 300 KB and Latin-1 bytes. Opening such a note once took minutes (its lines were
// broken by reading, scanning and measuring the rest of the line again for each line shown): the guard
// ends the test with the step it was at rather than letting it wait for ever.
TEST_F(BklNoteLocale, OneLongLineOpensAndIsSavedBackByteForByte) {
    std::string home = MakeScratchDir("notelongline");
    Reader r(home);
    ASSERT_TRUE(r.view && r.para);
    BKLmapView(r.view);
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string word, mixed;
    for (size_t i = 0; word.size() < 200 * 1024; i++) word += digits[(i * 7 + i / 64) % 64];
    while (mixed.size() < 300 * 1024) mixed += "Words of a pasted text, caf\xc3\xa9 \xce\xa9mega \xe2\x82\xac 5\t";
    mixed += std::string(100 * 1024, ' ') + word + word.substr(0, 100 * 1024);
    while (mixed.size() < 1024 * 1024) mixed += "caf\xe9 na\xefve \xe0 la carte ";
    mixed.resize(1024 * 1024);
    const struct {
        const char* title;
        const std::string& bytes;
    } notes[] = {{"word", word}, {"megabyte", mixed}};
    ArmHangGuard(100);
    for (const auto& note : notes) {
        SCOPED_TRACE(note.title);
        std::string step = std::string("opening the note ") + note.title;
        HangStep(step.c_str());
        std::string file = NoteDir(home) + "/" + note.title + ".1";
        Edit* edit = OpenNote(r, home, note.title, note.bytes);
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(SameBytes(Take(edit->getText()), note.bytes));
        step = std::string("saving the note ") + note.title;
        HangStep(step.c_str());
        ino_t before = Inode(file);
        Reader::closeNote(edit);
        EXPECT_EQ(r.note(note.title), nullptr);
        EXPECT_NE(Inode(file), before) << "not saved";
        EXPECT_TRUE(SameBytes(ReadFile(file), note.bytes));
    }
    DisarmHangGuard();
    EXPECT_EQ(r.box(), "");
}
