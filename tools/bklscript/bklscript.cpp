// bklscript: opens a display context on the current DISPLAY and runs toolkit calls from a script (a file,
// or standard input when none is named), one command per line, printing one line per call:
//
//   bklscript [--data DIR] [--private DIR] [--public DIR] [SCRIPT]
//
// Lines: "COMMAND ARGUMENTS..." separated by blanks; an argument in double quotes may hold blanks; "$NAME"
// is the value of a variable set by "set" or by a command that names its result; "#" starts a comment.
// Each call prints "COMMAND: RESULT". Commands (see "help"):
//   open B COLLECTION BOOK [FLAGS]   a book (flags 0x2 a first view, 0x1 with contents; "0x" hexadecimal)
//   active V B                       names the book's active view V
//   view V B SHEET [ROOT [FLAGS]]    a view in a book window, mapped
//   query Q V TEXT...                a query run for the view (closes meanwhile wait), its hits shown there
//   show Q V / hide V                the query's hits shown in another view (first hit) / removed
//   first|next|prev Q V              the walk from hit to hit; prints the result and the view's top element
//   count Q                          the number of hits (the query's own walk)
//   scroll V ELEMENT, top V, bottom V, select V S SO E EO, selection V, zoom V F, rebuild V,
//   redraw-all B, raise-all B, annotate B ELEMENT KIND TITLE, unannotate B ELEMENT N KIND,
//   print B SHEET FILE [ELEMENT], shot FILE, find NAME B TAG [NTH], set NAME VALUE, echo TEXT...,
//   events, views B, close V, wmclose V, close-book V, destroy B, quit (the reader's quit: the context
//   destroyed and the process ended), during COMMAND... (runs the command from the next processing of
//   X events, as a window manager's or another view's request would come)
//
// Exit status 0 when the script ran (whatever the calls answered), 2 for a usage error, 1 when no
// context can be made.
#include "base/os.h"
#include "bklscript.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "bkl/gui/bklgui.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/gui.h"
#include "probekit.h"
#include "views/browser.h"

namespace bklscript {

namespace {

std::map<std::string, Command>& table() {
    static std::map<std::string, Command> commands;
    return commands;
}

Args split(const std::string& line) {
    Args out;
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && isspace((unsigned char)line[i])) i++;
        if (i >= n || line[i] == '#') break;
        std::string word;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) end = n;
            word = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < n && !isspace((unsigned char)line[i])) word += line[i++];
        }
        out.push_back(word);
    }
    return out;
}

void forgetView(_BklView* view, void* data, intptr_t, intptr_t, intptr_t) {
    Session* s = (Session*)data;
    for (auto it = s->views.begin(); it != s->views.end();) it = it->second == view ? s->views.erase(it) : ++it;
}

// A book going takes its queries with it (their index goes), and its names.
int forgetBook(_BklBook* book, void* data, intptr_t, intptr_t) {
    Session* s = (Session*)data;
    for (auto it = s->queries.begin(); it != s->queries.end();) {
        if (it->second && it->second->book == book) {
            BKLdestroyQuery(it->second);
            it = s->queries.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = s->books.begin(); it != s->books.end();) it = it->second == book ? s->books.erase(it) : ++it;
    return 0;
}

template <typename T>
T* lookup(std::map<std::string, T*>& names, const char* kind, const std::string& name) {
    auto it = names.find(name);
    if (it == names.end() || !it->second) throw Failure(std::string("unknown ") + kind + " " + name);
    return it->second;
}

std::string withTop(int result, _BklView* v) {
    return std::to_string(result) + " top " + std::to_string((long)v->top);
}

// A query replaced under its name is taken out of the views that show it before it goes.
void setQuery(Session& s, const std::string& name, _BklQuery* q) {
    auto it = s.queries.find(name);
    if (it != s.queries.end() && it->second != q) {
        for (auto& v : s.views) {
            Browser* pane = _BKLviewRec(v.second)->textPane;
            if (pane && it->second && pane->query == it->second->query) BKLqueryUpdateFulltext(nullptr, v.second, 0);
        }
        BKLdestroyQuery(it->second);
    }
    if (q)
        s.queries[name] = q;
    else
        s.queries.erase(name);
}

long hitCount(_BklQuery* q) {
    long n = 0;
    BKLqueryStartSequence(q);
    while (BKLqueryNextSequence(q, nullptr, nullptr, nullptr, nullptr) == 0) n++;
    return n;
}

// ---- commands

std::string cmdOpen(Session& s, const Args& a) {
    _BklBook* b = BKLnewBook(s.context, a[1].c_str(), a[2].c_str(), nullptr, nullptr, a.size() > 3 ? number(a[3]) : 0);
    if (!b) return "null error " + std::to_string(BKLgetError());
    nameBook(s, a[0], b);
    int views = 0;
    _Ilist* seq = BKLstartViewSequence(b);
    while (BKLnextViewSequence(seq)) views++;
    BKLdestroyViewSequence(seq);
    return "ok views " + std::to_string(views);
}

std::string cmdActive(Session& s, const Args& a) {
    _BklView* v = BKLinqActiveView(book(s, a[1]));
    if (!v) return "none";
    nameView(s, a[0], v);
    return std::string(v->name ? v->name : "") + " root " + std::to_string((long)v->root);
}

std::string cmdView(Session& s, const Args& a) {
    unsigned long root = a.size() > 3 ? (unsigned long)number(a[3]) : 1;
    long flags = a.size() > 4 ? number(a[4]) : 0x21;
    _BklView* v = BKLnewView(book(s, a[1]), nullptr, nullptr, a[2].c_str(), root, nullptr, nullptr, flags);
    if (!v) return "null error " + std::to_string(BKLgetError());
    nameView(s, a[0], v);
    BKLmapView(v);
    probekit::drain(s.pg());
    return "ok top " + std::to_string((long)v->top);
}

std::string cmdQuery(Session& s, const Args& a) {
    _BklView* v = view(s, a[1]);
    bool gone = false;
    _BklQuery* q = _BKLrunViewQuery(v, rest(a, 2).c_str(), &gone);
    if (gone) return "view gone";
    if (!q) return "null error " + std::to_string(BKLgetError());
    setQuery(s, a[0], q);
    BKLqueryUpdateFulltextNext(q, v, 1);
    return "hits " + std::to_string(hitCount(q)) + " top " + std::to_string((long)v->top);
}

std::string cmdShow(Session& s, const Args& a) {
    _BklView* v = view(s, a[1]);
    return withTop(BKLqueryUpdateFulltextNext(query(s, a[0]), v, 1), v);
}

std::string cmdHide(Session& s, const Args& a) {
    _BklView* v = view(s, a[0]);
    return withTop(BKLqueryUpdateFulltext(nullptr, v, 1), v);
}

std::string cmdFirst(Session& s, const Args& a) {
    _BklView* v = view(s, a[1]);
    return withTop(BKLqueryFirstFulltext(query(s, a[0]), v), v);
}

std::string cmdNext(Session& s, const Args& a) {
    _BklView* v = view(s, a[1]);
    return withTop(BKLqueryNextFulltext(query(s, a[0]), v), v);
}

std::string cmdPrev(Session& s, const Args& a) {
    _BklView* v = view(s, a[1]);
    return withTop(BKLqueryPreviousFulltext(query(s, a[0]), v), v);
}

std::string cmdCount(Session& s, const Args& a) { return std::to_string(hitCount(query(s, a[0]))); }

std::string cmdScroll(Session& s, const Args& a) {
    _BklView* v = view(s, a[0]);
    return withTop(BKLscrollView(v, (unsigned long)number(a[1]), 1), v);
}

std::string cmdTop(Session& s, const Args& a) {
    eid e = 0;
    int r = BKLreportTopPosition(view(s, a[0]), &e, nullptr, 0);
    return std::to_string(r) + " element " + std::to_string((long)e);
}

std::string cmdBottom(Session& s, const Args& a) {
    eid e = 0;
    int r = BKLreportBottomPosition(view(s, a[0]), &e, nullptr, 0);
    return std::to_string(r) + " element " + std::to_string((long)e);
}

std::string cmdSelect(Session& s, const Args& a) {
    return std::to_string(BKLsetViewSelection(view(s, a[0]), (unsigned long)number(a[1]), number(a[2]),
                                              (unsigned long)number(a[3]), number(a[4])));
}

std::string cmdSelection(Session& s, const Args& a) {
    unsigned long se = 0, ee = 0;
    long so = 0, eo = 0;
    int r = BKLgetViewSelection(view(s, a[0]), &se, &so, &ee, &eo);
    if (r) return std::to_string(r);
    char text[96];
    snprintf(text, sizeof text, "0 %lu %ld %lu %ld", se, so, ee, eo);
    return text;
}

std::string cmdZoom(Session& s, const Args& a) {
    _BklView* v = view(s, a[0]);
    int r = BKLzoomView(v, real(a[1]));
    if (r == 0) r = BKLrebuildView(v);
    return std::to_string(r);
}

std::string cmdRebuild(Session& s, const Args& a) { return std::to_string(BKLrebuildView(view(s, a[0]))); }
std::string cmdRedrawAll(Session& s, const Args& a) { return std::to_string(BKLredrawAllViews(book(s, a[0]))); }

std::string cmdRaiseAll(Session& s, const Args& a) {
    _BKLraiseAllViews(book(s, a[0]));
    return "0";
}

// Adding an annotation refills the annotation windows and rebuilds the views that show the element.
std::string cmdAnnotate(Session& s, const Args& a) {
    return std::to_string(BKLaddAnnotation(book(s, a[0]), (eid)number(a[1]), rest(a, 3).c_str(), (int)number(a[2]),
                                           nullptr, nullptr, nullptr));
}

std::string cmdUnannotate(Session& s, const Args& a) {
    return std::to_string(_BKLremoveAnnotation(book(s, a[0]), (eid)number(a[1]), (int)number(a[2]), (int)number(a[3])));
}

std::string cmdPrint(Session& s, const Args& a) {
    _BklBook* b = book(s, a[0]);
    FILE* f = fopen(a[2].c_str(), "w");
    if (!f) throw Failure("cannot write " + a[2] + ": " + OSsaveProblem(errno));
    _BklPrint* p = BKLnewPrintContext(b, a[1].c_str(), f);
    int r = -1;
    if (p) {
        r = BKLprintElement(p, a.size() > 3 ? (unsigned long)number(a[3]) : 1);
        BKLdestroyPrintContext(p);
    }
    // A job that did not reach the file whole is a failure of the command, with the reason.
    if (int failure = OScloseOutput(f, errno)) throw Failure("cannot write " + a[2] + ": " + OSsaveProblem(failure));
    return std::to_string(r);
}

std::string cmdShot(Session& s, const Args& a) {
    probekit::drain(s.pg());
    return std::to_string(probekit::shot(a[0].c_str()));
}

std::string cmdFind(Session& s, const Args& a) {
    _BklBook* b = book(s, a[1]);
    long nth = a.size() > 3 ? number(a[3]) : 1;
    eid last = ETgetLast(b->et, 1);
    char tag[128];
    for (eid e = 1; e <= last; e++) {
        if (!(ETgetElementType(b->et, e) & ET_TAGGED) || strcmp(BKLgetTag(b, e, tag, sizeof tag), a[2].c_str()))
            continue;
        if (--nth > 0) continue;
        s.variables[a[0]] = std::to_string((long)e);
        return std::to_string((long)e);
    }
    return "none";
}

std::string cmdSet(Session& s, const Args& a) {
    s.variables[a[0]] = rest(a, 1);
    return s.variables[a[0]];
}

std::string cmdEcho(Session&, const Args& a) { return rest(a, 0); }

std::string cmdEvents(Session& s, const Args&) {
    probekit::drain(s.pg());
    return "0";
}

std::string cmdViews(Session& s, const Args& a) {
    _BklBook* b = book(s, a[0]);
    int n = 0;
    _Ilist* seq = BKLstartViewSequence(b);
    while (BKLnextViewSequence(seq)) n++;
    BKLdestroyViewSequence(seq);
    std::string active = "none";
    for (auto& v : s.views)
        if (v.second == b->activeView) active = v.first;
    return std::to_string(n) + " active " + (b->activeView && active == "none" ? "unnamed" : active);
}

std::string cmdClose(Session& s, const Args& a) {
    BKLdestroyView(view(s, a[0]));
    return s.views.count(a[0]) ? "deferred" : "closed";
}

// The window manager's close request (the window's close callback).
std::string cmdWmClose(Session& s, const Args& a) {
    _BKLhandleCloseView(view(s, a[0]));
    return s.views.count(a[0]) ? "deferred" : "closed";
}

std::string cmdCloseBook(Session& s, const Args& a) {
    _BklView* v = view(s, a[0]);
    _BklBook* b = v->book;
    std::string bookName;
    for (auto& n : s.books)
        if (n.second == b) bookName = n.first;
    _BKLcloseViewBook(v, 1);
    return std::string(s.views.count(a[0]) ? "view deferred" : "view closed") +
           (bookName.empty() ? "" : s.books.count(bookName) ? " book open" : " book closed");
}

std::string cmdDestroy(Session& s, const Args& a) {
    _BklBook* b = book(s, a[0]);
    int r = BKLdestroyBook(b);
    return std::to_string(r) + (s.books.count(a[0]) ? " open" : " closed");
}

// The reader's quit: with no quit listener the context is destroyed and the process ends with status 0
// (after a query of the context that is running has returned, when quit comes from inside it).
std::string cmdQuit(Session& s, const Args&) {
    _BKLquit(s.context);
    return "returned";
}

struct Deferred {
    Session* session;
    std::string line;
};

void runDeferred(void* data) {
    Deferred* d = (Deferred*)data;
    printf("(during) ");
    runLine(*d->session, d->line);
    delete d;
}

std::string cmdDuring(Session& s, const Args& a) {
    std::string line;
    for (const std::string& w : a) line += (line.empty() ? "" : " ") + ("\"" + w + "\"");
    probekit::runAtNextEvents(s.pg(), runDeferred, new Deferred{&s, line});
    return "armed";
}

std::string cmdHelp(Session&, const Args&) {
    std::string out;
    for (auto& c : table()) out += std::string(out.empty() ? "" : ", ") + c.first + " " + c.second.usage;
    return out;
}

const bool gCore = add({
    {"open", 3, "B COLLECTION BOOK [FLAGS]", cmdOpen},
    {"active", 2, "V B", cmdActive},
    {"view", 3, "V B SHEET [ROOT [FLAGS]]", cmdView},
    {"query", 3, "Q V TEXT...", cmdQuery},
    {"show", 2, "Q V", cmdShow},
    {"hide", 1, "V", cmdHide},
    {"first", 2, "Q V", cmdFirst},
    {"next", 2, "Q V", cmdNext},
    {"prev", 2, "Q V", cmdPrev},
    {"count", 1, "Q", cmdCount},
    {"scroll", 2, "V ELEMENT", cmdScroll},
    {"top", 1, "V", cmdTop},
    {"bottom", 1, "V", cmdBottom},
    {"select", 5, "V S SO E EO", cmdSelect},
    {"selection", 1, "V", cmdSelection},
    {"zoom", 2, "V FACTOR", cmdZoom},
    {"rebuild", 1, "V", cmdRebuild},
    {"redraw-all", 1, "B", cmdRedrawAll},
    {"raise-all", 1, "B", cmdRaiseAll},
    {"annotate", 4, "B ELEMENT KIND TITLE...", cmdAnnotate},
    {"unannotate", 4, "B ELEMENT N KIND", cmdUnannotate},
    {"print", 3, "B SHEET FILE [ELEMENT]", cmdPrint},
    {"shot", 1, "FILE", cmdShot},
    {"find", 3, "NAME B TAG [NTH]", cmdFind},
    {"set", 2, "NAME VALUE...", cmdSet},
    {"echo", 0, "TEXT...", cmdEcho},
    {"events", 0, "", cmdEvents},
    {"views", 1, "B", cmdViews},
    {"close", 1, "V", cmdClose},
    {"wmclose", 1, "V", cmdWmClose},
    {"close-book", 1, "V", cmdCloseBook},
    {"destroy", 1, "B", cmdDestroy},
    {"during", 1, "COMMAND...", cmdDuring},
    {"quit", 0, "", cmdQuit},
    {"help", 0, "", cmdHelp},
});

}  // namespace

bool add(std::initializer_list<Command> commands) {
    for (const Command& c : commands) table()[c.name] = c;
    return true;
}

_BklBook* book(Session& s, const std::string& name) { return lookup(s.books, "book", name); }
_BklView* view(Session& s, const std::string& name) { return lookup(s.views, "view", name); }
_BklQuery* query(Session& s, const std::string& name) { return lookup(s.queries, "query", name); }
_BklTocView* tocView(Session& s, const std::string& name) { return lookup(s.tocViews, "contents view", name); }

void nameView(Session& s, const std::string& name, _BklView* v) {
    bool known = false;
    for (auto& n : s.views) known = known || n.second == v;
    if (!known) BKLaddViewCallback(v, 0, forgetView, &s);
    s.views[name] = v;
}

void nameBook(Session& s, const std::string& name, _BklBook* b) {
    bool known = false;
    for (auto& n : s.books) known = known || n.second == b;
    if (!known) BKLaddBookCallback(b, 0, forgetBook, &s);
    s.books[name] = b;
}

long number(const std::string& text) {
    char* end = nullptr;
    long n = strtol(text.c_str(), &end, 0);
    if (text.empty() || *end) throw Failure("not a number: " + text);
    return n;
}

double real(const std::string& text) {
    char* end = nullptr;
    double d = strtod(text.c_str(), &end);
    if (text.empty() || *end) throw Failure("not a number: " + text);
    return d;
}

std::string rest(const Args& args, size_t from) {
    std::string out;
    for (size_t i = from; i < args.size(); i++) out += (i > from ? " " : "") + args[i];
    return out;
}

std::string runLine(Session& s, const std::string& line) {
    Args words = split(line);
    if (words.empty()) return "";
    std::string name = words[0];
    Args args(words.begin() + 1, words.end());
    std::string out;
    try {
        for (std::string& a : args)
            if (a.size() > 1 && a[0] == '$') {
                auto v = s.variables.find(a.substr(1));
                if (v == s.variables.end()) throw Failure("unknown variable " + a);
                a = v->second;
            }
        auto it = table().find(name);
        if (it == table().end()) throw Failure("unknown command");
        if ((int)args.size() < it->second.minArgs) throw Failure(std::string("usage: ") + name + " " + it->second.usage);
        out = name + ": " + it->second.run(s, args);
    } catch (const Failure& f) {
        out = name + ": error " + f.what();
    }
    printf("%s\n", out.c_str());
    fflush(stdout);
    return out;
}

}  // namespace bklscript

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("bklscript");
    const char* data = TAVORIN_DATA_DIR;
    std::string privateDir, publicDir;
    const char* script = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--data" || a == "--private" || a == "--public") && i + 1 < argc) {
            (a == "--data" ? (void)(data = argv[++i]) : (void)((a == "--private" ? privateDir : publicDir) = argv[++i]));
        } else if (a[0] == '-' && a != "-") {
            fprintf(stderr, "usage: bklscript [--data DIR] [--private DIR] [--public DIR] [SCRIPT]\n");
            return 2;
        } else {
            script = argv[i];
        }
    }
    if (privateDir.empty() || publicDir.empty()) {
        char base[] = "/tmp/bklscript.XXXXXX";
        if (!mkdtemp(base)) return 1;
        if (privateDir.empty()) privateDir = std::string(base) + "/private";
        if (publicDir.empty()) publicDir = std::string(base) + "/public";
    }
    std::ifstream file;
    if (script && strcmp(script, "-")) {
        file.open(script);
        if (!file) {
            fprintf(stderr, "bklscript: cannot read %s\n", script);
            return 2;
        }
    }
    std::istream& in = file.is_open() ? (std::istream&)file : std::cin;
    BKLGUIinstallHooks();
    char arg0[] = "bklscript";
    char* args[] = {arg0, nullptr};
    bklscript::Session session;
    session.context = BKLnewContext(1, args, data, nullptr, privateDir.c_str(), publicDir.c_str(), 0);
    if (!session.context) {
        fprintf(stderr, "bklscript: no display context (error %d)\n", BKLgetError());
        return 1;
    }
    std::string line;
    while (std::getline(in, line)) bklscript::runLine(session, line);
    // The books go with the context, each taking its queries first.
    BKLdestroyContext(session.context);
    return 0;
}
