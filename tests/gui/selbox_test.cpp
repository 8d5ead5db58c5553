// The selection box on a private X server: OK, Cancel and browse notifications from clicks and keys through
// XTest and from `selectItem`, its labels, list and entry, and its button selectors, which are not a
// dialog's.
#include "support/guitest.h"

#include <Xm/List.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/ilist.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/mgrselbox.h"
#include "gui/win.h"

static PrivateXServer* gServer = AddPrivateXServer();

// The relabelling selectors of a selection box and of a dialog cannot be crossed, nor given as plain numbers.
template <class Box, class Which, class = void>
struct CanRelabel : std::false_type {};
// Chosen only when setButtonLabel(Which, const char*) is a well-formed call on Box; otherwise
// substitution fails and the false primary template stands, so with int the trait is false because
// the call does not compile.
template <class Box, class Which>
struct CanRelabel<Box, Which,
                  decltype(std::declval<Box&>().setButtonLabel(std::declval<Which>(), (const char*)nullptr), void())>
    : std::true_type {};
static_assert(CanRelabel<MgrSelection, MgrSelectionButton>::value, "a selection box takes its own selectors");
// These checks run at compile time, so passing the wrong kind of selector breaks the build rather
// than a test run.
static_assert(!CanRelabel<MgrSelection, DialogButtons>::value, "a dialog's button is no selection box selector");
static_assert(!CanRelabel<MgrSelection, int>::value, "a plain number is no selection box selector");
static_assert(!CanRelabel<Dialog, MgrSelectionButton>::value, "a selection box selector is no dialog button");
static_assert(CanRelabel<Dialog, DialogButtons>::value, "a dialog takes its own buttons");

namespace {

// One notification as received: the box, the data pointer exactly as passed, the text copied into
// a string at once, and the number.
struct Note {
    Mgr* box;
    void* data;
    std::string text;
    int value;
};

// Both callbacks expect their data pointer to be this Notes object and append to one vector each;
// the tests wait on the vectors' sizes to know a notification arrived.
struct Notes {
    std::vector<Note> buttons, browses;
    static void Button(Mgr* box, void* data, char* text, int value) {
        Notes* self = (Notes*)data;
        self->buttons.push_back({box, data, text, value});
    }
    static void Browse(Mgr* box, void* data, char* text, int value) {
        Notes* self = (Notes*)data;
        self->browses.push_back({box, data, text, value});
    }
};

// Empty when the resource holds no compound string, as XmStringText returns.
std::string LabelOf(Widget w, const char* resource) { return XmStringText(w, resource); }

// The widget must be realized and on screen, since the click lands on whatever lies at its middle
// in root coordinates.
void ClickWidget(Display* d, Widget w) {
    int x, y;
    Middle(w, &x, &y);
    Click(d, x, y);
}

// No modifier is pressed, so only characters typed by a key alone, such as the lowercase letters
// of "delta", come out as given.
void TypeText(Display* d, const std::string& text) {
    for (char c : text) {
        KeyCode code = XKeysymToKeycode(d, (KeySym)(unsigned char)c);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
    }
    // Sends the fake key events now; the caller drains afterwards to dispatch what they cause.
    XFlush(d);
}

// The box is created with new and each test deletes it itself before the window goes out of scope.
struct BoxWindow {
    WinBase win;
    MgrSelection* box;
    explicit BoxWindow(Pg& pg) : win(&pg, "selboxtest", nullptr, "Selection test", WIN_TOPLEVEL, nullptr) {
        win.setHints(300, 360, -1, -1, -1, -1);
        box = new MgrSelection("selection", &pg, &win);
    }
    // Waits until the box has an X window, then drains, so layout and exposures are done before
    // any click or coordinate lookup.
    void Show(Pg& pg) {
        box->map();
        win.map();
        DispatchUntil(pg.display, pg.appContext, [&] { return XtWindow(box->widget) != 0; });
        Drain(pg.display, pg.appContext);
    }
    // which is one of the XmDIALOG_* child selectors.
    Widget Child(unsigned char which) { return XmSelectionBoxGetChild(box->widget, which); }
};

// The caller destroys the list; the tests do so right after setList and still read the items back
// from the widget.
_Ilist* Names(std::vector<const char*> names) {
    _Ilist* list = ILISTnew(0, 1, nullptr, nullptr);
    for (const char* n : names) ILISTaddL(list, n, nullptr);
    return list;
}

TEST(SelBoxTest, ButtonAndBrowseNotifications) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    BoxWindow w(pg);
    Notes notes;
    w.box->addCallback(MGRSEL_BUTTONS, Notes::Button, &notes);
    w.box->addCallback(MGRSEL_BROWSE, Notes::Browse, &notes);
    w.box->addCallback(7, Notes::Button, nullptr);  // no such kind: ignored
    _Ilist* list = Names({"alpha", "beta", "gamma"});
    w.box->setList(list);
    ILISTdestroy(list);
    w.Show(pg);

    // OK with an empty entry: the empty string and 1.
    ClickWidget(d, w.Child(XmDIALOG_OK_BUTTON));
    // OK reports 1 with the entry's text, here empty.
    DispatchUntil(d, pg.appContext, [&] { return notes.buttons.size() == 1; });
    EXPECT_EQ(notes.buttons[0].box, w.box);
    EXPECT_EQ(notes.buttons[0].text, "");
    EXPECT_EQ(notes.buttons[0].value, 1);

    // A click on the second item: its text and position 2.
    Widget listWidget = w.Child(XmDIALOG_LIST);
    Position x = 0, y = 0;
    Dimension width = 0, height = 0;
    // Positions are 1-based; the bounds are relative to the list widget, and the call fails when
    // the item is not visible.
    ASSERT_TRUE(XmListPosToBounds(listWidget, 2, &x, &y, &width, &height));
    Position rx = 0, ry = 0;
    // Converts the item's middle to root coordinates, which Click needs.
    XtTranslateCoords(listWidget, (Position)(x + width / 2), (Position)(y + height / 2), &rx, &ry);
    Click(d, rx, ry);
    DispatchUntil(d, pg.appContext, [&] { return notes.browses.size() == 1; });
    EXPECT_EQ(notes.browses[0].text, "beta");
    EXPECT_EQ(notes.browses[0].value, 2);
    EXPECT_EQ(notes.browses[0].data, &notes);

    // selectItem(3) notifies as a user's selection does.
    w.box->selectItem(3);
    // Checked without dispatching: the notification comes within the selectItem call.
    ASSERT_EQ(notes.browses.size(), 2u);
    EXPECT_EQ(notes.browses[1].text, "gamma");
    EXPECT_EQ(notes.browses[1].value, 3);

    // With the entry shown, a typed name reaches Cancel (0) and then OK (1).
    EXPECT_FALSE(XtIsManaged(w.Child(XmDIALOG_TEXT)));
    w.box->manageText();
    EXPECT_TRUE(XtIsManaged(w.Child(XmDIALOG_TEXT)));
    EXPECT_TRUE(XtIsManaged(w.Child(XmDIALOG_SELECTION_LABEL)));
    // Cleared first so the typed text is the whole entry.
    w.box->setEntryText("");
    Drain(d, pg.appContext);
    // The click gives the text field the focus so the typed keys reach it.
    ClickWidget(d, w.Child(XmDIALOG_TEXT));
    TypeText(d, "delta");
    Drain(d, pg.appContext);
    ClickWidget(d, w.Child(XmDIALOG_CANCEL_BUTTON));
    DispatchUntil(d, pg.appContext, [&] { return notes.buttons.size() == 2; });
    EXPECT_EQ(notes.buttons[1].text, "delta");
    // Cancel reports 0 but still carries the entry's text.
    EXPECT_EQ(notes.buttons[1].value, 0);
    ClickWidget(d, w.Child(XmDIALOG_OK_BUTTON));
    DispatchUntil(d, pg.appContext, [&] { return notes.buttons.size() == 3; });
    EXPECT_EQ(notes.buttons[2].text, "delta");
    EXPECT_EQ(notes.buttons[2].value, 1);
    w.box->unmanageText();
    EXPECT_FALSE(XtIsManaged(w.Child(XmDIALOG_TEXT)));
    // Unmanaging the entry hides its label too.
    EXPECT_FALSE(XtIsManaged(w.Child(XmDIALOG_SELECTION_LABEL)));

    // Replaced callbacks get the later notifications; a cleared one gets none.
    Notes other;
    // A second browse callback replaces the first: notes keeps its two entries.
    w.box->addCallback(MGRSEL_BROWSE, Notes::Browse, &other);
    w.box->selectItem(1);
    ASSERT_EQ(other.browses.size(), 1u);
    EXPECT_EQ(other.browses[0].text, "alpha");
    EXPECT_EQ(notes.browses.size(), 2u);
    // A null procedure clears the callback, so selectItem(2) notifies no one.
    w.box->addCallback(MGRSEL_BROWSE, nullptr, nullptr);
    w.box->selectItem(2);
    EXPECT_EQ(other.browses.size(), 1u);
    delete w.box;
}

TEST(SelBoxTest, LabelsListAndEntry) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    BoxWindow w(pg);
    Widget box = w.box->widget;
    // Only the list, its label and the OK and Cancel buttons show, labelled from the catalogue.
    EXPECT_EQ(LabelOf(box, XmNokLabelString), pg.lookupString(1, 0));
    EXPECT_EQ(LabelOf(box, XmNcancelLabelString), pg.lookupString(2, 0));
    for (unsigned char hidden : {XmDIALOG_HELP_BUTTON, XmDIALOG_APPLY_BUTTON, XmDIALOG_SELECTION_LABEL, XmDIALOG_TEXT})
        EXPECT_FALSE(XtIsManaged(w.Child(hidden))) << (int)hidden;
    EXPECT_TRUE(XtIsManaged(w.Child(XmDIALOG_LIST)));

    // Selector 0 relabels Cancel, 1 (or any other value) OK; the number forms take catalogue texts.
    w.box->setButtonLabel(MGRSEL_CANCEL, "Stop");
    EXPECT_EQ(LabelOf(box, XmNcancelLabelString), "Stop");
    EXPECT_EQ(LabelOf(box, XmNokLabelString), pg.lookupString(1, 0));
    w.box->setButtonLabel(MGRSEL_OK, "Go");
    EXPECT_EQ(LabelOf(box, XmNokLabelString), "Go");
    // Any selector value other than MGRSEL_CANCEL relabels OK; the number form looks the text up
    // in the catalogue.
    w.box->setButtonLabel((MgrSelectionButton)5, 29);
    EXPECT_EQ(LabelOf(box, XmNokLabelString), pg.lookupString(29, 0));
    w.box->setButtonLabel(MGRSEL_CANCEL, 1);
    EXPECT_EQ(LabelOf(box, XmNcancelLabelString), pg.lookupString(1, 0));

    w.box->setListLabel("Journals");
    EXPECT_EQ(LabelOf(box, XmNlistLabelString), "Journals");
    w.box->setListLabel(2);
    EXPECT_EQ(LabelOf(box, XmNlistLabelString), pg.lookupString(2, 0));
    w.box->setEntryLabel("File");
    EXPECT_EQ(LabelOf(box, XmNselectionLabelString), "File");
    w.box->setEntryLabel(29);
    EXPECT_EQ(LabelOf(box, XmNselectionLabelString), pg.lookupString(29, 0));
    w.box->setEntryText("notes.txt");
    EXPECT_EQ(LabelOf(box, XmNtextString), "notes.txt");

    // The list in order, its visible count and its first visible item; a null list empties it.
    _Ilist* list = Names({"a", "b", "c", "d", "e"});
    w.box->setList(list);
    ILISTdestroy(list);
    w.box->setListVisibleItemCount(2);
    Widget listWidget = w.Child(XmDIALOG_LIST);
    int count = 0, visible = 0, top = 0;
    XtVaGetValues(listWidget, XmNvisibleItemCount, &visible, NULL);
    EXPECT_EQ(visible, 2);  // before the window's size stretches the list
    w.Show(pg);
    XmStringTable items = nullptr;
    XtVaGetValues(listWidget, XmNitemCount, &count, XmNitems, &items, NULL);
    ASSERT_EQ(count, 5);
    char* third = (char*)XmStringUnparse(items[2], nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
    EXPECT_STREQ(third, "c");
    XtFree(third);
    // Set again after Show, whose layout may have stretched the list; with five items and two
    // visible, item 3 can be the top one.
    w.box->setListVisibleItemCount(2);
    w.box->scrollToItem(3);
    XtVaGetValues(listWidget, XmNtopItemPosition, &top, NULL);
    EXPECT_EQ(top, 3);
    // A null list empties the widget instead of being refused.
    w.box->setList(nullptr);
    XtVaGetValues(listWidget, XmNitemCount, &count, NULL);
    EXPECT_EQ(count, 0);
    delete w.box;
}

TEST(SelBoxTest, BoxWithoutWidgetIgnoresEverything) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    // A window object with no widget, so the box gets none either.
    WinObj none(&pg);
    Notes notes;
    MgrSelection box("selection", &pg, &none);
    EXPECT_EQ(box.widget, nullptr);
    box.addCallback(MGRSEL_BROWSE, Notes::Browse, &notes);
    // Without a widget, addCallback does not even store the procedure.
    EXPECT_EQ(box.browseProc, nullptr);
    _Ilist* list = Names({"a"});
    box.setList(list);
    ILISTdestroy(list);
    box.setListLabel(1);
    box.setEntryLabel("x");
    box.setButtonLabel(MGRSEL_OK, 1);
    box.manageText();
    // Neither notifies nor fails: browses stays empty below.
    box.selectItem(1);
    box.scrollToItem(1);
    EXPECT_TRUE(notes.browses.empty());
    // Never mapped, since there is no widget to map.
    EXPECT_EQ(box.isMapped(), 0);
}

}  // namespace
