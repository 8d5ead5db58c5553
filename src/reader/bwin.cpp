// The library window and its panel of collections and books. See bwin.h; what needs no display is in
// bwinbooks.cpp.
#include "reader/bwin.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/err.h"
#include "base/ilist.h"
#include "base/path.h"
#include "engine/dil.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "print/print.h"

#include <Xm/ToggleB.h>

namespace {

// Command codes of the menu scripts, the same numbers kBwinCommands gives the script names;
// BWIN_CODES is the count handed to MenuBuilder. Codes not listed here (0 to 4: journals, message
// log, about box, quit) reach _item's default branch and go to the owner as BWIN_COMMAND.
enum {
    BWIN_CMD_OPEN = 5, BWIN_CMD_CLOSE = 6, BWIN_CMD_RESET = 8, BWIN_CMD_SORT_ALPHA = 9, BWIN_CMD_SORT_FREQ = 10,
    BWIN_CMD_REFINE_BACK = 11, BWIN_CMD_REFINE_NONE = 12, BWIN_CMD_SEARCH = 13, BWIN_CMD_UNDO = 14,
    BWIN_CMD_LOOKUP_OPTS = 15, BWIN_CMD_ORIENT_OPTS = 16, BWIN_CODES = 17
};

// The option dialogs' scripts reach the default callback by name.
const _MenuFunctionSpec kNoCommands[] = {{nullptr, 0}};

// Modes of the panel's list callback.
void* const kOpen = (void*)(intptr_t)0;
// Modes handed through callbackItems to _BWINlistCallback, which compares the pointer: kOpen opens
// the book, kClose closes it, and any other mode (kCount) counts the search's hits in it.
void* const kClose = (void*)(intptr_t)1;
void* const kCount = (void*)(intptr_t)2;

// Cuts the text to size - 1 bytes and always terminates it; a null buffer or a zero size leaves it
// untouched.
void _copy(char* out, size_t size, const std::string& s) {
    if (!out || !size) return;
    snprintf(out, size, "%s", s.c_str());
}

// The displayed name that a map of displayed names gives the value to, in a buffer valid until the next
// call; the value itself when none does.
char* _keyOf(const std::map<std::string, std::string>& shownTo, char* value) {
    // A linear search over the map's values: the first key in the map's order whose value equals
    // the text wins. The result lives in one static buffer, cut to BWIN_DIR_SIZE - 1 bytes, so the
    // next call overwrites it. With no match the very pointer passed in comes back, which
    // getBookAlias tests by comparing pointers.
    if (!value) return value;
    static char shown[BWIN_DIR_SIZE];
    for (const auto& kv : shownTo)
        if (kv.second == value) {
            _copy(shown, sizeof shown, kv.first);
            return shown;
        }
    return value;
}

// The texts of a list's items at the positions given (from 1), or of all its items when none are given.
std::vector<std::string> _texts(CtlList* list, std::vector<int> positions) {
    // An empty position list stands for every item, 1 to getNumItems(); a position without a text
    // gives an empty string, so the result has one string per position.
    if (positions.empty())
        for (int i = 1; i <= list->getNumItems(); i++) positions.push_back(i);
    std::vector<std::string> out;
    for (int position : positions) {
        const char* t = list->getItem(position);
        out.push_back(t ? t : "");
    }
    return out;
}

// The selected positions of a list, from 1.
std::vector<int> _selected(CtlList* list) {
    // The list hands out an array it allocated, freed here with XtFree; a null array means nothing
    // is selected, and n is then not used.
    int* positions = nullptr;
    int n = 0;
    list->getSelectedPositions(&positions, &n);
    std::vector<int> out(positions, positions + (positions ? n : 0));
    if (positions) XtFree((char*)positions);
    return out;
}

// Takes ownership of a malloc'd text and frees it; a null text gives an empty string.
std::string _takeText(char* text) {
    std::string s(text ? text : "");
    free(text);
    return s;
}

}  // namespace

// Script commands of the option dialogs: _default sets the Bwin member named here to the value
// when the command's name matches, e.g. "binary" sets feedback to 1. Only the members change; the
// resources are written when the dialog's OK is pressed. The null entry ends the table.
const BwinOptionCommand kBwinOptionCommands[] = {
    {"full", &Bwin::feedback, 0},    {"binary", &Bwin::feedback, 1},     {"relevance", &Bwin::feedback, 2},
    {"exact1", &Bwin::accent, 1},    {"either1", &Bwin::accent, 0},      {"exact2", &Bwin::noAccent, 1},
    {"either2", &Bwin::noAccent, 0}, {"vertical", &Bwin::orientation, 1}, {"horizontal", &Bwin::orientation, 0},
    {nullptr, nullptr, 0},
};

// Script names of the window's menus and buttons with their codes; the order of the entries does
// not matter, and the null entry ends the table.
const _MenuFunctionSpec kBwinCommands[] = {
    {"new-journal", 0},  {"open-journal", 1}, {"message-log", 3}, {"quit", 4},         {"about-box", 2},
    {"lookup-opts", 15}, {"orient-opts", 16}, {"sort-alpha", 9},  {"sort-freq", 10},   {"open", 5},
    {"close", 6},        {"reset", 8},        {"refine-back", 11}, {"refine-none", 12}, {"undo", 14},
    {"dosearch", 13},    {nullptr, 0},
};

// ---- the panel

BwinList::BwinList(char* name, Pg* p, WinObj* parent, BwinListCallback listFn, BwinEntryStatusCallback statusFn)
    : MgrForm(name ? name : "blist", p, parent), listCallback(listFn), statusCallback(statusFn) {
    // A label over a list of multiple selection showing 10 lines; the list's user data tells them apart.
    auto labelled = [&](int labelId, const char* listName, int userData, int kind, CtlCallback fn, int width,
                        CtlLabel** label) {
        *label = new CtlLabel("label", p, this, 0);
        (*label)->setLabel(labelId);
        // Mode 1 is the multiple selection the comment above names; the user data (0 for the
        // collections, 1 for the books) is what tells the two lists apart in shared code.
        CtlList* list = new CtlList(listName, p, this);
        list->setMode(1);
        list->setUserData((void*)(intptr_t)userData);
        list->setVisibleItemCount(10);
        list->addCallback(kind, fn, this);
        // The list takes its width from here (its size policy is constant).
        if (list->list) XtVaSetValues(list->list, XmNwidth, (Dimension)width, NULL);
        return list;
    };
    CtlLabel *label1, *label2;
    // The collections list (180 wide) sits at the left, its changes reaching _BWINselect through
    // callback kind 1; the books list (320 wide) sits 4 to its right, stretching to the form's
    // right edge, its kind 0 callback reaching _BWINdefault.
    collections = labelled(512, "tablist1", 0, 1, _BWINselect, 180, &label1);
    books = labelled(511, "tablist2", 1, 0, _BWINdefault, 320, &label2);
    attachTopToForm(label1, 0);
    attachLeftToForm(label1, 0);
    attachTopToSister(collections, label1, 0);
    attachLeftToForm(collections, 0);
    attachBottomToForm(collections, 0);
    attachTopToForm(label2, 0);
    attachLeftToSister(label2, collections, 4);
    attachTopToSister(books, label2, 0);
    attachLeftToSister(books, collections, 4);
    attachRightToForm(books, 0);
    attachBottomToForm(books, 0);
}

BwinList::~BwinList() = default;

// The displayed text of every book line, in list order, counts included while the count column is
// shown.
std::vector<std::string> BwinList::lines() { return _texts(books, {}); }

// Replaces every line of the books list and clears its selection; the item list built for the call
// is destroyed once setItems has returned.
void BwinList::setLines(const std::vector<std::string>& lines) {
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    for (const std::string& l : lines) ILISTaddL(items, l.c_str(), nullptr);
    books->setItems(items);
    ILISTdestroy(items);
    books->unselectAll();
}

// Turns a list line into the key of bookPlaces and bookNames: in column mode 1 the line carries a
// count column that BWINlineName strips off; in modes 0 and 2 the line is the shown name itself.
std::string BwinList::_shownOf(const std::string& line) { return columnMode == 1 ? BWINlineName(line) : line; }

// Succeeds only when both maps know the name; either output may be null when the caller wants only
// the other.
bool BwinList::placeOf(const std::string& shown, std::string* directory, std::string* book) {
    auto p = bookPlaces.find(shown);
    auto n = bookNames.find(shown);
    if (p == bookPlaces.end() || n == bookNames.end()) return false;
    if (directory) *directory = p->second;
    if (book) *book = n->second;
    return true;
}

// Rebuilds the collections list from an entries text. The parse's reports are kept in entryReports
// for the reset that follows, and collAliases maps each aliased collection's shown name to its
// directory. The first collection is selected only when asked and when the text gave at least one;
// the books list is then rebuilt for the new selection.
void BwinList::setDatabaseList(const char* entries, char selectFirst) {
    std::vector<BwinCollectionEntry> parsed;
    // What the entries make the window leave out or show otherwise is said with the next rebuild's reports.
    entryReports.clear();
    BWINparseCollections(entries, &parsed, &entryReports);
    collAliases.clear();
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    for (const BwinCollectionEntry& e : parsed) {
        ILISTaddL(items, e.shown.c_str(), nullptr);
        if (e.aliased) collAliases[e.shown] = e.directory;
    }
    collections->setItems(items);
    ILISTdestroy(items);
    collections->unselectAll();
    if (selectFirst && !parsed.empty()) collections->selectItem(1);
    reset();
}

// Rebuilds the books list from the selected collections, their shown names resolved to directories
// through collAliases. The maps of shown names are emptied first, so lines from before can no
// longer be looked up.
void BwinList::reset() {
    startWait();
    bookPlaces.clear();
    bookNames.clear();
    bookAliases.clear();
    std::vector<std::string> dirs;
    for (int position : _selected(collections)) {
        const char* shown = collections->getItem(position);
        if (!shown) continue;
        auto a = collAliases.find(shown);
        dirs.push_back(a != collAliases.end() ? a->second : std::string(shown));
    }
    bool sorted = true;
    problems.clear();
    missingBooks.clear();
    // The collection reports of the last setDatabaseList go out with this rebuild only: they are
    // moved into listReports, and entryReports is emptied so that a later reset with no new parse
    // does not repeat them.
    listReports.swap(entryReports);
    entryReports.clear();
    // BWINlistBooks may clear sorted; the lines are then kept in the order it listed them in
    // rather than sorted.
    std::vector<BwinListedBook> listed = BWINlistBooks(
        dirs,
        [this](const char* c, const char* b) { return statusCallback ? statusCallback(this, c, b) : 0; },
        &sorted, &problems, &missingBooks, &listReports);
    // Books of the same name are told apart by their collection, shown under its alias when
    // collAliases has one for the directory.
    BWINtellApart(&listed, [this](const std::string& directory) {
        for (const auto& a : collAliases)
            if (a.second == directory) return a.first;
        return directory;
    });
    std::vector<std::string> newLines;
    for (const BwinListedBook& b : listed) {
        // In column mode 1 each line gets an empty count column; bookNames, bookPlaces and
        // bookAliases are keyed by the shown name, the part _shownOf gets back from a line.
        newLines.push_back(columnMode == 1 ? BWINformatLine("", b.shown) : b.shown);
        bookNames[b.shown] = b.name;
        bookPlaces[b.shown] = b.place;
        bookAliases[b.shown] = b.alias;
    }
    if (sorted) BWINsortLines(&newLines, sorter);
    setLines(newLines);
    if (columnMode == 2) columnMode = 1;
    endWait();
    // The call with every argument null tells _BWINlistCallback that the list was rebuilt: it
    // passes on the reports, and for the main panel it resets the search.
    if (listCallback) listCallback(this, nullptr, nullptr, nullptr, nullptr);
}

// Adds collection names to out: all of them, or only the selected ones (none at all when nothing
// is selected). For an aliased collection, form 0 gives its shown name, form 1 "directory=shown"
// and form 2 the directory alone.
void BwinList::getLibraryItems(_Ilist* out, char selectedOnly, int form) {
    if (!out) return;
    std::vector<int> chosen = selectedOnly ? _selected(collections) : std::vector<int>();
    std::vector<std::string> names;
    if (!selectedOnly || !chosen.empty()) names = _texts(collections, chosen);
    for (const std::string& shown : names) {
        std::string item = shown;
        auto a = collAliases.find(shown);
        if (!collAliases.empty() && a != collAliases.end()) {
            if (form == 1) item = a->second + "=" + shown;
            if (form == 2) item = a->second;
        }
        ILISTaddL(out, item.c_str(), nullptr);
    }
}

// Fills the three buffers (which must hold BWIN_DIR_SIZE, BWIN_BOOK_SIZE and BWIN_COUNT_SIZE
// bytes) for the book line at a position from 1; the count is empty unless column mode is 1. A
// position outside the list gives 0 with the buffers untouched; a line the maps do not know gives
// 1 with empty texts.
int BwinList::getItemX(int position, char* directory, char* book, char* count) {
    const char* t = position >= 1 && position <= books->getNumItems() ? books->getItem(position) : nullptr;
    if (!t) return 0;
    std::string line = t, dir, name;
    placeOf(_shownOf(line), &dir, &name);
    _copy(directory, BWIN_DIR_SIZE, dir);
    _copy(book, BWIN_BOOK_SIZE, name);
    _copy(count, BWIN_COUNT_SIZE, columnMode == 1 ? BWINlineCount(line) : std::string());
    return 1;
}

// Only the first selected book counts; 0 when none is selected or its line is not in the maps.
int BwinList::getItemSel(char* book) {
    std::vector<int> chosen = _selected(books);
    int first = chosen.empty() ? 0 : chosen[0];
    if (!first) return 0;
    const char* t = books->getItem(first);
    std::string name;
    if (!t || !placeOf(_shownOf(t), nullptr, &name)) return 0;
    _copy(book, BWIN_BOOK_SIZE, name);
    return 1;
}

// Replaces the count column of one line, keeping its name; this does nothing unless the count
// column is shown (mode 1) and the position is in the list.
void BwinList::setItemData(int position, const char* count) {
    if (columnMode != 1 || position < 1 || position > books->getNumItems()) return;
    const char* t = books->getItem(position);
    std::string rest = BWINlineName(t ? t : "");
    books->setItem(position, BWINformatLine(count ? count : "", rest).c_str());
}

// Maps a book name back to its shown name, then to that line's alias when the book is found and
// has one; the alias lives in a static buffer overwritten by the next call. An unknown name comes
// back as the pointer passed in.
char* BwinList::getBookAlias(char* name) {
    char* shown = _keyOf(bookNames, name);
    auto a = shown != name ? bookAliases.find(shown) : bookAliases.end();
    if (a == bookAliases.end()) return shown;
    static char alias[BWIN_DIR_SIZE];
    _copy(alias, sizeof alias, a->second);
    return alias;
}

// A collection directory to the shown name its alias gives it, or the directory itself.
char* BwinList::getDbAlias(char* directory) { return _keyOf(collAliases, directory); }

// Turning the count column on from off gives mode 2, meaning the lines do not carry counts yet;
// callbackItems and reset make it 1 once they have built the lines. The sign of sorter follows the
// mode, positive while counts are shown, negative otherwise, with the key as its magnitude: sorter
// 2 with mode 0 becomes -2.
void BwinList::setColumnMode(char on) {
    if (columnMode == 0 && on)
        columnMode = 2;
    else
        columnMode = on ? 1 : 0;
    int magnitude = sorter < 0 ? -sorter : sorter;
    sorter = columnMode > 0 ? magnitude : -magnitude;
}

// 1 sorts by name, 2 by frequency; outside mode 1 the key is stored negative, as setColumnMode
// does.
void BwinList::setSorter(int k) { sorter = columnMode == 1 ? k : -k; }

void BwinList::resort() {
    std::vector<std::string> all = lines();
    BWINsortLines(&all, sorter);
    setLines(all);
}

// Runs the list callback over the selected book lines, or all of them, and applies what each call
// answers. Answer 1 keeps the line, with the count written back into the buffer (cut to 5
// characters); -1 keeps this line and every line after it unchanged and stops calling; anything
// else drops the line. The list widget is rewritten and sorted again only when something changed,
// so an open leaves the list and its selection as they are.
void BwinList::callbackItems(void* mode, char selectedOnly, char keepOnlyThese) {
    if (!listCallback) return;
    std::vector<std::string> all = lines();
    std::vector<int> visit;
    bool changed = false;
    if (selectedOnly) {
        for (int position : _selected(books)) visit.push_back(position - 1);
        if (keepOnlyThese) changed = true;
    } else {
        for (size_t i = 0; i < all.size(); i++) visit.push_back((int)i);
    }
    // Lines not visited stay, unless only the visited ones are kept.
    std::vector<bool> keep(all.size(), !(selectedOnly && keepOnlyThese));
    std::vector<std::string> result = all;
    bool stopped = false;
    for (int index : visit) {
        if (index < 0 || index >= (int)all.size()) continue;
        if (stopped) {
            keep[(size_t)index] = true;
            continue;
        }
        const std::string& old = all[(size_t)index];
        // The buffer handed to the callback starts with the line's old count, cut to 5 characters,
        // or empty while no count column is shown.
        std::string oldCount = columnMode == 1 ? BWINlineCount(old).substr(0, 5) : std::string();
        char count[BWIN_COUNT_SIZE];
        _copy(count, sizeof count, oldCount);
        std::string dir, name;
        placeOf(_shownOf(old), &dir, &name);
        int r = listCallback(this, dir.c_str(), name.c_str(), count, mode);
        if (r == 1) {
            std::string fresh = count;
            result[(size_t)index] = BWINrebuildLine(columnMode, old, fresh.substr(0, 5));
            keep[(size_t)index] = true;
            if (fresh != oldCount || result[(size_t)index] != old) changed = true;
        } else if (r == -1) {
            keep[(size_t)index] = true;
            stopped = true;
        } else {
            keep[(size_t)index] = false;
            changed = true;
        }
    }
    if (changed) {
        std::vector<std::string> kept;
        for (size_t i = 0; i < result.size(); i++)
            if (keep[i]) kept.push_back(result[i]);
        BWINsortLines(&kept, sorter);
        setLines(kept);
    }
    if (columnMode == 2) columnMode = 1;
}

// Any change in the collections' selection turns the count column off and lists the selected
// collections' books afresh; the reset's final callback then resets the search.
void BwinList::_BWINselect(Ctl*, void* data, void*, void*) {
    BwinList* self = (BwinList*)data;
    self->setColumnMode(0);
    self->reset();
}

// A book's default action opens the selected books through the owning window; a panel without an
// owner does nothing.
void BwinList::_BWINdefault(Ctl*, void* data, void*, void*) {
    BwinList* self = (BwinList*)data;
    if (self->owner) self->owner->_openSelected(self);
}

// ---- the window

Bwin::Bwin(Pg* p, WinObj*, char* name, char* title, BwinCallback cb, void* data)
    : WinBase(p, name ? name : "bwin", "Bwin", title, 1, nullptr),
      MenuBuilder(p, BWIN_CODES),
      callback(cb),
      callbackData(data) {
    // Empty query and element texts mean that no lookup goes with a book that is opened.
    queryText[0] = element[0] = 0;
    setIconPixmap("logoicon");
    search.dataDir = p->inqDataDir() ? p->inqDataDir() : "";
    // A collection or book a search could not search is named in the box and, through the owner, in the
    // message log, as a collection that gives no book is.
    search.report = [this](int number, const std::string& text) {
        // The number and the text go to the owner as a BWIN_LIST_MESSAGE, the form used for the
        // panel's list reports.
        if (callback) callback(this, BWIN_LIST_MESSAGE, (void*)text.c_str(), (void*)(intptr_t)number, nullptr);
    };
    // The main window holds a form stacking, from the top: the collections and books panel, a
    // separator, the search row (query field, "inside" toggle, element combo) and the box of sort
    // and refinement radio buttons.
    mainWin = new MgrMainwin("main", p, this, 1);
    MgrForm* form = new MgrForm("form", p, mainWin);
    panel = new BwinList((char*)"blist", p, form, _BWINlistCallback, _BWINsecurityCallback);
    panel->owner = this;

    MgrForm* searchForm = new MgrForm("search", p, form);
    queryField = new CtlTextForm("query", p, searchForm);
    queryField->setLabel(600);
    queryField->setMaxStringLength(BWIN_QUERY_MAX);
    queryField->addCallback(0, _BWINqueryActivate, this);
    inside = new CtlToggleButton("inside", p, searchForm);
    inside->setLabel(601);
    // The toggle and the combo stay greyed until _setComboOptions finds elements in the selected
    // collections' indexes.
    inside->setSensitivity(0);
    inside->addCallback(0, _BWINinsideChanged, this);
    combo = new CtlCombo("combo", p, searchForm);
    combo->setSensitivity(0);
    searchForm->attachTopToForm(queryField, 0);
    searchForm->attachLeftToForm(queryField, 0);
    searchForm->attachBottomToForm(queryField, 2);
    searchForm->attachTopToForm(inside, 0);
    searchForm->attachLeftToSister(inside, queryField, 0);
    searchForm->attachBottomToForm(inside, 2);
    searchForm->attachTopToForm(combo, 0);
    searchForm->attachLeftToSister(combo, inside, 0);
    searchForm->attachBottomToForm(combo, 2);

    MgrForm* box = new MgrForm("box", p, form);
    CtlLabel* label1 = new CtlLabel("label1", p, box, 0);
    label1->setLabel(602);
    sortBox = new MgrRadiobox("radiobox", p, box, 1);
    CtlLabel* label2 = new CtlLabel("label2", p, box, 0);
    label2->setLabel(603);
    refineBox = new MgrRadiobox("radiobox", p, box, 1);
    box->attachTopToForm(label1, 0);
    box->attachLeftToForm(label1, 0);
    box->attachBottomToForm(label1, 0);
    box->attachTopToForm(sortBox, 0);
    box->attachLeftToSister(sortBox, label1, 0);
    box->attachTopToForm(label2, 0);
    box->attachLeftToSister(label2, sortBox, 8);
    box->attachBottomToForm(label2, 0);
    box->attachTopToForm(refineBox, 0);
    box->attachLeftToSister(refineBox, label2, 0);

    CtlSeparator* sep = new CtlSeparator("sep", p, form, 0);
    // The panel takes what the window grows by; the rows under it keep their height.
    form->attachTopToForm(panel, 0);
    form->attachBottomToSister(panel, sep, 2);
    form->attachBottomToSister(sep, searchForm, 2);
    form->attachBottomToSister(searchForm, box, 2);
    form->attachBottomToForm(box, 0);
    for (WinObj* w : {(WinObj*)panel, (WinObj*)sep, (WinObj*)searchForm, (WinObj*)box}) {
        form->attachLeftToForm(w, 0);
        form->attachRightToForm(w, 0);
    }

    // The search options start from the saved resources; the lookup dialog is built now but shown
    // only by the lookup-opts command, and _createPopup returns at once while it exists.
    orientation = p->getResource("opt_orientation", (int*)nullptr);
    feedback = p->getResource("opt_feedback", (int*)nullptr);
    accent = p->getResource("opt_accent", (int*)nullptr);
    noAccent = p->getResource("opt_noaccent", (int*)nullptr);
    _createPopup(0);

    // The menu bar and button bar come from the "bwin" script; the print options menu it may
    // define is then filled with the spoolers.
    startGen(kBwinCommands, this, _item, _default, mainWin->getMenubar(), mainWin->getButtonbar());
    loadFile("bwin");
    endGen();
    printMenu = inqMenu("print-opts");
    if (printMenu) {
        printMenu->setGenre(MENU_EXCLUSIVE);
        _Ilist* spoolers = ILISTnew(0, 1, nullptr, nullptr);
        PRINTlistSpoolers(nullptr, spoolers);
        // The spooler saved as opt_spooler is shown chosen, "0" standing for it when no resource
        // is saved; when no spooler matches, the first one is chosen.
        char chosen[256];
        if (!p->getResource("opt_spooler", chosen, sizeof chosen)) snprintf(chosen, sizeof chosen, "0");
        char* spooler;
        void* unused;
        int position = 0, on = 0;
        ILISTstartSequence(spoolers, 1);
        while (ILISTnextSequence(spoolers, &spooler, &unused)) {
            printMenu->addItem(spooler, _BWINprinter, this);
            if (strcmp(spooler, chosen) == 0) on = position;
            position++;
        }
        ILISTdestroy(spoolers);
        if (position) printMenu->setState(on, 1);
    }
    // The sort and refinement radio boxes are built from their own scripts with the same command
    // tables.
    startGen(kBwinCommands, this, _item, _default, nullptr, sortBox);
    loadFile("bwin1");
    endGen();
    startGen(kBwinCommands, this, _item, _default, nullptr, refineBox);
    loadFile("bwin3");
    endGen();

    // The first state: sort by frequency (sorter 2, stored as -2 while no counts are shown),
    // refinement not in the background, nothing to undo.
    setState(BWIN_CMD_SORT_FREQ, 1);
    setState(BWIN_CMD_REFINE_NONE, 1);
    panel->setSorter(2);
    setSensitivity(BWIN_CMD_UNDO, 0);
    sortBox->map();
    refineBox->map();
    box->map();
    searchForm->map();
    panel->map();
    form->map();
    mainWin->map();
}

Bwin::~Bwin() {
    // A pending deferred call would run on a deleted window: its timeout is removed first.
    // _cleanQueries also removes a running background refinement.
    if (_laterId) WinBase::pg->deleteTimeoutFunction(_laterId);
    _cleanQueries();
    delete savedLines;
    delete undoBeforeSearch;
    delete printMenu;
}

// The entries text replaces the collections list, and its first collection is selected.
void Bwin::setDatabaseOptions(char* entries) { panel->setDatabaseList(entries, 1); }

// Turns the counts off and lists the books afresh; the rebuild's final callback resets the search
// through _reset.
int Bwin::update(char*) {
    panel->setColumnMode(0);
    columnModeOn = false;
    startWait();
    panel->reset();
    endWait();
    return 0;
}

// Work that must wait until the callback being run has returned (deleting the widgets it runs in).
void Bwin::_later(void (*proc)(Bwin*)) {
    // Every queued call shares one zero-length timeout; the id tells whether one is already
    // pending.
    _pending.push_back(proc);
    if (!_laterId) _laterId = WinBase::pg->addTimeoutFunction(0, _BWINlater, this);
}

void Bwin::_BWINlater(XtPointer data, XtIntervalId*) {
    Bwin* self = (Bwin*)data;
    // The id is cleared and the queue swapped out before the calls run, so a call that queues more
    // work gets a new timeout, and those calls run on the next round.
    self->_laterId = 0;
    std::vector<void (*)(Bwin*)> run;
    run.swap(self->_pending);
    for (auto proc : run) proc(self);
}

// Called from either panel's default action. An open dialog is removed only later, because this
// call may be running inside one of the dialog's widgets.
void Bwin::_openSelected(BwinList* list) {
    list->callbackItems(kOpen, 1, 0);
    if (openDialog) _later([](Bwin* w) { w->removeOpenDialog(); });
}

void Bwin::showOpenDialog(WinObj* parent) {
    // A dialog that exists is shown again as it is; it lists the libraries afresh only after it
    // has been removed.
    if (openDialog) {
        openDialog->map();
        return;
    }
    openDialog = new MgrDialog("bookdialog", WinBase::pg, parent ? parent : (WinObj*)this, 1);
    openDialog->setTitle(WinBase::pg->lookupString(604, 0));
    // Closed by the window manager: as Cancel, so that the next opening lists the libraries afresh.
    openDialog->setCloseCallback(
        [](MgrDialog*, void* window) { ((Bwin*)window)->_later([](Bwin* w) { w->removeOpenDialog(); }); }, this);
    openPanel = new BwinList((char*)"list", WinBase::pg, openDialog, _BWINlistCallback, _BWINsecurityCallback);
    openPanel->owner = this;
    MgrButtonbar* bar = new MgrButtonbar("dialogbar", WinBase::pg, openDialog);
    CtlPushButton* ok = new CtlPushButton("pushbutton", WinBase::pg, bar, 1);
    ok->setLabel(13);
    ok->setUserData((void*)(intptr_t)1);
    ok->addCallback(0, _BWINdialogButton, this);
    CtlPushButton* cancel = new CtlPushButton("pushbutton", WinBase::pg, bar, 1);
    cancel->setLabel(2);
    cancel->setUserData((void*)(intptr_t)0);
    cancel->addCallback(0, _BWINdialogButton, this);
    openDialog->attachTopToForm(openPanel, 0);
    openDialog->attachLeftToForm(openPanel, 0);
    openDialog->attachRightToForm(openPanel, 0);
    openDialog->attachBottomToSister(openPanel, bar, 0);
    openDialog->attachLeftToForm(bar, 0);
    openDialog->attachRightToForm(bar, 0);
    openDialog->attachBottomToForm(bar, 0);
    // The dialog's panel gets every collection of the main panel, the aliased ones as
    // "directory=shown", joined with ';', and selects the first.
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    panel->getLibraryItems(items, 0, 1);
    std::string all;
    char* name;
    void* unused;
    ILISTstartSequence(items, 1);
    while (ILISTnextSequence(items, &name, &unused)) all += (all.empty() ? "" : ";") + std::string(name);
    ILISTdestroy(items);
    openPanel->setDatabaseList(all.c_str(), 1);
    bar->map();
    openPanel->map();
    openDialog->map();
}

// The dialog deletes its panel and buttons with it, so both pointers are cleared.
void Bwin::removeOpenDialog() {
    if (!openDialog) return;
    delete openDialog;  // the panel and the buttons go with the dialog's widgets
    openDialog = nullptr;
    openPanel = nullptr;
}

void Bwin::_BWINdialogButton(Ctl* control, void* data, void*, void*) {
    Bwin* self = (Bwin*)data;
    // User data 1 marks OK, which opens the dialog panel's selected books; both buttons remove the
    // dialog afterwards, outside the button's own callback.
    if ((intptr_t)control->inqUserData() == 1 && self->openPanel) self->openPanel->callbackItems(kOpen, 1, 0);
    self->_later([](Bwin* w) { w->removeOpenDialog(); });
}

// Without a panel the name comes back unchanged.
char* Bwin::getCollAlias(char* name) { return panel ? panel->getDbAlias(name) : name; }

char* Bwin::getBookAlias(char* name) { return panel ? panel->getBookAlias(name) : name; }

// The selected collections, joined with ';' and cut to length - 1 bytes; usedLength leaves out the
// terminator, and count gives every collection even when the text was cut. With length 5 and
// "abc;de", the buffer gets "abc;", used 4, count 2. The result is always 0.
int Bwin::getActiveCols(char* buffer, short length, short* usedLength, short* count) {
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    panel->getLibraryItems(items, 1, 0);
    std::string all;
    char* name;
    void* unused;
    int n = 0;
    ILISTstartSequence(items, 1);
    while (ILISTnextSequence(items, &name, &unused)) {
        all += (n ? ";" : "") + std::string(name);
        n++;
    }
    ILISTdestroy(items);
    if (buffer && length > 0) {
        size_t room = (size_t)length - 1;
        std::string cut = all.substr(0, room);
        memcpy(buffer, cut.c_str(), cut.size() + 1);
        if (usedLength) *usedLength = (short)cut.size();
    } else if (usedLength) {
        *usedLength = 0;
    }
    if (count) *count = (short)n;
    return 0;
}

int Bwin::getCurrentBook(char* book, short bookLength, short* bookUsed, char* second, short secondLength,
                         short* secondUsed) {
    // Only the first selected book counts; 160 when none is selected or its line is not in the
    // maps.
    std::vector<int> chosen = _selected(panel->books);
    int first = chosen.empty() ? 0 : chosen[0];
    std::string dir, name;
    const char* t = first ? panel->books->getItem(first) : nullptr;
    if (!t || !panel->placeOf(panel->_shownOf(t), &dir, &name)) return 160;
    // 8 when a buffer cannot hold its text and terminator; the used lengths count the terminator.
    // The book is written before the second buffer is checked, so a second buffer that is too
    // small returns 8 with the book already filled.
    if (!book || bookLength < 1 || name.size() + 1 > (size_t)bookLength) return 8;
    memcpy(book, name.c_str(), name.size() + 1);
    if (bookUsed) *bookUsed = (short)(name.size() + 1);
    if (second) {
        if (secondLength < 1 || dir.size() + 1 > (size_t)secondLength) return 8;
        memcpy(second, dir.c_str(), dir.size() + 1);
        if (secondUsed) *secondUsed = (short)(dir.size() + 1);
    }
    return 0;
}

int Bwin::getColAlias(char* name, char* buffer, short length, short* used) {
    // getCollAlias returns the name itself when no alias matches, so only a null name gives 161.
    char* alias = getCollAlias(name);
    if (!alias) return 161;
    size_t n = strlen(alias);
    if (!buffer || length < 1 || n + 1 > (size_t)length) return 8;
    // memmove, because alias may be name itself, and name may lie in buffer.
    memmove(buffer, alias, n + 1);
    if (used) *used = (short)(n + 1);
    return 0;
}

int Bwin::getCurBook(char**, char**) { return 8; }

// ---- commands

void Bwin::_item(MenuBuilder*, void* data, int code, int state) {
    // Radio items call this both when switched off and when switched on: state 0 is ignored for
    // them, so each choice acts once.
    Bwin* self = (Bwin*)data;
    switch (code) {
    case BWIN_CMD_OPEN:
        self->panel->callbackItems(kOpen, 1, 0);
        break;
    case BWIN_CMD_CLOSE:
        self->panel->callbackItems(kClose, 1, 0);
        break;
    case BWIN_CMD_RESET:
        self->update(nullptr);
        break;
    case BWIN_CMD_SORT_ALPHA:
    case BWIN_CMD_SORT_FREQ:
        if (!state) break;
        self->panel->setSorter(code == BWIN_CMD_SORT_ALPHA ? 1 : 2);
        self->startWait();
        self->panel->resort();
        self->endWait();
        break;
    case BWIN_CMD_REFINE_BACK:
        if (!state) break;
        self->refineInBackground = true;
        // A background refinement starts at once only when a search left "?" counts to refine and
        // none is running.
        if (!self->background && self->refineCount > 0)
            self->background = self->WinBase::pg->addBackgroundFunction(_BWINbackgroundProc, self);
        break;
    case BWIN_CMD_REFINE_NONE:
        if (!state) break;
        self->refineInBackground = false;
        if (self->background) self->WinBase::pg->deleteBackgroundFunction(self->background);
        self->background = 0;
        break;
    case BWIN_CMD_SEARCH:
        self->_performQuery();
        break;
    case BWIN_CMD_UNDO:
        self->_undo();
        break;
    // Each option dialog is built at its first use, or again after it was deleted by OK, Cancel or
    // a close; it is then shown.
    case BWIN_CMD_LOOKUP_OPTS:
    case BWIN_CMD_ORIENT_OPTS: {
        int which = code == BWIN_CMD_LOOKUP_OPTS ? 0 : 1;
        self->_createPopup(which);
        MgrDialog* d = which == 0 ? self->lookupDialog : self->orientDialog;
        if (d) d->map();
        break;
    }
    default:
        // Codes without a branch (journals, message log, about box, quit) are the owner's to
        // handle.
        if (self->callback) self->callback(self, BWIN_COMMAND, nullptr, (void*)(intptr_t)code, nullptr);
        break;
    }
}

// Script commands that name no code: "help-" ones go to the owner with the prefix stripped, those
// of kBwinOptionCommands set an option member, and the rest go to the owner by name.
void Bwin::_default(MenuBuilder*, void* data, char* command, int) {
    Bwin* self = (Bwin*)data;
    if (!command || !*command) return;
    if (strncmp(command, "help-", 5) == 0) {
        if (self->callback) self->callback(self, BWIN_HELP, command + 5, nullptr, nullptr);
        return;
    }
    for (const BwinOptionCommand* o = kBwinOptionCommands; o->name; o++)
        if (strcmp(command, o->name) == 0) {
            self->*(o->member) = o->value;
            return;
        }
    if (self->callback) self->callback(self, BWIN_NAMED_COMMAND, command, nullptr, nullptr);
}

// On a switch-on, saves the label of the first item found set as opt_spooler.
void Bwin::_BWINprinter(Menu* menu, void*, int state) {
    if (!state || !menu) return;
    for (int i = 0; i < menu->inqNumItems(); i++) {
        Widget w = menu->inqItem(i);
        if (w && XmToggleButtonGetState(w)) {
            char* label = menu->getItemString(i);
            if (label) menu->pg->setResource("opt_spooler", label);
            return;
        }
    }
}

// ---- option dialogs

void Bwin::_createPopup(int which) {
    // A reference to the member, so that the new dialog lands in lookupDialog or orientDialog as
    // which says.
    MgrDialog*& dialog = which == 0 ? lookupDialog : orientDialog;
    if (dialog) return;
    dialog = new MgrDialog("dialog", WinBase::pg, this, 1);
    dialog->setBorderWidth(2);
    dialog->setTitle(WinBase::pg->lookupString(which == 0 ? 517 : 518, 0));
    // Closed by the window manager: as Cancel, so that choices not confirmed are not shown again as made.
    dialog->setCloseCallback(
        [](MgrDialog*, void* window) { ((Bwin*)window)->_later([](Bwin* w) { w->_deleteOptionDialogs(); }); }, this);
    MgrRowcol* frame = new MgrRowcol("frame", WinBase::pg, dialog, 2);
    CtlLabel* label = new CtlLabel("label", WinBase::pg, frame, 0);
    label->setLabel(which == 0 ? 517 : 518);
    auto radio = [&](const char* script, int direction) {
        MgrRadiobox* r = new MgrRadiobox("radiobox", WinBase::pg, frame, direction);
        // kNoCommands gives the radio items no codes: their script names reach _default, which
        // sets the option members.
        startGen(kNoCommands, this, _item, _default, nullptr, r);
        loadFile(script);
        endGen();
        r->map();
    };
    if (which == 0) {
        // The options are read from the resources again, so a dialog built anew shows what was
        // last confirmed rather than what was chosen and then cancelled.
        feedback = WinBase::pg->getResource("opt_feedback", (int*)nullptr);
        accent = WinBase::pg->getResource("opt_accent", (int*)nullptr);
        noAccent = WinBase::pg->getResource("opt_noaccent", (int*)nullptr);
        radio("bwin2", 1);
        MenuBuilder::setState(feedback == 2 ? "relevance" : feedback == 1 ? "binary" : "full", 1);
        new CtlSeparator("sep", WinBase::pg, frame, 0);
        CtlLabel* l1 = new CtlLabel("label", WinBase::pg, frame, 0);
        l1->setLabel(605);
        radio("bwin5", 2);
        MenuBuilder::setState(accent ? "exact1" : "either1", 1);
        new CtlSeparator("sep", WinBase::pg, frame, 0);
        CtlLabel* l2 = new CtlLabel("label", WinBase::pg, frame, 0);
        l2->setLabel(606);
        radio("bwin6", 2);
        MenuBuilder::setState(noAccent ? "exact2" : "either2", 1);
    } else {
        orientation = WinBase::pg->getResource("opt_orientation", (int*)nullptr);
        radio("bwin4", 1);
        MenuBuilder::setState(orientation ? "vertical" : "horizontal", 1);
    }
    new CtlSeparator("sep", WinBase::pg, frame, 0);
    MgrButtonbar* bar = new MgrButtonbar("dialogbar", WinBase::pg, frame);
    CtlPushButton* ok = new CtlPushButton("button", WinBase::pg, bar, 1);
    ok->setLabel(1);
    // User data 1 is the lookup dialog's OK, 2 the orientation dialog's OK, 0 Cancel;
    // _BWINoptionButton reads it.
    ok->setUserData((void*)(intptr_t)(which == 0 ? 1 : 2));
    ok->addCallback(0, _BWINoptionButton, this);
    CtlPushButton* cancel = new CtlPushButton("button", WinBase::pg, bar, 1);
    cancel->setLabel(2);
    cancel->setUserData((void*)(intptr_t)0);
    cancel->addCallback(0, _BWINoptionButton, this);
    bar->map();
    dialog->attachTopToForm(frame, 0);
    dialog->attachLeftToForm(frame, 0);
    dialog->attachRightToForm(frame, 0);
    dialog->attachBottomToForm(frame, 0);
    frame->map();
}

// Both dialogs go at once, so OK or Cancel in one also deletes the other, which is rebuilt from
// the resources when next used.
void Bwin::_deleteOptionDialogs() {
    delete lookupDialog;
    delete orientDialog;
    lookupDialog = orientDialog = nullptr;
}

// OK writes the members the radio items set to the resources, only those of the dialog it belongs
// to; OK and Cancel both delete the dialogs later.
void Bwin::_BWINoptionButton(Ctl* control, void* data, void*, void*) {
    Bwin* self = (Bwin*)data;
    intptr_t which = (intptr_t)control->inqUserData();
    if (which == 1) {
        self->WinBase::pg->setResource("opt_feedback", self->feedback);
        self->WinBase::pg->setResource("opt_accent", self->accent);
        self->WinBase::pg->setResource("opt_noaccent", self->noAccent);
    } else if (which == 2) {
        self->WinBase::pg->setResource("opt_orientation", self->orientation);
    }
    self->_later([](Bwin* w) { w->_deleteOptionDialogs(); });
}

// ---- the panel's callbacks

BwinEntryStatus Bwin::_BWINsecurityCallback(BwinList* list, const char* collection, const char* book) {
    Bwin* self = list ? list->owner : nullptr;
    // With no owner callback, the status stays 0.
    int status = 0;
    if (self && self->callback)
        self->callback(self, BWIN_ENTRY_STATUS, (void*)collection, (void*)book, &status);
    return status;
}

int Bwin::_BWINlistCallback(BwinList* list, const char* collection, const char* book, char* count, void* mode) {
    Bwin* self = list ? list->owner : nullptr;
    // A panel without an owner keeps every line.
    if (!self) return 1;
    if (!collection && !book && !count) {
        // A listed book left out for want of its data, a collection that gives no book (its catalogue
        // cannot be read or does not parse, its folder cannot be read) and a book listed twice are said where
        // the reader looks (the message log); the box says the second too.
        if (self->callback) {
            for (const auto& m : list->missingBooks)
                self->callback(self, BWIN_BOOK_MISSING, (void*)m.first.c_str(), (void*)m.second.c_str(), nullptr);
            for (const auto& r : list->listReports)
                self->callback(self, BWIN_LIST_MESSAGE, (void*)r.second.c_str(), (void*)(intptr_t)r.first, nullptr);
        }
        // Only the main panel's rebuild resets the search, its combo and undo step; the open
        // dialog's panel does not.
        if (list == self->panel) self->_reset();
        return 1;
    }
    if (mode == kOpen) {
        // With a query, the text starts as the query itself, and the collection's index may
        // rewrite it for this book and element; the owner gets it as the text to look up. Without
        // a query the owner gets null. A collection whose index path cannot be built, or whose
        // index does not open, keeps the query as it is.
        char text[256];
        bool withQuery = self->queryText[0] != 0;
        if (withQuery) {
            snprintf(text, sizeof text, "%s", self->queryText);
            char path[PATH_BUFSIZE];
            if (PATHsnprintf(path, sizeof path, PATH_LIBIDX, collection)) {
                _Dil* dil = DILnew(path, 0, self->search.dataDir.empty() ? nullptr : self->search.dataDir.c_str());
                if (dil) {
                    DILwhatIsRealInsideQuery(dil, book, self->queryText, self->element, text, (int)sizeof text);
                    DILdestroy(dil);
                }
            }
        }
        if (self->callback)
            self->callback(self, BWIN_OPEN_BOOK, (void*)collection, (void*)book, withQuery ? text : nullptr);
        return 1;
    }
    if (mode == kClose) {
        if (self->callback) self->callback(self, BWIN_CLOSE_BOOK, (void*)collection, (void*)book, nullptr);
        return 1;
    }
    // Counting (kCount): the search counts the hits of the book, not yet refining them; its answer
    // (1 keep, 0 drop, -1 stop) is callbackItems' answer, and the count goes back cut to the
    // buffer.
    std::string c = count ? count : "";
    int r = self->search.itemQuery(collection, book, &c, false);
    if (count) _copy(count, BWIN_COUNT_SIZE, c);
    return r;
}

// ---- search

void Bwin::_BWINqueryActivate(Ctl*, void* data, void*, void*) { ((Bwin*)data)->_performQuery(); }

void Bwin::_BWINinsideChanged(Ctl*, void* data, void* first, void*) {
    Bwin* self = (Bwin*)data;
    // The callback's first argument carries the toggle's state; the element combo is usable only
    // while the toggle is on.
    self->insideFlag = first ? 1 : 0;
    self->combo->setSensitivity(self->insideFlag ? 1 : 0);
}

// Stops a running background refinement and forgets the search's queries and refinement progress.
void Bwin::_cleanQueries() {
    if (background) WinBase::pg->deleteBackgroundFunction(background);
    background = 0;
    search.clean();
    which = 0;
    refineCount = refinePosition = 0;
}

void Bwin::_performQuery() {
    std::string text = _takeText(queryField->getTextICS());
    // A text longer than the field's limit is refused with its length and the limit; nothing else
    // changes.
    if (text.size() > BWIN_QUERY_MAX) {
        queryField->showError(2312, (int)text.size(), BWIN_QUERY_MAX);
        return;
    }
    startWait();
    // The list and its column mode before the search are kept, for undo and for a search that
    // finds nothing.
    std::vector<std::string> before = panel->lines();
    bool beforeColumnMode = columnModeOn;
    // The refinement of the search before, if it has "?" counts left: a search that finds nothing keeps
    // that search's list, so its refinement goes on.
    bool wasRefining = refineCount > 0;
    std::string refiningText = search.text, refiningElement = search.element;
    _cleanQueries();
    snprintf(queryText, sizeof queryText, "%s", text.c_str());
    // With "inside" on, the search is limited to the element chosen in the combo; which records
    // that choice.
    if (inside->getState()) {
        const char* e = combo->getCurrentString();
        snprintf(element, sizeof element, "%s", e ? e : "");
        which = 1;
    } else {
        element[0] = 0;
        which = 0;
    }
    search.feedback = feedback;
    search.accent = accent;
    search.noAccent = noAccent;
    search.start(queryText, element);
    // The owner may replace the query text: it gets a copy in a buffer of BWIN_QUERY_MAX + 1 bytes
    // and may point replaced at another text; a null pointer makes the query empty.
    search.substitute = [this](std::string* q) {
        if (!callback) return;
        char buffer[BWIN_QUERY_MAX + 1];
        snprintf(buffer, sizeof buffer, "%s", q->c_str());
        char* replaced = buffer;
        callback(this, BWIN_QUERY_TEXT, callbackData, buffer, &replaced);
        *q = replaced ? replaced : "";
    };
    // Turning the count column on from off gives mode 2, so the lines are rebuilt with counts.
    panel->setColumnMode(1);
    columnModeOn = true;
    char selected[BWIN_BOOK_SIZE];
    // A selected book makes only that book counted, and the other lines are dropped; otherwise
    // every book is counted, and those that do not hold the text are dropped.
    panel->callbackItems(kCount, panel->getItemSel(selected) ? 1 : 0, 1);
    // Collections that gave no book and books whose index could not be searched together make up
    // what the box names as not searched.
    notSearched = panel->problems;
    notSearched.insert(notSearched.end(), search.unsearched.begin(), search.unsearched.end());
    bool refused = !search.refusal.empty();
    if (refused || (search.status & BWIN_STATUS_NO_HITS)) {
        // The query language refused the text, or no book holds it: the list, its counts and the undo
        // step stay as they were (an empty list would leave the next search nothing to search), and the
        // text stays to be mended. A refusal's reason shows here and (through the owner) in the message log.
        columnModeOn = beforeColumnMode;
        panel->setColumnMode(beforeColumnMode ? 1 : 0);
        if (panel->columnMode == 2) panel->columnMode = 1;
        panel->setLines(before);
        std::string refusedText = search.refusedText, refusal = search.refusal;
        _cleanQueries();
        queryText[0] = element[0] = 0;  // a book opened now gets no lookup of this text
        if (refused) {
            if (callback)
                callback(this, BWIN_QUERY_REFUSED, (void*)refusedText.c_str(), (void*)refusal.c_str(), nullptr);
            queryField->showError(3051, refusal.c_str());
        } else {
            // Message 252 when the query could not be evaluated and nothing went unsearched; else
            // the box says that no book holds it, or names what was not searched.
            if ((search.status & BWIN_STATUS_NOT_EVALUATED) && notSearched.empty())
                queryField->showError(252);
            else
                _showNoBook();
        }
        if (wasRefining) _resumeRefinement(refiningText, refiningElement);
        queryField->selectAll();
        endWait();
        return;
    }
    // The search found books: the undo step before it is dropped, except that while a refinement
    // is pending it is moved to undoBeforeSearch, since a refinement that drops every book
    // restores it.
    delete undoBeforeSearch;
    undoBeforeSearch = nullptr;
    if (search.refinementNeeded) {
        // The refinement may still find that no book holds the text: the undo step is kept till it ends.
        undoBeforeSearch = savedLines;
        undoBeforeColumnMode = savedColumnMode;
        savedLines = nullptr;
    }
    if (!savedLines) savedLines = new std::vector<std::string>();
    *savedLines = before;
    savedColumnMode = beforeColumnMode;
    setSensitivity(BWIN_CMD_UNDO, 1);
    if (!notSearched.empty())
        queryField->showError(_notSearchedText().c_str());
    else if (search.status & BWIN_STATUS_NOT_EVALUATED)
        queryField->showError(252);
    // Every line may carry a "?" count: the refinement walks the lines from the first, in the
    // background when that is chosen; without it, the refinement waits until a later search
    // resumes it.
    if (search.refinementNeeded) {
        refineCount = panel->books->getNumItems();
        refinePosition = 1;
        if (refineInBackground) background = WinBase::pg->addBackgroundFunction(_BWINbackgroundProc, this);
    } else {
        queryField->selectAll();
        _cleanQueries();
    }
    endWait();
}

// One book line per call; True removes the procedure. When the refinement dropped every line, the
// search counts as having found nothing; otherwise the older undo step is no longer needed.
Boolean Bwin::_BWINbackgroundProc(XtPointer data) {
    Bwin* self = (Bwin*)data;
    bool over = self->_backgroundQuery();
    if (over) {
        // The procedure is removed by returning True; the queries of the search go with it.
        self->background = 0;
        self->search.clean();
        self->refineCount = self->refinePosition = 0;
        if (self->panel->books->getNumItems() == 0 && self->savedLines) {
            self->_refinedToNoBook();
        } else {
            delete self->undoBeforeSearch;
            self->undoBeforeSearch = nullptr;
        }
    }
    return over ? True : False;
}

// The refinement removed every book: the search found none after all. As when the search itself finds
// none, the list, its counts and the undo step become what they were before it, and the box says so.
void Bwin::_refinedToNoBook() {
    // The lines before the search come back, and the undo step from before that search becomes the
    // current one; undo is greyed when there was none.
    columnModeOn = savedColumnMode;
    panel->setColumnMode(savedColumnMode ? 1 : 0);
    if (panel->columnMode == 2) panel->columnMode = 1;
    panel->setLines(*savedLines);
    delete savedLines;
    savedLines = undoBeforeSearch;
    savedColumnMode = undoBeforeColumnMode;
    undoBeforeSearch = nullptr;
    setSensitivity(BWIN_CMD_UNDO, savedLines ? 1 : 0);
    queryText[0] = element[0] = 0;  // a book opened now gets no lookup of this text
    _showNoBook();
    queryField->selectAll();
}

// No listed book holds what was searched for. When a collection gave no book because its list or folder
// cannot be read, or its index could not be used, its books were not searched: the box names that
// collection rather than say that no book holds the text.
void Bwin::_showNoBook() {
    // Message 254 when nothing went unsearched; else the names of what was not searched.
    if (notSearched.empty()) {
        queryField->showError(254);
        return;
    }
    queryField->showError(_notSearchedText().c_str());
}

std::string Bwin::_notSearchedText() const {
    std::string text;
    // The names are joined with ".\n", one to a line in the box.
    for (const std::string& p : notSearched) text += (text.empty() ? "" : ".\n") + p;
    return text;
}

// Starts the refinement of the list's "?" counts again from its first line, for the search that counted
// them (its query is evaluated anew at the first line to refine), in the background when that is chosen.
void Bwin::_resumeRefinement(const std::string& text, const std::string& elementName) {
    // The query is started anew, so it is evaluated again at the first line with a "?" count.
    search.start(text.c_str(), elementName.c_str());
    search.refinementNeeded = true;
    refineCount = panel->books->getNumItems();
    refinePosition = 1;
    if (refineInBackground && !background)
        background = WinBase::pg->addBackgroundFunction(_BWINbackgroundProc, this);
}

bool Bwin::_backgroundQuery() {
    // Past the last line: the list is sorted again with its refined counts, and the refinement is
    // over.
    if (refinePosition > refineCount) {
        panel->resort();
        background = 0;
        return true;
    }
    char dir[BWIN_DIR_SIZE], book[BWIN_BOOK_SIZE], count[BWIN_COUNT_SIZE];
    if (!panel->getItemX(refinePosition, dir, book, count)) {
        refinePosition++;
        background = 0;
        return true;
    }
    // Only a count of at least 5 characters with '?' as its fifth is still to be refined; other
    // lines are stepped over.
    if (strlen(count) < 5 || count[4] != '?') {
        refinePosition++;
        return false;
    }
    std::string c = count;
    int r = search.itemQuery(dir, book, &c, true);
    // -1 stops the refinement, leaving the lines not reached as they are.
    if (r == -1) {
        background = 0;
        return true;
    }
    // The book does not hold the text: its line goes, and the position stays, since the next line
    // moves up to it. With 3 lines and position 2 deleted, the next call looks at the old third
    // line at position 2, with refineCount 2.
    if (r == 0) {
        panel->books->deleteItem(refinePosition);
        refineCount--;
        return false;
    }
    panel->setItemData(refinePosition, c.c_str());
    refinePosition++;
    // The count the search gives for a book it could not search, with a name left in the search's
    // unsearched list: that last name is added to the box.
    if (c == BWINnotSearchedText() && !search.unsearched.empty()) {
        // Its own index could not be read after all: it is named, as the search names such books.
        notSearched.push_back(search.unsearched.back());
        queryField->showError(_notSearchedText().c_str());
    }
    return false;
}

void Bwin::_undo() {
    // Undo is greyed at once, and a second undo finds nothing saved and does nothing.
    setSensitivity(BWIN_CMD_UNDO, 0);
    if (!savedLines) return;
    _cleanQueries();
    columnModeOn = savedColumnMode;
    panel->setColumnMode(savedColumnMode ? 1 : 0);
    if (panel->columnMode == 2) panel->columnMode = 1;
    // The lines and column mode from before the last search come back, the query field empties,
    // and no lookup goes with the next book opened.
    panel->setLines(*savedLines);
    queryField->clear();
    delete savedLines;
    savedLines = nullptr;
    delete undoBeforeSearch;
    undoBeforeSearch = nullptr;
    queryText[0] = element[0] = 0;
}

// Called after the main panel's rebuild: the counts are turned off, the combo is filled from the
// selected collections' indexes, and the search and undo step are forgotten.
void Bwin::_reset() {
    panel->setColumnMode(0);
    columnModeOn = false;
    _setComboOptions();
    _cleanQueries();
    queryField->clear();
    queryText[0] = element[0] = 0;
    // A collection that gives no book says why, rather than leave an empty list and a greyed search.
    if (!panel->problems.empty()) {
        std::string text;
        for (const std::string& p : panel->problems) text += (text.empty() ? "" : ".\n") + p;
        XWindowAttributes attributes;
        // A message box on a window not yet viewable would not be seen: the text waits in
        // pendingProblems for mapNotify.
        bool shown = shellWidget && XtIsRealized(shellWidget) &&
                     XGetWindowAttributes(XtDisplay(shellWidget), XtWindow(shellWidget), &attributes) &&
                     attributes.map_state == IsViewable;
        if (shown)
            queryField->showError(text.c_str());
        else
            pendingProblems = text;
    }
}

void Bwin::mapNotify() {
    // Shows the held problems once; the string is emptied before the box opens.
    if (pendingProblems.empty()) return;
    std::string text;
    text.swap(pendingProblems);
    queryField->showError(text.c_str());
}

void Bwin::_setComboOptions() {
    _Ilist* words = ILISTnew(0, 1, nullptr, nullptr);
    _Ilist* dirs = ILISTnew(0, 1, nullptr, nullptr);
    // Form 2 gives the directories of the selected collections; a collection without an index adds
    // no elements and does not count towards making the search usable.
    panel->getLibraryItems(dirs, 1, 2);
    bool anyIndex = false;
    char* name;
    void* unused;
    ILISTstartSequence(dirs, 1);
    while (ILISTnextSequence(dirs, &name, &unused)) {
        std::string dir = name;
        auto a = panel->collAliases.find(dir);
        if (a != panel->collAliases.end()) dir = a->second;
        if (!BwinSearch::hasIndex(dir.c_str())) continue;
        anyIndex = true;
        char path[PATH_BUFSIZE];
        if (!PATHsnprintf(path, sizeof path, PATH_LIBIDX, dir.c_str())) continue;
        _Dil* dil = DILnew(path, 0, search.dataDir.empty() ? nullptr : search.dataDir.c_str());
        DILwhichElementsMatter(dil, words);
        DILdestroy(dil);
    }
    ILISTdestroy(dirs);
    inside->setState(0);
    insideFlag = 0;
    combo->reset();
    // The combo's first item is text 22, then each element the indexes name; option 1 selects the
    // first element when there is any.
    combo->addItem(22, nullptr);
    int n = 0;
    ILISTstartSequence(words, 1);
    while (ILISTnextSequence(words, &name, &unused)) {
        combo->addItem(name, nullptr);
        n++;
    }
    ILISTdestroy(words);
    combo->setSensitivity(0);
    inside->setSensitivity(n > 0 ? 1 : 0);
    combo->setOption(n > 0 ? 1 : 0);
    // Searching is possible only when some selected collection has an index; undo is greyed and
    // the saved lines dropped, since they belong to the books list before the rebuild.
    setSensitivity(BWIN_CMD_SEARCH, anyIndex ? 1 : 0);
    queryField->setSensitivity(anyIndex ? 1 : 0);
    setSensitivity(BWIN_CMD_UNDO, 0);
    delete savedLines;
    savedLines = nullptr;
    delete undoBeforeSearch;
    undoBeforeSearch = nullptr;
}
