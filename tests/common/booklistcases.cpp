// Book lists as keepers write them by hand. See booklistcases.h.
#include "common/booklistcases.h"

#include <gtest/gtest.h>

#include "common/testfiles.h"

// Built once, at the first call, by the lambda, then returned by reference; every caller shares
// the same vector. Expected books are written as NAME=ALIAS, with the name repeated when there is
// no ALIAS ("travel=travel"). The fourth value is true only for the three cases that name no book
// and report no error; refused cases give an error number and the line it points to.
const std::vector<BooklistCase>& BooklistCases() {
    static const std::vector<BooklistCase> cases = [] {
        std::vector<BooklistCase> c;
        // What the format allows: any surrounding markup, markup inside titles, a book withdrawn in a
        // comment, a byte-order mark, and lists that name no book.
        c.push_back({"surrounding markup",
                     "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<HTML><HEAD><TITLE>Books</TITLE>\n"
                     "<META NAME=\"keywords\" CONTENT=\"a > b\"></HEAD>\n<BODY><TABLE WIDTH=50%><TR><TD>\n"
                     "<BOOKLIST>\n<BOOK NAME=\"manual\" ALIAS=\"Running a Tavorin Library\">\n"
                     "<P>Each book of the list is a <A HREF='x.html'>link</A>; a < b, c > d.\n"
                     "<BOOK NAME=\"travel\">\n</BOOKLIST>\n</TD></TR></TABLE></BODY></HTML>\n",
                     {"manual=Running a Tavorin Library", "travel=travel"}, false, 0, 0});
        // Entities in a title are decoded (&amp; to &, &lt; to <), and the literal < and > inside
        // the quotes stay text.
        c.push_back({"markup in a title",
                     "<BOOKLIST>\n<BOOK NAME=\"cookbook\" ALIAS=\"Q&amp;A: a -> b <i>&lt;\">\n</BOOKLIST>\n",
                     {"cookbook=Q&A: a -> b <i><"}, false, 0, 0});
        // The withdrawn BOOK tags inside the comment, the processing instruction and the CDATA
        // section are not counted.
        c.push_back({"a book withdrawn in a comment",
                     "<BOOKLIST>\n<BOOK NAME=\"manual\">\n"
                     "<!-- <BOOK NAME=\"travel\" ALIAS=\"Walking the Orrin Coast\"> -->\n"
                     "<?keeper withdrawn?>\n<![CDATA[ <BOOK NAME=\"travel\"> ]]>\n"
                     "<BOOK NAME=\"cookbook\" ALIAS=\"Harbour Kitchen\">\n</BOOKLIST>\n",
                     {"manual=manual", "cookbook=Harbour Kitchen"}, false, 0, 0});
        c.push_back({"a byte-order mark", "\xef\xbb\xbf<BOOK NAME=\"travel\" ALIAS=\"Walking\">\n",
                     {"travel=Walking"}, false, 0, 0});
        // The attribute name is lowercase here, and the file names no book.
        c.push_back({"all books", "<COLLECTION>\n<BOOK name=\"#all\">\n<INDEX tag=\"title\">\n</COLLECTION>\n", {},
                     true, 0, 0});
        c.push_back({"an empty file", "", {}, true, 0, 0});
        c.push_back({"only a comment", "<!-- <BOOK NAME=\"manual\"> -->\n", {}, true, 0, 0});
        // A page around the list: a script and a style (not markup, whatever they hold), and text with "<"
        // that starts no tag.
        c.push_back({"a page with a script",
                     "<HTML><HEAD><TITLE>Books</TITLE>\n<SCRIPT type=\"text/javascript\">\n"
                     "var books = document.getElementsByTagName(\"book\");\n"
                     "for (var i = 0; i<books.length; i++) if (books[i].title < \"m\") "
                     "document.write(\"<BOOK NAME='cookbook'>\");\n</SCRIPT>\n"
                     "<STYLE>p > b { color: red }</STYLE>\n</HEAD><BODY>\n"
                     "<P>Outside a script, i<books.length; if a<b and c<d hold, list them.</P>\n"
                     "<BOOKLIST>\n<BOOK NAME=\"manual\">\n<BOOK NAME=\"travel\">\n</BOOKLIST>\n</BODY></HTML>\n",
                     {"manual=manual", "travel=travel"}, false, 0, 0});
        // A tag name inside a quoted title is part of the title, not a tag.
        c.push_back({"a tag of the list in a title", "<BOOK NAME=\"cookbook\" ALIAS=\"Using <Index> cards\">\n",
                     {"cookbook=Using <Index> cards"}, false, 0, 0});
        // The BOOK lines without a < start no tag on a page that is not a list, so only the travel
        // book inside BOOKLIST counts.
        c.push_back({"text that reads like a tag",
                     "<HTML><BODY>\n<P>To add a book, write BOOK NAME=\"x\" ALIAS=\"y\"> on a line, a \"<\" before it:\n"
                     "<PRE>\nBOOK NAME=\"example\" ALIAS=\"An example\">\n</PRE>\n"
                     "<BOOKLIST><BOOK NAME=\"travel\" ALIAS=\"Walking\"></BOOKLIST>\n</BODY></HTML>\n",
                     {"travel=Walking"}, false, 0, 0});
        // A book listed twice is one book, listed once under its first title.
        c.push_back({"a book listed twice",
                     "<BOOKLIST>\n<BOOK NAME=\"manual\" ALIAS=\"First\">\n<BOOK NAME=\"travel\">\n"
                     "<BOOK NAME=\"manual\" ALIAS=\"Again\">\n</BOOKLIST>\n",
                     {"manual=First", "travel=travel"}, false, 0, 0});
        // What cannot be right: refused with the file and the line.
        c.push_back({"a BOOK without its <", "<BOOKLIST>\n<BOOK NAME=\"manual\">\nBOOK NAME=\"travel\" ALIAS=\"W\">\n",
                     {}, false, 4330, 3});
        // The error points to the line where the bad tag starts: the second here, and the third in
        // the declaration case after its blank line.
        c.push_back({"a blank after <", "<BOOK NAME=\"manual\">\n< BOOK NAME=\"travel\">\n", {}, false, 4330, 2});
        c.push_back({"a declaration of BOOK", "<BOOK NAME=\"manual\">\n\n<!BOOK NAME=\"travel\">\n", {}, false, 4323, 3});
        c.push_back({"a misspelt BOOK", "<BOOK NAME=\"manual\">\n<BOK NAME=\"travel\">\n", {}, false, 4323, 2});
        c.push_back({"another element with a title", "<ITEM NAME=\"travel\" ALIAS=\"Walking\">\n", {}, false, 4323, 1});
        c.push_back({"a closing quote lost", "<BOOK NAME=\"manual\" ALIAS=\"Running> <BOOK NAME=\"travel\">\n", {},
                     false, 4329, 1});
        c.push_back({"a tag of the list cut by the next", "<BOOKLIST<BOOK NAME=\"manual\">\n", {}, false, 4322, 1});
        c.push_back({"a script never closed", "<HTML><BODY>\n<SCRIPT>\nvar x;\n<BOOK NAME=\"manual\">\n", {}, false,
                     4324, 2});
        // The NUL inside the quoted name is refused with its line, 2.
        c.push_back({"a NUL in a value", std::string("<BOOK NAME=\"manual\">\n<BOOK NAME=\"tra") + '\0' + "vel\">\n", {},
                     false, 4332, 2});
        return c;
    }();
    return cases;
}

// Each case gives the shell command with FILE as a placeholder and text the error message must
// contain. The last value is true only for the permission case. The looping link loops when the
// path's own name is booklist.txt, so the link points at itself.
const std::vector<UnreadableListCase>& UnreadableListCases() {
    static const std::vector<UnreadableListCase> cases = {
        {"a link that leads nowhere (the list moved)", "ln -s moved-booklist.txt FILE",
         "it is a link to moved-booklist.txt, which is not there", false},
        {"a folder", "mkdir FILE", "it is not a regular file", false},
        {"a link that loops", "ln -s booklist.txt FILE", "Too many levels of symbolic links", false},
        {"without read permission", "printf '<BOOK NAME=\"manual\">\\n' > FILE && chmod 0 FILE", "Permission denied",
         true},
    };
    return cases;
}

// Replaces each FILE with the path in single quotes. Removing the path first keeps a leftover from
// an earlier case from making mkdir or ln fail. stderr is merged into the output shown when the
// command exits nonzero.
void MakeUnreadableList(const UnreadableListCase& c, const std::string& path) {
    std::string make = c.make;
    for (size_t at; (at = make.find("FILE")) != std::string::npos;) make.replace(at, 4, "'" + path + "'");
    int status = -1;
    std::string out = RunCommand("rm -rf '" + path + "' && " + make + " 2>&1", &status);
    EXPECT_EQ(status, 0) << make << ": " << out;
}
