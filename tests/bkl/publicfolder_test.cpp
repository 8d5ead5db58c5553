// A public folder several users share (mode 1777, or a group's folder of mode 2775): what one user can do
// there to another's public annotations. Each row builds a hostile set-up, as the keeper (root) and as a
// hostile user would, then the victim adds a public annotation and a third user lists the book's
// annotations, each in a child process of its own user: the victim's private files keep their modes, a
// folder that is a link or not the victim's own is refused with a message naming it, and every annotation is
// listed as the annotation of the user whose folder holds it.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/os.h"
#include "bkl/bkl.h"
#include "bkltest.h"
#include "common/sharedfolder.h"
#include "common/testchild.h"

namespace {

// The shared folder, with a third user who lists the book's annotations.
struct Scene : SharedFolderScene {
    std::string lister;

    // The user's toolkit on the sample book "travel", with the public folder of the scene.
    _BklBook* open(const std::string& user, _BklContext** c) const {
        *c = BKLnewContextServer(DataDir().c_str(), (dir + "/private-" + user).c_str(), pub.c_str(), 0);
        return *c ? BKLnewBook(*c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0) : nullptr;
    }

    // The user adds a public note (kind 1; 0 a private one): "0" or "-1", a tab and the reason of a save
    // that failed.
    std::string add(const std::string& user, const char* title, int kind = 1) const {
        return as(user, [&](FILE* out) {
            _BklContext* c = nullptr;
            _BklBook* b = open(user, &c);
            if (!b) {
                fprintf(out, "no book");
                return;
            }
            int r = BKLaddAnnotation(b, 11, title, kind, "note", "text", "");
            fprintf(out, "%d\t%s", r, c->saveReason);
            BKLdestroyContext(c);
        });
    }

    // The annotations the user's toolkit lists, "owner:title" each, one a line; with messages, the
    // numbered messages of the book's open before them, "NUMBER TEXT" each.
    std::string list(const std::string& user, bool messages = false) const {
        return as(user, [&](FILE* out) {
            _BklContext* c = BKLnewContextServer(DataDir().c_str(), (dir + "/private-" + user).c_str(), pub.c_str(), 0);
            Recorder r;
            if (c && messages) BKLsetErrCallback(c, Recorder::Callback, &r);
            _BklBook* b = c ? BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0) : nullptr;
            for (const Message& m : r.messages) fprintf(out, "%d %s\n", m.number, m.text.c_str());
            if (!b) {
                BKLdestroyContext(c);
                return;
            }
            _BklAnnotInfo info;
            eid e = 0;
            BKLstartFullAnnotationSequence(b);
            while (BKLnextFullAnnotationSequence(b, &e, &info) == 0) fprintf(out, "%s:%s\n", info.owner, info.title);
            BKLdestroyContext(c);
        });
    }

    // Runs a shell command as the user; its status.
    int sh(const std::string& user, const std::string& command) const {
        std::string status = as(user, [&](FILE* out) { fprintf(out, "%d", system(command.c_str())); });
        return atoi(status.c_str());
    }

    std::string annots() const { return pub + "/annots"; }
    // A public file with one note whose file says owner="owner" (forged or not).
    std::string file(const std::string& owner, const char* title) const {
        return "<ANNOTLIST name=\"\" owner=\"" + owner +
               "\" book=\"travel\" rev=\"0\">\n<LINK type=\"note\" access=\"0\" time=\"5\" title=\"" + title +
               "\" comment=\"\">\n\t<SOURCE value=\"12\" type=\"eid\" handler=\"xol\">\n\t<TARGET value='' "
               "type='text' handler=\"xol\">\n</LINK>\n</ANNOTLIST>\n";
    }
    // The hostile user writes a file of their own.
    void write(const std::string& user, const std::string& path, const std::string& text) const {
        as(user, [&](FILE*) { WriteFile(path, text); });
    }
    mode_t mode(const std::string& path) const {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

struct Row {
    const char* name;
    bool group;                                 // a group's public folder of mode 2775, else 1777
    std::function<void(const Scene&)> hostile;  // what is done before the victim adds "victim's note"
    bool added;                                 // whether the victim's note is saved
    const char* refusal;                        // the end of the reason given when it is not ({V}, {H}: users)
    std::vector<const char*> listed;            // "owner:title" lines the third user is shown
    std::vector<const char*> hidden;            // lines not shown: "owner:title", or "*:title" under any owner
    bool annotsUsable = true;                   // whether the third user's public note is saved and listed
};

TEST(PublicFolder, AnotherUsersSetUpNeitherChangesTheVictimsFilesNorSpeaksForThem) {
    std::vector<std::string> users = OtherUsers();
    if (geteuid() != 0 || users.size() < 3)
        GTEST_SKIP() << "needs root and three other users: each acts in a child of their own";
    struct group* g = getgrnam("users");
    ASSERT_NE(g, nullptr) << "the group of the 2775 set-up";

    const std::vector<Row> rows = {
        {"a link planted as annots/VICTIM, to the victim's private file", false,
         [](const Scene& s) {
             s.sh(s.hostile, "mkdir -m 1777 '" + s.annots() + "' && ln -s '" + s.secret + "' '" + s.annots() + "/" +
                                 s.victim + "'");
         },
         false, "annots/{V} is a symbolic link", {}, {"*:victim's note"}},
        {"the same in a group's folder, any member planting the link", true,
         [](const Scene& s) {
             s.sh(s.hostile, "mkdir -m 2775 '" + s.annots() + "' && ln -s '" + s.secret + "' '" + s.annots() + "/" +
                                 s.victim + "'");
         },
         false, "annots/{V} is a symbolic link", {}, {"*:victim's note"}},
        {"annots/VICTIM made first by another user, holding a note in the victim's name", false,
         [](const Scene& s) {
             // annots as an older reader made it for the first user: the public folder's mode.
             s.sh(s.hostile, "mkdir -m 1777 '" + s.annots() + "' && mkdir -p '" + s.annots() + "/" + s.victim +
                                 "/travel'");
             s.write(s.hostile, s.annots() + "/" + s.victim + "/travel/index.cat", s.file(s.victim, "forged"));
         },
         false, "annots/{V} belongs to another user ({H}), not to {V}", {}, {"*:victim's note", "*:forged"}},
        {"annots itself a link, to the victim's private folder", false,
         [](const Scene& s) { s.sh(s.hostile, "ln -s '" + s.home + "' '" + s.annots() + "'"); }, false,
         "/annots is a symbolic link", {}, {"*:victim's note"}, false},
        {"a forged owner in the hostile user's own file", false,
         [](const Scene& s) {
             s.add(s.hostile, "says it is the victim's");
             std::string path = s.annots() + "/" + s.hostile + "/travel/index.cat";
             std::string text = ReadFile(path);
             s.write(s.hostile, path, Replaced(text, "owner=\"" + s.hostile + "\"", "owner=\"" + s.victim + "\""));
         },
         true, "", {"{H}:says it is the victim's", "{V}:victim's note"}, {"{V}:says it is the victim's"}},
        {"a group member renames the victim's folder away and puts a forged one in its place", true,
         [](const Scene& s) {
             // annots as an older reader made it: the group's mode, not sticky.
             s.sh(s.hostile, "mkdir '" + s.annots() + "' && chmod 2775 '" + s.annots() + "'");
             s.add(s.victim, "the victim's first");
             s.sh(s.hostile, "mv '" + s.annots() + "/" + s.victim + "' '" + s.annots() + "/taken' && mkdir -p '" +
                                 s.annots() + "/" + s.victim + "/travel'");
             s.write(s.hostile, s.annots() + "/" + s.victim + "/travel/index.cat", s.file(s.victim, "forged"));
         },
         false, "annots/{V} belongs to another user ({H}), not to {V}", {},
         {"*:victim's note", "*:forged", "*:the victim's first"}},
        {"a group's folder whose annots the reader made: no member moves another's folder", true,
         [](const Scene& s) {
             s.add(s.victim, "the victim's first");
             std::string folder = s.annots() + "/" + s.victim;
             EXPECT_NE(s.sh(s.hostile, "mv '" + folder + "' '" + s.annots() + "/taken' 2>/dev/null"), 0);
             EXPECT_NE(s.sh(s.hostile, "rm -rf '" + s.annots() + "/" + s.victim + "' 2>/dev/null"), 0);
         },
         true, "", {"{V}:the victim's first", "{V}:victim's note"}, {}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        s.victim = users[0];
        s.hostile = users[1];
        s.lister = users[2];
        s.group = g->gr_gid;
        ASSERT_EQ(s.make("shared", row.group, {s.lister}), "");
        ASSERT_EQ(s.mode(s.secret), 0600u);

        row.hostile(s);
        // What each listing below must show before what it must not is looked for in it: each user's own
        // private note and, where the public folder can be listed, the third user's public note.
        EXPECT_EQ(s.add(s.victim, "the victim's private", 0), "0\t");
        EXPECT_EQ(s.add(s.lister, "the lister's private", 0), "0\t");
        std::string listerAdded = s.add(s.lister, "the lister's public");
        EXPECT_EQ(listerAdded.compare(0, 2, row.annotsUsable ? "0\t" : "-1"), 0) << listerAdded;
        std::string added = s.add(s.victim, "victim's note");
        std::string reason = Replaced(Replaced(row.refusal, "{V}", s.victim), "{H}", s.hostile);
        if (row.added) {
            EXPECT_EQ(added, "0\t") << added;
        } else {
            EXPECT_EQ(added.compare(0, 3, "-1\t"), 0) << added;
            std::string file = s.annots() + "/" + s.victim + "/travel/index.cat";
            EXPECT_NE(added.find("Cannot write the annotation file " + file), std::string::npos) << added;
            EXPECT_NE(added.find(reason), std::string::npos) << added << "\nwanted: " << reason;
        }
        // Nothing of the victim's changed, and nothing was made among their files.
        EXPECT_EQ(s.mode(s.secret), 0600u);
        EXPECT_EQ(s.mode(s.home), 0700u);
        EXPECT_EQ(ReadFile(s.secret), "the victim's secret\n");
        EXPECT_EQ(RunCommand("ls -A '" + s.home + "'"), "");

        std::string listing = s.list(s.lister);
        for (const char* line : row.listed) {
            std::string want = Replaced(Replaced(line, "{V}", s.victim), "{H}", s.hostile) + "\n";
            EXPECT_NE(listing.find(want), std::string::npos) << listing << "\nwanted: " << want;
        }
        // The victim sees no more of it than the others.
        std::string own = s.list(s.victim);
        EXPECT_NE(listing.find(s.lister + ":the lister's private\n"), std::string::npos) << listing;
        EXPECT_NE(own.find(s.victim + ":the victim's private\n"), std::string::npos) << own;
        for (const std::string& shown : {listing, own})
            EXPECT_EQ(shown.find(s.lister + ":the lister's public\n") != std::string::npos, row.annotsUsable) << shown;
        for (const char* line : row.hidden) {
            std::string text = Replaced(Replaced(line, "{V}", s.victim), "{H}", s.hostile);
            std::string unwanted = text.compare(0, 2, "*:") == 0 ? text.substr(1) + "\n" : text + "\n";
            for (const std::string& shown : {"\n" + listing, "\n" + own})
                EXPECT_EQ(text.compare(0, 2, "*:") == 0 ? shown.find(unwanted) : shown.find("\n" + unwanted),
                          std::string::npos)
                    << shown << "\nnot wanted: " << unwanted;
        }
    }
}

// Notes of one user in a public file of the travel book: count notes titled "TITLE N", each of about 170
// bytes as a reader writes them.
std::string Notes(const std::string& owner, const std::string& title, int count) {
    std::string text = "<ANNOTLIST name=\"\" owner=\"" + owner + "\" book=\"travel\" rev=\"0\">\n";
    for (int i = 0; i < count; i++)
        text += "<LINK type=\"note\" access=\"0\" time=\"5\" title=\"" + title + " " + std::to_string(i) +
                "\" comment=\"\">\n\t<SOURCE value=\"12\" type=\"eid\" handler=\"xol\">\n\t<TARGET value='' "
                "type='text' handler=\"xol\">\n</LINK>\n";
    return text + "</ANNOTLIST>\n";
}

// What other users put in the public folder costs each reader of a book a bounded read and one line: a
// public file of another user larger than the bound (a sparse file of NULs that costs its owner no disk,
// or more well-formed notes than anyone makes) is named and left out, one below it is read whole, the
// reader's own file is read whatever its size, and thousands of folders that are not their names' users'
// own are said in one line with their count and the first few names.
TEST(PublicFolder, OtherUsersHugeFilesAndManyFoldersCostABoundedReadAndOneLine) {
    std::vector<std::string> users = OtherUsers();
    if (geteuid() != 0 || users.size() < 4)
        GTEST_SKIP() << "needs root and four other users: each acts in a child of their own";
    Scene s;
    s.victim = users[0];
    s.hostile = users[1];
    s.lister = users[2];
    const std::string& modest = users[3];
    ASSERT_EQ(s.make("huge", false, {s.lister, modest}), "");
    // Each user's folder made by a save of their own, then their file put in place of what it saved.
    for (const std::string& user : {s.victim, s.hostile, s.lister, modest}) ASSERT_EQ(s.add(user, "first"), "0\t");
    auto file = [&](const std::string& user) { return s.annots() + "/" + user + "/travel/index.cat"; };
    const long bound = 4L * 1024 * 1024;
    auto size = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1L;
    };
    s.sh(s.hostile, "truncate -s 256M '" + file(s.hostile) + "'");
    s.write(s.lister, file(s.lister), Notes(s.lister, "many", (int)(bound / 100)));
    s.write(modest, file(modest), Notes(modest, "modest", (int)(bound / 400)));
    s.write(s.victim, file(s.victim), Notes(s.victim, "own", (int)(bound / 100)));
    ASSERT_GT(size(file(s.lister)), bound);
    ASSERT_LT(size(file(modest)), bound);
    ASSERT_GT(size(file(s.victim)), bound);
    s.sh(s.hostile, "cd '" + s.annots() + "' && seq -f 'f%05g' 0 19999 | xargs mkdir");

    std::string listing = s.list(s.victim, true);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(listing.substr(at, end - at));
    auto count = [&](const std::string& start) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.compare(0, start.size(), start) == 0; });
    };
    // The two files past the bound are named, once each, and nothing of them is listed.
    EXPECT_EQ(count("2453 "), 2) << listing;
    for (const std::string& user : {s.hostile, s.lister}) {
        EXPECT_NE(listing.find("The public annotation file " + file(user) + " is larger than 4 MB"),
                  std::string::npos)
            << listing;
        EXPECT_EQ(count(user + ":"), 0) << user;
    }
    // The file below the bound and the reader's own are listed whole.
    EXPECT_EQ(count(modest + ":modest "), bound / 400);
    EXPECT_EQ(count(s.victim + ":own "), bound / 100);
    // The 20,000 folders: one line, with their count and the first names.
    EXPECT_EQ(count("2451 ") + count("2452 "), 1) << listing.substr(0, 2000);
    EXPECT_NE(listing.find("The public annotations in 20000 folders of " + s.annots() +
                           " are not listed, among them f00000, f00001, f00002, f00003, f00004, ... (" +
                           s.annots() + "/f00000 belongs to another user (" + s.hostile + "), not to f00000)"),
              std::string::npos)
        << listing.substr(0, 2000);
}

}  // namespace
