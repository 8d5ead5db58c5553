// View annotations on a private X server: the annotation menu items and their sensitivity, naming a new
// annotation in the book window's dialog (stored in the login user's file, drawn as a mark), the mark popup,
// opening into the book's instance pool, deleting (refused for another user's annotation on every path),
// the annotation window, the login name and the note files named by annotation attributes.
#include "gui/support/guitest.h"

#include <Xm/MessageB.h>
#include <Xm/Separator.h>
#include <Xm/SeparatoG.h>
#include <Xm/Xm.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/strpool.h"
#include "base/tree.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "gui/win.h"
#include "probekit.h"
#include "reader/awin.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"
#include "views/browser.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;

const char* kUser = "annotuser";

// What the stand-in kind and script handlers were asked to do, one line per call.
std::vector<std::string> gCalls;

// A kind's create function: notes get the test script as target and ask to be opened.
void* Create(_BklBook*, void* mode, const char* title, int access, eid element, const char* script, const char* args,
             _BklView*) {
    gCalls.push_back("create " + std::to_string((intptr_t)mode) + " " + title + " " + std::to_string(access) + " " +
                     std::to_string(element));
    if ((intptr_t)mode != 0) return (void*)0;
    snprintf((char*)script, 256, "xol-test");
    snprintf((char*)args, 256, " title=\"%s\" filename=\"n.1\" owner=\"%s\" genre=\"private\"", title, kUser);
    return (void*)1;
}

void Destroy(_BklBook*, void* mode, eid element, int access, const char* text) {
    gCalls.push_back("destroy " + std::to_string((intptr_t)mode) + " " + std::to_string(element) + " " +
                     std::to_string(access) + text);
}

int gInstance = 7;
// Whether an opened note is kept in the book's pool (a refresh on the next opening), or made anew each time.
bool gKeepInstances = true;
void* Construct(_BklView*, void*, void*, eid element, const char* args) {
    gCalls.push_back("construct " + std::to_string(element) + args);
    return gKeepInstances ? &gInstance : nullptr;
}
void Refresh(_BklView*, void*, void*, eid element) { gCalls.push_back("refresh " + std::to_string(element)); }
void Close(_BklView*, void*, void*, eid element) { gCalls.push_back("close " + std::to_string(element)); }

bool Called(const std::string& prefix) {
    for (const std::string& c : gCalls)
        if (c.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// A context whose user is kUser, with the annotation kinds and the "xol-test" handler recorded in gCalls,
// and a copy of the sample "manual" open, with a view through the flags (none when negative).
struct Env : bklguitest::Context {
    _BklBook* book = nullptr;
    _BklView* view = nullptr;
    std::string coll;
    // The text of the error box on the screen (taken down), or "" when none is shown.
    std::string error() const {
        Dialog* box = (Dialog*)c->dialogs[BKL_DIALOG_ERROR];
        if (!box || !box->isShown()) return "";
        box->popdown();
        return MessageBoxText(box->box);
    }

    // standIns false keeps the toolkit's own annotation kinds, as the reader program has them.
    explicit Env(long viewFlags = BKL_VIEW_HISTORY, bool standIns = true) {
        setenv("LOGNAME", kUser, 1);
        gCalls.clear();
        coll = dir + "/coll";
        fs::copy(std::string(TAVORIN_BINARY_DIR) + "/samples", coll, fs::copy_options::recursive);
        fs::copy_file(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/tavbook.v",
                      coll + "/books/manual/styles/Main.v");
        if (!c) return;
        // The kinds in the order the toolkit registers them, with their catalogue labels.
        const int labels[] = {324, 325, 323};
        const char* names[] = {"bookmark", "hyperlink", "note"};
        const int a[] = {-1, 2, 0};
        for (int i = 0; i < 3 && standIns; i++) {
            std::string label = BKLlookupString(c, labels[i], 0);
            _BKLaddAnnotScript(c, names[i], label.c_str(), Create, Destroy, nullptr, a[i], nullptr);
        }
        _BKLaddScript(c, "xol-test", Construct, Refresh, Close, nullptr, nullptr);
        book = BKLnewBook(c, coll.c_str(), "manual", nullptr, nullptr, 0);
        if (!book) return;
        if (viewFlags >= 0) view = BKLnewView(book, "annots", nullptr, "Main", 1, nullptr, nullptr, viewFlags);
    }
    // The context goes while the user is still kUser.
    ~Env() {
        if (c) BKLdestroyContext(c);
        c = nullptr;
        unsetenv("LOGNAME");
    }
    _BklViewRec* rec() const { return view ? _BKLviewRec(view) : nullptr; }
    void show() const {
        BKLmapView(view);
        until([&] { return Viewable(rec()->textPane->widget); });
        drain();
    }
    // The n-th element with the tag.
    eid tagged(const char* tag, int n = 1) const {
        char name[64];
        for (eid e = 1; e <= ETgetLast(book->et, 1); e++)
            if ((ETgetElementType(book->et, e) & ET_TAGGED) && !strcmp(BKLgetTag(book, e, name, sizeof name), tag) &&
                --n == 0)
                return e;
        return 0;
    }
    void select(eid e) const { BKLsetViewSelection(view, e, -1, e, -1); }
    // An annotation as another user's public file holds it, loaded into the book.
    void addForeign(eid e, const char* owner, const char* title) const {
        std::string file = dir + "/foreign.cat";
        WriteFile(file, std::string("<ANNOTLIST name=\"x\" owner=\"") + owner + "\" book=\"manual\" rev=\"0\">\n" +
                            "<LINK type=\"note\" access=\"0\" time=\"1\" title=\"" + title + "\" comment=\"\">\n" +
                            "\t<SOURCE value=\"" + std::to_string(e) + "\" type=\"eid\" handler=\"xol\">\n" +
                            "\t<TARGET value='x' type='xol-test' handler=\"xol\">\n</LINK>\n</ANNOTLIST>\n");
        BKLloadAnnotations(book, file.c_str());
    }
    int count(eid e) const {
        _BklAnnotInfo info;
        int n = 0;
        while (BKLgetAnnotationInfo(book, &info, e, n + 1) == 0) n++;
        return n;
    }
    std::string title(eid e, int n) const {
        _BklAnnotInfo info;
        return BKLgetAnnotationInfo(book, &info, e, n) == 0 ? info.title : "";
    }
};

std::vector<std::string> Items(Menu* menu) {
    std::vector<std::string> items;
    for (int i = 0; i < menu->inqNumItems(); i++) {
        Widget w = menu->inqItem(i);
        if (XmIsSeparatorGadget(w) || XmIsSeparator(w)) {
            items.push_back("-");
            continue;
        }
        char* label = menu->getItemString(i);
        items.push_back(std::string(label ? label : "") + (XtIsSensitive(w) ? "" : " [off]"));
    }
    return items;
}

// The annotation mark record of an element in the text pane, in window coordinates.
bool MarkOf(Browser* pane, eid e, _BrowserGeomRec* out) {
    TREEstartSeq(pane->byPosition, nullptr);
    void* p = nullptr;
    while (TREEnextSeq(pane->byPosition, &p)) {
        _BrowserGeomRec* r = (_BrowserGeomRec*)p;
        if (r->kind == 3 && r->element == e) {
            *out = *r;
            return true;
        }
    }
    return false;
}

// Pixels of a rectangle of a window that differ from the given pixel value.
int Painted(Widget w, int x, int y, int width, int height, unsigned long background) {
    XImage* image = XGetImage(XtDisplay(w), XtWindow(w), x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!image) return -1;
    int n = 0;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++) n += XGetPixel(image, i, j) != background;
    XDestroyImage(image);
    return n;
}

unsigned long PixelAt(Widget w, int x, int y) {
    XImage* image = XGetImage(XtDisplay(w), XtWindow(w), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) : 0;
    if (image) XDestroyImage(image);
    return p;
}

void ClickWidget(const Env& x, Widget w) {
    int rx, ry;
    Middle(w, &rx, &ry);
    Click(x.pg()->display, rx, ry);
    x.drain();
}

// One click (which selects it) or a double click on the element's mark through XTest, the first press later
// than the double-click time after any earlier press; false when the pane draws no mark there.
bool ClickMark(const Env& x, eid e, int clicks) {
    _BrowserGeomRec mark;
    if (!MarkOf(x.rec()->textPane, e, &mark)) return false;
    Position rx = 0, ry = 0;
    XtTranslateCoords(x.rec()->textPane->canvasObj->widget, (Position)((mark.left + mark.right) / 2),
                      (Position)((mark.top + mark.bottom) / 2), &rx, &ry);
    Display* d = x.pg()->display;
    XTestFakeMotionEvent(d, -1, rx, ry, 0);
    for (int i = 0; i < clicks; i++) {
        XTestFakeButtonEvent(d, 1, True, i == 0 ? 400 : 0);
        XTestFakeButtonEvent(d, 1, False, 0);
    }
    XFlush(d);
    x.drain();
    return true;
}

// Whether an item of the book window's menus is sensitive.
bool Sensitive(const Env& x, FtwinItems item) { return XtIsSensitive(x.rec()->window->_codeWidget(item, 0)) != 0; }

}  // namespace

// getlogin fails without a controlling terminal: LOGNAME names the user, unless it is not one path
// component, and the password entry comes last.
TEST(BklViewAnnots, LoginNameFallsBackToLognameThenPasswordEntry) {
    struct passwd* pw = getpwuid(getuid());
    std::string entry = pw ? pw->pw_name : "";
    const char* fromTerminal = getlogin();
    struct Case {
        const char* logname;
        std::string expected;
    } cases[] = {{"annotuser", "annotuser"}, {"../../etc", entry}, {"", entry}, {nullptr, entry}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.logname ? k.logname : "(unset)");
        if (k.logname)
            setenv("LOGNAME", k.logname, 1);
        else
            unsetenv("LOGNAME");
        EXPECT_EQ(OSgetLoginId(), fromTerminal && *fromTerminal ? std::string(fromTerminal) : k.expected);
    }
    unsetenv("LOGNAME");
}

// One item per kind, a start item before the create item of a link kind; all start insensitive, and the
// selection state makes them sensitive by the kind's selection needs.
TEST(BklViewAnnots, MenuItemsFollowKindsAndSelectionState) {
    Env x;
    ASSERT_NE(x.view, nullptr);
    Menu* menu = x.rec()->window->annotMenu;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Items(menu), (std::vector<std::string>{"Create Bookmark... [off]", "Start Hyperlink [off]",
                                                      "Create Hyperlink... [off]", "Create Note... [off]"}));
    struct Case {
        char text, copied;
        std::vector<std::string> expected;
    } cases[] = {
        {1, 0, {"Create Bookmark...", "Start Hyperlink", "Create Hyperlink... [off]", "Create Note..."}},
        {1, 1, {"Create Bookmark...", "Start Hyperlink", "Create Hyperlink...", "Create Note..."}},
        {0, 1, {"Create Bookmark... [off]", "Start Hyperlink [off]", "Create Hyperlink... [off]", "Create Note... [off]"}},
    };
    for (const Case& k : cases) {
        _BKLhandleViewSelection(x.rec()->textPane, x.view, k.text, 0, 0, k.text, k.copied);
        EXPECT_EQ(Items(menu), k.expected);
    }
}

// The whole way through the book window: select a paragraph, choose "Create Note...", type a name, OK. The
// annotation lands in the login user's private file, the note is opened into the book's instance pool, and
// the text pane draws a mark beside the paragraph.
TEST(BklViewAnnots, NoteMadeInTheWindowIsStoredAndMarked) {
    Env x;
    ASSERT_NE(x.view, nullptr);
    x.show();
    eid para = x.tagged("P");
    ASSERT_NE(para, 0u);
    Widget canvas = x.rec()->textPane->canvasObj->widget;
    unsigned long background = PixelAt(canvas, 2, 2);
    // A drag over the paragraph's first words selects text; the pane's selection state makes the create
    // items sensitive.
    Menu* menu = x.rec()->window->annotMenu;
    ASSERT_FALSE(XtIsSensitive(menu->inqItem(3)));
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(x.rec()->textPane->getElementGeometry(BKLgetFirstChild(x.book, para), &px, &py, &pw, &ph));
    Position sx = 0, sy = 0;
    XtTranslateCoords(canvas, (Position)(px + 20), (Position)(py + 6), &sx, &sy);
    Display* d = x.pg()->display;
    XTestFakeMotionEvent(d, -1, sx, sy, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeMotionEvent(d, -1, sx + 60, sy + 25, 20);
    XTestFakeButtonEvent(d, 1, False, 20);
    x.until([&] { return XtIsSensitive(menu->inqItem(3)) != 0; });
    unsigned long start = 0;
    ASSERT_TRUE(x.rec()->textPane->getSelectedRange(&start, nullptr, nullptr, nullptr));
    EXPECT_EQ(ETgetContainer(x.book->et, start), para);
    ChooseMenuItem(x.pg()->display, x.pg()->appContext, menu->cascade, menu->inqItem(3));
    Ftwin* w = x.rec()->window;
    x.until([&] { return w->annotDialog && Viewable(w->annotDialog->widget); });
    w->annotField->setText((char*)"Milk \"run\"");
    Widget ok = XtNameToWidget(w->annotDialog->widget, "*pushbutton");
    ASSERT_NE(ok, nullptr);
    ClickWidget(x, ok);
    x.until([&] { return x.count(para) == 1; });
    EXPECT_EQ(x.title(para, 1), "Milk _run_");
    EXPECT_TRUE(Called("create 0 Milk _run_ 0 " + std::to_string(para)));
    // Private (state 1) in the login user's file.
    char path[PATH_BUFSIZE];
    PATHsprintf(path, (PathTemplateId)78, (x.dir + "/p").c_str(), kUser, "manual");
    EXPECT_NE(ReadFile(path).find("Milk _run_"), std::string::npos) << path;
    // Opened at once: the instance is kept in the book's pool under owner.title.element.
    EXPECT_TRUE(Called("construct " + std::to_string(para)));
    std::string key = std::string(kUser) + ".Milk _run_." + std::to_string(para);
    EXPECT_NE(STRPOOLfind(x.book->annotInstances, key.c_str()), nullptr);
    // The mark, drawn where the pane's record says.
    x.drain();
    _BrowserGeomRec mark;
    ASSERT_TRUE(MarkOf(x.rec()->textPane, para, &mark));
    int width = mark.right - mark.left, height = mark.bottom - mark.top;
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    EXPECT_GT(Painted(canvas, mark.left, mark.top, width, height, background), 0);
    EXPECT_EQ(probekit::shot((x.dir + "/../viewannots-mark.png").c_str()), 0);
    // A click on the mark selects it: with one mouse button (the "multiMouse" resource absent) a press
    // reports buttons 1 and 3 together, and button 1 counts; no menu pops up. The window's annotation
    // commands then act on the mark: deleting asks, and OK deletes, the open instance closed and the
    // kind's destroy function called.
    Position rx = 0, ry = 0;
    XtTranslateCoords(canvas, (Position)(mark.left + width / 2), (Position)(mark.top + height / 2), &rx, &ry);
    Menu* popup = x.rec()->annotMenu;
    XTestFakeMotionEvent(d, -1, rx, ry, 0);
    // Later than the double-click time after the drag's press: a quick run would make this press the second
    // click of a double click, whose default action follows the selection instead.
    XTestFakeButtonEvent(d, 1, True, 400);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    x.until([&] { return x.rec()->textPane->inqItemSelected() == 2; });
    ASSERT_EQ(x.rec()->textPane->inqItemSelected(), 2);
    unsigned long selected = 0;
    long offset = 0;
    ASSERT_TRUE(x.rec()->textPane->getSelectedRange(&selected, &offset, nullptr, nullptr));
    EXPECT_EQ(selected, para);
    EXPECT_EQ(offset, -3);
    EXPECT_FALSE(Viewable(XtParent(popup->pane)));
    x.until([&] { return XtIsSensitive(w->_codeWidget(FTWIN_ITEM_ANNOT_DELETE, 0)) != 0; });
    w->performMenuAction("annot-delete");
    x.until([&] { return w->question && Viewable(XtParent(w->question->box)); });
    ClickWidget(x, XmMessageBoxGetChild(w->question->box, XmDIALOG_OK_BUTTON));
    x.until([&] { return x.count(para) == 0; });
    EXPECT_EQ(x.count(para), 0);
    EXPECT_TRUE(Called("close " + std::to_string(para)));
    EXPECT_TRUE(Called("destroy 0 " + std::to_string(para) + " 0"));
    EXPECT_EQ(STRPOOLfind(x.book->annotInstances, key.c_str()), nullptr);
    x.drain();
    EXPECT_FALSE(MarkOf(x.rec()->textPane, para, &mark));
}

// Naming: an empty name asks again, a title the element has re-asks with it filled in and adds nothing; the
// state's magnitude is the access, and a negative state makes a link with a link back (mode 3).
TEST(BklViewAnnots, NamingReasksAndPassesAccessAndMode) {
    Env x;
    ASSERT_NE(x.view, nullptr);
    x.show();
    eid para = x.tagged("P"), other = x.tagged("P", 2);
    _BklAnnotKind* note = _BKLinqAnnotKind(x.c, "note");
    _BklAnnotKind* link = _BKLinqAnnotKind(x.c, "hyperlink");
    x.select(para);
    _BKLhandleAnnotCreation(x.view, note);
    Ftwin* w = x.rec()->window;
    ASSERT_NE(w->annotDialog, nullptr);
    EXPECT_EQ(_BKLinqAnnotState()->element, (unsigned long)ETgetContainer(x.book->et, para));
    _BKLhandleAnnotNaming(x.view, "", 1);
    EXPECT_EQ(x.count(para), 0);
    _BKLhandleAnnotNaming(x.view, "Twice", 2);
    ASSERT_EQ(x.count(para), 1);
    _BklAnnotInfo info;
    ASSERT_EQ(BKLgetAnnotationInfo(x.book, &info, para, 1), 0);
    EXPECT_EQ(info.isPublic, 1);
    _BKLhandleAnnotNaming(x.view, "Twice", 1);
    EXPECT_EQ(x.count(para), 1);
    char* shown = w->annotField->getText();
    EXPECT_STREQ(shown, "Twice");
    free(shown);
    // A link: the copied location is the element, the selection the link back.
    x.select(other);
    x.rec()->textPane->copy(4);
    x.select(para);
    _BKLhandleAnnotCreation(x.view, link);
    EXPECT_EQ(_BKLinqAnnotState()->element, (unsigned long)ETgetContainer(x.book->et, other));
    _BKLhandleAnnotNaming(x.view, "Back", -1);
    EXPECT_TRUE(Called("create 3 Back 0 " + std::to_string(other)));
    _BKLhandleAnnotNaming(x.view, "There", 1);
    EXPECT_TRUE(Called("create 2 There 0 " + std::to_string(other)));
    EXPECT_EQ(x.count(other), 2);
    // Without a selection nothing is asked.
    BKLsetViewSelection(x.view, 0, 0, 0, 0);
    _BKLhandleAnnotCreation(x.view, note);
    EXPECT_EQ(_BKLinqAnnotState()->element, 0u);
    // The same without a dialog; an unknown kind is refused.
    EXPECT_EQ(BKLaddAnnotationAsUser(x.view, other, (char*)"As 'user'", 1, (char*)"bookmark"), 0);
    EXPECT_EQ(x.title(other, 3), "As _user_");
    EXPECT_EQ(BKLaddAnnotationAsUser(x.view, other, (char*)"x", 1, (char*)"nosuchkind"), -1);
}

// The mark popup lists each annotation of the element: open for kinds with A >= 0 (insensitive without a
// target), delete only for the login user's own; the default action opens a single annotation and offers
// the popup when several can be opened.
TEST(BklViewAnnots, MarkPopupAndDefaultAction) {
    Env x;
    ASSERT_NE(x.view, nullptr);
    x.show();
    eid para = x.tagged("P");
    ASSERT_EQ(BKLaddAnnotationAsUser(x.view, para, (char*)"Milk", 0, (char*)"note"), 0);
    gCalls.clear();
    ASSERT_EQ(BKLaddAnnotationAsUser(x.view, para, (char*)"Here", 0, (char*)"bookmark"), 0);
    x.addForeign(para, "bob", "Bread");
    _BKLhandleViewAnnot(x.rec()->textPane, x.view, para, 1);
    EXPECT_EQ(Items(x.rec()->annotMenu),
              (std::vector<std::string>{"Open Milk (note, annotuser)", "Delete Milk (note)", "-", "Delete Here (bookmark)",
                                        "-", "Open Bread (note, bob)"}));
    x.rec()->annotMenu->popdown(nullptr);
    // The popup's open item: already open, so it is refreshed.
    XtCallCallbacks(x.rec()->annotMenu->inqItem(0), XmNactivateCallback, nullptr);
    EXPECT_TRUE(Called("refresh " + std::to_string(para)));
    // Two that can be opened (Milk and Bread): the default action offers the popup and opens nothing itself.
    gCalls.clear();
    x.rec()->textPane->setSelectedRange(para, -3, para, -3);
    _BKLhandleViewAnnot(x.rec()->textPane, x.view, para, 2);
    x.until([&] { return Viewable(XtParent(x.rec()->annotMenu->pane)); });
    EXPECT_EQ(x.rec()->annotMenu->inqNumItems(), 6);
    EXPECT_TRUE(gCalls.empty());
    x.rec()->annotMenu->popdown(nullptr);
    // The menu commands: own annotations, and ones with a target.
    _BKLdetermineAnnotStatus(x.view, 1);
    EXPECT_TRUE(XtIsSensitive(x.rec()->window->_codeWidget(FTWIN_ITEM_ANNOT_OPEN, 0)));
    EXPECT_TRUE(XtIsSensitive(x.rec()->window->_codeWidget(FTWIN_ITEM_ANNOT_DELETE, 0)));
    _BKLdetermineAnnotStatus(x.view, 0);
    EXPECT_FALSE(XtIsSensitive(x.rec()->window->_codeWidget(FTWIN_ITEM_ANNOT_OPEN, 0)));
    // A single bookmark has nothing to open: its default action brings its place to the top, with no error.
    eid marked = x.tagged("P", 3);
    ASSERT_EQ(BKLaddAnnotationAsUser(x.view, marked, (char*)"Place", 0, (char*)"bookmark"), 0);
    BKLscrollView(x.view, para, 0);
    ASSERT_NE(x.rec()->textPane->inqTopElement(), marked);
    x.rec()->textPane->setSelectedRange(marked, -3, marked, -3);
    _BKLhandleViewAnnot(x.rec()->textPane, x.view, marked, 2);
    EXPECT_EQ(x.error(), "");
    EXPECT_EQ(x.rec()->textPane->inqTopElement(), marked);
    // An unknown target script is reported.
    eid other = x.tagged("P", 2);
    ASSERT_EQ(BKLaddAnnotation(x.book, other, "Odd", 0, "note", "xol-none", ""), 0);
    EXPECT_EQ(BKLlaunchAnnot(x.view, other, "Odd"), -1);
    EXPECT_EQ(x.error(), "No handler for the special element xol-none.");
    EXPECT_EQ(BKLlaunchAnnot(x.view, other, "Absent"), -1);
    // The open note goes with its view.
    gCalls.clear();
    BKLdestroyView(x.view);
    x.view = nullptr;
    EXPECT_TRUE(Called("close " + std::to_string(para)));
}

// Every annotation of a marked element is reached from the text, whatever else the element holds and in
// whatever order they were made: a double click on the mark, and Open Annotation with the mark selected,
// open the one note there is, and with two notes the mark's popup lets the reader choose either; a bookmark
// alone is brought to the top instead, with Open Annotation insensitive. The application's open-annotation
// override takes every double click, given the note's number (1 when nothing can be opened).
TEST(BklViewAnnots, EachAnnotationOfAMarkOpensFromTheText) {
    Env x;
    ASSERT_NE(x.view, nullptr);
    x.show();
    gKeepInstances = false;  // each opening constructs, and says which note it opened
    Display* d = x.pg()->display;
    Ftwin* w = x.rec()->window;
    Menu* popup = x.rec()->annotMenu;
    auto doubleClick = [&](eid e) { return ClickMark(x, e, 2); };
    auto popupShown = [&] { return Viewable(XtParent(popup->pane)); };
    // Clicks the popup's item with the label and waits for the popup to go.
    auto choose = [&](const std::string& label) {
        std::vector<std::string> items = Items(popup);
        for (size_t i = 0; i < items.size(); i++) {
            if (items[i] != label) continue;
            ClickWidget(x, popup->inqItem((int)i));
            x.until([&] { return !popupShown(); });
            return true;
        }
        return false;
    };
    struct Annot {
        const char* title;
        const char* kind;
    };
    struct Case {
        const char* name;
        std::vector<Annot> annots;
        std::vector<std::string> notes;  // the ones that can be opened, in the element's order
    };
    const Case cases[] = {
        {"a bookmark, then a note", {{"B2", "bookmark"}, {"N2", "note"}}, {"N2"}},
        {"a note, then a bookmark", {{"N2", "note"}, {"B2", "bookmark"}}, {"N2"}},
        {"two notes", {{"N1", "note"}, {"N2", "note"}}, {"N1", "N2"}},
        {"a bookmark alone", {{"B2", "bookmark"}}, {}},
    };
    int paragraph = 2;
    std::vector<eid> marked;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A paragraph of its own, shown below the one before it (so that bringing it to the top is seen).
        eid para = x.tagged("P", ++paragraph);
        ASSERT_NE(para, 0u);
        marked.push_back(para);
        for (const Annot& a : k.annots) {
            bool note = !strcmp(a.kind, "note");
            std::string args = std::string(" title=\"") + a.title + "\"";
            ASSERT_EQ(BKLaddAnnotation(x.book, para, a.title, 0, a.kind, note ? "xol-test" : "", note ? args.c_str() : ""),
                      0);
        }
        BKLscrollView(x.view, x.tagged("P", paragraph - 1), 0);
        x.drain();
        ASSERT_NE(x.rec()->textPane->inqTopElement(), para);
        std::string el = std::to_string(para);
        auto construct = [&](const std::string& title) { return "construct " + el + " title=\"" + title + "\""; };
        gCalls.clear();
        ASSERT_TRUE(doubleClick(para));
        // The double click's first press selected the mark.
        unsigned long selected = 0;
        long offset = 0;
        ASSERT_TRUE(x.rec()->textPane->getSelectedRange(&selected, &offset, nullptr, nullptr));
        EXPECT_EQ(selected, para);
        EXPECT_EQ(offset, -3);
        EXPECT_EQ(x.error(), "");
        EXPECT_EQ(Sensitive(x, FTWIN_ITEM_ANNOT_OPEN), !k.notes.empty());
        EXPECT_TRUE(Sensitive(x, FTWIN_ITEM_ANNOT_DELETE));
        if (k.notes.empty()) {
            EXPECT_TRUE(gCalls.empty());
            EXPECT_FALSE(popupShown());
            EXPECT_EQ(x.rec()->textPane->inqTopElement(), para);
            continue;
        }
        if (k.notes.size() == 1) {
            EXPECT_FALSE(popupShown());
            EXPECT_EQ(gCalls, std::vector<std::string>{construct(k.notes[0])});
            gCalls.clear();
            ChooseMenuItem(d, x.pg()->appContext, w->annotMenu->cascade, w->_codeWidget(FTWIN_ITEM_ANNOT_OPEN, 0));
            EXPECT_EQ(gCalls, std::vector<std::string>{construct(k.notes[0])});
            EXPECT_EQ(x.error(), "");
            continue;
        }
        // Several: the popup lists them, and the reader reaches each one from it, by the double click and by
        // Open Annotation.
        for (const std::string& title : k.notes) {
            if (title != k.notes[0]) {
                ASSERT_TRUE(doubleClick(para));
            }
            x.until(popupShown);
            EXPECT_TRUE(gCalls.empty());
            EXPECT_EQ(Items(popup), (std::vector<std::string>{"Open N1 (note, annotuser)", "Delete N1 (note)", "-",
                                                              "Open N2 (note, annotuser)", "Delete N2 (note)"}));
            ASSERT_TRUE(choose("Open " + title + " (note, annotuser)"));
            EXPECT_EQ(gCalls, std::vector<std::string>{construct(title)});
            gCalls.clear();
        }
        ChooseMenuItem(d, x.pg()->appContext, w->annotMenu->cascade, w->_codeWidget(FTWIN_ITEM_ANNOT_OPEN, 0));
        x.until(popupShown);
        EXPECT_TRUE(gCalls.empty());
        ASSERT_TRUE(choose("Open N2 (note, annotuser)"));
        EXPECT_EQ(gCalls, std::vector<std::string>{construct("N2")});
        EXPECT_EQ(x.error(), "");
    }
    EXPECT_EQ(probekit::shot((x.dir + "/../viewannots-reach.png").c_str()), 0);
    // The override: the note of a bookmark and a note, number 2; a bookmark alone, number 1 and no scrolling.
    static std::vector<std::string> overridden;
    BKLaddApplicationCallback(
        x.c, 7,
        [](_BklContext*, void*, intptr_t, intptr_t element, intptr_t n, intptr_t) {
            overridden.push_back(std::to_string(element) + " " + std::to_string(n));
            return 0;
        },
        nullptr);
    gCalls.clear();
    for (int i : {0, 3}) {
        BKLscrollView(x.view, x.tagged("P", 2 + i), 0);
        x.drain();
        ASSERT_TRUE(doubleClick(marked[i]));
        EXPECT_EQ(x.rec()->textPane->inqTopElement(), x.tagged("P", 2 + i));
    }
    EXPECT_EQ(overridden, (std::vector<std::string>{std::to_string(marked[0]) + " 2", std::to_string(marked[3]) + " 1"}));
    EXPECT_TRUE(gCalls.empty());
    EXPECT_FALSE(popupShown());
    gKeepInstances = true;
}

// Delete Annotation with a mark selected acts on the reader's own annotations of the element, not on its
// first one: offered when any is the reader's own, it asks about the one there is (another user's before it
// or not), and with several of one's own it lets the reader choose in the mark's popup; another user's
// annotation alone leaves it insensitive.
TEST(BklViewAnnots, DeleteAnnotationActsOnTheReadersOwn) {
    Env x;
    ASSERT_NE(x.view, nullptr);
    x.show();
    Ftwin* w = x.rec()->window;
    Menu* popup = x.rec()->annotMenu;
    struct Case {
        const char* name;
        bool foreignFirst;
        std::vector<const char*> own;  // bookmarks of the reader's, after the other user's note
        std::vector<std::string> left;  // the titles once the question (if any) is answered OK
    };
    const Case cases[] = {
        {"another's note, then one's own bookmark", true, {"Mine"}, {"Bread"}},
        {"another's note alone", true, {}, {"Bread"}},
        {"two of one's own", false, {"Mine", "Also"}, {"Mine", "Also"}},
    };
    int paragraph = 2;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        eid para = x.tagged("P", ++paragraph);
        ASSERT_NE(para, 0u);
        if (k.foreignFirst) x.addForeign(para, "bob", "Bread");
        for (const char* title : k.own) ASSERT_EQ(BKLaddAnnotation(x.book, para, title, 0, "bookmark", "", ""), 0);
        BKLscrollView(x.view, x.tagged("P", paragraph - 1), 0);
        x.drain();
        ASSERT_TRUE(ClickMark(x, para, 1));
        EXPECT_EQ(x.rec()->textPane->inqItemSelected(), 2);
        EXPECT_EQ(Sensitive(x, FTWIN_ITEM_ANNOT_DELETE), !k.own.empty());
        if (k.own.size() == 1) {
            ChooseMenuItem(x.pg()->display, x.pg()->appContext, w->annotMenu->cascade,
                           w->_codeWidget(FTWIN_ITEM_ANNOT_DELETE, 0));
            x.until([&] { return w->question && Viewable(XtParent(w->question->box)); });
            EXPECT_NE(MessageBoxText(w->question->box).find(k.own[0]), std::string::npos);
            ClickWidget(x, XmMessageBoxGetChild(w->question->box, XmDIALOG_OK_BUTTON));
            x.until([&] { return w->question == nullptr; });
        } else if (k.own.size() > 1) {
            ChooseMenuItem(x.pg()->display, x.pg()->appContext, w->annotMenu->cascade,
                           w->_codeWidget(FTWIN_ITEM_ANNOT_DELETE, 0));
            x.until([&] { return Viewable(XtParent(popup->pane)); });
            EXPECT_EQ(w->question, nullptr);
            EXPECT_EQ(Items(popup), (std::vector<std::string>{"Delete Mine (bookmark)", "-", "Delete Also (bookmark)"}));
            popup->popdown(nullptr);
        }
        std::vector<std::string> left;
        for (int n = 1; n <= x.count(para); n++) left.push_back(x.title(para, n));
        EXPECT_EQ(left, k.left);
        EXPECT_EQ(x.error(), "");
    }
}

// Another user's annotation is never deleted, whichever way the deletion is asked for; the login user's own
// is, after the question (the book window's, or the context's without a window).
TEST(BklViewAnnots, DeletingChecksTheOwnerOnEveryPath) {
    Env x;
    ASSERT_NE(x.view, nullptr);
    x.show();
    eid para = x.tagged("P");
    x.addForeign(para, "bob", "Bread");
    x.select(para);
    Ftwin* w = x.rec()->window;
    const std::string refused = "You can delete only your own annotations.";
    _BKLdeleteSelectedAnnot(x.view, 1);  // the menu command
    EXPECT_EQ(x.error(), refused);
    EXPECT_EQ(w->question, nullptr);
    _BKLaskAndDeleteAnnot(x.view, para, "Bread");  // the annotation window
    EXPECT_EQ(x.error(), refused);
    _BKLinqAnnotState()->pendingElement = para;  // a stale confirmation
    _BKLinqAnnotState()->pending = 1;
    _BKLdeleteAnnotConfirm(x.view);
    EXPECT_EQ(x.error(), refused);
    EXPECT_EQ(BKLdeleteAnnotation(x.book, para, "Bread"), -1);  // the application
    EXPECT_EQ(x.error(), refused);
    EXPECT_EQ(_BKLdeleteAnnotItem(x.book, para, 1), -1);
    EXPECT_EQ(x.error(), refused);
    EXPECT_EQ(x.count(para), 1);
    EXPECT_FALSE(Called("destroy"));
    // The own one, through the window's question answered OK.
    ASSERT_EQ(BKLaddAnnotationAsUser(x.view, para, (char*)"Mine", 0, (char*)"bookmark"), 0);
    _BKLdeleteSelectedAnnot(x.view, 2);
    ASSERT_NE(w->question, nullptr);
    x.until([&] { return Viewable(XtParent(w->question->box)); });
    ClickWidget(x, XmMessageBoxGetChild(w->question->box, XmDIALOG_OK_BUTTON));
    x.until([&] { return x.count(para) == 1; });
    EXPECT_EQ(x.title(para, 1), "Bread");
    EXPECT_TRUE(Called("destroy 1 " + std::to_string(para) + " 0"));
}

// A deletion declined, by Cancel or by closing the question through the window manager, keeps the
// bookmark, its mark drawn in every view of the book and the user's file as they were, whichever way the
// deletion was asked for; Continue then removes it from the list, the file and every view.
TEST(BklViewAnnots, DeclinedDeletionKeepsTheMarkInEveryView) {
    Env x(BKL_VIEW_HISTORY, false);
    ASSERT_NE(x.view, nullptr);
    x.show();
    _BklView* second = BKLnewView(x.book, "annots2", nullptr, "Main", 1, nullptr, nullptr, BKL_VIEW_HISTORY);
    ASSERT_NE(second, nullptr);
    BKLmapView(second);
    x.until([&] { return Viewable(_BKLviewRec(second)->textPane->widget); });
    std::vector<_BklViewRec*> views = {x.rec(), _BKLviewRec(second)};
    eid para = x.tagged("P");
    ASSERT_EQ(BKLaddAnnotationAsUser(x.view, para, (char*)"Kept", 0, (char*)"bookmark"), 0);
    char path[PATH_BUFSIZE];
    PATHsprintf(path, (PathTemplateId)78, (x.dir + "/p").c_str(), kUser, "manual");
    const std::string saved = ReadFile(path);
    ASSERT_NE(saved.find("Kept"), std::string::npos) << path;
    // The windows of the two views lie one over the other.
    auto raise = [&](_BklViewRec* v) {
        Widget shell = v->textPane->widget;
        while (!XtIsShell(shell)) shell = XtParent(shell);
        XRaiseWindow(XtDisplay(shell), XtWindow(shell));
        x.drain();
    };
    // The pixels of a view's mark, looked at with that view's window on top; 0 when it has no mark.
    auto painted = [&](_BklViewRec* v) {
        x.drain();
        _BrowserGeomRec mark;
        if (!MarkOf(v->textPane, para, &mark)) return 0;
        raise(v);
        Widget canvas = v->textPane->canvasObj->widget;
        return Painted(canvas, mark.left, mark.top, mark.right - mark.left, mark.bottom - mark.top,
                       PixelAt(canvas, 2, 2));
    };
    for (_BklViewRec* v : views) ASSERT_GT(painted(v), 0);
    // The menu command after a click on the mark in the first view.
    auto byMenu = [&]() -> Ftwin* {
        _BrowserGeomRec mark;
        if (!MarkOf(x.rec()->textPane, para, &mark)) return nullptr;
        raise(x.rec());
        Widget canvas = x.rec()->textPane->canvasObj->widget;
        Position rx = 0, ry = 0;
        XtTranslateCoords(canvas, (Position)((mark.left + mark.right) / 2), (Position)((mark.top + mark.bottom) / 2),
                          &rx, &ry);
        Display* d = x.pg()->display;
        XTestFakeMotionEvent(d, -1, rx, ry, 0);
        // Later than the double-click time after any earlier press.
        XTestFakeButtonEvent(d, 1, True, 400);
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        Ftwin* w = x.rec()->window;
        x.until([&] { return XtIsSensitive(w->_codeWidget(FTWIN_ITEM_ANNOT_DELETE, 0)) != 0; });
        w->performMenuAction("annot-delete");
        return w;
    };
    // The mark popup's delete item in the second view.
    auto byPopup = [&]() -> Ftwin* {
        _BklViewRec* v = views[1];
        _BKLhandleViewAnnot(v->textPane, v, para, 1);
        v->annotMenu->popdown(nullptr);
        XtCallCallbacks(v->annotMenu->inqItem(0), XmNactivateCallback, nullptr);
        return v->window;
    };
    // The annotation window of the second view.
    auto byWindow = [&]() -> Ftwin* {
        _BklViewRec* v = views[1];
        if (BKLmapAnnotWindow(v) != 0) return nullptr;
        _BKLhandleAwin((Awin*)v->awin, AWIN_DELETE, (char*)"Kept", (char*)kUser, para, nullptr);
        return v->window;
    };
    auto cancel = [](Dialog* q) {
        int rx, ry;
        Middle(XmMessageBoxGetChild(q->box, XmDIALOG_CANCEL_BUTTON), &rx, &ry);
        Click(XtDisplay(q->box), rx, ry);
    };
    auto close = [](Dialog* q) { SendDeleteWindow(XtWindow(XtParent(q->box))); };
    struct Case {
        const char* name;
        std::function<Ftwin*()> ask;
        std::function<void(Dialog*)> decline;
    };
    const Case cases[] = {
        {"menu, Cancel", byMenu, cancel},
        {"menu, window manager close", byMenu, close},
        {"mark popup, Cancel", byPopup, cancel},
        {"annotation window, Cancel", byWindow, cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ftwin* w = c.ask();
        ASSERT_NE(w, nullptr);
        x.until([&] { return w->question && Viewable(XtParent(w->question->box)); });
        ASSERT_NE(w->question, nullptr);
        c.decline(w->question);
        x.until([&] { return w->question == nullptr; });
        EXPECT_EQ(w->question, nullptr);
        EXPECT_EQ(x.count(para), 1);
        EXPECT_EQ(ReadFile(path), saved);
        for (_BklViewRec* v : views) EXPECT_GT(painted(v), 0);
    }
    // Continue.
    Ftwin* w = byMenu();
    x.until([&] { return w->question && Viewable(XtParent(w->question->box)); });
    ASSERT_NE(w->question, nullptr);
    ClickWidget(x, XmMessageBoxGetChild(w->question->box, XmDIALOG_OK_BUTTON));
    x.until([&] { return x.count(para) == 0; });
    EXPECT_EQ(x.count(para), 0);
    EXPECT_EQ(ReadFile(path).find("Kept"), std::string::npos);
    for (_BklViewRec* v : views) EXPECT_EQ(painted(v), 0);
    BKLdestroyView(second);
}

TEST(BklViewAnnots, WindowlessViewAsksThroughTheContextsQuestion) {
    Env x(-1);
    ASSERT_NE(x.book, nullptr);
    WinBase* top = new WinBase(x.pg(), "host", nullptr, "Host", WIN_TOPLEVEL, nullptr);
    x.view = BKLnewViewFromX(x.book, top->widget, "Main", 1, nullptr, nullptr, 0);
    ASSERT_NE(x.view, nullptr);
    top->map();
    x.drain();
    eid para = x.tagged("P");
    ASSERT_EQ(BKLaddAnnotationAsUser(x.view, para, (char*)"Mine", 1, (char*)"bookmark"), 0);
    x.select(para);
    _BKLdeleteSelectedAnnot(x.view, 1);
    Dialog* question = (Dialog*)x.c->dialogs[BKL_DIALOG_QUESTION];
    ASSERT_NE(question, nullptr);
    x.until([&] { return question->isShown() && Viewable(XtParent(question->box)); });
    EXPECT_NE(std::string(x.c->buffer4).find("Mine"), std::string::npos);
    ClickWidget(x, XmMessageBoxGetChild(question->box, XmDIALOG_OK_BUTTON));
    x.until([&] { return x.count(para) == 0; });
    EXPECT_TRUE(Called("destroy 1 " + std::to_string(para) + " 1"));
    BKLdestroyView(x.view);
    delete top;
}

// The annotation window of a view: its title, its working list drawn by the text pane while it exists, the
// range check of its go-to, the location test, and the book's list back after it closes.
TEST(BklViewAnnots, AnnotationWindowOfAView) {
    Env x;
    ASSERT_NE(x.view, nullptr);
    x.show();
    EXPECT_EQ(BKLunmapAnnotWindow(x.view), -1);
    eid para = x.tagged("P");
    ASSERT_EQ(BKLaddAnnotationAsUser(x.view, para, (char*)"Here", 0, (char*)"bookmark"), 0);
    ASSERT_EQ(BKLmapAnnotWindow(x.view), 0);
    Awin* w = (Awin*)x.rec()->awin;
    ASSERT_NE(w, nullptr);
    x.until([&] { return Viewable(w->shellWidget); });
    char* title = nullptr;
    XtVaGetValues(w->shellWidget, XtNtitle, &title, NULL);
    EXPECT_EQ(std::string(title ? title : ""), std::string("Annotations of ") + x.book->alias);
    EXPECT_EQ(x.rec()->annots, w->workList);
    EXPECT_EQ(x.rec()->textPane->annots, w->workList);
    EXPECT_EQ(w->lines().size(), 1u);
    int answer = -1;
    _BKLhandleAwin(w, AWIN_IN_LOCATION, nullptr, nullptr, para, &answer);
    EXPECT_EQ(answer, 1);
    _BKLhandleAwin(w, AWIN_GOTO, (char*)"Here", nullptr, ETgetLast(x.book->et, 1) + 5, nullptr);
    EXPECT_EQ(x.error(), "No open view of the book shows Here.");
    eid far = x.tagged("P", 20);
    ASSERT_NE(far, 0u);
    EXPECT_EQ(BKLisElementVisible(x.view, far), -1);
    _BKLhandleAwin(w, AWIN_GOTO, (char*)"Far", nullptr, far, nullptr);
    x.drain();
    EXPECT_EQ(BKLisElementVisible(x.view, far), 0);
    EXPECT_EQ(BKLmapAnnotWindow(x.view), 0);  // again: the same window raised
    EXPECT_EQ(x.rec()->awin, w);
    EXPECT_EQ(w->command("close"), MENU_OK);
    EXPECT_EQ(x.rec()->awin, nullptr);
    EXPECT_EQ(x.rec()->annots, x.book->annots);
    EXPECT_EQ(x.rec()->textPane->annots, x.book->annots);
    // A window left open goes with its view.
    ASSERT_EQ(BKLmapAnnotWindow(x.view), 0);
    BKLdestroyView(x.view);
    x.view = nullptr;
}

// The reader's annotation file of another compile of the book: the annotation window names it in a box when
// it first comes up, not again each time it is shown; once the next annotation has kept that file aside
// under a name of its own, the window names the file where the old annotations are now, once.
TEST(BklViewAnnots, TheWindowNamesTheFileOfAnotherCompileOnceWhereverItIs) {
    Env x(BKL_VIEW_HISTORY, false);
    ASSERT_NE(x.c, nullptr);
    // The travel book compiled as revision 2, and the reader's file of annotations made on revision 1.
    const std::string source = std::string(TAVORIN_SOURCE_DIR) + "/samples", coll = x.dir + "/compiled";
    int status = -1;
    std::string out = RunCommand(std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook -revision 2 -entities '" +
                                     source + "' -data '" + DataDir() + "' '" + source + "/books/travel/travel.sgm' '" +
                                     coll + "' travel 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << out;
    fs::create_directories(coll + "/books/travel/styles");
    fs::copy_file(source + "/styles/tavbook.v", coll + "/books/travel/styles/Main.v",
                  fs::copy_options::overwrite_existing);
    char path[PATH_BUFSIZE];
    PATHsprintf(path, (PathTemplateId)78, (x.dir + "/p").c_str(), kUser, "travel");
    const std::string file = path;
    WriteFile(file, "<ANNOTLIST name=\"\" owner=\"" + std::string(kUser) +
                        "\" book=\"travel\" rev=\"1\">\n<LINK type=\"Bookmark\" access=\"0\" time=\"5\" title=\"old "
                        "mark\" comment=\"\">\n\t<SOURCE value=\"11\" type=\"eid\" handler=\"xol\">\n\t<TARGET "
                        "value='' type='text' handler=\"xol\">\n</LINK>\n</ANNOTLIST>\n");
    BKLdestroyView(x.view);
    x.book = BKLnewBook(x.c, coll.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(x.book, nullptr);
    x.view = BKLnewView(x.book, "annots", nullptr, "Main", 1, nullptr, nullptr, BKL_VIEW_HISTORY);
    ASSERT_NE(x.view, nullptr);
    x.show();
    // The text of a box the annotation window shows as it comes up again, "" for none.
    auto shown = [&]() -> std::string {
        Awin* w = (Awin*)x.rec()->awin;
        Cardinal since = 0;
        if (w) {
            BKLunmapAnnotWindow(x.view);
            x.drain();
            since = w->widget->core.num_popups;
        }
        EXPECT_EQ(BKLmapAnnotWindow(x.view), 0);
        w = (Awin*)x.rec()->awin;
        x.until([&] { return Viewable(w->shellWidget); });
        x.drain();
        return ErrorBoxText(w->widget, since);
    };
    const std::string said = " were made on another compile of this book";
    EXPECT_EQ(shown(), "The annotations in " + file + said + ": they are not shown, and the file is kept as it is.");
    EXPECT_EQ(shown(), "");
    ASSERT_EQ(BKLaddAnnotationAsUser(x.view, x.tagged("P"), (char*)"made now", 0, (char*)"bookmark"), 0);
    x.error();
    EXPECT_NE(ReadFile(file + ".kept.1").find("old mark"), std::string::npos);
    EXPECT_EQ(shown(), "The annotations in " + file + ".kept.1" + said + ": they are not shown, and the file is kept as it is.");
    EXPECT_EQ(shown(), "");
}

// A bookmark added or deleted when its file cannot be saved (a full disk, or the file is not a regular
// file) holds while the book is open: the box gives the reason and says what became of it, and the next
// addition once the file can be written saves it.
TEST(BklViewAnnots, AnUnsavedChangeIsKeptAndTheBoxSaysWhy) {
    // The file size limit's signal at its default action before the context starts: only the toolkit's own
    // start-up keeps a write past the limit (the full disk below) from ending the process.
    signal(SIGXFSZ, SIG_DFL);
    Env x(BKL_VIEW_HISTORY, false);
    ASSERT_NE(x.view, nullptr);
    x.show();
    eid para = x.tagged("P");
    char path[PATH_BUFSIZE];
    PATHsprintf(path, (PathTemplateId)78, (x.dir + "/p").c_str(), kUser, "manual");
    const std::string file = path;
    const std::string added = ". The annotation is kept while the book stays open, and is saved when you next "
                              "add or delete an annotation in that file, or close the book, and the file can be "
                              "written.";
    const std::string deleted = ". The annotation is deleted while the book stays open; the file still holds it "
                                "until you next add or delete an annotation in that file, or close the book, and "
                                "the file can be written.";
    std::vector<std::string> causes = {"full disk"};
    causes.insert(causes.end(), std::begin(kNotRegularKinds), std::end(kNotRegularKinds));
    int n = 0;
    for (const std::string& cause : causes) {
        for (bool add : {true, false}) {
            SCOPED_TRACE(cause + (add ? ", adding" : ", deleting"));
            std::string title = "Mark" + std::to_string(++n);
            if (!add) {
                ASSERT_EQ(BKLaddAnnotationAsUser(x.view, para, (char*)title.c_str(), 0, (char*)"bookmark"), 0);
            }
            ASSERT_EQ(x.error(), "");
            int before = x.count(para);
            std::string reason;
            rlimit old;
            getrlimit(RLIMIT_FSIZE, &old);
            if (cause == "full disk") {
                // Files of this process may not grow beyond a few bytes.
                rlimit small = old;
                small.rlim_cur = 16;
                setrlimit(RLIMIT_FSIZE, &small);
                reason = strerror(EFBIG);
            } else {
                ReplaceWithNotRegular(file, cause);
                reason = NotRegularReason(cause);
            }
            if (add) {
                EXPECT_EQ(BKLaddAnnotationAsUser(x.view, para, (char*)title.c_str(), 0, (char*)"bookmark"), 0);
            } else {
                EXPECT_EQ(_BKLdeleteAnnotItem(x.book, para, before), 0);
            }
            setrlimit(RLIMIT_FSIZE, &old);
            x.drain();
            EXPECT_EQ(x.error(), "Cannot write the annotation file " + file + ": " + reason + (add ? added : deleted));
            EXPECT_EQ(x.count(para), before + (add ? 1 : -1));
            if (cause != "full disk") RestoreFile(file);
            // The file is as it was: without the new bookmark, or still with the deleted one.
            EXPECT_EQ(ReadFile(file).find("\"" + title + "\"") != std::string::npos, !add);
            // The next change saves what was kept.
            std::string next = title + "next";
            ASSERT_EQ(BKLaddAnnotationAsUser(x.view, para, (char*)next.c_str(), 0, (char*)"bookmark"), 0);
            EXPECT_EQ(x.error(), "");
            std::string now = ReadFile(file);
            EXPECT_NE(now.find("\"" + next + "\""), std::string::npos);
            EXPECT_EQ(now.find("\"" + title + "\"") != std::string::npos, add);
        }
    }
}

// Note files named by annotation attributes: a relative name is one file of the note directory and never
// the annotation file kept there; absolute names are writable only for their owner; only a file of the
// login user's note directory is ever removed.
TEST(BklViewAnnots, NoteFileNamesFromAttributes) {
    Env x;
    ASSERT_NE(x.book, nullptr);
    std::string own = x.dir + "/p/annots/" + kUser + "/manual/";
    std::string outside = x.dir + "/outside.txt";
    struct Case {
        std::string args;
        int access;
        std::string path;
    } cases[] = {
        {" filename=\"n.1\" owner=\"annotuser\"", BKL_NOTE_WRITABLE | BKL_NOTE_REMOVABLE, own + "n.1"},
        {" filename=\"n.1\" owner=\"bob\"", 0, x.dir + "/p/annots/bob/manual/n.1"},
        {" filename=\"" + outside + "\" owner=\"annotuser\"", BKL_NOTE_WRITABLE, outside},
        {" filename=\"" + outside + "\" owner=\"bob\"", 0, outside},
        {" filename=\"../../x\" owner=\"annotuser\"", -1, ""},
        {" filename=\"sub/x\" owner=\"annotuser\"", -1, ""},
        {" filename=\"index.cat\" owner=\"annotuser\"", -1, ""},
        {" filename=\"n.1\" owner=\"../annotuser\"", -1, ""},
        {" owner=\"annotuser\"", -1, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        char path[PATH_BUFSIZE] = "junk";
        EXPECT_EQ(_BKLnoteFileAccess(x.book, 1, k.args.c_str(), path), k.access);
        if (k.access >= 0) {
            EXPECT_EQ(std::string(path), k.path);
        }
    }
    fs::create_directories(own);
    WriteFile(own + "n.1", "note");
    WriteFile(own + "index.cat", "annotations");
    WriteFile(outside, "keep");
    EXPECT_EQ(_BKLremoveNoteFile(x.book, 1, (" filename=\"" + outside + "\" owner=\"annotuser\"").c_str()), -1);
    EXPECT_EQ(_BKLremoveNoteFile(x.book, 1, " filename=\"index.cat\" owner=\"annotuser\""), -1);
    EXPECT_EQ(_BKLremoveNoteFile(x.book, 1, " filename=\"n.1\" owner=\"annotuser\""), 0);
    EXPECT_FALSE(fs::exists(own + "n.1"));
    EXPECT_TRUE(fs::exists(own + "index.cat"));
    EXPECT_TRUE(fs::exists(outside));
}
