// Layout managers on a private X server: the main window's areas and lazily made bars, form attachments and
// their offsets, box orientations, form dialogs, managers without widget, and the ownership of children.
#include "support/guitest.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MainW.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

#include <string>

#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/win.h"

// Set up during static initialisation, before any test in this file runs.
static PrivateXServer* gServer = AddPrivateXServer();

namespace {

// A child wrapper holding a managed label, registered with its parent as controls are.
struct Leaf : WinObj {
    // Optional; the destructor increments it, so tests count wrappers deleted with a widget tree.
    int* deleted;
    Leaf(Pg* pg, WinObj* parent, const char* name, int* deletedCount = nullptr) : WinObj(pg), deleted(deletedCount) {
        // Made in the parent's container, not its widget, at a fixed 80x40 with recomputeSize off,
        // so the layout check in FormAttachments can rely on the height.
        Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent->container, XmNwidth, 80, XmNheight,
                                           40, XmNrecomputeSize, False, NULL);
        // Set before registerChild so the parent sees the widget during registration.
        widget = w;
        parent->registerChild(this);
        setWidget(w);
    }
    ~Leaf() override {
        if (deleted) (*deleted)++;
    }
};

// Records what its parent-side registration saw.
struct Recorder : WinObj {
    // Copies taken during registerChild, because the child's fields can change after its
    // construction.
    WinObj* last = nullptr;
    Widget lastWidget = nullptr;
    Widget lastContainer = nullptr;
    explicit Recorder(Pg* pg, Widget w) : WinObj(pg, w) {}
    void registerChild(WinObj* child) override {
        last = child;
        lastWidget = child->widget;
        lastContainer = child->container;
    }
};

unsigned char Orientation(Widget w) {
    unsigned char o = 0;
    XtVaGetValues(w, XmNorientation, &o, NULL);
    return o;
}

int Offset(Widget w, const char* name) {
    // -99 and the zeros in the other helpers are what a failed read leaves.
    int offset = -99;
    XtVaGetValues(w, name, &offset, NULL);
    return offset;
}

unsigned char Attachment(Widget w, const char* name) {
    unsigned char a = 0;
    XtVaGetValues(w, name, &a, NULL);
    return a;
}

}  // namespace

TEST(MgrTest, MainWindowAreasAndBars) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    // Location 1 puts the command area above the work area; 0 and 2 put it below.
    for (int location : {1, 0, 2}) {
        SCOPED_TRACE(location);
        // Deleting win at the end of each pass takes the main window and everything in it.
        WinBase* win = new WinBase(&pg, "top", nullptr, "Main", WIN_TOPLEVEL, nullptr);
        MgrMainwin* main = new MgrMainwin("main", &pg, win, location);
        ASSERT_NE(main->widget, nullptr);
        EXPECT_TRUE(XmIsMainWindow(main->widget));
        EXPECT_FALSE(main->isMapped());
        EXPECT_EQ(main->menubar, nullptr);
        EXPECT_EQ(main->buttonbar, nullptr);

        // The work area registers first; the bars made later leave it in place.
        MgrForm* work = new MgrForm("work", &pg, main);
        // The first manager made inside the main window becomes its work area.
        EXPECT_EQ(main->workArea, work->widget);
        new Leaf(&pg, work, "content");
        work->map();
        // Made on first request; the second call returns the same bar, already mapped.
        MgrMenubar* bar = main->getMenubar();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(main->getMenubar(), bar);
        EXPECT_STREQ(XtName(bar->widget), "menubar");
        EXPECT_TRUE(bar->isMapped());
        MgrButtonbar* buttons = main->getButtonbar();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(main->getButtonbar(), buttons);
        EXPECT_STREQ(XtName(buttons->widget), "buttonbar");
        EXPECT_EQ(Orientation(buttons->widget), XmHORIZONTAL);
        new Leaf(&pg, buttons, "button");
        new Leaf(&pg, bar, "menu");
        // Making both bars did not replace the work area.
        EXPECT_EQ(main->workArea, work->widget);

        Widget menuArea = nullptr, commandArea = nullptr, workArea = nullptr;
        // Motif's own resources confirm which widget fills each area.
        XtVaGetValues(main->widget, XmNmenuBar, &menuArea, XmNcommandWindow, &commandArea, XmNworkWindow, &workArea,
                      NULL);
        EXPECT_EQ(menuArea, bar->widget);
        EXPECT_EQ(commandArea, buttons->widget);
        EXPECT_EQ(workArea, work->widget);

        // Laid out on screen: menu bar on top, the command area above the work area only for location 1.
        main->map();
        win->map();
        // Processes pending events so the geometry below reflects the layout.
        Drain(pg.display, pg.appContext);
        int barY, buttonsY, workY;
        bar->getGeometry(nullptr, &barY, nullptr, nullptr);
        buttons->getGeometry(nullptr, &buttonsY, nullptr, nullptr);
        work->getGeometry(nullptr, &workY, nullptr, nullptr);
        EXPECT_LT(barY, buttonsY);
        EXPECT_LT(barY, workY);
        if (location == 1)
            EXPECT_LT(buttonsY, workY);
        else
            EXPECT_GT(buttonsY, workY);
        delete win;
        // Lets the destruction started by delete win finish before the next pass.
        Drain(pg.display, pg.appContext);
    }
}

TEST(MgrTest, ConstructionOrderAndOwnership) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    // A bare Xt shell, so the test itself destroys the tree at the end.
    Widget shell = XtVaAppCreateShell("top", "Mvt", topLevelShellWidgetClass, pg.display, NULL);
    Widget holder = XtVaCreateManagedWidget("holder", xmFormWidgetClass, shell, NULL);
    // Deleted with the holder's widget tree at the end.
    Recorder& parent = *new Recorder(&pg, holder);

    // The parent hears of the child with its widget set and its child container not yet set.
    MgrRowcol* row = new MgrRowcol("row", &pg, &parent, 1);
    // The parent hears of the row during its construction, with its widget set and its container
    // still null.
    EXPECT_EQ(parent.last, row);
    ASSERT_NE(parent.lastWidget, nullptr);
    EXPECT_EQ(parent.lastContainer, nullptr);
    EXPECT_EQ(row->container, row->widget);
    EXPECT_EQ(XtParent(row->widget), holder);
    // A new row is unmanaged until mapped.
    EXPECT_FALSE(XtIsManaged(row->widget));

    // A manager placed in the parent's child container rather than its widget.
    MgrFrame* frame = new MgrFrame("frame", &pg, &parent);
    Dimension border = 0;
    XtVaGetValues(frame->widget, XmNborderWidth, &border, NULL);
    EXPECT_EQ(border, 1);
    // Moves the parent's container to the frame, so later children of parent go into the frame
    // widget.
    parent.setParent(frame->widget);
    MgrForm* inner = new MgrForm("inner", &pg, &parent);
    EXPECT_EQ(XtParent(inner->widget), frame->widget);
    // A frame ignores registrations.
    MgrForm* framed = new MgrForm("framed", &pg, frame);
    EXPECT_EQ(XtParent(framed->widget), frame->widget);

    // Deleting a manager destroys its widget subtree and the child wrappers with it.
    int deleted = 0;
    new Leaf(&pg, row, "a", &deleted);
    new Leaf(&pg, row, "b", &deleted);
    // Deleting the row deletes both leaves made in it.
    delete row;
    EXPECT_EQ(deleted, 2);
    Drain(pg.display, pg.appContext);
    // Xt finishes destroying widgets only after events are dispatched, hence the Drain first.
    EXPECT_EQ(XtNameToWidget(holder, "row"), nullptr);

    // Destroying the widget tree from outside deletes the wrappers (the sanitizer build sees a double free
    // or a leak otherwise).
    deleted = 0;
    MgrRowcol* other = new MgrRowcol("other", &pg, &parent, 2);
    new Leaf(&pg, other, "c", &deleted);
    // Destroys the holder, the other row and leaf c, and the wrappers with them; the counter sees
    // c.
    XtDestroyWidget(shell);
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(deleted, 1);
}

TEST(MgrTest, FormAttachments) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    WinBase* win = new WinBase(&pg, "top", nullptr, "Form", WIN_TOPLEVEL, nullptr);
    MgrForm* form = new MgrForm("form", &pg, win);
    // Preset to 9 so reading 0 proves the form sets its border to 0.
    Dimension border = 9;
    XtVaGetValues(form->widget, XmNborderWidth, &border, NULL);
    EXPECT_EQ(border, 0);
    Leaf* a = new Leaf(&pg, form, "a");
    Leaf* b = new Leaf(&pg, form, "b");

    XtVaSetValues(a->widget, XmNleftOffset, 7, NULL);
    // An offset of -1 keeps the 7 already set; 0 on the next call overwrites it.
    form->attachLeftToForm(a, -1);
    EXPECT_EQ(Attachment(a->widget, XmNleftAttachment), XmATTACH_FORM);
    EXPECT_EQ(Offset(a->widget, XmNleftOffset), 7);
    form->attachLeftToForm(a, 0);
    EXPECT_EQ(Offset(a->widget, XmNleftOffset), 0);
    form->attachTopToForm(a, 3);
    form->attachRightToForm(a, 4);
    form->attachBottomToForm(b, 6);
    EXPECT_EQ(Offset(a->widget, XmNtopOffset), 3);
    EXPECT_EQ(Offset(a->widget, XmNrightOffset), 4);
    EXPECT_EQ(Attachment(b->widget, XmNbottomAttachment), XmATTACH_FORM);
    EXPECT_EQ(Offset(b->widget, XmNbottomOffset), 6);

    // Sisters: each edge to the sister's widget, the offset kept when negative.
    form->attachTopToSister(b, a, 5);
    Widget sister = nullptr;
    XtVaGetValues(b->widget, XmNtopWidget, &sister, NULL);
    EXPECT_EQ(sister, a->widget);
    EXPECT_EQ(Attachment(b->widget, XmNtopAttachment), XmATTACH_WIDGET);
    EXPECT_EQ(Offset(b->widget, XmNtopOffset), 5);
    form->attachLeftToSister(b, a, -1);
    EXPECT_EQ(Attachment(b->widget, XmNleftAttachment), XmATTACH_WIDGET);
    // b had no left offset of its own, so the kept value is the default 0.
    EXPECT_EQ(Offset(b->widget, XmNleftOffset), 0);
    Leaf* c = new Leaf(&pg, form, "c");
    form->attachRightToSister(c, a, 2);
    form->attachBottomToSister(c, b, 1);
    XtVaGetValues(c->widget, XmNbottomWidget, &sister, NULL);
    EXPECT_EQ(sister, b->widget);
    XtVaGetValues(c->widget, XmNrightWidget, &sister, NULL);
    EXPECT_EQ(sister, a->widget);
    EXPECT_EQ(Offset(c->widget, XmNrightOffset), 2);

    // A sister without widget changes nothing.
    WinObj ghost(&pg);
    // ghost has no widget, so b keeps its bottom attachment to the form with offset 6.
    form->attachBottomToSister(b, &ghost, 5);
    EXPECT_EQ(Attachment(b->widget, XmNbottomAttachment), XmATTACH_FORM);
    EXPECT_EQ(Offset(b->widget, XmNbottomOffset), 6);
    // With no widget this call does nothing, and does not fail.
    form->attachTopToForm(&ghost, 1);

    // One call sets both horizontal and vertical spacing.
    form->setDefaultSpacing(11);
    int h = 0, v = 0;
    XtVaGetValues(form->widget, XmNhorizontalSpacing, &h, XmNverticalSpacing, &v, NULL);
    EXPECT_EQ(h, 11);
    EXPECT_EQ(v, 11);
    form->setResizable(a, 0);
    Boolean resizable = True;
    XtVaGetValues(a->widget, XmNresizable, &resizable, NULL);
    EXPECT_FALSE(resizable);
    form->setTraversal(0);
    Boolean traversal = True;
    XtVaGetValues(form->widget, XmNtraversalOn, &traversal, NULL);
    EXPECT_FALSE(traversal);
    form->setBorderWidth(3);
    XtVaGetValues(form->widget, XmNborderWidth, &border, NULL);
    EXPECT_EQ(border, 3);

    // Laid out: b below a by the sister offset.
    form->map();
    win->map();
    Drain(pg.display, pg.appContext);
    int ay, ah, by;
    a->getGeometry(nullptr, &ay, nullptr, &ah);
    b->getGeometry(nullptr, &by, nullptr, nullptr);
    // a's height is 40 from Leaf, so b's top sits 5 pixels below a's bottom.
    EXPECT_EQ(by, ay + ah + 5);

    // remap keeps a managed manager managed and an unmanaged one unmanaged.
    form->remap();
    EXPECT_TRUE(form->isMapped());
    MgrRowcol* hidden = new MgrRowcol("hidden", &pg, form, 1);
    hidden->remap();
    EXPECT_FALSE(hidden->isMapped());
    delete win;
}

TEST(MgrTest, BoxesAndBars) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    WinBase* win = new WinBase(&pg, "top", nullptr, "Boxes", WIN_TOPLEVEL, nullptr);
    MgrForm* form = new MgrForm("form", &pg, win);
    struct Case {
        int direction;
        unsigned char orientation;
    } cases[] = {{0, XmHORIZONTAL}, {1, XmHORIZONTAL}, {2, XmVERTICAL}, {3, XmHORIZONTAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        MgrRadiobox* radio = new MgrRadiobox("radio", &pg, form, c.direction);
        MgrRowcol* row = new MgrRowcol("row", &pg, form, c.direction);
        EXPECT_EQ(Orientation(radio->widget), c.orientation);
        EXPECT_EQ(Orientation(row->widget), c.orientation);
        Boolean radioBehavior = False;
        XtVaGetValues(radio->widget, XmNradioBehavior, &radioBehavior, NULL);
        EXPECT_TRUE(radioBehavior);
        delete radio;
        delete row;
    }
    MgrRowcol* row = new MgrRowcol("row", &pg, form, 2);
    unsigned char packing = 0;
    // 1 selects column packing, 0 no packing.
    row->setPacking(1);
    XtVaGetValues(row->widget, XmNpacking, &packing, NULL);
    EXPECT_EQ(packing, XmPACK_COLUMN);
    row->setPacking(0);
    XtVaGetValues(row->widget, XmNpacking, &packing, NULL);
    EXPECT_EQ(packing, XmPACK_NONE);

    MgrMenubar* bar = new MgrMenubar("bar", &pg, form);
    MgrButtonbar* buttons = new MgrButtonbar("buttons", &pg, form);
    MgrRadiobox* radio = new MgrRadiobox("radio", &pg, form, 2);
    unsigned char type = 0;
    XtVaGetValues(bar->widget, XmNrowColumnType, &type, NULL);
    EXPECT_EQ(type, XmMENU_BAR);
    // Each kind of box writes its own value to XmNspacing.
    bar->setDefaultSpacing(3);
    buttons->setDefaultSpacing(4);
    radio->setDefaultSpacing(5);
    row->setDefaultSpacing(6);
    Dimension spacing = 0;
    XtVaGetValues(bar->widget, XmNspacing, &spacing, NULL);
    EXPECT_EQ(spacing, 3);
    XtVaGetValues(buttons->widget, XmNspacing, &spacing, NULL);
    EXPECT_EQ(spacing, 4);
    XtVaGetValues(radio->widget, XmNspacing, &spacing, NULL);
    EXPECT_EQ(spacing, 5);
    XtVaGetValues(row->widget, XmNspacing, &spacing, NULL);
    EXPECT_EQ(spacing, 6);

    // The help cascade's widget becomes the bar's help widget.
    Leaf* help = new Leaf(&pg, bar, "help");
    // The help child's widget becomes the bar's help widget.
    bar->registerHelpChild(help);
    Widget helpWidget = nullptr;
    XtVaGetValues(bar->widget, XmNmenuHelpWidget, &helpWidget, NULL);
    EXPECT_EQ(helpWidget, help->widget);
    delete win;
}

TEST(MgrTest, ManagersWithoutWidgetDoNothing) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    // none has no widget, so each manager built on it, or on such a manager, gets none either; a
    // main window with no parent gets none too.
    WinObj none(&pg);
    MgrForm form("form", &pg, &none);
    MgrRowcol row("row", &pg, &none, 2);
    MgrMainwin main("main", &pg, nullptr, 1);
    MgrFrame frame("frame", &pg, &form);
    EXPECT_EQ(form.widget, nullptr);
    EXPECT_EQ(row.widget, nullptr);
    EXPECT_EQ(main.widget, nullptr);
    EXPECT_EQ(frame.widget, nullptr);
    EXPECT_EQ(form.isMapped(), 0);
    // Each call below must do nothing on managers without widgets, and the form stays unmapped.
    row.setPacking(1);
    row.setBorderWidth(4);
    row.remap();
    row.setFocus();
    form.map();
    form.attachLeftToForm(&row, 3);
    form.attachTopToSister(&row, &frame, 3);
    form.setDefaultSpacing(3);
    EXPECT_EQ(main.getMenubar(), nullptr);
    EXPECT_EQ(main.getButtonbar(), nullptr);
    EXPECT_EQ(form.isMapped(), 0);
}

TEST(MgrTest, FormDialogs) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;

    // Without a parent the dialog goes in the hidden shell; its title is the catalogue's.
    MgrDialog* modal = new MgrDialog("ask", &pg, nullptr, 1);
    ASSERT_NE(modal->widget, nullptr);
    Widget shell = XtParent(modal->widget);
    EXPECT_TRUE(XmIsDialogShell(shell));
    EXPECT_EQ(XtParent(shell), pg.shell);
    unsigned char style = 0;
    Dimension border = 0, marginW = 0, marginH = 0;
    unsigned char response = 0;
    XtVaGetValues(modal->widget, XmNdialogStyle, &style, XmNborderWidth, &border, XmNmarginWidth, &marginW,
                  XmNmarginHeight, &marginH, NULL);
    EXPECT_EQ(style, XmDIALOG_PRIMARY_APPLICATION_MODAL);
    EXPECT_EQ(border, 2);
    EXPECT_EQ(marginW, 5);
    EXPECT_EQ(marginH, 5);
    // The window manager's close therefore unmaps the dialog, and the widget survives.
    XtVaGetValues(shell, XmNdeleteResponse, &response, NULL);
    EXPECT_EQ(response, XmUNMAP);
    char* title = nullptr;
    XtVaGetValues(shell, XmNtitle, &title, NULL);
    ASSERT_NE(title, nullptr);
    // Title taken from the string catalogue until setTitle replaces it.
    EXPECT_STREQ(title, pg.lookupString(29, 1));
    modal->setTitle("Asking");
    XtVaGetValues(shell, XmNtitle, &title, NULL);
    EXPECT_STREQ(title, "Asking");

    // Shown, then closed by the window manager: unmapped, not destroyed.
    new Leaf(&pg, modal, "question");
    modal->map();
    // Waits until the shell is viewable, so the close message reaches a mapped window.
    DispatchUntil(d, pg.appContext, [&] {
        XWindowAttributes a;
        return XtWindow(shell) && XGetWindowAttributes(d, XtWindow(shell), &a) && a.map_state == IsViewable;
    });
    // Sends the close request a window manager would send.
    SendDeleteWindow(XtWindow(shell));
    DispatchUntil(d, pg.appContext, [&] { return !XtIsManaged(modal->widget); });
    EXPECT_FALSE(modal->isMapped());
    EXPECT_NE(modal->widget, nullptr);

    // Modeless, in a parent with a widget (registered there); deleting it takes its shell too.
    WinBase* win = new WinBase(&pg, "top", nullptr, "Owner", WIN_TOPLEVEL, nullptr);
    Recorder* owner = new Recorder(&pg, XtVaCreateManagedWidget("form", xmFormWidgetClass, win->shellWidget, NULL));
    // 0 makes it modeless; the owner hears of it through registerChild.
    MgrDialog* modeless = new MgrDialog("tell", &pg, owner, 0);
    EXPECT_EQ(owner->last, modeless);
    XtVaGetValues(modeless->widget, XmNdialogStyle, &style, NULL);
    EXPECT_EQ(style, XmDIALOG_MODELESS);
    Widget modelessShell = XtParent(modeless->widget);
    // The dialog shell is a child of the owner's widget.
    EXPECT_EQ(XtParent(modelessShell), owner->widget);
    delete modeless;
    Drain(d, pg.appContext);
    // The shell, named after the dialog with "_popup", is gone once events are drained.
    EXPECT_EQ(XtNameToWidget(owner->widget, "tell_popup"), nullptr);
    delete modal;
    delete win;
}
