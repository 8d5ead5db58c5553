// The book window: construction, layout, lookup panel visibility and the owner's setters. See ftwin.h.
#include "reader/ftwin.h"

#include <stdio.h>
#include <string.h>

#include "base/ilist.h"
#include "gui/ctl.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "gui/mgr.h"
#include "gui/mgrpane.h"
#include "reader/lwin.h"

namespace {

// Items a window without book-level commands does not show.
const char* const kBookLevelItems[] = {"close-book", "open-book", "export", "quit", "show-annots",
                                       "hide-annots", "show-toc", "hide-toc"};

}  // namespace

// The command table of the window, in the order of the menu script's commands.
const _MenuFunctionSpec kFtwinCommands[] = {
    {"goback", FTWIN_ITEM_GOBACK},
    {"gobackb", FTWIN_ITEM_GOBACK_BUTTON},
    {"copy-text", FTWIN_ITEM_COPY_TEXT},
    {"copy-sgml", FTWIN_ITEM_COPY_SGML},
    {"copy-derived", FTWIN_ITEM_COPY_DERIVED},
    {"copy-sgml-derived", FTWIN_ITEM_COPY_SGML_DERIVED},
    {"copy-toc-titles", FTWIN_ITEM_COPY_TOC_TITLES},
    {"print", FTWIN_ITEM_PRINT},
    {"export", FTWIN_ITEM_EXPORT},
    {"close", FTWIN_ITEM_CLOSE},
    {"close-book", FTWIN_ITEM_CLOSE_BOOK},
    {"new-view", FTWIN_ITEM_NEW_VIEW},
    {"show-lookup", FTWIN_ITEM_SHOW_LOOKUP},
    {"hide-lookup", FTWIN_ITEM_HIDE_LOOKUP},
    {"show-annots", FTWIN_ITEM_SHOW_ANNOTS},
    {"hide-annots", FTWIN_ITEM_HIDE_ANNOTS},
    {"link-mode", FTWIN_ITEM_LINK_MODE},
    {"select-mode", FTWIN_ITEM_SELECT_MODE},
    {"next", FTWIN_ITEM_NEXT},
    {"previous", FTWIN_ITEM_PREVIOUS},
    {"clear", FTWIN_ITEM_CLEAR},
    {"clearb", FTWIN_ITEM_CLEAR_BUTTON},
    {"do-search", FTWIN_ITEM_DO_SEARCH},
    {"search-new", FTWIN_ITEM_SEARCH_NEW},
    {"search-open", FTWIN_ITEM_SEARCH_OPEN},
    {"search-save", FTWIN_ITEM_SEARCH_SAVE},
    {"search-save-as", FTWIN_ITEM_SEARCH_SAVE_AS},
    {"search-remove", FTWIN_ITEM_SEARCH_REMOVE},
    {"show-queries", FTWIN_ITEM_SHOW_QUERIES},
    {"new-journal", FTWIN_ITEM_NEW_JOURNAL},
    {"open-journal", FTWIN_ITEM_OPEN_JOURNAL},
    {"open-book", FTWIN_ITEM_OPEN_BOOK},
    {"quit", FTWIN_ITEM_QUIT},
    {"show-toc", FTWIN_ITEM_SHOW_TOC},
    {"show-ft", FTWIN_ITEM_SHOW_FT},
    {"hide-toc", FTWIN_ITEM_HIDE_TOC},
    {"hide-ft", FTWIN_ITEM_HIDE_FT},
    {"enlarge", FTWIN_ITEM_ENLARGE},
    {"reduce", FTWIN_ITEM_REDUCE},
    {"original", FTWIN_ITEM_ORIGINAL},
    {"annot-open", FTWIN_ITEM_ANNOT_OPEN},
    {"annot-delete", FTWIN_ITEM_ANNOT_DELETE},
    {"script-open", FTWIN_ITEM_SCRIPT_OPEN},
    {"script-refresh", FTWIN_ITEM_SCRIPT_REFRESH},
    {"script-close", FTWIN_ITEM_SCRIPT_CLOSE},
    {nullptr, 0},
};

// ---- plain helpers

int _FTWINtocOrientation(FtwinTocPos position, FtwinTocPos* stored) {
    // A position below 0 or above 3 answers 0 and leaves *stored as it was, so the caller can
    // treat 0 as "no change". For example, 3 (right) stores 2 and answers MGRPANE_HORIZONTAL, and
    // 1 (below) stores 0 and answers MGRPANE_VERTICAL.
    if (position < 0 || position > FTWIN_TOC_RIGHT) return 0;
    if (position >= FTWIN_TOC_LEFT) {
        if (stored) *stored = FTWIN_TOC_LEFT;
        return MGRPANE_HORIZONTAL;
    }
    if (stored) *stored = FTWIN_TOC_ABOVE;
    return MGRPANE_VERTICAL;
}

// The sign of state carries the link choice and its magnitude the access choice. For example,
// state -2 with userData 1 gives -1 (the sign is kept); with userData -1 it gives 2, and with -2
// it gives -2. Any other userData leaves the state as it is.
int _FTWINannotToggle(int state, int userData) {
    int magnitude = state < 0 ? -state : state;
    bool negative = state < 0;
    if (userData == -1 || userData == -2) return userData == -1 ? magnitude : -magnitude;
    if (userData == 1 || userData == 2) return negative ? -userData : userData;
    return state;
}

// Every ";" ends a piece, and so does the end of the text, so empty pieces are kept. For example,
// "a;;b" gives "a", "", "b", "x;" gives "x", "", and "" gives one empty piece. A null text gives
// no pieces.
std::deque<std::string> _FTWINsplit(const char* text) {
    std::deque<std::string> pieces;
    if (!text) return pieces;
    const char* start = text;
    for (const char* p = text;; p++) {
        if (*p == ';' || !*p) {
            pieces.emplace_back(start, (size_t)(p - start));
            if (!*p) break;
            start = p + 1;
        }
    }
    return pieces;
}

// The first pass checks the format before printf sees it: "%%" is skipped, and any other
// conversion answers the format unchanged, as does a "%" at the very end (its next character is
// the terminator, not 's'). With second null only one "%s" is allowed, so "%s and %s" with one
// argument is returned as written.
std::string _FTWINformat(const char* format, const char* first, const char* second) {
    if (!format) return "";
    // Only "%s" conversions (and "%%") are applied, and no more of them than there are arguments.
    int wanted = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        if (p[1] != 's') return format;
        wanted++;
        p++;
    }
    if (wanted > (second ? 2 : 1)) return format;
    const char* a = first ? first : "";
    const char* b = second ? second : "";
    // Measuring with a null buffer gives the exact length. For example, "Overwrite %s?" with
    // "a.txt" measures 16, so the text is never cut, whatever the length of the file name.
    int n = snprintf(nullptr, 0, format, a, b);
    if (n < 0) return format;
    // One byte more than the length, because snprintf always writes a terminator; the resize then
    // drops it from the string.
    std::string out((size_t)n + 1, '\0');
    snprintf(&out[0], out.size(), format, a, b);
    out.resize((size_t)n);
    return out;
}

// ---- construction

Ftwin::Ftwin(Pg* p, WinObj*, char* name, char* title, FtwinCallback cb, long flags)
    : WinBase(p, name, "Ftwin", title, WIN_TOPLEVEL, nullptr), MenuBuilder(p, FTWIN_ITEMS) {
    // _common nulls every pointer first, so that _orient, init and the destructor can test members
    // that were never built.
    _common(cb);
    mainForm = new MgrForm("ftwin_main", p, this);
    mainWin = new MgrMainwin("ftwin_main", p, mainForm, 0);
    menubar = mainWin->getMenubar();
    // The pane goes into the main window here; the embedded constructor puts it into the window
    // itself instead.
    _orient(flags, mainWin);
}

Ftwin::Ftwin(Pg* p, WinObj*, Widget w, char* name, char* title, FtwinCallback cb, long flags)
    : WinBase(p, name, "Ftwin", title, WIN_NO_SHELL, nullptr), MenuBuilder(p, FTWIN_ITEMS) {
    _common(cb);
    setWidget(w);
    // The embedding program owns its widget: destroying it must not delete this window.
    setSelfDestroy(0);
    // The menu bar is a child of the host's widget, with no main window to own it, so the
    // destructor deletes it explicitly while mainWin is null.
    MgrMenubar* bar = new MgrMenubar("menubar", p, this);
    bar->setSelfDestroy(0);
    bar->map();
    menubar = bar;
    _orient(flags, this);
}

void Ftwin::_common(FtwinCallback cb) {
    callback = cb;
    userData = nullptr;
    annotMenu = textStyleMenu = tocStyleMenu = functionMenu = nullptr;
    pane = nullptr;
    mainForm = nullptr;
    mainWin = nullptr;
    tocPosition = FTWIN_TOC_LEFT;
    menubar = nullptr;
    lookup = nullptr;
    currentFunction = 0;
    printTarget = 0;
    printDialog = nullptr;
    printFrame = nullptr;
    printLabel = nullptr;
    fileField = nullptr;
    printOptions = exportOptions = nullptr;
    printCombo = nullptr;
    optionToggle = nullptr;
    exportFormat = 0;
    okButton = nullptr;
    targetToggles[0] = targetToggles[1] = nullptr;
    buttonbar = nullptr;
    annotState = 1;
    annotDialog = nullptr;
    annotField = nullptr;
    bottomForm = nullptr;
    lookupVisible = 0;
    question = nullptr;
    hostGone = false;
    setHints(0, 0, 300, 200, 0, 0);
}

void Ftwin::_orient(long flags, WinObj* parentOfPane) {
    int orientation = MGRPANE_HORIZONTAL;
    tocPosition = FTWIN_TOC_LEFT;
    int resource = 0;
    // Only the return of getResource decides here; the value read into resource is not looked at.
    // A window without FTWIN_FULL always gets a horizontal pane with the contents on the left.
    if ((flags & FTWIN_FULL) && WinObj::pg->getResource("opt_orientation", &resource) > 0) {
        orientation = MGRPANE_VERTICAL;
        tocPosition = FTWIN_TOC_ABOVE;
    }
    pane = new MgrPane("pane", WinObj::pg, parentOfPane, orientation);
}

int Ftwin::init(long flags, char* definitions, char* privateDir, char* publicDir) {
    // The bottom form must exist before init_common, which builds the button bar and the lookup
    // panel inside it. Without FTWIN_WITH_LOOKUP it stays null and none of them are made.
    if (flags & FTWIN_WITH_LOOKUP) bottomForm = new MgrForm("ftwin_bottom", WinObj::pg, mainForm);
    if (!init_common(flags, definitions, privateDir, publicDir)) return 0;
    // The main window first fills the whole form; when the panel is visible, _setLookupVisibility
    // then ties its bottom to the top of the bottom form.
    mainForm->attachTopToForm(mainWin, 0);
    mainForm->attachLeftToForm(mainWin, 0);
    mainForm->attachRightToForm(mainWin, 0);
    mainForm->attachBottomToForm(mainWin, 0);
    if (bottomForm) {
        mainForm->attachLeftToForm(bottomForm, 0);
        mainForm->attachRightToForm(bottomForm, 0);
        mainForm->attachBottomToForm(bottomForm, 0);
        bottomForm->map();
        _setLookupVisibility(lookupVisible);
    }
    mainWin->map();
    mainForm->map();
    return 1;
}

int Ftwin::init_common(long flags, char* definitions, char* privateDir, char* publicDir) {
    // Self-destruction is off so that the destructor decides when these wrappers go, and on what
    // path.
    if (bottomForm) {
        bottomForm->setSelfDestroy(0);
        buttonbar = new MgrButtonbar("buttonbar", WinObj::pg, bottomForm);
        buttonbar->setSelfDestroy(0);
    }
    startGen(kFtwinCommands, this, _FTWINbuttonCallback, _FTWINdefaultCallback, menubar, buttonbar);
    loadFile("ftwin");

    // Menus the script does not define come back null, which is why every later use of them is
    // guarded.
    annotMenu = inqMenu("annots");
    textStyleMenu = inqMenu("ft-view");
    if (textStyleMenu) textStyleMenu->setGenre(MENU_EXCLUSIVE);

    if (flags & FTWIN_FULL) {
        tocStyleMenu = inqMenu("toc-view");
        if (tocStyleMenu) tocStyleMenu->setGenre(MENU_EXCLUSIVE);
        // In a full window both "show" items start hidden; setViewMappedStatus later picks one
        // item of each pair.
        unmanageItem(FTWIN_ITEM_SHOW_FT);
        unmanageItem(FTWIN_ITEM_SHOW_TOC);
    } else {
        unmanageMenu("copy-toc");
        unmanageMenu("toc-view");
        unmanageMenu("toc-mode");
        for (const char* item : kBookLevelItems) unmanageItem(item);
        unmanageItem(FTWIN_ITEM_SHOW_FT);
        unmanageItem(FTWIN_ITEM_SHOW_TOC);
        unmanageItem(FTWIN_ITEM_HIDE_FT);
        unmanageItem(FTWIN_ITEM_HIDE_TOC);
    }

    if (flags & FTWIN_WITH_LOOKUP) {
        functionMenu = inqMenu("forms");
        int hide = 0;
        WinObj::pg->getResource("hideSearchPanel", &hide);
        // lookupVisible, set here, is what init applies through _setLookupVisibility, and the menu
        // keeps only the item that would change that state.
        if (hide) {
            unmanageItem(FTWIN_ITEM_HIDE_LOOKUP);
            lookupVisible = 0;
        } else {
            unmanageItem(FTWIN_ITEM_SHOW_LOOKUP);
            lookupVisible = 1;
        }
    } else {
        unmanageMenu("search");
    }
    endGen();
    currentFunction = 0;

    if ((flags & FTWIN_WITH_LOOKUP) && bottomForm) {
        // The list is handed to the panel and then read for the function menu's entries. Each name
        // is copied into a record before ILISTdestroy, so the records outlive the list.
        _Ilist* names = ILISTnew(0, 1, nullptr, nullptr);
        if (functionMenu) functionMenu->setGenre(MENU_EXCLUSIVE);
        lookup = new Lwin(WinObj::pg, bottomForm, names, (char*)"lookup", (LwinCallback)_FTWINhandleLwin, definitions,
                          privateDir, publicDir, (flags & FTWIN_LISTS_READONLY) ? 1 : 0);
        lookup->setSelfDestroy(0);
        lookup->ownerData = this;
        if (functionMenu) {
            ILISTstartSequence(names, 1);
            char* name = nullptr;
            void* data = nullptr;
            while (ILISTnextSequence(names, &name, &data)) {
                // push_back on a deque keeps references to earlier elements valid, so the address
                // of each record given to addItem stays good as more records are added.
                itemRecords.push_back({this, 0, nullptr, 0, name ? name : ""});
                functionMenu->addItem(name ? name : "", (MenuCallback)_FTWINhandleFunctions, &itemRecords.back());
            }
            // The first function is selected, in line with currentFunction = 0 above.
            functionMenu->setState(0, 1);
        }
        ILISTdestroy(names);
        CtlSeparator* upper = new CtlSeparator("sep", WinObj::pg, bottomForm, 0);
        CtlSeparator* lower = new CtlSeparator("sep", WinObj::pg, bottomForm, 0);
        // Stacked from the bottom: button bar, separator, lookup panel, separator.
        WinObj* stack[] = {buttonbar, lower, lookup, upper};
        // Each element is tied to the one below it in the stack; only the button bar is tied to
        // the form's bottom, and only the upper separator to its top (after the loop).
        for (int i = 0; i < 4; i++) {
            bottomForm->attachLeftToForm(stack[i], 0);
            bottomForm->attachRightToForm(stack[i], 0);
            if (i == 0)
                bottomForm->attachBottomToForm(stack[i], 0);
            else
                bottomForm->attachBottomToSister(stack[i], stack[i - 1], 0);
        }
        bottomForm->attachTopToForm(upper, 0);
        buttonbar->map();
        lookup->map();
    }
    // A "forms" menu without a panel would have nothing to select, so it is removed.
    if (!lookup && functionMenu) {
        delete functionMenu;
        functionMenu = nullptr;
    }
    if (flags & FTWIN_LISTS_READONLY) {
        MenuBuilder::setSensitivity(FTWIN_ITEM_SEARCH_SAVE, 0);
        MenuBuilder::setSensitivity(FTWIN_ITEM_SEARCH_SAVE_AS, 0);
    }
    // Link mode is the starting mode. The script and annotation items below stay insensitive until
    // the owner enables them through setScriptStatus and setAnnotMenuStatus.
    MenuBuilder::setState(FTWIN_ITEM_LINK_MODE, 1);
    const int insensitive[] = {FTWIN_ITEM_SCRIPT_OPEN, FTWIN_ITEM_SCRIPT_REFRESH, FTWIN_ITEM_SCRIPT_CLOSE,
                               FTWIN_ITEM_ANNOT_OPEN, FTWIN_ITEM_ANNOT_DELETE};
    for (int id : insensitive) MenuBuilder::setSensitivity(id, 0);
    return 1;
}

Ftwin::~Ftwin() {
    // A lookup waiting on the owner reads this flag after the owner returns, to know that it must
    // not touch the window again.
    if (deletedDuringLookup) *deletedDuringLookup = true;
    delete question;
    question = nullptr;
    // With the host widget gone, the wrappers below have already lost their widgets, so only the
    // nulling that follows is done.
    if (!hostGone) {
        // The lookup panel and the button bar live in the bottom form and go with it, in one destruction of
        // the form's widget tree that deletes their wrappers as their widgets go. The button bar destroyed
        // on its own, in a window never shown, crashes the toolkit's row-column.
        if (lookup) lookup->setSelfDestroy(1);
        if (buttonbar) buttonbar->setSelfDestroy(1);
        delete bottomForm;
        delete annotDialog;
        delete printDialog;
        // mainWin is null only for a window built by the embedded constructor.
        if (!mainWin) {
            // Embedded: the menu bar and the pane are this window's own children of the host widget.
            delete menubar;
            delete pane;
        }
    }
    lookup = nullptr;
    buttonbar = nullptr;
    bottomForm = nullptr;
    annotDialog = nullptr;
    printDialog = nullptr;
}

void Ftwin::_send(FtwinMessage message, void* first, void* second, void* third) {
    // With no callback, messages are dropped.
    if (callback) callback(this, message, first, second, third);
}

void Ftwin::mapNotify() { _send(FTWIN_MAPPED); }

void Ftwin::unmapNotify() { _send(FTWIN_UNMAPPED); }

void Ftwin::_setLookupVisibility(char on) {
    if (!bottomForm) return;
    if (on) {
        bottomForm->map();
        // Tying the main window's bottom to the bottom form makes room for the panel; when it is
        // hidden, the main window stretches down to the form's edge again.
        mainForm->attachBottomToSister(mainWin, bottomForm, 0);
        bottomForm->remap();
    } else {
        mainForm->attachBottomToForm(mainWin, 0);
        bottomForm->unmap();
    }
    // Any nonzero argument is stored as 1.
    lookupVisible = on ? 1 : 0;
}

// ---- setters

void Ftwin::setTocPosition(FtwinTocPos position) {
    // An invalid position answers 0, so neither the pane nor tocPosition changes. The pane is also
    // skipped while it does not exist yet.
    int orientation = _FTWINtocOrientation(position, &tocPosition);
    if (orientation && pane) pane->resetOrientation(orientation);
}

void Ftwin::getTocPosition(FtwinTocPos* position) {
    if (position) *position = tocPosition;
}

void Ftwin::setSelectionStatus(char a, char b, char c) {
    char on = (a || b || c) ? 1 : 0;
    // Any of the three flags enables all four copy items, ids 8 to 11. "copy-toc-titles" (48) lies
    // outside that range and is left as it is.
    for (int id = FTWIN_ITEM_COPY_TEXT; id <= FTWIN_ITEM_COPY_SGML_DERIVED; id++) MenuBuilder::setSensitivity(id, on);
}

void Ftwin::_showPair(int showId, int hideId, char shown) {
    // The item that would do what is already done goes; its twin comes.
    if (shown) {
        unmanageItem(showId);
        manageItem(hideId);
    } else {
        manageItem(showId);
        unmanageItem(hideId);
    }
}

void Ftwin::setViewMappedStatus(char toc, char text) {
    _showPair(FTWIN_ITEM_SHOW_TOC, FTWIN_ITEM_HIDE_TOC, toc);
    _showPair(FTWIN_ITEM_SHOW_FT, FTWIN_ITEM_HIDE_FT, text);
}

void Ftwin::setSearchNavigationStatus(char on) {
    MenuBuilder::setSensitivity(FTWIN_ITEM_NEXT, on);
    MenuBuilder::setSensitivity(FTWIN_ITEM_PREVIOUS, on);
}

void Ftwin::setGoBackStatus(char on) {
    MenuBuilder::setSensitivity(FTWIN_ITEM_GOBACK, on);
    MenuBuilder::setSensitivity(FTWIN_ITEM_GOBACK_BUTTON, on);
}

int Ftwin::selectViewItem(int which, char* name) {
    Menu* menu;
    if (which == 0)
        menu = textStyleMenu;
    else if (which == 1)
        menu = tocStyleMenu;
    else
        return 2;
    if (!menu) return 150;
    int found = -1;
    // A null name skips the search and answers 1. For example, a name that matches item 2 clears
    // every item and then turns on item 2 alone.
    for (int i = 0; i < menu->inqNumItems() && name; i++) {
        const char* label = menu->getItemString(i);
        if (label && strcmp(label, name) == 0) {
            found = i;
            break;
        }
    }
    if (found < 0) return 1;
    // Every state is cleared before one is set, so at most one item of the menu is ever on.
    for (int i = menu->inqNumItems() - 1; i >= 0; i--) menu->setState(i, 0);
    menu->setState(found, 1);
    return 0;
}

void Ftwin::forceStandardQuery(const char* text) {
    // Without a lookup panel the query is ignored.
    if (lookup) lookup->forceStandardQuery(text);
}

void Ftwin::initiateQuery(Ftwin* other) {
    // The other window may itself have no panel, in which case null is passed on.
    if (lookup) lookup->initiateQuery(other ? other->lookup : nullptr);
}

// The annotations and the element are not used; the owner receives only the open request.
void Ftwin::popupAnnotList(_Annot*, unsigned long) { _send(FTWIN_ANNOT_OPEN, (void*)(intptr_t)1); }

// The third argument is ignored, and any item id is passed straight to the menu builder.
void Ftwin::setScriptStatus(FtwinItems item, char on, char*) { MenuBuilder::setSensitivity((int)item, on); }

void Ftwin::setEnlargeReduceStatus(FtwinItems item, char on) { MenuBuilder::setSensitivity((int)item, on); }
