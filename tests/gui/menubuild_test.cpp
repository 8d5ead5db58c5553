// The menu builder on a private X server: a main window's menu bar and button bar built from script files
// and a command table, items chosen by XTest clicks, the setters by code and by name, the dynamic items
// menu, and the probe program driven by xdotool from another process.
#include "support/guitest.h"

#include <Xm/CascadeBG.h>
#include <Xm/PushBG.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <Xm/ToggleBG.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <algorithm>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include "gui/gui.h"
#include "gui/menu.h"
#include "gui/menubuild.h"
#include "gui/menuscript.h"
#include "gui/mgr.h"
#include "gui/win.h"
#include "probeprocess.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/menubuild/";

enum { OPEN, CLOSE, RULER, SMALL, PRINT, VIEW, SAVE, CODES };
const _MenuFunctionSpec kTable[] = {
    {"open", OPEN}, {"close", CLOSE}, {"ruler", RULER}, {"small", SMALL}, {"print", PRINT},
    {"view", VIEW}, {"save", SAVE},   {"unused", -1},   {"big", 50},      {nullptr, 0},
};

// Records the hooks and the callbacks in the order they run.
class Recorder : public MenuBuilder {
  public:
    Recorder(Pg* pg) : MenuBuilder(pg, CODES) {}
    std::vector<std::string> log;
    void activate(int code, int state) override { log.push_back("hook " + std::to_string(code) + " " + std::to_string(state)); }
    void activate(const char* command, int state) override {
        log.push_back(std::string("hook ") + command + " " + std::to_string(state));
    }
    void activate(MenuItem* item, int state) override {
        log.push_back(std::string("hook item ") + item->name + " " + std::to_string(state));
    }
    void statusHelp(const char* text) override { log.push_back(std::string("help ") + text); }
    std::string last() { return log.empty() ? "" : log.back(); }
    // The log so far without status help (posting a pane arms its first item), then cleared.
    std::string take() {
        std::string all;
        for (auto& s : log)
            if (s.rfind("help ", 0) != 0) all += (all.empty() ? "" : "|") + s;
        log.clear();
        return all;
    }
};

void OnItem(MenuBuilder* b, void* data, int code, int state) {
    EXPECT_EQ(data, (void*)0x5eed);
    ((Recorder*)b)->log.push_back("item " + std::to_string(code) + " " + std::to_string(state));
}

void OnDefault(MenuBuilder* b, void* data, char* command, int state) {
    EXPECT_EQ(data, (void*)0x5eed);
    ((Recorder*)b)->log.push_back(std::string("default ") + command + " " + std::to_string(state));
}

std::string Label(Widget w) { return XmStringText(w, XmNlabelString); }

// "name:label" of each child, managed ones only, joined by ",".
std::string Children(Widget w) {
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, NULL);
    std::string s;
    for (Cardinal i = 0; i < count; i++) {
        if (!XtIsManaged(children[i])) continue;
        s += (s.empty() ? "" : ",") + std::string(XtName(children[i]));
        std::string label = Label(children[i]);
        if (!label.empty()) s += ":" + label;
    }
    return s;
}

struct MainWindow {
    WinBase* win;
    MgrMainwin* main;
    MgrMenubar* menubar;
    MgrButtonbar* buttonbar;
    MainWindow(Pg& pg, bool withButtonbar) {
        win = new WinBase(&pg, "top", nullptr, "Builder", WIN_TOPLEVEL, nullptr);
        main = new MgrMainwin("main", &pg, win, 1);
        MgrForm* work = new MgrForm("work", &pg, main);
        XtVaSetValues(work->widget, XmNwidth, 360, XmNheight, 160, NULL);
        work->map();
        menubar = main->getMenubar();
        buttonbar = withButtonbar ? main->getButtonbar() : nullptr;
        main->map();
    }
    void Show(Pg& pg) {
        win->map();
        DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(win->shellWidget); });
    }
};

void Choose(Pg& pg, Widget cascade, Widget item) { ChooseMenuItem(pg.display, pg.appContext, cascade, item); }

const std::string kProbe = std::string(TAVORIN_BINARY_DIR) + "/tools/gui_probe/gui_probe";

// The probe with a pipe to its standard input and one from its standard output.
struct Probe : ProbeProcess {
    explicit Probe(const std::vector<std::string>& args) : ProbeProcess(kProbe, args) {}
};

// "at KEY X Y" lines read into coordinates, up to the line that begins with the prefix (returned).
std::string ReadAt(Probe& probe, std::map<std::string, std::pair<int, int>>* at, const std::string& until) {
    for (;;) {
        std::string line = probe.Line();
        if (line.empty() || line.rfind(until, 0) == 0) return line;
        char key[128];
        int x, y;
        if (sscanf(line.c_str(), "at %127s %d %d", key, &x, &y) == 3) (*at)[key] = {x, y};
    }
}

int Shell(const std::string& command) { return system(command.c_str()); }

}  // namespace

TEST(MenuBuildTest, WindowBuiltFromScriptReportsCommandsAndTakesSetters) {
    InitBase();
    MessageLog messages;
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MainWindow w(pg, true);
    Recorder b(&pg);
    b.startGen(kTable, (void*)0x5eed, OnItem, OnDefault, w.menubar, w.buttonbar);
    // A code beyond the widget tables is refused and reported; a negative one is skipped silently.
    EXPECT_EQ(messages.Count(4172), 1);
    EXPECT_NE(messages.Text(4172).find("big"), std::string::npos);
    ASSERT_EQ(b.loadFile((kFixtures + "window.rc").c_str()), 1);
    EXPECT_EQ(messages.Count(2000), 0);

    // What was built, in the menu bar, the panes and the button bar.
    Widget bar = w.menubar->widget;
    EXPECT_EQ(Children(bar), "menu_header:File,menu_header:View,menu_header:Help");
    Widget helpCascade = nullptr;
    XtVaGetValues(bar, XmNmenuHelpWidget, &helpCascade, NULL);
    EXPECT_EQ(helpCascade, b._lookup("header", "help"));
    Widget file = b._lookup("body", "file");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(XtName(file), "menu_body");
    EXPECT_EQ(Children(file), "menu_item:Open,separator,menu_item:Ruler,menu_item:Close");
    EXPECT_EQ(Children(w.buttonbar->widget), "button_item:Open,separator,button_item:Print");
    Boolean radio = False;
    XtVaGetValues(b._lookup("body", "view"), XmNradioBehavior, &radio, NULL);
    EXPECT_TRUE(radio);
    EXPECT_EQ(b._lookup("item", "lost"), nullptr);  // its parent menu was never made
    // Separators run across their bar: horizontal in a pane, vertical in the button bar.
    unsigned char paneSeparator = 0, barSeparator = 0;
    WidgetList kids = nullptr;
    XtVaGetValues(file, XmNchildren, &kids, NULL);
    XtVaGetValues(kids[1], XmNorientation, &paneSeparator, NULL);
    XtVaGetValues(w.buttonbar->widget, XmNchildren, &kids, NULL);
    XtVaGetValues(kids[1], XmNorientation, &barSeparator, NULL);
    EXPECT_EQ(paneSeparator, XmHORIZONTAL);
    EXPECT_EQ(barSeparator, XmVERTICAL);
    Widget ruler = b._lookup("item", "ruler");
    EXPECT_TRUE(XmIsToggleButtonGadget(ruler));
    Dimension asDefault = 0;
    XtVaGetValues(b._lookup("item", "print"), XmNshowAsDefault, &asDefault, NULL);
    EXPECT_EQ(asDefault, 1);
    String keys = nullptr;
    XtVaGetValues(b._codeWidget(OPEN, 0), XmNaccelerator, &keys, NULL);
    EXPECT_STREQ(keys, "Ctrl<Key>o");
    KeySym mnemonic = 0;
    XtVaGetValues(b._lookup("header", "file"), XmNmnemonic, &mnemonic, NULL);
    EXPECT_EQ(mnemonic, (KeySym)'F');
    // The menu name "view" is a command: its cascade is registered under the code.
    EXPECT_EQ(b._codeWidget(VIEW, 0), b._lookup("header", "view"));
    static int popups = 0;
    b.setPopupCallback("file", [](MenuBuilder*, void* data) { popups += (int)(intptr_t)data; }, (void*)1);
    b.setPopupCallback("nowhere", [](MenuBuilder*, void*) { popups += 100; }, nullptr);

    // Chosen by clicks: table commands by code, others by name, each after its hook.
    w.Show(pg);
    Widget fileCascade = b._lookup("header", "file");
    Choose(pg, fileCascade, b._lookup("item", "close"));
    EXPECT_EQ(b.take(), "hook 1 1|item 1 1");
    Choose(pg, fileCascade, ruler);
    EXPECT_EQ(b.take(), "hook 2 1|item 2 1");
    Choose(pg, b._lookup("header", "help"), b._lookup("item", "help-index"));
    EXPECT_EQ(b.take(), "hook help-index 1|default help-index 1");
    int x, y;
    Middle(b._codeWidget(OPEN, 1), &x, &y);
    Click(pg.display, x, y);
    DispatchUntil(pg.display, pg.appContext, [&] { return !b.log.empty(); });
    EXPECT_EQ(b.take(), "hook 0 1|item 0 1");
    EXPECT_EQ(popups, 2);

    // Status help while an item is armed: the pane is dragged open, the pointer goes over Open, then over
    // Close, where the button is released.
    Middle(fileCascade, &x, &y);
    XTestFakeMotionEvent(pg.display, -1, x, y, 0);
    XTestFakeButtonEvent(pg.display, 1, True, 0);
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(XtParent(file)); });
    Widget open = b._lookup("item", "open");
    EXPECT_EQ(open, b._codeWidget(OPEN, 1));  // the later of the twins holds the name
    Middle(b._codeWidget(OPEN, 0), &x, &y);
    XTestFakeMotionEvent(pg.display, -1, x, y, 0);
    DispatchUntil(pg.display, pg.appContext, [&] { return b.last() == "help Opens a book"; });
    Middle(b._lookup("item", "close"), &x, &y);
    XTestFakeMotionEvent(pg.display, -1, x, y, 0);
    DispatchUntil(pg.display, pg.appContext, [&] { return b.last() == "help "; });
    XTestFakeButtonEvent(pg.display, 1, False, 0);
    DispatchUntil(pg.display, pg.appContext, [&] { return !Viewable(XtParent(file)); });
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(b.take(), "hook 1 1|item 1 1");

    // Twins share sensitivity; managing by code touches only the first.
    b.setSensitivity(OPEN, 0);
    EXPECT_FALSE(XtIsSensitive(b._codeWidget(OPEN, 0)));
    EXPECT_FALSE(XtIsSensitive(b._codeWidget(OPEN, 1)));
    b.unmanageItem(OPEN);
    EXPECT_FALSE(XtIsManaged(b._codeWidget(OPEN, 0)));
    EXPECT_TRUE(XtIsManaged(b._codeWidget(OPEN, 1)));
    b.manageItem(OPEN);
    EXPECT_TRUE(XtIsManaged(b._codeWidget(OPEN, 0)));
    b.setSensitivity("close", 0);
    EXPECT_FALSE(XtIsSensitive(b._lookup("item", "close")));
    b.unmanageMenu("view");
    EXPECT_FALSE(XtIsManaged(b._lookup("header", "view")));
    b.manageMenu("view");
    EXPECT_TRUE(XtIsManaged(b._lookup("header", "view")));
    b.unmanageItem("print");
    EXPECT_FALSE(XtIsManaged(b._lookup("item", "print")));
    // Unknown names and codes outside the tables change nothing.
    b.setSensitivity("nothing", 0);
    b.setSensitivity(CODES, 0);
    b.setSensitivity(-3, 0);
    b.manageItem(1000);

    // Toggle states by code and by name, without notification; push buttons answer 1, unknown codes 0.
    EXPECT_EQ(b.getState(RULER), 1);
    b.setState(RULER, 0);
    EXPECT_EQ(b.getState(RULER), 0);
    b.setState("ruler", 1);
    EXPECT_EQ(b.getState(RULER), 1);
    b.setState(CLOSE, 1);
    EXPECT_EQ(b.getState(CLOSE), 1);
    EXPECT_EQ(b.getState(SAVE), 0);
    EXPECT_EQ(b.getState(CODES), 0);
    EXPECT_EQ(b.getState(-1), 0);
    EXPECT_EQ(b.take(), "");

    // Commands performed as if chosen.
    EXPECT_EQ(b.performMenuAction("ruler"), 0);
    EXPECT_EQ(b.take(), "hook 2 1|item 2 1");
    EXPECT_EQ(b.performMenuAction("help-index"), 3);
    EXPECT_EQ(b.performMenuAction("big"), 3);
    EXPECT_EQ(b.performMenuAction("save"), 150);
    EXPECT_EQ(b.take(), "");

    // A menu of the window named for the scripts, and a wrapper of a built one.
    MenuPulldown* extra = new MenuPulldown("Extra", &pg, w.menubar);
    b.setMenu("extra", extra);
    EXPECT_NE(b._addItem("extra", "x", "X", nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(Children(extra->pane), "menu_item:X");
    ASSERT_TRUE(pg.cacheBitmap("tool", (kFixtures + "tool.bm").c_str(), nullptr, 0, 0));
    ASSERT_EQ(b.loadFile((kFixtures + "extra.rc").c_str()), 1);
    EXPECT_EQ(Children(b._lookup("body", "recent")), "menu_item:First book");
    // A bitmap label drawn from the cached bitmap, sensitive or not.
    unsigned char labelType = 0;
    Pixmap picture = 0, insensitive = 0;
    XtVaGetValues(b._lookup("item", "tool"), XmNlabelType, &labelType, XmNlabelPixmap, &picture,
                  XmNlabelInsensitivePixmap, &insensitive, NULL);
    EXPECT_EQ(labelType, XmPIXMAP);
    EXPECT_NE(picture, (Pixmap)XmUNSPECIFIED_PIXMAP);
    EXPECT_EQ(insensitive, picture);
    EXPECT_EQ(XtParent(b._lookup("header", "recent")), file);
    EXPECT_EQ(b.inqMenu("nowhere"), nullptr);
    Menu* view = b.inqMenu("view");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->pane, b._lookup("body", "view"));
    EXPECT_EQ(view->cascade, b._lookup("header", "view"));
    EXPECT_EQ(view->genre, MENU_EXCLUSIVE);
    Menu* back = nullptr;
    XtVaGetValues(view->pane, XmNuserData, &back, NULL);
    EXPECT_EQ(back, view);
    view->addItem("Large", nullptr, nullptr);
    EXPECT_EQ(Children(view->pane), "menu_item:Small,menu_item:Large");
    // Deleting the wrapper takes the built menu with it: the builder forgets its widgets.
    delete view;
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(Children(bar), "menu_header:File,menu_header:Help,menu_header:Extra");
    EXPECT_EQ(b._lookup("header", "view"), nullptr);
    EXPECT_EQ(b._lookup("body", "view"), nullptr);
    EXPECT_EQ(b._lookup("item", "small"), nullptr);
    EXPECT_EQ(b._codeWidget(VIEW, 0), nullptr);
    EXPECT_EQ(b._codeWidget(SMALL, 0), nullptr);
    b.manageMenu("view");
    b.setSensitivity(SMALL, 0);
    EXPECT_EQ(b.getState(SMALL), 0);
    EXPECT_NE(b._codeWidget(OPEN, 1), nullptr);
    delete w.win;
}

// An accelerator works as its label names it: Ctrl-plus with the + key however the keyboard types it
// (Shift and =, or the keypad's +) and with = as before; Ctrl-minus with - and with the keypad's -.
TEST(MenuBuildTest, AcceleratorsTakeTheKeysTheirLabelsName) {
    EXPECT_EQ(_MENUacceleratorKeys("o", false), "Ctrl<Key>o");
    EXPECT_EQ(_MENUacceleratorKeys("plus", true), "Ctrl<Key>plus,Ctrl Shift<Key>plus,Ctrl<Key>KP_Add");
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MainWindow w(pg, false);
    Recorder b(&pg);
    b.startGen(kTable, (void*)0x5eed, OnItem, OnDefault, w.menubar, nullptr);
    ASSERT_NE(b._addMenu(nullptr, "view", "View", nullptr, 0, 0), nullptr);
    ASSERT_NE(b._addItem("view", "small", "Enlarge", nullptr, "plus", nullptr, 0, 0), nullptr);
    ASSERT_NE(b._addItem("view", "close", "Reduce", nullptr, "minus", nullptr, 0, 0), nullptr);
    b.endGen();
    w.Show(pg);
    int x = 0, y = 0;
    Middle(w.main->widget, &x, &y);
    XTestFakeMotionEvent(pg.display, -1, x, y, 0);
    Drain(pg.display, pg.appContext);
    b.take();
    const struct {
        std::vector<KeySym> keys;
        std::string want;
    } presses[] = {
        {{XK_Control_L, XK_equal}, "item 3 1"},
        {{XK_Control_L, XK_Shift_L, XK_equal}, "item 3 1"},
        {{XK_Control_L, XK_KP_Add}, "item 3 1"},
        {{XK_Control_L, XK_minus}, "item 1 1"},
        {{XK_Control_L, XK_KP_Subtract}, "item 1 1"},
    };
    for (const auto& p : presses) {
        for (KeySym k : p.keys) XTestFakeKeyEvent(pg.display, XKeysymToKeycode(pg.display, k), True, 0);
        for (auto k = p.keys.rbegin(); k != p.keys.rend(); ++k)
            XTestFakeKeyEvent(pg.display, XKeysymToKeycode(pg.display, *k), False, 0);
        SCOPED_TRACE(p.want);
        DispatchUntil(pg.display, pg.appContext, [&] {
            return std::any_of(b.log.begin(), b.log.end(), [](const std::string& s) { return s.rfind("item ", 0) == 0; });
        });
        EXPECT_EQ(b.take(), "hook " + p.want.substr(5) + "|" + p.want);
    }
}

TEST(MenuBuildTest, MissingFilesBuildNothingAndDynamicItemsComeAndGo) {
    InitBase();
    MessageLog messages;
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MainWindow w(pg, false);
    Recorder b(&pg);
    b.startGen(kTable, (void*)0x5eed, OnItem, OnDefault, w.menubar, nullptr);
    // The second file is missing: nothing of the first is built, 2000 names the path under the locale.
    std::string good = kFixtures + "window.rc";
    const char* names[] = {good.c_str(), "no-such-window", nullptr};
    EXPECT_EQ(b.loadFiles(names), 0);
    EXPECT_EQ(messages.Count(2000), 1);
    EXPECT_NE(messages.Text(2000).find(DataDir() + "/config/C/mvt/no-such-window.rc"), std::string::npos)
        << messages.Text(2000);
    EXPECT_EQ(Children(w.menubar->widget), "");
    // Without a button bar, items without a parent make nothing.
    EXPECT_EQ(b._addItem(nullptr, "print", "Print", nullptr, nullptr, nullptr, 0, 0), nullptr);

    // Script values are user-editable: odd accelerator keys, mnemonics and bitmap names still make items.
    ASSERT_NE(b._addMenu(nullptr, "odd", "Odd", nullptr, 0xe9, 0), nullptr);
    std::string longKey(63, 'x');
    const char* accelerators[] = {"<Key>", "~!@#$%^&*()", "Shift<Key>a", ":", "\xff\xfe", longKey.c_str()};
    for (const char* accelerator : accelerators)
        EXPECT_NE(b._addItem("odd", accelerator, "Odd", nullptr, accelerator, "help", 0xff, 2), nullptr) << accelerator;
    EXPECT_NE(b._addItem("odd", "pic", nullptr, "../../etc/passwd", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_NE(b._addItem("odd", "nobitmap", nullptr, "no-such-bitmap", nullptr, nullptr, 0, 0), nullptr);
    XtDestroyWidget(b._lookup("header", "odd"));
    XtDestroyWidget(b._lookup("body", "odd"));

    // The dynamic items menu appears with its first item, labelled from the catalogue, mnemonic T.
    static std::vector<std::string> called;
    MenuItemCallback onItem = [](void* client, MenuItem* item, void* data) {
        called.push_back(std::string(item->name) + " " + std::to_string((long)(intptr_t)data) +
                         (client == (void*)0xc1 ? "" : " wrong client"));
    };
    b.client = (void*)0xc1;
    MenuItem* a = nullptr;
    MenuItem* t = nullptr;
    ASSERT_EQ(b.addMenuItem(&a, "Tool A", 0, onItem, (void*)1), 0);
    ASSERT_NE(b.dynCascade, nullptr);
    EXPECT_EQ(Children(w.menubar->widget), std::string("menu_header:") + pg.lookupString(31, 0));
    KeySym mnemonic = 0;
    XtVaGetValues(b.dynCascade, XmNmnemonic, &mnemonic, NULL);
    EXPECT_EQ(mnemonic, (KeySym)'T');
    b.addSeparator();
    ASSERT_EQ(b.addMenuItem(&t, "Tool B", MENU_ITEM_TOGGLE, onItem, (void*)2), 0);
    EXPECT_EQ(Children(b.dynPane), "menu_item:Tool A,menu_sep,menu_item:Tool B");
    Widget bWidget = (Widget)t->widget;
    EXPECT_TRUE(XmIsToggleButtonGadget(bWidget));

    w.Show(pg);
    Choose(pg, b.dynCascade, (Widget)a->widget);
    EXPECT_EQ(b.take(), "hook item Tool A 1");
    ASSERT_EQ(called.size(), 1u);
    EXPECT_EQ(called[0], "Tool A 1");
    // Checking a toggle item notifies: its hook and callback run.
    EXPECT_EQ(t->setState(MENU_ITEM_CHECKED, 1), 0);
    EXPECT_TRUE(XmToggleButtonGadgetGetState(bWidget));
    EXPECT_EQ(b.take(), "hook item Tool B 1");
    EXPECT_EQ(called.back(), "Tool B 2");
    EXPECT_EQ(t->setState(MENU_ITEM_SENSITIVE, 0), 0);
    EXPECT_FALSE(XtIsSensitive(bWidget));
    EXPECT_EQ(a->setName("Tool A2"), 0);
    EXPECT_EQ(Label((Widget)a->widget), "Tool A2");

    // The menu goes with its last item and comes back with the next.
    EXPECT_EQ(b.removeMenuItem(a), 0);
    EXPECT_EQ(Children(b.dynPane), "menu_item:Tool B");
    EXPECT_EQ(b.removeMenuItem(t), 0);
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(b.dynPane, nullptr);
    EXPECT_EQ(Children(w.menubar->widget), "");
    ASSERT_EQ(b.addMenuItem(nullptr, "Tool C", 0, onItem, (void*)3), 0);
    EXPECT_EQ(Children(b.dynPane), "menu_item:Tool C");
    EXPECT_EQ(Children(w.menubar->widget), std::string("menu_header:") + pg.lookupString(31, 0));

    // A builder without a menu bar cannot serve dynamic items.
    Recorder bare(&pg);
    EXPECT_EQ(bare.addMenuItem(nullptr, "Lost", 0, onItem, nullptr), 150);
    delete w.win;
}

// From another process, as a user would: xdotool clicks File, then Close, and the builder's hook and the
// window's callback receive the command's code; a screenshot shows the menu bar, the open pulldown and the
// button bar.
TEST(MenuBuildTest, ProbeWindowChosenWithXdotool) {
    Probe probe({"menus", kFixtures + "window.rc", "wait-line", "menu-at", "item.close", "wait-line", "menu-wait",
                 "1", "tree"});
    std::map<std::string, std::pair<int, int>> at;
    std::string first = ReadAt(probe, &at, "menus ");
    EXPECT_NE(first.find(" built"), std::string::npos) << first;
    EXPECT_EQ(ReadAt(probe, &at, "waiting"), "waiting");
    ASSERT_TRUE(at.count("header.file"));
    ASSERT_TRUE(at.count("item.print"));
    auto click = [&](const std::pair<int, int>& p) {
        return Shell("xdotool mousemove " + std::to_string(p.first) + " " + std::to_string(p.second) + " click 1");
    };
    ASSERT_EQ(click(at["header.file"]), 0);
    probe.Go();
    EXPECT_EQ(ReadAt(probe, &at, "waiting"), "waiting");
    ASSERT_TRUE(at.count("item.close"));
    std::string dir = std::string(TEST_BINARY_DIR) + "/artefacts";
    mkdir(dir.c_str(), 0755);
    std::string shot = dir + "/menubuild-probe.png";
    EXPECT_EQ(Shell("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > " + shot), 0);
    ASSERT_EQ(click(at["item.close"]), 0);
    probe.Go();
    EXPECT_EQ(probe.Line(), "hook 1 1");
    EXPECT_EQ(probe.Line(), "command 1 1");
    EXPECT_EQ(probe.Line(), "chosen 1");
    // The printed tree holds what the script built.
    std::string tree, line;
    while (!(line = probe.Line()).empty()) tree += line + "\n";
    for (const char* part : {"menu_header XmCascadeButtonGadget", "menu_body XmRowColumn", "button_item XmPushButtonGadget",
                             "separator XmSeparatorGadget", "menu_item XmToggleButtonGadget"})
        EXPECT_NE(tree.find(part), std::string::npos) << part << "\n" << tree;
    EXPECT_EQ(probe.Wait(), 0);
}
