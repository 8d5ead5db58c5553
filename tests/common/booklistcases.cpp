// Book lists as keepers write them by hand. See booklistcases.h.
#include "common/booklistcases.h"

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
        c.push_back({"markup in a title",
                     "<BOOKLIST>\n<BOOK NAME=\"cookbook\" ALIAS=\"Q&amp;A: a -> b <i>&lt;\">\n</BOOKLIST>\n",
                     {"cookbook=Q&A: a -> b <i><"}, false, 0, 0});
        c.push_back({"a book withdrawn in a comment",
                     "<BOOKLIST>\n<BOOK NAME=\"manual\">\n"
                     "<!-- <BOOK NAME=\"travel\" ALIAS=\"Walking the Orrin Coast\"> -->\n"
                     "<?keeper withdrawn?>\n<![CDATA[ <BOOK NAME=\"travel\"> ]]>\n"
                     "<BOOK NAME=\"cookbook\" ALIAS=\"Harbour Kitchen\">\n</BOOKLIST>\n",
                     {"manual=manual", "cookbook=Harbour Kitchen"}, false, 0, 0});
        c.push_back({"a byte-order mark", "\xef\xbb\xbf<BOOK NAME=\"travel\" ALIAS=\"Walking\">\n",
                     {"travel=Walking"}, false, 0, 0});
        c.push_back({"all books", "<COLLECTION>\n<BOOK name=\"#all\">\n<INDEX tag=\"title\">\n</COLLECTION>\n", {},
                     true, 0, 0});
        c.push_back({"an empty file", "", {}, true, 0, 0});
        c.push_back({"only a comment", "<!-- <BOOK NAME=\"manual\"> -->\n", {}, true, 0, 0});
        // What cannot be right: refused with the file and the line.
        c.push_back({"a BOOK without its <", "<BOOKLIST>\n<BOOK NAME=\"manual\">\nBOOK NAME=\"travel\" ALIAS=\"W\">\n",
                     {}, false, 4330, 3});
        c.push_back({"a blank after <", "<BOOK NAME=\"manual\">\n< BOOK NAME=\"travel\">\n", {}, false, 4330, 2});
        c.push_back({"a declaration of BOOK", "<BOOK NAME=\"manual\">\n\n<!BOOK NAME=\"travel\">\n", {}, false, 4323, 3});
        c.push_back({"a misspelt BOOK", "<BOOK NAME=\"manual\">\n<BOK NAME=\"travel\">\n", {}, false, 4323, 2});
        c.push_back({"another element with a title", "<ITEM NAME=\"travel\" ALIAS=\"Walking\">\n", {}, false, 4323, 1});
        c.push_back({"a closing quote lost", "<BOOK NAME=\"manual\" ALIAS=\"Running> <BOOK NAME=\"travel\">\n", {},
                     false, 4329, 1});
        c.push_back({"a NUL in a value", std::string("<BOOK NAME=\"manual\">\n<BOOK NAME=\"tra") + '\0' + "vel\">\n", {},
                     false, 4332, 2});
        return c;
    }();
    return cases;
}
