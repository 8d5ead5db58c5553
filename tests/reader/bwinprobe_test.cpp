// The library window in the probe program, over the sample library and a small shelf of its own: the
// books listed with aliases and versions, missing and bad entries reported, a search typed into the query
// field with counts that agree with the books' text, opening books, undo, a search limited to the selected
// book, and the background refinement of estimated counts.
#include "gui/support/guitest.h"
#include "probeprocess.h"
#include "support/readerdrive.h"

#include <algorithm>
#include <string>
#include <vector>

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kSamples = std::string(TAVORIN_BINARY_DIR) + "/samples";
const std::string kSources = std::string(TAVORIN_SOURCE_DIR) + "/samples/books";

// The books list, as the probe prints it.
std::vector<std::string> Lines(PlacesProbe& p) {
    p.Send("lines");
    std::string head = p.Until("lines ");
    int n = atoi(head.c_str() + 6);
    std::vector<std::string> lines;
    for (int i = 0; i < n; i++) {
        std::string l = p.Line();
        // line "TEXT"
        lines.push_back(l.size() >= 7 ? l.substr(6, l.size() - 7) : l);
    }
    return lines;
}

void Done(PlacesProbe& p, const std::string& command) {
    p.Send(command);
    ASSERT_EQ(p.Until("done"), "done") << command;
}

// Sends the command until it is answered with `wanted` (a click takes effect once the probe has handled
// it) or 100 answers came; the last answer.
std::string AskUntil(PlacesProbe& p, const std::string& command, const std::string& wanted) {
    std::string answer;
    for (int tries = 0; tries < 100 && answer != wanted; tries++) {
        p.Send(command);
        answer = p.Until(command + " ");
    }
    return answer;
}

// Asks until the window shows an error box; the box's answer.
std::string WaitForBox(PlacesProbe& p) {
    std::string box;
    for (int tries = 0; tries < 100 && box.rfind("errorbox \"", 0) != 0; tries++) {
        p.Send("errorbox");
        box = p.Until("errorbox ");
    }
    return box;
}

// Asks until the window has no dialog left.
std::string DialogsGone(PlacesProbe& p) { return AskUntil(p, "dialogs", "dialogs 0 0 0"); }

// Opens an option dialog ("lookup" or "orient"), clicks an option and a button, waits for the dialog to go
// and gives the resource the choice is stored in, as the probe answers it.
std::string ChooseOption(PlacesProbe& p, const std::string& dialog, const std::string& option,
                         const std::string& button, const std::string& resource) {
    Done(p, "options " + dialog);
    EXPECT_TRUE(p.places.count("place " + option) && p.places.count("place " + button)) << option;
    ClickAt(p.places["place " + option]);
    ClickAt(p.places["place " + button]);
    EXPECT_EQ(DialogsGone(p), "dialogs 0 0 0");
    p.Send("resource " + resource);
    return p.Until("resource ");
}

// Occurrences of a word (whole word, any case) in a book's SGML source with its markup taken out, and the
// number of lines that hold it (what grep -c counts). Each tag becomes a blank: the index ends a word at
// markup ("<CELL>harbour<CELL>11" holds the word), where plain removal would glue "harbour11".
std::pair<long, long> GrepCounts(const std::string& book, const std::string& word) {
    std::string text = "sed -e 's/<[^>]*>/ /g' '" + kSources + "/" + book + "/" + book + ".sgm'";
    long occurrences = atol(RunCommand(text + " | grep -o -w -i '" + word + "' | wc -l").c_str());
    long lines = atol(RunCommand(text + " | grep -c -w -i '" + word + "'").c_str());
    return {occurrences, lines};
}

// A shelf of its own: a book with an alias and a version, a listed book without data, bad entries.
std::string MakeShelf() {
    std::string shelf = MakeScratchDir("shelf");
    WriteFile(shelf + "/booklist.txt",
              "<COLLECTION>\n<BOOK NAME=\"extra\" ALIAS=\"Extra Notes\" VERSION=\"2\">\n<BOOK NAME=\"lost\">\n"
              "<BOOK NAME=\"semi;colon\">\n<BOOK NAME=\"long\" ALIAS=\"" + std::string(300, 'x') + "\">\n");
    WriteFile(shelf + "/books/extra/xol/extra.edr", "");
    WriteFile(shelf + "/books/long/xol/long.edr", "");
    return shelf;
}

}  // namespace

TEST(BwinProbeTest, ListsSearchesOpensAndUndoes) {
    std::string shelf = MakeShelf();
    std::string entries = kSamples + "=Sample library;" + shelf + "=Shelf;" + std::string(300, 'c') + ";" +
                          shelf + "=Odd=Name";
    PlacesProbe p({"bwin", entries});
    // Bad collection entries are reported before the window shows; the first collection is listed.
    EXPECT_NE(p.Until("report 2309").find("entry of 300 characters"), std::string::npos);
    EXPECT_NE(p.Until("report 2310").find("Odd=Name"), std::string::npos);
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);
    EXPECT_EQ(Lines(p), (std::vector<std::string>{"Harbour Kitchen", "Running a Tavorin Library",
                                                   "Walking the Orrin Coast"}));

    // Both collections: the shelf's book shows its alias and version; the missing book and the bad names
    // are reported and left out.
    p.Send("selectcoll 1 2");
    EXPECT_NE(p.Until("report 2310").find("The name semi;colon holds"), std::string::npos);
    EXPECT_NE(p.Until("report 2311").find("The book long is left out: its attribute alias is too long"),
              std::string::npos);
    // The missing book goes to the window's owner, which names it in the message log.
    EXPECT_NE(p.Until("message 8 ").find("\"lost\""), std::string::npos);
    ASSERT_EQ(p.Until("done"), "done");
    const std::vector<std::string> listed = {"Extra Notes v2", "Harbour Kitchen", "Running a Tavorin Library",
                                             "Walking the Orrin Coast"};
    EXPECT_EQ(Lines(p), listed);
    p.Send("activecols 0");
    EXPECT_EQ(p.Until("activecols "), "activecols 0 \"Sample library;Shelf\" 2");
    p.Send("current");
    EXPECT_EQ(p.Until("current "), "current 160 \"\" \"\"");

    // A word typed into the query field and Return: counts per book, most hits first; books without hits
    // leave the list. The counts are the word's occurrences in the books' text; grep -c counts lines, so
    // it is at most the count (a line can hold the word twice).
    ASSERT_TRUE(p.places.count("place query"));
    ClickAt(p.places["place query"]);
    ASSERT_EQ(Xdotool({"type", "--delay", "5", "harbour"}), 0);
    ASSERT_EQ(Xdotool({"key", "Return"}), 0);
    EXPECT_EQ(p.Until("message 6"), "message 6 - \"harbour\" -");
    std::vector<std::string> counted;
    for (int tries = 0; tries < 100 && counted.size() != 2; tries++) counted = Lines(p);
    ASSERT_EQ(counted.size(), 2u);
    const std::pair<long, long> travel = GrepCounts("travel", "harbour"), cookbook = GrepCounts("cookbook", "harbour");
    char expect[2][64];
    snprintf(expect[0], sizeof expect[0], "%5ld Walking the Orrin Coast", travel.first);
    snprintf(expect[1], sizeof expect[1], "%5ld Harbour Kitchen", cookbook.first);
    EXPECT_EQ(counted, (std::vector<std::string>{expect[0], expect[1]}));
    EXPECT_LE(travel.second, travel.first);
    EXPECT_LE(cookbook.second, cookbook.first);
    EXPECT_GT(travel.first, cookbook.first);
    // The shelf has no collection index: its book was not searched, and the box says so beside the counts.
    std::string box = WaitForBox(p);
    EXPECT_EQ(box, "errorbox \"The collection " + shelf + " was not searched: it has no index (" + shelf +
                       "/libidx is not there).\"");
    ClickAt(p.places["place box-ok"]);
    EXPECT_EQ(AskUntil(p, "errorbox", "errorbox -"), "errorbox -");

    // A double click on a line opens its book with the query to run in it.
    p.Send("places");
    ASSERT_EQ(p.Until("done"), "done");
    ASSERT_TRUE(p.places.count("place book-1"));
    ClickAt(p.places["place book-1"], 2);
    EXPECT_EQ(p.Until("message 1"), "message 1 \"" + kSamples + "\" \"travel\" \"harbour\"");
    p.Send("current");
    EXPECT_EQ(p.Until("current "), "current 0 \"travel\" \"" + kSamples + "\"");
    p.Send("look bwin-window.png");
    EXPECT_EQ(p.Until("look "), "look 0");

    // Undo from the menu restores the list as it was, without counts; opening then passes no query.
    Choose(p, "Search", "Undo_Search");
    std::vector<std::string> restored;
    for (int tries = 0; tries < 100 && restored != listed; tries++) restored = Lines(p);
    EXPECT_EQ(restored, listed);
    Done(p, "select 1");
    Choose(p, "File", "Open_Book");
    EXPECT_EQ(p.Until("message 1"), "message 1 \"" + shelf + "\" \"extra\" -");
    Choose(p, "File", "Close_Book");
    EXPECT_EQ(p.Until("message 2"), "message 2 \"" + shelf + "\" \"extra\" -");

    // The shelf's folder renamed under the window: Reload Book List lists the other collection's books and
    // says why the shelf gives none.
    ASSERT_EQ(rename(shelf.c_str(), (shelf + ".moved").c_str()), 0);
    Choose(p, "File", "Reload_Book_List");
    box = WaitForBox(p);
    EXPECT_EQ(box, "errorbox \"The collection " + shelf + " lists no book: " + shelf +
                       "/books cannot be read (No such file or directory).\"");
    EXPECT_EQ(Lines(p), (std::vector<std::string>{"Harbour Kitchen", "Running a Tavorin Library",
                                                   "Walking the Orrin Coast"}));
    ASSERT_TRUE(p.places.count("place box-ok"));
    ClickAt(p.places["place box-ok"]);
    EXPECT_EQ(AskUntil(p, "errorbox", "errorbox -"), "errorbox -");
    ASSERT_EQ(rename((shelf + ".moved").c_str(), shelf.c_str()), 0);

    // A search that no listed book answers, while a collection was not searched because its list cannot
    // be read (a folder gone, a quote left open, a link whose target was moved) or its index cannot be used
    // (not there, a loop): the box names that collection and why, not "No book holds".
    const std::string broken = shelf + "/booklist.txt";
    struct Unreadable {
        std::string prepare;  // a shell command
        bool atRebuild;       // the rebuild says it first, in a box of its own
        std::string box;
    } unreadable[] = {
        {"mv '" + shelf + "' '" + shelf + ".moved'", true,
         "The collection " + shelf + " lists no book: " + shelf + "/books cannot be read (No such file or directory)"},
        {"mv '" + shelf + ".moved' '" + shelf + "' && cp '" + broken + "' '" + broken + ".kept' && "
         "printf '<BOOK NAME=\"extra ALIAS=\"Extra Notes\">\\n' > '" + broken + "'",
         true, broken},
        {"rm '" + broken + "' && ln -s moved-booklist.txt '" + broken + "'", true,
         "Cannot open the book list " + broken + ": it is a link to moved-booklist.txt, which is not there"},
        {"mv '" + broken + ".kept' '" + broken + "'", false,
         "The collection " + shelf + " was not searched: it has no index (" + shelf + "/libidx is not there)"},
        {"mkdir '" + shelf + "/libidx' && ln -s books.lst '" + shelf + "/libidx/books.lst'", false,
         "The collection " + shelf + " was not searched: its index cannot be read (Cannot open " + shelf +
             "/libidx/books.lst: Too many levels of symbolic links)"},
    };
    for (const Unreadable& u : unreadable) {
        SCOPED_TRACE(u.prepare);
        int status = 0;
        RunCommand(u.prepare, &status);
        ASSERT_EQ(status, 0);
        Choose(p, "File", "Reload_Book_List");
        if (u.atRebuild) {
            WaitForBox(p);
            ClickAt(p.places["place box-ok"]);
            EXPECT_EQ(AskUntil(p, "errorbox", "errorbox -"), "errorbox -");
        }
        Done(p, "search zyzzyvaqq");
        box = WaitForBox(p);
        EXPECT_NE(box.find(u.box), std::string::npos) << box;
        EXPECT_EQ(box.find("No book holds"), std::string::npos) << box;
        ClickAt(p.places["place box-ok"]);
        EXPECT_EQ(AskUntil(p, "errorbox", "errorbox -"), "errorbox -");
    }
    RunCommand("rm -r '" + shelf + "/libidx'");
    p.Send("quit");
}

TEST(BwinProbeTest, SelectedBookSearchAndBackgroundRefinement) {
    PlacesProbe p({"bwin", kSamples + "=Sample library"});
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);

    // With one book selected, the search keeps exactly that book.
    Done(p, "select 3");
    Done(p, "search coast");
    std::vector<std::string> one = Lines(p);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].substr(6), "Walking the Orrin Coast");
    EXPECT_EQ(atol(one[0].c_str()), GrepCounts("travel", "coast").first);
    Done(p, "undo");

    // A word no book holds: an error box over the query field, and the list, its counts and the undo step
    // as they were, so that a word with hits searched next counts as it does alone.
    Done(p, "search harbour");
    const std::vector<std::string> alone = Lines(p);
    ASSERT_EQ(alone.size(), 2u);
    Done(p, "undo");
    const std::vector<std::string> every = Lines(p);
    ASSERT_EQ(every.size(), 3u);
    for (const std::string miss : {"zyzzyvaqq", "harbor"}) {
        Done(p, "search " + miss);
        EXPECT_EQ(Lines(p), every) << miss;
        p.Send("errorbox");
        EXPECT_EQ(p.Until("errorbox "), "errorbox \"No book holds what was searched for.\"") << miss;
        ASSERT_TRUE(p.places.count("place box-ok"));
        ClickAt(p.places["place box-ok"]);
        EXPECT_EQ(AskUntil(p, "errorbox", "errorbox -"), "errorbox -");
    }
    Done(p, "search harbour");
    EXPECT_EQ(Lines(p), alone);
    // After a search with hits, one without keeps its counts, and Undo still brings the whole list back.
    Done(p, "search harbor");
    EXPECT_EQ(Lines(p), alone);
    p.Send("errorbox");
    EXPECT_EQ(p.Until("errorbox "), "errorbox \"No book holds what was searched for.\"");
    ClickAt(p.places["place box-ok"]);
    EXPECT_EQ(AskUntil(p, "errorbox", "errorbox -"), "errorbox -");
    Done(p, "undo");
    EXPECT_EQ(Lines(p), every);

    // Two words: the collection index only estimates the counts of such a query.
    Done(p, "search harbour and coast");
    std::vector<std::string> estimated = Lines(p);
    ASSERT_EQ(estimated.size(), 2u);
    for (const std::string& l : estimated) EXPECT_EQ(l.substr(0, 6), "    ? ") << l;
    // A search that finds nothing, made before these counts are refined, keeps this list: its refinement
    // is still to come.
    Done(p, "search zzzzq");
    EXPECT_EQ(Lines(p), estimated);
    p.Send("errorbox");
    EXPECT_EQ(p.Until("errorbox "), "errorbox \"No book holds what was searched for.\"");
    ClickAt(p.places["place box-ok"]);
    EXPECT_EQ(AskUntil(p, "errorbox", "errorbox -"), "errorbox -");
    // Refinement switched on by its radio button runs while the window is idle until every "?" is gone.
    ASSERT_TRUE(p.places.count("place In_background"));
    ClickAt(p.places["place In_background"]);
    std::vector<std::string> refined;
    for (int tries = 0; tries < 200; tries++) {
        p.Send("refining");
        if (p.Until("refining ") == "refining 0") {
            refined = Lines(p);
            if (std::none_of(refined.begin(), refined.end(), [](const std::string& l) { return l[4] == '?'; })) break;
        }
    }
    ASSERT_FALSE(refined.empty());
    for (const std::string& l : refined) EXPECT_NE(l[4], '?') << l;
    // Both books hold both words; the list is sorted by the refined counts.
    ASSERT_EQ(refined.size(), 2u);
    EXPECT_GE(atol(refined[0].c_str()), atol(refined[1].c_str()));
    for (const std::string& l : refined) EXPECT_GT(atol(l.c_str()), 0) << l;
    p.Send("look bwin-refined.png");
    EXPECT_EQ(p.Until("look "), "look 0");

    // A book the collection index counts for both words but whose own index finds them nowhere together
    // is removed by the refinement. With it the last book goes: the search found none after all, and, as
    // for a search that finds none at once, the box says so and the list is what it was before.
    Done(p, "undo");
    ClickAt(p.places["place Off"]);
    ASSERT_EQ(AskUntil(p, "refinemode", "refinemode 0"), "refinemode 0");
    Done(p, "search harbour and oven");
    EXPECT_EQ(Lines(p), (std::vector<std::string>{"    ? Harbour Kitchen"}));
    ClickAt(p.places["place In_background"]);
    std::string box;
    for (int tries = 0; tries < 200 && box.rfind("errorbox \"", 0) != 0; tries++) {
        p.Send("errorbox");
        box = p.Until("errorbox ");
    }
    EXPECT_EQ(box, "errorbox \"No book holds what was searched for.\"");
    EXPECT_EQ(Lines(p), every);
    ASSERT_TRUE(p.places.count("place box-ok"));
    ClickAt(p.places["place box-ok"]);
    EXPECT_EQ(AskUntil(p, "errorbox", "errorbox -"), "errorbox -");
    // The next search searches every book again.
    Done(p, "search harbour");
    EXPECT_EQ(Lines(p), alone);
    p.Send("quit");
}

// The option dialogs, help, the element a search is limited to, and the open-book dialog, each through
// what a user clicks.
TEST(BwinProbeTest, OptionsHelpInsideAndOpenDialog) {
    PlacesProbe p({"bwin", kSamples + "=Sample library"});
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);

    // Relevance chosen in the lookup options and confirmed: stored, and the counts shown as ln(n) + 1.
    EXPECT_EQ(ChooseOption(p, "lookup", "Relevance", "OK", "opt_feedback"), "resource opt_feedback 2");
    Done(p, "search harbour");
    // travel: 6 hits, cookbook: 4; both give 2, and equal counts go by name.
    EXPECT_EQ(Lines(p), (std::vector<std::string>{"    2 Harbour Kitchen", "    2 Walking the Orrin Coast"}));
    // Cancel stores nothing.
    EXPECT_EQ(ChooseOption(p, "lookup", "Hit_count", "Cancel", "opt_feedback"), "resource opt_feedback 2");

    // The layout dialog stores its choice the same way.
    EXPECT_EQ(ChooseOption(p, "orient", "Lists_above_each_other", "OK", "opt_orientation"),
              "resource opt_orientation 1");

    // Help and a command the window leaves to its owner.
    Choose(p, "Help", "On_Library_Window");
    EXPECT_EQ(p.Until("message"), "message 4 \"bwin\" - -");
    Choose(p, "Help", "About");
    EXPECT_EQ(p.Until("message"), "message 0 - 2 -");

    // "Inside" on: the query is limited to the element chosen in the combo.
    ASSERT_TRUE(p.places.count("place inside"));
    ClickAt(p.places["place inside"]);
    p.Send("search harbour");
    EXPECT_EQ(p.Until("message 6"), "message 6 - \"(harbour) inside <chapter>\" -");
    ASSERT_EQ(p.Until("done"), "done");

    // The open-book dialog lists the same library; a double click opens the book, with the search
    // rewritten by the collection index for the element types "chapter" stands for, and closes the dialog.
    Done(p, "opendialog");
    ASSERT_TRUE(p.places.count("place open-1"));
    ClickAt(p.places["place open-1"], 2);
    EXPECT_EQ(p.Until("message 1"), "message 1 \"" + kSamples + "\" \"cookbook\" \"harbour inside (<chapter>)\"");
    EXPECT_EQ(DialogsGone(p), "dialogs 0 0 0");
    // Its Open button opens the selected books.
    Done(p, "opendialog");
    ClickAt(p.places["place open-3"]);
    ClickAt(p.places["place Open"]);
    EXPECT_EQ(p.Until("message 1"), "message 1 \"" + kSamples + "\" \"travel\" \"harbour inside (<chapter>)\"");
    p.Send("quit");
}

// The owner's answers: a book it hides is not listed, a query text it substitutes is the one counted; the
// aliases it asks for; sorting by name; an over-long query; the window deleted with its dialogs up.
TEST(BwinProbeTest, OwnerHidesAndSubstitutesThenWindowGoes) {
    PlacesProbe p({"bwin", kSamples + "=Sample library", "hide", "manual", "substitute", "coast"});
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);
    EXPECT_EQ(Lines(p), (std::vector<std::string>{"Harbour Kitchen", "Walking the Orrin Coast"}));
    p.Send("alias " + kSamples);
    EXPECT_EQ(p.Until("alias "), "alias 0 \"Sample library\"");
    p.Send("alias /elsewhere");
    EXPECT_EQ(p.Until("alias "), "alias 0 \"/elsewhere\"");

    p.Send("search harbour");
    EXPECT_EQ(p.Until("message 6"), "message 6 - \"harbour\" -");
    ASSERT_EQ(p.Until("done"), "done");
    char expect[2][64];
    snprintf(expect[0], sizeof expect[0], "%5ld Walking the Orrin Coast", GrepCounts("travel", "coast").first);
    snprintf(expect[1], sizeof expect[1], "%5ld Harbour Kitchen", GrepCounts("cookbook", "coast").first);
    EXPECT_EQ(Lines(p), (std::vector<std::string>{expect[0], expect[1]}));
    p.Send("errorbox");
    EXPECT_EQ(p.Until("errorbox "), "errorbox -");

    // "By name" sorts the counted lines by the names after their counts.
    ASSERT_TRUE(p.places.count("place By_name"));
    ClickAt(p.places["place By_name"]);
    std::vector<std::string> byName;
    for (int tries = 0; tries < 100; tries++) {
        byName = Lines(p);
        if (!byName.empty() && byName[0] == expect[1]) break;
    }
    EXPECT_EQ(byName, (std::vector<std::string>{expect[1], expect[0]}));

    // A query text over 255 characters is refused before anything changes.
    Done(p, "search " + std::string(300, 'q'));
    EXPECT_EQ(Lines(p), (std::vector<std::string>{expect[1], expect[0]}));
    p.Send("errorbox");
    EXPECT_NE(p.Until("errorbox ").find("The query of 300 characters is longer than 255"), std::string::npos);

    Done(p, "options lookup");
    Done(p, "opendialog");
    p.Send("destroy");
    EXPECT_EQ(p.Until("destroyed"), "destroyed");
    EXPECT_EQ(p.Wait(), 0);
}
