// The annotation window: its list, sorting and commands, the filter dialog, filter groups and their files,
// and exports. See awin.h.
#include "reader/awin.h"
#include "reader/dirnames.h"

#include <X11/IntrinsicP.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "base/ilist.h"
#include "base/os.h"
#include "base/path.h"
#include "engine/annot.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrpane.h"
#include "gui/mgrselbox.h"
#include "reader/lwindefs.h"

namespace {

// Menu command codes, as the builder reports them through _AWINitem to _handleItems. The name
// table kAwinCommands maps each menu-file command name to one of these numbers; codes 24 to 28
// have no name here and reach the default case of _handleItems.
enum {
    CMD_SHOW = 0, CMD_GOTO_PREV = 1, CMD_GOTO_CURRENT = 2, CMD_GOTO_NEXT = 3, CMD_DELETE = 4, CMD_EXPORT = 5,
    CMD_CLOSE = 6, CMD_NEW = 7, CMD_OPEN = 8, CMD_SAVE = 9, CMD_SAVE_AS = 10, CMD_REMOVE = 11, CMD_TITLE = 12,
    CMD_OWNER = 13, CMD_ACCESS = 14, CMD_DATE = 15, CMD_TYPE = 16, CMD_LOCATION = 17, CMD_GPREV = 18,
    CMD_GCURR = 19, CMD_GNEXT = 20, CMD_NEW_BUTTON = 21, CMD_EDIT_BUTTON = 22, CMD_DELETE_BUTTON = 23,
    CMD_PUBLIC = 29, CMD_PRIVATE = 30, CMD_CODES = 31
};

// Sort commands by key, and keys by sort command.
const int kSortCommand[AWIN_KEYS] = {CMD_TITLE, CMD_OWNER, CMD_DATE, CMD_TYPE, CMD_ACCESS, CMD_LOCATION};

// Pending operations after the save question.
enum { PENDING_NEW_LIST = 7, PENDING_OPEN = 8 };
// File operations.
enum { FILE_OPEN = 1, FILE_SAVE = 2, FILE_REMOVE = 3, FILE_EXPORT = 4 };

// Message numbers of the six column names, indexed by sort key like kSortCommand. They label the
// sort buttons (_relabelColumns) and the list header (_exeSort).
const int kKeyNames[AWIN_KEYS] = {550, 551, 555, 554, 553, 552};

// Takes ownership of a malloc'd string from a control, frees it and returns a copy. A null pointer
// gives an empty string, so callers can test for an empty result instead of for null.
std::string _take(char* text) {
    std::string s(text ? text : "");
    free(text);
    return s;
}

// Wraps text in double quotes; null gives two quotes with nothing between them. File and group
// names are shown and compared in this quoted form.
std::string _quoted(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

}  // namespace

// Command names used by the menu files, with their codes. The table ends at the null entry.
// "private-filter" and "public-filter" give CMD_PRIVATE and CMD_PUBLIC, the radio pair that picks
// the directory the file dialog lists.
const _MenuFunctionSpec kAwinCommands[] = {
    {"show", 0},          {"goto-prev", 1},     {"goto-current", 2},  {"goto-next", 3},
    {"delete", 4},        {"export", 5},        {"close", 6},         {"new", 7},
    {"open", 8},          {"save", 9},          {"save-as", 10},      {"remove", 11},
    {"title", 12},        {"owner", 13},        {"access", 14},       {"date", 15},
    {"type", 16},         {"location", 17},     {"gprev-button", 18}, {"gcurr-button", 19},
    {"gnext-button", 20}, {"new-button", 21},   {"edit-button", 22},  {"delete-button", 23},
    {"ok-button", 24},    {"apply-button", 25}, {"cancel-button", 26}, {"ok", 27},
    {"cancel", 28},       {"private-filter", 30}, {"public-filter", 29}, {nullptr, 0},
};

// Builds the whole window: the annotation pane and filter pane stacked in a vertical paned
// manager, the filter dialog, the file selection dialog, and the menus loaded from four menu
// files. The order of steps matters: _createFilterPopup must run before _registerTypes, which
// fills the type combo it creates, and the built-in groups must be stored before item 1 of the
// group list can be selected.
Awin::Awin(Pg* p, WinObj*, char* name, char* title, _Annot* book, _Ilist* types, char* privateArg, char* publicArg,
           AwinCallback cb, void* data, long flags)
    : WinBase(p, name ? name : "awin", nullptr, title, WIN_TOPLEVEL, nullptr),
      MenuBuilder(p, CMD_CODES),
      bookList(book),
      workList(nullptr),
      callback(cb),
      clientData(data),
      pg(p) {
    // Empty strings mark "no file yet" and "no directory". A missing private or public argument
    // leaves its directory empty.
    fileName[0] = privateDir[0] = publicDir[0] = exportDir[0] = 0;
    if (privateArg) PATHsnprintf(privateDir, sizeof privateDir, (PathTemplateId)82, privateArg);
    if (publicArg) PATHsnprintf(publicDir, sizeof publicDir, (PathTemplateId)83, publicArg);
    if (publicArg) PATHsnprintf(exportDir, sizeof exportDir, (PathTemplateId)81, publicArg);
    // The file dialog starts on the private directory. This matches the CMD_PRIVATE state set near
    // the end of the constructor.
    currentDir = privateDir;
    // Working annotation list that mirrors the entries shown. The destructor frees it.
    workList = ANNOTnew("dummy", "Awin", -1);
    // Each column callback gets a single data pointer, so every ColumnRef pairs this window with
    // one column index.
    for (int i = 0; i < AWIN_KEYS; i++) columnRefs_[i] = {this, i};

    mainWin = new MgrMainwin("main", p, this, 1);
    MgrMenubar* menubar = mainWin->getMenubar();
    panes = new MgrPane("panes", p, mainWin, MGRPANE_VERTICAL);

    MgrForm* annotPane = new MgrForm("annot_pane", p, panes);
    CtlLabel* annotLabel = new CtlLabel("annotlabel", p, annotPane, 0);
    annotLabel->setLabel(541);
    header = new CtlLabel("tablabel", p, annotPane, 0);
    annotList = new CtlList("tablist", p, annotPane);
    annotList->setMode(0);
    annotList->setVisibleItemCount(7);
    annotList->addCallback(0, _AWINlistDefault, this);
    // The header names the list's columns: left-aligned, in the list's own (fixed-width) font.
    annotLabel->setAlignment(0);
    header->setAlignment(0);
    // Gives the header the list's render table, so column titles line up with the padded columns
    // of each line.
    if (annotList->list && header->widget) {
        XmRenderTable fonts = nullptr;
        XtVaGetValues(annotList->list, XmNrenderTable, &fonts, NULL);
        if (fonts) XtVaSetValues(header->widget, XmNrenderTable, fonts, NULL);
    }
    MgrRowcol* gotoRc = new MgrRowcol("goto", p, annotPane, MGR_HORIZONTAL);
    gotoRow = gotoRc;
    CtlLabel* gotoLabel = new CtlLabel("goto_label", p, gotoRc, 0);
    gotoLabel->setLabel(546);
    annotPane->attachTopToForm(annotLabel, 0);
    annotPane->attachLeftToForm(annotLabel, 0);
    annotPane->attachRightToForm(annotLabel, 0);
    annotPane->attachTopToSister(header, annotLabel, 0);
    annotPane->attachLeftToForm(header, 0);
    annotPane->attachRightToForm(header, 0);
    annotPane->attachBottomToForm(gotoRc, 0);
    annotPane->attachLeftToForm(gotoRc, 0);
    annotPane->attachRightToForm(gotoRc, 0);
    annotPane->attachTopToSister(annotList, header, 0);
    annotPane->attachBottomToSister(annotList, gotoRc, 0);
    annotPane->attachLeftToForm(annotList, 0);
    annotPane->attachRightToForm(annotList, 0);

    MgrForm* filterPane = new MgrForm("filter_pane", p, panes);
    MgrRowcol* labelRc = new MgrRowcol("filterLabel_rc", p, filterPane, MGR_HORIZONTAL);
    CtlLabel* filterLabel = new CtlLabel("filter", p, labelRc, 0);
    filterLabel->setLabel(542);
    fileLabel = new CtlLabel("filterGroupname", p, labelRc, 0);
    fileLabel->setAlignment(0);
    // Shows the "no file" label. fileLabel must already exist at this point.
    _setFileLabel(nullptr);
    MgrForm* groupForm = new MgrForm("filterGroup", p, filterPane);
    groupList = new CtlList("filter_group", p, groupForm);
    groupList->setMode(0);
    groupList->setVisibleItemCount(4);
    groupList->addCallback(1, _AWINgroupSelect, this);
    groupList->addCallback(0, _AWINgroupDefault, this);
    MgrRowcol* buttonsRc = new MgrRowcol("filterbuttons_rc", p, groupForm, MGR_VERTICAL);
    filterButtons = buttonsRc;
    groupForm->attachTopToForm(buttonsRc, 0);
    groupForm->attachRightToForm(buttonsRc, 0);
    groupForm->attachTopToForm(groupList, 0);
    groupForm->attachBottomToForm(groupList, 0);
    groupForm->attachLeftToForm(groupList, 0);
    groupForm->attachRightToSister(groupList, buttonsRc, 4);
    filterPane->attachTopToForm(labelRc, 0);
    filterPane->attachLeftToForm(labelRc, 0);
    filterPane->attachRightToForm(labelRc, 0);
    filterPane->attachTopToSister(groupForm, labelRc, 0);
    filterPane->attachLeftToForm(groupForm, 0);
    filterPane->attachRightToForm(groupForm, 0);
    filterPane->attachBottomToForm(groupForm, 0);

    _createFilterPopup();
    // Created without being shown. _manageFileDialog maps it, and _AWINfileButton takes its
    // answer.
    fileDialog = new MgrDialog("dialog", p, this, 1);
    // Closed by the window manager: as its Cancel, which also ends a wait for it.
    fileDialog->setCloseCallback([](MgrDialog*, void* window) { _AWINfileButton(nullptr, window, nullptr, 0); }, this);
    selection = new MgrSelection("selection", p, fileDialog);
    selection->setListVisibleItemCount(6);
    selection->addCallback(MGRSEL_BUTTONS, _AWINfileButton, this);
    selection->manageText();
    box = new MgrRadiobox("box", p, selection, MGR_HORIZONTAL);
    box->map();
    selection->map();

    // Each startGen/loadFile/endGen block fills one parent from one menu file: the menu bar, the
    // public/private radio box, the goto row, and the filter-group buttons. Only the menu bar gets
    // _AWINdefault for commands missing from the table.
    startGen(kAwinCommands, this, _AWINitem, _AWINdefault, menubar, nullptr);
    loadFile("awin2");
    endGen();
    startGen(kAwinCommands, this, _AWINitem, nullptr, nullptr, box);
    loadFile("awin1");
    endGen();
    startGen(kAwinCommands, this, _AWINitem, nullptr, nullptr, gotoRc);
    loadFile("awin3");
    endGen();
    startGen(kAwinCommands, this, _AWINitem, nullptr, nullptr, buttonsRc);
    loadFile("awin4");
    endGen();
    // The list starts sorted by title, so the title item of the sort radio group is set on.
    setState(CMD_TITLE, 1);

    _registerTypes(types);
    _storeBuiltInGroups();
    // Position 1 is the first built-in group, the one that shows all annotations.
    groupList->selectItem(1);
    _loadAnnotList();
    if (!entries.empty()) annotList->selectItem(1);
    setState(CMD_PRIVATE, 1);
    // Runs the private-directory command directly, so the file dialog lists the private directory
    // from the start.
    _handleItems(CMD_PRIVATE, 1);
    // With AWIN_NO_SAVE the groups can still be edited, but Save and Save As stay insensitive.
    if (flags & AWIN_NO_SAVE) {
        MenuBuilder::setSensitivity(CMD_SAVE, 0);
        MenuBuilder::setSensitivity(CMD_SAVE_AS, 0);
    }
    gotoRc->map();
    labelRc->map();
    buttonsRc->map();
    groupForm->map();
    annotPane->map();
    filterPane->map();
    panes->map();
    mainWin->map();
    // The members are set last, from locals of the same names. mapNotify returns early while they
    // are still null.
    this->annotPane = annotPane;
    this->filterPane = filterPane;
}

// When the window is first shown the two panes are put one above the other at the heights their contents ask
// for (the annotation list's seven lines, the group list's four), and the window is made as high as that
// needs; any later change of the window's height is shared between them in proportion, so that neither
// list is covered by the other nor left without room.
void Awin::mapNotify() {
    // Runs only once per window. panesPlaced also keeps later map notifications from placing the
    // panes again.
    if (panesPlaced || !panes || !panes->widget || !annotPane || !filterPane) return;
    panesPlaced = true;
    Dimension margin = 0, across = 0, board = 0, shell = 0, upper = 0, lower = 0;
    // Example: margin 3, asked heights 200 and 100, paned height 250, shell height 400. The panes
    // go at y 3 and y 206, want is 309, and the shell becomes 400 + 309 − 250 = 459 high.
    XtVaGetValues(panes->widget, XmNmarginHeight, &margin, XmNwidth, &across, XmNheight, &board, NULL);
    XtWidgetGeometry asked{};
    XtQueryGeometry(annotPane->widget, nullptr, &asked);
    upper = asked.height;
    XtQueryGeometry(filterPane->widget, nullptr, &asked);
    lower = asked.height;
    // A pane that asks for zero height still gets one pixel, because XtConfigureWidget would
    // reject a zero size.
    const int annotHeight = std::max(1, (int)upper), filterHeight = std::max(1, (int)lower);
    int width = std::max(1, (int)across - 2 * margin);
    XtConfigureWidget(annotPane->widget, margin, margin, width, annotHeight, 0);
    XtConfigureWidget(filterPane->widget, margin, 2 * margin + annotHeight, width, filterHeight, 0);
    int want = annotHeight + filterHeight + 3 * margin;
    // Recording the laid-out length before turning on proportional mode lets later resizes share
    // out the difference from this layout.
    panes->laidLength = want;
    panes->setProportional(true);
    XtVaGetValues(shellWidget, XmNheight, &shell, NULL);
    // When the height is already right, no resize event will come to lay out the panes, so the
    // layout is run here instead.
    if (want != board)
        XtVaSetValues(shellWidget, XmNheight, (Dimension)std::max(1, shell + want - board), NULL);
    else
        panes->_layout();
}

// The dialogs and controls go with the window's widget tree.
Awin::~Awin() { ANNOTdestroy(workList); }

// ---- the list

void Awin::_registerTypes(_Ilist* types) {
    // Index 0 of types_ and of the combo is the "any type" entry, named by message 558. Each later
    // combo item carries its index in types_ as its data, which is how _comboChoice and _exeFilter
    // find the type name.
    types_.assign(1, pg->lookupString(558, 1));
    typeCombo->addItem(558, (void*)0);
    if (!types) return;
    char* n;
    void* d;
    ILISTstartSequence(types, 1);
    while (ILISTnextSequence(types, &n, &d)) {
        typeCombo->addItem(n ? n : "", (void*)(intptr_t)types_.size());
        types_.push_back(n ? n : "");
    }
}

// Reloads every annotation of the book without filtering, announces the change, then sorts and
// redraws. Without a book it does nothing.
void Awin::_loadAnnotList() {
    if (!bookList) return;
    entries = AWINentries(bookList);
    AWINfillList(workList, entries, false);
    _message(AWIN_LIST_CHANGED, nullptr);
    _exeSort();
}

// Reorders entries by the current column order, rebuilds every list line and the header, and
// reselects the same line number. After a reorder, that line number can show a different entry.
void Awin::_exeSort() {
    int selected = annotList->getSelectedPosition();
    std::vector<size_t> order = AWINsortOrder(entries, columns.order);
    std::vector<AwinEntry> sorted;
    sorted.reserve(entries.size());
    for (size_t i : order) sorted.push_back(std::move(entries[i]));
    entries.swap(sorted);
    // The two access words are looked up once per redraw, not once per line.
    std::string access0 = pg->lookupString(17, 1), access1 = pg->lookupString(18, 1);
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    for (const AwinEntry& e : entries) ILISTaddL(items, AWINformatLine(e, columns, access0.c_str(), access1.c_str()).c_str(), nullptr);
    annotList->clear();
    annotList->setItems(items);
    ILISTdestroy(items);
    // A position past the new end, or no selection at all, leaves nothing selected.
    if (selected > 0 && selected <= (int)entries.size()) annotList->selectItem(selected);
    const char* names[AWIN_KEYS];
    std::string texts[AWIN_KEYS];
    for (int k = 0; k < AWIN_KEYS; k++) {
        texts[k] = pg->lookupString(kKeyNames[k], 1);
        names[k] = texts[k].c_str();
    }
    std::string h = AWINformatHeader(columns, names);
    setAnnotListLabel((char*)h.c_str());
}

// Returns the displayed lines, top to bottom. List positions start at 1.
std::vector<std::string> Awin::lines() {
    std::vector<std::string> out;
    int n = annotList->getNumItems();
    for (int i = 1; i <= n; i++) out.push_back(_take(annotList->getPositionString(i)));
    return out;
}

std::vector<std::string> Awin::groupNames() {
    std::vector<std::string> out;
    int n = groupList->getNumItems();
    for (int i = 1; i <= n; i++) out.push_back(_take(groupList->getPositionString(i)));
    return out;
}

// Returns the stored filter text for a group name, or null for an unknown name. The pointer refers
// to text held in groups, so it is only good until that group is replaced or the groups are
// cleared.
const char* Awin::groupFilterText(const char* name) {
    auto it = groups.find(name ? name : "");
    return it == groups.end() ? nullptr : it->second.c_str();
}

// Keeps at most AWIN_LABEL_WIDTH characters for _checkSaveGroup's question. The padded text is
// shown on the label.
void Awin::setLabel(char* text) {
    fileLabelText_ = text ? std::string(text).substr(0, AWIN_LABEL_WIDTH) : "";
    fileLabel->setLabel(AWINpadLabel(text).c_str());
}

void Awin::setAnnotListLabel(char* text) { header->setLabel(AWINpadLabel(text).c_str()); }

// Runs the dialog's current filter again without recording a group.
void Awin::reset() { _exeFilter(false); }

// Passes an entry's title and owner to the client as NUL-terminated copies. With no entry, both
// are empty strings and the element is 0.
void Awin::_message(AwinMessage message, const AwinEntry* e) {
    if (!callback) return;
    std::vector<char> title(1, 0), owner(1, 0);
    if (e) {
        title.assign(e->title.begin(), e->title.end());
        title.push_back(0);
        owner.assign(e->owner.begin(), e->owner.end());
        owner.push_back(0);
    }
    callback(this, message, title.data(), owner.data(), e ? e->element : 0, nullptr);
}

// Applies a new first sort key, then updates the dialog's column buttons and the list to match.
void Awin::_setSortOrder(int key) {
    AWINsetSortOrder(&columns, key);
    _relabelColumns();
    _exeSort();
}

// ---- commands

void Awin::_AWINitem(MenuBuilder*, void* data, int code, int state) { ((Awin*)data)->_handleItems(code, state); }

void Awin::_handleItems(int id, int state) {
    int n = annotList->getNumItems();
    int at = annotList->getSelectedPosition();
    if ((id == CMD_GOTO_PREV || id == CMD_GPREV) && at > 1) at--;
    if ((id == CMD_GOTO_NEXT || id == CMD_GNEXT) && at > 0 && at < n) at++;
    if (at > 0 && at != annotList->getSelectedPosition()) {
        annotList->selectItem(at);
        // Scrolls so that the newly selected line is visible.
        annotList->setBottomPosition(at);
    }
    const AwinEntry* e = at > 0 && at <= (int)entries.size() ? &entries[at - 1] : nullptr;
    switch (id) {
        case CMD_SHOW:
        case CMD_GOTO_PREV:
        case CMD_GOTO_CURRENT:
        case CMD_GOTO_NEXT:
        case CMD_GPREV:
        case CMD_GCURR:
        case CMD_GNEXT:
        case CMD_DELETE:
            if (!e) {
                showError(2437);
                break;
            }
            _message(id == CMD_SHOW ? AWIN_SHOW : id == CMD_DELETE ? AWIN_DELETE : AWIN_GOTO, e);
            break;
        case CMD_EXPORT: _manageFileDialog(569, FILE_EXPORT); break;
        // Closing with unsaved groups asks first. Answering OK may save, then clears the group
        // list through the pending operation; a cancelled question or a failed save sets
        // dialogCancelled, and the window stays open.
        case CMD_CLOSE: {
            bool go = true;
            if (groupsChanged) {
                closeQuestion = 1;
                pendingOperation = PENDING_NEW_LIST;
                dialogCancelled = 0;
                _checkSaveGroup();
                go = !dialogCancelled;
                dialogCancelled = 0;
            }
            if (go) _message(AWIN_CLOSE, nullptr);
            break;
        }
        case CMD_NEW:
            // The pending codes equal CMD_NEW and CMD_OPEN. _checkSaveGroup runs the pending
            // operation once the question is answered.
            if (groupsChanged) {
                pendingOperation = PENDING_NEW_LIST;
                _checkSaveGroup();
            } else {
                _newGroupList();
            }
            break;
        case CMD_OPEN:
            if (groupsChanged) {
                pendingOperation = PENDING_OPEN;
                _checkSaveGroup();
            } else {
                // The file dialog is not modal here: the open itself happens later, in
                // _AWINfileButton.
                _manageFileDialog(9, FILE_OPEN);
                groupsChanged = 0;
            }
            break;
        // The groups count as saved only once a save has written them: after a failed one the question
        // before closing, a new list or another file still comes.
        case CMD_SAVE:
            if (!fileName[0])
                _manageFileDialog(10, FILE_SAVE);
            else if (_saveGroups(fileName, false))
                groupsChanged = 0;
            break;
        case CMD_SAVE_AS:
            _manageFileDialog(11, FILE_SAVE);
            break;
        // Only opens the file dialog. The removal runs when its OK is pressed.
        case CMD_REMOVE:
            _manageFileDialog(12, FILE_REMOVE);
            groupsChanged = 0;
            break;
        case CMD_TITLE: case CMD_OWNER: case CMD_ACCESS: case CMD_DATE: case CMD_TYPE: case CMD_LOCATION: {
            // Radio items report the item left as well: only the one chosen counts.
            if (!state) break;
            static const int kKey[] = {AWIN_KEY_TITLE, AWIN_KEY_OWNER, AWIN_KEY_ACCESS, AWIN_KEY_DATE,
                                       AWIN_KEY_TYPE, AWIN_KEY_LOCATION};
            // kKey is indexed by the command's offset from CMD_TITLE, in menu order. kSortCommand
            // maps the other way, from key to command.
            _setSortOrder(kKey[id - CMD_TITLE]);
            break;
        }
        // A new group starts from cleared fields and default columns. Its name decides in
        // _addListItem whether it adds or replaces a group.
        case CMD_NEW_BUTTON:
            filterDialog->setTitle(pg->lookupString(574, 1));
            _resetFields();
            typeCombo->setFocus();
            dialogLabel->setLabel(574);
            replaceSilently = 0;
            filterDialog->map();
            break;
        case CMD_EDIT_BUTTON:
        case CMD_DELETE_BUTTON: {
            int g = groupList->getSelectedPosition();
            if (g <= 0) {
                showError(2438);
                break;
            }
            if (id == CMD_DELETE_BUTTON) {
                _deleteFilterItem();
                break;
            }
            // Positions 1 and 2 are the two built-in groups, which cannot be edited.
            if (g <= 2) {
                showError(2434);
                break;
            }
            std::string name = _take(groupList->getPositionString(g));
            replaceSilently = 1;
            // Mode 2 only loads the group's filter into the dialog. replaceSilently, set first,
            // lets OK overwrite this group without asking.
            _listCallback(name.c_str(), 2);
            _openForEditing(name.c_str());
            // Waits until OK, Apply or Cancel of the filter dialog clears waiting.
            _waitSynchDialog();
            replaceSilently = 0;
            break;
        }
        case CMD_PUBLIC:
        case CMD_PRIVATE:
            // Radio items report both the item left and the item chosen; only the chosen one
            // switches directories.
            if (state) {
                currentDir = id == CMD_PUBLIC ? publicDir : privateDir;
                _handleFileDir(id);
            }
            break;
        default: break;
    }
}

// Menu-bar commands missing from kAwinCommands go to the client. A "help-" prefix is removed and
// sent as a help topic; any other name is sent as a named command.
void Awin::_AWINdefault(MenuBuilder*, void* data, char* command, int) {
    Awin* self = (Awin*)data;
    if (!command || !*command || !self->callback) return;
    if (!strncmp(command, "help-", 5))
        self->callback(self, AWIN_HELP, command + 5, nullptr, 0, nullptr);
    else
        self->callback(self, AWIN_NAMED_COMMAND, command, nullptr, 0, nullptr);
}

// The list's default action, such as a double-click, goes to the current entry.
void Awin::_AWINlistDefault(Ctl*, void* data, void*, void*) { ((Awin*)data)->_handleItems(CMD_GOTO_CURRENT, 0); }

// ---- the filter dialog

void Awin::_createFilterPopup() {
    // Builds the filter dialog once. From top to bottom it holds the title label, the search
    // fields, the column order and hide controls, the group name, and the button bar. It stays
    // unmapped until the New or Edit buttons call for it.
    Pg* p = pg;
    filterDialog = new MgrDialog("filter_dialog", p, this, 1);
    filterDialog->setBorderWidth(2);
    // Closed by the window manager: as its Cancel, which also ends a wait for it.
    filterDialog->setCloseCallback([](MgrDialog*, void* window) { ((Awin*)window)->_dialogCommand("cancel-button"); },
                                   this);
    dialogLabel = new CtlLabel("filter_dialog_label", p, filterDialog, 0);
    dialogLabel->setLabel(574);
    CtlSeparator* sep0 = new CtlSeparator("sep0", p, filterDialog, 0);

    MgrForm* findForm = new MgrForm("find_form", p, filterDialog);
    CtlLabel* findLabel = new CtlLabel("find_label", p, findForm, 0);
    findLabel->setLabel(549);
    MgrRowcol* fields = new MgrRowcol("find_fields", p, findForm, MGR_HORIZONTAL);
    fields->setPacking(1);
    if (fields->widget) XtVaSetValues(fields->widget, XmNnumColumns, (short)7, NULL);
    // Adds a label to the field grid, so that each control follows its caption.
    auto label = [&](const char* name, int id) {
        CtlLabel* l = new CtlLabel(name, p, fields, 0);
        l->setLabel(id);
        return l;
    };
    label("label", 554);
    typeCombo = new CtlCombo("typeoption", p, fields);
    typeCombo->addCallback(0, _AWINcombo, this);
    label("label", 553);
    accessCombo = new CtlCombo("accessoption", p, fields);
    // Access choices 0, 1 and 2 go straight into AwinFilter.access through _comboChoice.
    accessCombo->addItem(558, (void*)0);
    accessCombo->addItem(17, (void*)1);
    accessCombo->addItem(18, (void*)2);
    accessCombo->addCallback(0, _AWINcombo, this);
    label("label", 552);
    locationCombo = new CtlCombo("locoption", p, fields);
    // The location choice is kept in locationChoice and passed to AWINapplyFilter apart from the
    // filter text.
    locationCombo->addItem(558, (void*)0);
    locationCombo->addItem(573, (void*)1);
    locationCombo->addCallback(0, _AWINcombo, this);
    label("title_label", 550);
    titleField = new CtlTextField("title", p, fields);
    titleField->setColumns(20);
    titleField->setMaxStringLength(AWIN_VALUE_MAX);
    label("owner_label", 551);
    ownerField = new CtlTextField("owner", p, fields);
    ownerField->setColumns(20);
    ownerField->setMaxStringLength(AWIN_VALUE_MAX);
    label("date_label", 555);
    // Two-character fields for month, day and year, with the start row first. Their order matches
    // the date strings in _dialogFilter and _listCallback.
    static const char* const kDateNames[6] = {"startmonth", "startday", "startyear", "endmonth", "endday", "endyear"};
    for (int row = 0; row < 2; row++) {
        if (row == 1) {
            // The blank label fills the caption cell of the end-date row, so that the row stays in
            // the value column of the grid.
            CtlLabel* blank = new CtlLabel("dummy_label", p, fields, 0);
            blank->setLabel(" ");
        }
        MgrRowcol* r = new MgrRowcol(row ? "date_to" : "date_from", p, fields, MGR_HORIZONTAL);
        CtlLabel* l = new CtlLabel(row ? "edatelabel" : "sdatelabel", p, r, 0);
        l->setLabel(row ? 568 : 566);
        for (int k = 0; k < 3; k++) {
            CtlTextField* f = new CtlTextField(kDateNames[row * 3 + k], p, r);
            f->setColumns(2);
            f->setMaxStringLength(2);
            dateFields[row * 3 + k] = f;
        }
        r->map();
    }
    // These fields move the focus on when Return is pressed (_fieldReturn).
    CtlTextField* chain[] = {titleField, ownerField, dateFields[0], dateFields[1], dateFields[2],
                             dateFields[3], dateFields[4], dateFields[5]};
    for (CtlTextField* f : chain) f->addCallback(0, _AWINfield, this);
    findForm->attachTopToForm(findLabel, 0);
    findForm->attachLeftToForm(findLabel, 0);
    findForm->attachTopToSister(fields, findLabel, 0);
    findForm->attachLeftToForm(fields, 0);
    findForm->attachRightToForm(fields, 0);
    findForm->attachBottomToForm(fields, 0);
    fields->map();

    CtlSeparator* sep1 = new CtlSeparator("sep1", p, filterDialog, 0);
    MgrForm* sort = new MgrForm("sort", p, filterDialog);
    MgrRowcol* sortLabels = new MgrRowcol("sort_label_rc", p, sort, MGR_VERTICAL);
    (new CtlLabel("label", p, sortLabels, 0))->setLabel(548);
    (new CtlLabel("hide_label", p, sortLabels, 0))->setLabel(545);
    sortLabels->map();
    CtlPushButton* left = new CtlPushButton("left_button", p, sort, 1);
    left->setBitmap("left");
    // The left and right buttons reuse column references 0 and 1 as direction flags, because
    // _AWINmove reads them that way.
    left->addCallback(0, _AWINmove, &columnRefs_[0]);
    sort->attachTopToForm(sortLabels, 0);
    sort->attachLeftToForm(sortLabels, 0);
    sort->attachLeftToSister(left, sortLabels, 4);
    sort->attachTopToForm(left, 4);
    WinObj* previous = left;
    // One sort button and one hide toggle per column, placed left to right after the left button.
    // Button c shows the key at position c of columns.order.
    for (int c = 0; c < AWIN_KEYS; c++) {
        MgrForm* rc = new MgrForm("sort_hide_rc", p, sort);
        sortButtons[c] = new CtlPushButton("sort_label", p, rc, 1);
        sortButtons[c]->addCallback(0, _AWINcolumn, &columnRefs_[c]);
        hideButtons[c] = new CtlToggleButton("hide_button", p, rc);
        hideButtons[c]->setLabel("");
        hideButtons[c]->addCallback(0, _AWINhide, this);
        rc->attachTopToForm(sortButtons[c], 0);
        rc->attachLeftToForm(sortButtons[c], 0);
        rc->attachRightToForm(sortButtons[c], 0);
        rc->attachTopToSister(hideButtons[c], sortButtons[c], 0);
        rc->attachLeftToForm(hideButtons[c], 0);
        sort->attachTopToForm(rc, 0);
        sort->attachLeftToSister(rc, previous, 2);
        rc->map();
        previous = rc;
    }
    CtlPushButton* right = new CtlPushButton("right_button", p, sort, 1);
    right->setBitmap("right");
    right->addCallback(0, _AWINmove, &columnRefs_[1]);
    sort->attachTopToForm(right, 4);
    sort->attachLeftToSister(right, previous, 2);

    CtlSeparator* sep2 = new CtlSeparator("sep2", p, filterDialog, 0);
    // Return in the name field acts as OK (_fieldReturn).
    groupName = new CtlTextForm("filter_name_field", p, filterDialog);
    groupName->setLabel(544);
    groupName->setMaxStringLength(AWIN_VALUE_MAX);
    groupName->addCallback(0, _AWINfield, this);
    MgrButtonbar* bar = new MgrButtonbar("buttonbar", p, filterDialog);
    // The dialog's buttons reach its own callback by name: this runs before the window's command table is
    // given to the builder, so their commands are unknown to it.
    static const _MenuFunctionSpec kNone[] = {{nullptr, 0}};
    startGen(kNone, this, nullptr, _AWINdialogDefault, nullptr, bar);
    loadFile("awin5");
    endGen();
    bar->map();

    // Stacks the parts top to bottom with 4 pixels between them. The bar is also attached to the
    // bottom, so the dialog's extra height goes to it.
    WinObj* stack[] = {dialogLabel, sep0, findForm, sep1, sort, sep2, groupName, bar};
    for (size_t i = 0; i < sizeof stack / sizeof stack[0]; i++) {
        if (i == 0)
            filterDialog->attachTopToForm(stack[i], 4);
        else
            filterDialog->attachTopToSister(stack[i], stack[i - 1], 4);
        filterDialog->attachLeftToForm(stack[i], 4);
        filterDialog->attachRightToForm(stack[i], 4);
    }
    filterDialog->attachBottomToForm(bar, 4);
    findForm->map();
    sort->map();
    _resetFields();
}

// Refreshes every column button's name and hide toggle from columns. It must run whenever
// columns.order or the hidden set changes.
void Awin::_relabelColumns() {
    for (int c = 0; c < AWIN_KEYS; c++) {
        sortButtons[c]->setLabel(kKeyNames[columns.order[c]]);
        hideButtons[c]->setState(columns.isHidden(columns.order[c]) ? 1 : 0);
    }
}

// swapColors toggles a button's colours, so the old button is swapped back before the new one
// changes. The early return keeps a repeated click from cancelling its own highlight.
void Awin::_highlight(int column) {
    if (highlighted_ == column) return;
    if (highlighted_ >= 0) sortButtons[highlighted_]->swapColors();
    highlighted_ = column;
    if (column >= 0) sortButtons[column]->swapColors();
    selectedColumn = column;
    selectedKey = columns.order[column];
}

// Clears every field and both choice values, and restores the default column order with column 0
// highlighted. The combos' options and the *Choice members are reset together, so they cannot
// disagree.
void Awin::_resetFields() {
    titleField->clear();
    ownerField->clear();
    for (CtlTextField* f : dateFields) f->clear();
    groupName->clear();
    typeCombo->setOption(0);
    accessCombo->setOption(0);
    locationCombo->setOption(0);
    typeChoice = accessChoice = locationChoice = 0;
    columns = AwinColumns();
    _relabelColumns();
    _highlight(0);
}

// Reads the dialog into a filter. Access and type come from the stored choices, not from the
// combos. Location is not part of AwinFilter and goes to AWINapplyFilter separately.
AwinFilter Awin::_dialogFilter() {
    AwinFilter f;
    f.title = _take(titleField->getTextICS());
    f.owner = _take(ownerField->getTextICS());
    f.columns = columns;
    f.access = accessChoice;
    f.type = typeChoice;
    std::string* dates[6] = {&f.smonth, &f.sday, &f.syear, &f.emonth, &f.eday, &f.eyear};
    for (int i = 0; i < 6; i++) *dates[i] = _take(dateFields[i]->getTextICS());
    return f;
}

// Always starts again from the whole book, so a filter is never applied on top of an earlier one.
// The date fields are checked against the current time: a bad range shows error 439 and returns
// false, which keeps the dialog open on OK.
bool Awin::_exeFilter(bool record) {
    if (bookList) {
        entries = AWINentries(bookList);
        AWINfillList(workList, entries, false);
    }
    AwinFilter f = _dialogFilter();
    long start = 0, end = 0;
    if (!AWINdateRange(f, time(nullptr), &start, &end)) {
        // The working list stays as rebuilt; the lines are shown again so that they still name its entries.
        _exeSort();
        _message(AWIN_LIST_CHANGED, nullptr);
        showError(439);
        return false;
    }
    // The client decides whether an element is in the location; without a callback, no element
    // counts as in it.
    auto inLocation = [this](unsigned long element) {
        int answer = 0;
        if (callback) callback(this, AWIN_IN_LOCATION, nullptr, nullptr, element, &answer);
        return answer == 1;
    };
    // Choice 0, or an index past the registered types, means no type filter.
    const char* typeName = typeChoice > 0 && typeChoice < (int)types_.size() ? types_[typeChoice].c_str() : nullptr;
    AWINapplyFilter(&entries, f, start, end, locationChoice, inLocation, typeName);
    // The sort radio group follows the filter's first column: every item is turned off, then the
    // item for that key is turned on.
    for (int k = 0; k < AWIN_KEYS; k++)
        if (getState(kSortCommand[k])) setState(kSortCommand[k], 0);
    setState(kSortCommand[columns.order[0]], 1);
    AWINfillList(workList, entries, false);
    if (annotList->getSelectedPosition() > 0) annotList->deselectItem(annotList->getSelectedPosition());
    _exeSort();
    if (!entries.empty()) annotList->selectItem(1);
    _message(AWIN_LIST_CHANGED, nullptr);
    std::string name = _take(groupName->getTextICS());
    // Only OK records a group, and only with a non-empty name, cut to AWIN_VALUE_MAX characters.
    if (record && !name.empty()) {
        filterTextBuffer_ = AWINbuildFilterText(f);
        _addListItem(name.substr(0, AWIN_VALUE_MAX), filterTextBuffer_);
    }
    return true;
}

// Adds a group under a new name at the end of the list and selects it. An unchanged text for an
// existing name does nothing. During an edit (replaceSilently), the text is replaced in place;
// otherwise the user is asked, and OK moves the group to the end with its new text.
void Awin::_addListItem(const std::string& name, const std::string& filterText) {
    int at = groupList->getMatchPosition(name.c_str());
    auto it = groups.find(name);
    if (at <= 0 || it == groups.end()) {
        groups[name] = filterText;
        groupList->addItem(name.c_str(), 0);
        groupList->selectItem(groupList->getNumItems());
        return;
    }
    if (it->second == filterText) return;
    if (replaceSilently) {
        it->second = filterText;
        return;
    }
    std::string text = pg->lookupString(567, 1);
    int answer = 0;
    if (_question(text.c_str(), DIALOG_OK_CANCEL_HELP, &answer, "dialog", nullptr, "awin-filter") &&
        answer == DIALOG_OK) {
        groupList->deleteItem(at);
        groupList->addItem(name.c_str(), 0);
        groupList->selectItem(groupList->getNumItems());
        groups[name] = filterText;
    }
}

// Loads a stored group's filter into the dialog. run 0 also applies it, unless an edit is in
// progress. run 1 applies it, then opens it for editing, except for the two built-in groups. run 2
// only loads it. An unknown name, or text that does not parse, leaves everything as it was.
void Awin::_listCallback(const char* name, int run) {
    if (!name) return;
    auto it = groups.find(name);
    AwinFilter f;
    if (it == groups.end() || !AWINparseFilterText(it->second, &f)) return;
    groupName->setText(name);
    titleField->setText(f.title.c_str());
    ownerField->setText(f.owner.c_str());
    const std::string* dates[6] = {&f.smonth, &f.sday, &f.syear, &f.emonth, &f.eday, &f.eyear};
    for (int i = 0; i < 6; i++) dateFields[i]->setText(dates[i]->c_str());
    accessChoice = f.access;
    accessCombo->setOption(f.access);
    // A type index saved with more types than are registered now falls back to "any type".
    typeChoice = f.type < (int)types_.size() ? f.type : 0;
    typeCombo->setOption(typeChoice);
    columns = f.columns;
    _relabelColumns();
    if (run == 0 && !replaceSilently) _exeFilter(false);
    if (run == 1) {
        _exeFilter(false);
        int g = groupList->getSelectedPosition();
        if (g > 0 && g <= 2) {
            showError(2434);
            return;
        }
        replaceSilently = 1;
        _openForEditing(name);
    }
}

// Shows the dialog titled for editing, with the group's name in quotes in its label. Callers set
// replaceSilently first, so OK replaces the group.
void Awin::_openForEditing(const char* name) {
    _highlight(0);
    filterDialog->setTitle(pg->lookupString(575, 1));
    typeCombo->setFocus();
    std::string label = std::string(pg->lookupString(575, 1)) + " " + _quoted(name);
    dialogLabel->setLabel(label.c_str());
    filterDialog->map();
}

// Selecting a group (second holds its name) applies it at once.
void Awin::_AWINgroupSelect(Ctl*, void* data, void*, void* second) { ((Awin*)data)->_listCallback((const char*)second, 0); }

// The name is copied first, because _listCallback may rebuild the dialog's fields while it runs.
void Awin::_AWINgroupDefault(Ctl*, void* data, void*, void* second) {
    std::string name = second ? (const char*)second : "";
    ((Awin*)data)->_listCallback(name.c_str(), 1);
}

// Removes the selected group after a question; the two built-in groups are refused with error
// 2435. The quoted name is built before got is freed, so no text is used after free.
void Awin::_deleteFilterItem() {
    int at = groupList->getSelectedPosition();
    if (at <= 0) return;
    if (at <= 2) {
        showError(2435);
        return;
    }
    char* got = groupList->getPositionString(at);
    std::string name = got ? got : "";
    std::string text = got ? std::string(pg->lookupString(576, 1)) + " " + _quoted(got) + " ?"
                           : std::string(pg->lookupString(576, 1)) + " ?";
    free(got);
    int answer = 0;
    if (_question(text.c_str(), DIALOG_OK_CANCEL, &answer) && answer == DIALOG_OK) {
        groupList->deleteItem(at);
        // The stored filter is dropped only when no other line still has that name.
        if (groupList->getMatchPosition(name.c_str()) <= 0) groups.erase(name);
        groupsChanged = 1;
        // "All annotations" is highlighted now, and its filter is the one applied: the deleted group's
        // filter must not stay on behind it.
        groupList->selectItem(1);
        char* all = groupList->getPositionString(1);
        std::string allName = all ? all : "";
        free(all);
        _listCallback(allName.c_str(), 0);
    }
    // Declining leaves the changed flag as it was: groups changed earlier are still unsaved.
}

// Stores the two built-in groups: all annotations, and annotations owned by the login id. Every
// caller uses a cleared list, so these two always land at positions 1 and 2, which the edit,
// delete and save checks rely on.
void Awin::_storeBuiltInGroups() {
    AwinFilter all;
    all.title = "*";
    all.owner = "*";
    AwinFilter mine = all;
    const char* login = OSgetLoginId();
    mine.owner = login ? login : "";
    std::string n1 = pg->lookupString(547, 1), n2 = pg->lookupString(578, 1);
    groups[n1] = AWINbuildFilterText(all);
    groups[n2] = AWINbuildFilterText(mine);
    groupList->addItem(n1.c_str(), 0);
    groupList->addItem(n2.c_str(), 0);
}

// Starts a list with no file: only the built-in groups, none changed, and no file to merge into on
// the next save.
void Awin::_newGroupList() {
    groupFilePath.clear();
    groups.clear();
    groupList->clear();
    _storeBuiltInGroups();
    groupList->selectItem(1);
    _setFileLabel(nullptr);
    groupsChanged = 0;
}

void Awin::_AWINfield(Ctl* control, void* data, void*, void*) { ((Awin*)data)->_fieldReturn(control); }

// Return moves the focus to the next field in dialog order. The group name is last, and Return
// there acts as OK.
void Awin::_fieldReturn(Ctl* field) {
    CtlTextField* chain[] = {titleField, ownerField, dateFields[0], dateFields[1], dateFields[2],
                             dateFields[3], dateFields[4], dateFields[5], groupName};
    for (int i = 0; i < 8; i++)
        if (field == chain[i]) {
            chain[i + 1]->setFocus();
            return;
        }
    if (field == groupName) _dialogCommand("ok-button");
}

void Awin::_AWINcombo(Ctl* control, void* data, void*, void* second) {
    ((Awin*)data)->_comboChoice(control, (int)(intptr_t)second);
}

// Keeps the chosen value and moves the focus to the next control: type, then access, then
// location, then title.
void Awin::_comboChoice(Ctl* combo, int value) {
    if (combo == typeCombo) {
        typeChoice = value;
        accessCombo->setFocus();
    } else if (combo == accessCombo) {
        accessChoice = value;
        locationCombo->setFocus();
    } else if (combo == locationCombo) {
        locationChoice = value;
        titleField->setFocus();
    }
}

// A sort button press selects its column for the left and right buttons.
void Awin::_AWINcolumn(Ctl*, void* data, void*, void*) {
    ColumnRef* ref = (ColumnRef*)data;
    ref->window->_highlight(ref->column);
}

// The left button's data is column reference 0, the right button's column reference 1.
void Awin::_AWINmove(Ctl*, void* data, void*, void*) {
    ColumnRef* ref = (ColumnRef*)data;
    Awin* self = ref->window;
    int from = self->selectedColumn;
    int to = ref->column == 0 ? (from + AWIN_KEYS - 1) % AWIN_KEYS : (from + 1) % AWIN_KEYS;
    std::swap(self->columns.order[from], self->columns.order[to]);
    self->_relabelColumns();
    self->_highlight(to);
}

// Reads every toggle at once, by column position, and lets AWINhideColumns match them to keys
// through columns.order.
void Awin::_AWINhide(Ctl*, void* data, void*, void*) {
    Awin* self = (Awin*)data;
    bool toggles[AWIN_KEYS];
    for (int c = 0; c < AWIN_KEYS; c++) toggles[c] = self->hideButtons[c]->getState() != 0;
    AWINhideColumns(&self->columns, toggles);
}

// Button-bar commands of the filter dialog. "help-" names go to the client as help topics, and the
// rest go to _dialogCommand.
void Awin::_AWINdialogDefault(MenuBuilder*, void* data, char* command, int) {
    Awin* self = (Awin*)data;
    if (!command || !*command) return;
    if (!strncmp(command, "help-", 5)) {
        if (self->callback) self->callback(self, AWIN_HELP, command + 5, nullptr, 0, nullptr);
        return;
    }
    self->_dialogCommand(command);
}

// OK needs a group name and closes the dialog only when the filter ran; it then counts the groups
// as changed. Apply filters without recording. Cancel closes the dialog and reloads the selected
// group's filter, which applies it again. Each of the three ends a wait in _waitSynchDialog; an
// unknown name returns first and does not.
void Awin::_dialogCommand(const char* name) {
    std::string command(name);
    if (command == "ok-button") {
        if (_take(groupName->getTextICS()).empty()) {
            showError(2436);
        } else {
            startWait();
            bool ok = _exeFilter(true);
            endWait();
            if (ok) {
                filterDialog->unmap();
                groupsChanged = 1;
            }
        }
    } else if (command == "apply-button") {
        startWait();
        _exeFilter(false);
        endWait();
    } else if (command == "cancel-button") {
        filterDialog->unmap();
        replaceSilently = 0;
        // The changed flag stays as it was: cancelling this dialog saves nothing and changes nothing.
        int at = groupList->getSelectedPosition();
        if (at > 0) {
            std::string selected = _take(groupList->getPositionString(at));
            _listCallback(selected.c_str(), 0);
        }
    } else {
        return;
    }
    waiting = 0;
}

// ---- files

void Awin::_setFileLabel(const char* name) {
    std::string text = name ? _quoted(name) : _quoted(pg->lookupString(15, 1));
    fileLabel->setLabel(AWINpadLabel(text.c_str()).c_str());
    fileLabelText_ = text;
}

// which is FILE_EXPORT, CMD_PUBLIC or CMD_PRIVATE. It sets the file dialog's list, heading and
// longest allowed name for that directory. The export directory is always treated as shared.
void Awin::_handleFileDir(int which) {
    const char* dir = which == FILE_EXPORT ? exportDir : currentDir;
    ReaderFolder files(dir, which == FILE_EXPORT || _shared());
    _Ilist* items = files.names();
    selection->setList(items);
    ILISTdestroy(items);
    selection->setListLabel(which == FILE_EXPORT ? 571 : which == CMD_PUBLIC ? 565 : 564);
    // The entry takes no name that could not be saved in this directory.
    selection->setEntryMaxBytes(_READERnameMax(dir, (int)sizeof fileName, PATH_MAX));
}

// Prepares and shows the non-modal file dialog. The operation is kept in fileOperation and run by
// _AWINfileButton. Exports hide the public/private radio box; other operations follow its state.
void Awin::_manageFileDialog(int label, int operation) {
    fileOperation = operation;
    if (operation == FILE_EXPORT) {
        box->unmap();
        _handleFileDir(FILE_EXPORT);
    } else {
        box->map();
        bool pub = getState(CMD_PUBLIC) != 0;
        currentDir = pub ? publicDir : privateDir;
        _handleFileDir(pub ? CMD_PUBLIC : CMD_PRIVATE);
    }
    selection->setEntryLabel(label);
    fileDialog->map();
}

// value 1 is OK. Any other value, including the window manager's close (null text, value 0),
// counts as Cancel and sets dialogCancelled for _checkSaveGroup. Clearing waiting ends a nested
// wait on this dialog.
void Awin::_AWINfileButton(Mgr*, void* data, char* text, int value) {
    Awin* self = (Awin*)data;
    self->fileDialog->unmap();
    std::string name = text ? text : "";
    if (value == 1) {
        self->dialogCancelled = 0;
        self->runFileOperation(self->fileOperation, name.c_str());
    } else {
        self->dialogCancelled = 1;
    }
    self->waiting = 0;
}

// An empty name does nothing. Only a save that wrote the file clears the changed flag.
void Awin::runFileOperation(int operation, const char* name) {
    if (!name || !*name) return;
    switch (operation) {
        case FILE_OPEN: _openGroups(name); break;
        case FILE_SAVE:
            if (_saveGroups(name, true)) groupsChanged = 0;
            break;
        case FILE_REMOVE: _removeGroups(name); break;
        case FILE_EXPORT: _export(name); break;
        default: break;
    }
}

// Reads the whole file into a local list first, so a name that is too long, a failed open or a bad
// file leaves the current groups and file name untouched. errno is cleared before opening so that
// readProblem sees only this attempt's error.
void Awin::_openGroups(const char* name) {
    std::string given(name);
    std::string path = std::string(currentDir) + '/' + given;
    if (given.size() >= sizeof fileName || path.size() >= PATH_MAX) {
        showError(4306, path.c_str(), strerror(ENAMETOOLONG));
        return;
    }
    std::vector<std::pair<std::string, AwinFilter>> read;
    ReaderFolder files(currentDir, _shared());
    errno = 0;
    FILE* stream = files.open(given.c_str());
    if (!stream || AWINreadGroupsStream(stream, path.c_str(), &read) != 0) {
        std::string why = files.readProblem(given.c_str(), errno, pg->lookupString(1581, 1), pg->lookupString(1582, 1));
        showError(4306, path.c_str(), why.c_str());
        return;
    }
    // Only a file that opened becomes the current one.
    snprintf(fileName, sizeof fileName, "%s", given.c_str());
    _setFileLabel(fileName);
    groupFilePath = path;
    // The groups as read are the base that a later save to this file merges against.
    groupFileGroups = read;
    _showGroups(read, nullptr);
}

// Replaces the list with the built-in groups followed by the given ones, then selects the named
// group, or the first built-in group when the name is null or missing.
void Awin::_showGroups(const std::vector<std::pair<std::string, AwinFilter>>& list, const char* select) {
    groups.clear();
    groupList->clear();
    _storeBuiltInGroups();
    for (const auto& g : list) {
        groups[g.first] = AWINbuildFilterText(g.second);
        groupList->addItem(g.first.c_str(), 0);
    }
    int at = select ? groupList->getMatchPosition(select) : 0;
    groupList->selectItem(at > 0 ? at : 1);
}

// Writes the user's groups, from list position 3 on, under currentDir. ask is true only for a name
// chosen in the file dialog, which confirms before writing over another existing file. Returns
// true only once the file is written; failures show error 4307 and leave groupsChanged to the
// caller.
bool Awin::_saveGroups(const char* name, bool ask) {
    std::string given(name);
    std::string path = std::string(currentDir) + '/' + given;
    if (given.size() >= sizeof fileName || path.size() >= PATH_MAX) {
        showError(4307, path.c_str(), strerror(ENAMETOOLONG));
        return false;
    }
    // In the public directory's folder only this user's file is written over (ReaderFolder).
    ReaderFolder files(currentDir, _shared());
    if (!files.hold(true) || !files.mayReplace(given.c_str())) {
        showError(4307, path.c_str(), files.why().c_str());
        return false;
    }
    // Writing over a file other than the current one asks first.
    if (ask && strcmp(given.c_str(), fileName) != 0 && files.exists(given.c_str())) {
        int answer = 0;
        // The question's message is a format with one %s. Its length plus the path plus one is
        // enough room for the text once the path is put in.
        std::vector<char> text(strlen(pg->lookupString(579, 1)) + path.size() + 1);
        snprintf(text.data(), text.size(), pg->lookupString(579, 1), path.c_str());
        if (!_question(text.data(), DIALOG_OK_CANCEL, &answer) || answer != DIALOG_OK) return false;
    }
    snprintf(fileName, sizeof fileName, "%s", given.c_str());
    _setFileLabel(fileName);
    std::vector<std::pair<std::string, AwinFilter>> out;
    int n = groupList->getNumItems();
    // Groups whose text does not parse are left out of the file.
    for (int i = 3; i <= n; i++) {
        std::string g = _take(groupList->getPositionString(i));
        AwinFilter f;
        auto it = groups.find(g);
        if (it != groups.end() && AWINparseFilterText(it->second, &f)) out.emplace_back(g, f);
    }
    // Saving into the file this window read or wrote last merges into what other readers saved there since;
    // any other file is written whole (the question above asked before one is replaced).
    std::string target = files.target(given.c_str());
    if (path != groupFilePath) {
        errno = 0;
        // A file other than the one read or written last is replaced whole, and it then becomes
        // the base for later merges.
        if (AWINwriteGroupsAt(files.fd(), target.c_str(), files.fileMode(), out) != 0) {
            showError(4307, path.c_str(), OSsaveProblem(errno));
            return false;
        }
        groupFilePath = path;
        groupFileGroups = out;
        return true;
    }
    std::vector<std::pair<std::string, AwinFilter>> merged;
    errno = 0;
    if (AWINsaveGroupsMergedAt(files.fd(), target.c_str(), path.c_str(), files.fileMode(), groupFileGroups, out,
                               &merged) != 0) {
        showError(4307, path.c_str(), OSsaveProblem(errno));
        return false;
    }
    groupFileGroups = merged;
    // When the merge brought nothing new from other readers, the list already shows the file and
    // is kept as it is.
    bool same = merged.size() == out.size();
    for (size_t i = 0; same && i < merged.size(); i++)
        same = merged[i].first == out[i].first &&
               AWINbuildFilterText(merged[i].second) == AWINbuildFilterText(out[i].second);
    if (same) return true;
    // The list shows the groups of the file, other readers' among them, keeping the group selected.
    int at = groupList->getSelectedPosition();
    std::string selected = at > 0 ? _take(groupList->getPositionString(at)) : std::string();
    _showGroups(merged, selected.empty() ? nullptr : selected.c_str());
    return true;
}

// Deletes a groups file from currentDir. In a directory that is not shared, write access is
// checked first so the error names the real cause. A file that was the merge base stops being one.
void Awin::_removeGroups(const char* name) {
    std::string path = std::string(currentDir) + '/' + name;
    ReaderFolder files(currentDir, _shared());
    if (!files.isShared() && access(path.c_str(), W_OK) != 0) {
        showError(4309, path.c_str(), strerror(errno));
        return;
    }
    if (!files.remove(name)) {
        showError(4309, path.c_str(), files.why().c_str());
        return;
    }
    if (path == groupFilePath) groupFilePath.clear();
    _setFileLabel(nullptr);
}

// Writes the currently listed annotations as one file of the export folder, through the folder's
// open descriptor. Checks run in order: the folder is reachable and writable, the name fits and is
// a single plain file name, replacing it is allowed, and an existing file is confirmed. Entries
// with non-zero access are counted and reported after a successful write.
void Awin::_export(const char* name) {
    std::string dir(exportDir);
    std::string path = dir + '/' + name;
    // The export folder lies in the public directory, which other users may write (ReaderFolder): made
    // sticky with the public directory's mode when missing, never reached through a link, and only this
    // user's exports are written over.
    ReaderFolder files(exportDir, true);
    // A link met on the way to the folder ends the export here. Other failures are caught by the
    // descriptor check below.
    if (!files.hold(true) && errno == ELOOP) {
        showError(4308, path.c_str(), files.why().c_str());
        return;
    }
    int folder = files.fd();
    if (folder < 0 || faccessat(folder, ".", R_OK | W_OK, AT_EACCESS) != 0) {
        showError(2006, dir.c_str());
        return;
    }
    if (strlen(name) >= sizeof fileName || path.size() >= PATH_MAX) {
        showError(4308, path.c_str(), strerror(ENAMETOOLONG));
        return;
    }
    // One file of the export folder, written there through the folder held open.
    if (!*name || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, "..")) {
        showError(4308, path.c_str(), "an export is one file of the export directory");
        return;
    }
    if (!files.mayReplace(name)) {
        showError(4308, path.c_str(), files.why().c_str());
        return;
    }
    if (files.exists(name)) {
        int answer = 0;
        std::vector<char> text(strlen(pg->lookupString(579, 1)) + path.size() + 1);
        snprintf(text.data(), text.size(), pg->lookupString(579, 1), path.c_str());
        if (!_question(text.data(), DIALOG_OK_CANCEL, &answer) || answer != DIALOG_OK) return;
    }
    // The export directory is shared: private annotations stay out of it.
    int leftOut = 0;
    for (const AwinEntry& e : entries)
        if (e.access != 0) leftOut++;
    // A separate list carries the export, so the working list is left as it is.
    _Annot* out = ANNOTnew(ANNOTinqName(workList), ANNOTinqBook(bookList ? bookList : workList), -1);
    if (!out) return;
    AWINfillList(out, entries, true);
    errno = 0;
    int failed = ANNOTsaveAt(out, folder, name, path.c_str(), files.fileMode(), 4);
    // errno is saved before ANNOTdestroy, which could change it.
    int why = errno;
    ANNOTdestroy(out);
    if (failed == 1) {
        showError(4308, path.c_str(), OSsaveProblem(why));
        return;
    }
    if (leftOut > 0) showError(2440, leftOut, path.c_str());
}

// ---- nested answers

void Awin::_waitSynchDialog() {
    // Runs a nested event loop until a callback (_AWINanswer, _AWINfileButton, _dialogCommand or
    // _checkSaveGroup) clears waiting. The caller's stack stays in place the whole time.
    waiting = 1;
    while (waiting) pg->oneEvent();
}

// A null reply counts as no answer (0).
void Awin::_AWINanswer(_DialogReturnStruct* reply, void* data) {
    Awin* self = (Awin*)data;
    self->answer_ = reply ? reply->button : 0;
    self->waiting = 0;
}

// Asks a modal question and returns the button pressed through answer. answer_ is cleared first,
// so a dialog gone without a reply gives 0 and returns false. The dialog is deleted only after the
// wait has ended.
bool Awin::_question(const char* text, int type, int* answer, const char* name, const char* title,
                     const char* helpTopic) {
    DialogMessage* d = new DialogMessage(pg, name, title, DIALOG_QUESTION, (DialogMessageType)type, this);
    d->setMessage(text);
    d->setHelpTopic(helpTopic);
    answer_ = 0;
    d->popup(-1, -1, _AWINanswer, this);
    _waitSynchDialog();
    delete d;
    *answer = answer_;
    return answer_ != 0;
}

// Asks whether to save the changed groups, naming the current file. OK saves: with no file yet
// through Save As and a wait on the file dialog, otherwise into fileName. Help goes on with the
// pending operation without saving. Cancel does nothing and sets dialogCancelled.
void Awin::_checkSaveGroup() {
    std::string label = fileLabelText_;
    size_t quote = label.rfind('"');
    // Cuts the label after its last quote. Example: a label of "work" followed by more text
    // becomes just "work" with its quotes.
    if (quote != std::string::npos) label.resize(quote + 1);
    std::vector<char> text(strlen(pg->lookupString(577, 1)) + label.size() + 1);
    snprintf(text.data(), text.size(), pg->lookupString(577, 1), label.c_str());
    // Closing too can be declined: the question always has Cancel (and a window manager's close counts as
    // Cancel), which keeps the window open.
    int type = DIALOG_OK_CANCEL_HELP;
    closeQuestion = 0;
    int answer = 0;
    _question(text.data(), type, &answer, "check_dialog", "Check");
    if (answer == DIALOG_OK) {
        if (fileLabelText_ == _quoted(pg->lookupString(15, 1))) {
            _manageFileDialog(11, FILE_SAVE);
            _waitSynchDialog();
            if (dialogCancelled) pendingOperation = 0;
        } else if (_saveGroups(fileName, false)) {
            groupsChanged = 0;
        }
        // A save that did not write the groups (it failed, or its file dialog was cancelled) stops what
        // waited on it: the window stays with its groups, which are still unsaved.
        if (groupsChanged) {
            pendingOperation = 0;
            dialogCancelled = 1;
        }
        // Runs only when the groups were saved, since a failed save has already cleared
        // pendingOperation.
        _runPending();
    } else if (answer == DIALOG_HELP) {
        _runPending();
    } else {
        // The question was cancelled: nothing happens, and a close waiting on it does not go on.
        dialogCancelled = 1;
    }
    waiting = 0;
}

// Runs the operation that waited for the save question, then clears it. For an open, the file name
// changes only when a file was read, and only then do the groups count as unchanged.
void Awin::_runPending() {
    if (pendingOperation == PENDING_OPEN) {
        std::string before = fileName;
        _manageFileDialog(9, FILE_OPEN);
        _waitSynchDialog();
        if (before != fileName) groupsChanged = 0;
    } else if (pendingOperation == PENDING_NEW_LIST) {
        _newGroupList();
    }
    pendingOperation = 0;
}
