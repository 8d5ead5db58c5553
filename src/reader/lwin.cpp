// The lookup panel and its field form.
#include "reader/lwin.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/ilist.h"
#include "base/os.h"
#include "base/path.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgrselbox.h"
#include "reader/dirnames.h"

namespace {

// A query list's path (directory, slash and name) is shorter than this.
const size_t kListPathLimit = 1024;

// Root-window property that carries one query-list item between panels. Cut and copy replace its
// content, paste reads it, and _clear removes it.
const char* kLookupProperty = "XOL_LOOKUP_BUFFER";

// Command codes that kLwinCommands gives to menu entries and that _itemCallback switches on.
// LWIN_PRIVATE and LWIN_PUBLIC are also the two radio states and the `which` argument of
// _handleFileDir.
enum { LWIN_PRIVATE = 0, LWIN_PUBLIC = 1, LWIN_CUT = 2, LWIN_COPY = 3, LWIN_PASTE = 4, LWIN_SEARCH = 5,
       LWIN_DISMISS = 6 };

// Takes ownership of a string from a control, frees it, and returns a copy. A null pointer reads
// as an empty string.
std::string _takeText(char* text) {
    std::string s(text ? text : "");
    free(text);
    return s;
}

}  // namespace

// Maps the command names used in the menu files "lwin1" and "lwin2" to the codes above. The null
// entry ends the table.
const _MenuFunctionSpec kLwinCommands[] = {{"cut", LWIN_CUT},         {"copy", LWIN_COPY},
                                           {"paste", LWIN_PASTE},     {"dismiss", LWIN_DISMISS},
                                           {"search", LWIN_SEARCH},   {"private-list", LWIN_PRIVATE},
                                           {"public-list", LWIN_PUBLIC}, {nullptr, 0}};

// ---- the field form

LwinFcts::LwinFcts(Pg* pgArg, MgrForm* parent, const char* definitions, LwinFctsCallback callbackArg,
                   void* dataArg, _Ilist* names)
    : callback(callbackArg), data(dataArg), pg(pgArg) {
    // The fields are stacked vertically in this row-column, which spans the top of the parent form
    // from edge to edge.
    text = new MgrRowcol("text", pg, parent, MGR_VERTICAL);
    parent->attachTopToForm(text, 0);
    parent->attachLeftToForm(text, 0);
    parent->attachRightToForm(text, 0);
    text->map();
    std::string title, name;
    // The looked-up string holds two blank-separated words: the field title of the standard
    // function, then its name.
    LWINsplitStandard(pg->lookupString(1003, 0), &title, &name);
    // LWINreadDefinitions always puts the standard function first, at index 0, even when the file
    // is missing or cannot be opened, so functions[0] below always exists.
    LWINreadDefinitions(definitions, title.c_str(), name.c_str(), &functions);
    if (names)
        for (const _LwinFunction& f : functions.functions) {
            // Each name's data is the list's own copy of the name, which lives as long as the list.
            ILISTaddL(names, f.name.c_str(), nullptr);
            ILISTsetDataL(names, ILISTinqNameL(names));
        }
    _buildForm(&functions.functions[0]);
}

// Only the text forms are deleted here, last ones first removed by clear.
LwinFcts::~LwinFcts() {
    for (CtlTextForm* f : forms) delete f;
    forms.clear();
}

int LwinFcts::getFunctionIndex(const char* name) { return functions.indexOf(name); }

const char* LwinFcts::getCurrentFunction() { return current ? current->name.c_str() : nullptr; }

void LwinFcts::setFunction(const char* name) { _buildForm(functions.find(name)); }

// Reuses existing forms by position. Extra forms are unmapped and deleted, missing ones are
// created, and every kept form is relabelled. For example, going from a 3-field function to a
// 1-field one deletes the last two forms and relabels the first. A null function removes all forms
// and leaves current null.
void LwinFcts::_buildForm(const _LwinFunction* f) {
    // Choosing the function already shown changes nothing, so typed texts stay.
    if (f && f == current) return;
    size_t n = f ? f->fields.size() : 0;
    while (forms.size() > n) {
        forms.back()->unmap();
        delete forms.back();
        forms.pop_back();
    }
    current = f;
    for (size_t i = 0; i < n; i++) {
        // A form is created only past the end of the existing ones. A kept form keeps its text and
        // gets only a new label, so text typed under one function carries over by position to the
        // next.
        if (i == forms.size()) {
            CtlTextForm* form = new CtlTextForm("text", pg, text);
            form->addCallback(0, _LWINfieldActivate, this);
            // A field's text goes whole into the composed query.
            form->setMaxStringLength(LWIN_TEXT_MAX);
            // The form deletes its fields itself, also when the widget tree goes first.
            form->setSelfDestroy(0);
            forms.push_back(form);
        }
        forms[i]->setLabel(f->fields[i].second.c_str());
        forms[i]->map();
    }
    // The labels take the width of the widest, so that the fields line up under each other.
    Dimension widest = 0;
    for (CtlTextForm* form : forms) widest = std::max(widest, form->labelWidth());
    for (CtlTextForm* form : forms) form->setLabelWidth(widest);
}

// `data` is the LwinFcts that registered this callback in _buildForm.
void LwinFcts::_LWINfieldActivate(Ctl*, void* data, void*, void*) { ((LwinFcts*)data)->_textCallback(); }

// Texts are returned in form order, which matches current->fields index by index; LWINcomposeQuery
// relies on that to fill variables.
std::vector<std::string> LwinFcts::fieldTexts() {
    std::vector<std::string> values;
    for (CtlTextForm* f : forms) values.push_back(_takeText(f->getTextICS()));
    return values;
}

// With no current function nothing is composed. The composed query is copied into a NUL-terminated
// writable buffer because the callback takes char*. The buffer lives only until the callback
// returns.
void LwinFcts::_textCallback() {
    if (!current) return;
    std::string query = LWINcomposeQuery(*current, fieldTexts());
    std::vector<char> buffer(query.begin(), query.end());
    buffer.push_back(0);
    if (callback) callback(this, data, buffer.data());
}

// Returns 1 when the query ran. It runs if any field holds text, or if the function has no fields
// at all. When every field is empty it returns 0 and the owner is not called.
int LwinFcts::forceQuery() {
    if (!current) return 0;
    bool some = forms.empty();
    for (const std::string& v : fieldTexts())
        if (!v.empty()) some = true;
    if (!some) return 0;
    _textCallback();
    return 1;
}

void LwinFcts::clearFields() {
    for (CtlTextForm* f : forms) f->clear();
}

void LwinFcts::selectFields() {
    if (!forms.empty()) forms[0]->selectAll();
}

// Values are matched by position. Fields without a value are emptied, and values beyond the last
// field are ignored.
void LwinFcts::setFields(const std::vector<std::string>& values) {
    for (size_t i = 0; i < forms.size(); i++) forms[i]->setText(i < values.size() ? values[i].c_str() : "");
}

// The list's names are read in sequence order; a null name becomes an empty field.
void LwinFcts::setFields(_Ilist* values) {
    std::vector<std::string> v;
    if (values) {
        char* name;
        void* d;
        ILISTstartSequence(values, 1);
        while (ILISTnextSequence(values, &name, &d)) v.push_back(name ? name : "");
    }
    setFields(v);
}

// Appends one entry per field, in field order, without clearing `out` first.
void LwinFcts::getFields(_Ilist* out) {
    if (!out) return;
    for (const std::string& v : fieldTexts()) ILISTaddL(out, v.c_str(), nullptr);
}

// Copies by position only as far as both panels have fields. Fields beyond that keep their text.
void LwinFcts::copyTextFields(LwinFcts* other) {
    if (!other) return;
    std::vector<std::string> values = other->fieldTexts();
    for (size_t i = 0; i < forms.size() && i < values.size(); i++) forms[i]->setText(values[i].c_str());
}

// ---- the panel

Lwin::Lwin(Pg* pgArg, WinObj* parent, _Ilist* names, char* name, LwinCallback callbackArg, char* definitions,
           char* privateArg, char* publicArg, long)
    : MgrForm(name ? name : "lwin", pgArg, parent), MenuBuilder(pgArg, 7), callback(callbackArg) {
    // An empty directory stays empty when its argument is null. Lists start in the private
    // directory.
    privateDir[0] = publicDir[0] = fileName[0] = 0;
    // Queries composed by the form come back to _LWINhandleQuery with this panel as data.
    form = new LwinFcts(pgArg, this, definitions, _LWINhandleQuery, this, names);
    if (privateArg) PATHsnprintf(privateDir, sizeof privateDir, (PathTemplateId)79, privateArg);
    if (publicArg) PATHsnprintf(publicDir, sizeof publicDir, (PathTemplateId)80, publicArg);
    currentDir = privateDir;

    // The file dialog holds a selection box whose buttons go to _LWINfileButton, plus a radio box
    // that switches between the private and public directories.
    fileDialog = new MgrDialog("dialog", pgArg, this, 1);
    selection = new MgrSelection("selection", pgArg, fileDialog);
    selection->setListVisibleItemCount(6);
    selection->addCallback(MGRSEL_BUTTONS, _LWINfileButton, this);
    selection->manageText();
    box = new MgrRadiobox("box", pgArg, selection, MGR_HORIZONTAL);
    box->map();
    selection->map();

    // The label sits at the top and the button bar at the bottom, and the list is attached between
    // them so that it takes the dialog's remaining height.
    listDialog = new MgrDialog("dialog", pgArg, this, 0);
    listDialog->setTitle(pgArg->lookupString(1004, 0));
    label = new CtlLabel("label", pgArg, listDialog, 0);
    label->setLabel(1000);
    label->map();
    list = new CtlList("list", pgArg, listDialog);
    list->addCallback(1, _LWINlistSelect, this);
    list->addCallback(0, _LWINlistDefault, this);
    dialogbar = new MgrButtonbar("dialogbar", pgArg, listDialog);
    dialogbar->map();
    listDialog->attachTopToForm(label, 0);
    listDialog->attachLeftToForm(label, 0);
    listDialog->attachBottomToForm(dialogbar, 0);
    listDialog->attachLeftToForm(dialogbar, 0);
    listDialog->attachRightToForm(dialogbar, 0);
    listDialog->attachTopToSister(list, label, 0);
    listDialog->attachBottomToSister(list, dialogbar, 0);
    listDialog->attachLeftToForm(list, 0);
    listDialog->attachRightToForm(list, 0);

    // The button bar and the radio box are filled from the menu files through the command table.
    // Known names reach _LWINitem with their code; all other names reach _LWINdefault.
    startGen(kLwinCommands, this, _LWINitem, _LWINdefault, nullptr, dialogbar);
    loadFile("lwin2");
    endGen();
    startGen(kLwinCommands, this, _LWINitem, _LWINdefault, nullptr, box);
    loadFile("lwin1");
    endGen();
    // The handler is run directly so the selection list shows the private directory's names from
    // the start.
    setState(LWIN_PRIVATE, 1);
    _itemCallback(LWIN_PRIVATE, 1);
    list->map();
}

Lwin::~Lwin() { delete form; }

// List positions run from 1 to the item count.
std::vector<std::string> Lwin::listItems() {
    std::vector<std::string> items;
    int n = list->getNumItems();
    for (int i = 1; i <= n; i++) {
        const char* t = list->getItem(i);
        items.push_back(t ? t : "");
    }
    return items;
}

void Lwin::_replaceList(const std::vector<std::string>& items) {
    list->clear();
    for (const std::string& item : items) list->addItem(item.c_str(), 0);
}

void Lwin::setListItems(_Ilist* items) {
    list->clear();
    if (items) list->setItems(items);
}

// An equal item already in the list is deleted first, so re-adding an item moves it rather than
// doubling it.
void Lwin::addListItem(const char* text) {
    if (!text) return;
    int at = list->getMatchPosition(text);
    if (at > 0) list->deleteItem(at);
    list->addItem(text, 0);
}

void Lwin::showListItem(int position) { list->setBottomPosition(position); }

void Lwin::newList() { list->clear(); }

void Lwin::showQueryList() { listDialog->map(); }

void Lwin::_clear() {
    list->clear();
    MgrForm::pg->clearProperty(kLookupProperty);
}

// Builds an item for the standard function and treats it as a selected list item. Pass 0 loads the
// function and its field, and pass 1 runs the query. For example, name "find" and text "a,b" give
// "find(a,b)". The standard function's single field takes "a,b" whole.
void Lwin::forceStandardQuery(const char* text) {
    std::string title, name;
    LWINsplitStandard(MgrForm::pg->lookupString(1003, 0), &title, &name);
    std::string item = name + "(" + (text ? text : "") + ")";
    _listCallback(item.c_str(), 0);
    _listCallback(item.c_str(), 1);
}

// Does nothing when the other panel's list is empty.
void Lwin::initiateQuery(Lwin* other) {
    if (!other || !other->list || other->list->getNumItems() == 0) return;
    std::string last = other->list->getItem(0) ? other->list->getItem(0) : "";
    _listCallback(last.c_str(), 0);
    _listCallback(last.c_str(), 1);
}

// The item is added to the list only when the owner accepts the query by returning nonzero. It is
// then shown, and the fields are selected so the next typing replaces them.
void Lwin::_LWINhandleQuery(LwinFcts* fcts, void* data, char* query) {
    Lwin* self = (Lwin*)data;
    if (!self->callback || !self->callback(self, LWIN_QUERY, query, nullptr)) return;
    std::string item = LWINcomposeItem(fcts->getCurrentFunction(), fcts->fieldTexts());
    self->addListItem(item.c_str());
    self->showListItem(0);
    fcts->selectFields();
}

// With `run` set, the text is ignored and the current fields are queried. Otherwise the item is
// loaded into the form without running.
void Lwin::_listCallback(const char* text, int run) {
    if (run) {
        form->forceQuery();
        return;
    }
    if (!text || !*text) return;
    std::string name;
    std::vector<std::string> values;
    // Refused when there is no "(", when the name is empty or longer than LWIN_NAME_MAX, or when
    // no function has that name. The error names the function, or the whole text when no name was
    // read.
    if (!LWINparseItem(text, &name, &values) || form->getFunctionIndex(name.c_str()) < 0) {
        showError(2302, name.empty() ? text : name.c_str());
        return;
    }
    // The owner learns the function's index before the form switches to it.
    if (callback) callback(this, LWIN_FUNCTION, (void*)(intptr_t)form->getFunctionIndex(name.c_str()), nullptr);
    form->setFunction(name.c_str());
    // Read again knowing the function's fields: its last field takes the rest of the item, commas and all.
    LWINparseItem(text, &name, &values, (size_t)form->numFields());
    form->setFields(values);
}

void Lwin::_LWINlistSelect(Ctl*, void* data, void*, void* second) {
    ((Lwin*)data)->_listCallback((const char*)second, 0);
}

void Lwin::_LWINlistDefault(Ctl*, void* data, void*, void* second) {
    ((Lwin*)data)->_listCallback((const char*)second, 1);
}

void Lwin::_LWINitem(MenuBuilder*, void* data, int code, int state) { ((Lwin*)data)->_itemCallback(code, state); }

void Lwin::_itemCallback(int id, int state) {
    switch (id) {
        case LWIN_PRIVATE:
        case LWIN_PUBLIC:
            // Only a radio button turning on switches the directory; turning off is ignored.
            if (state) {
                currentDir = id == LWIN_PRIVATE ? privateDir : publicDir;
                _handleFileDir(id);
            }
            break;
        case LWIN_CUT:
        case LWIN_COPY: {
            // A position of 0 or less means no item is selected.
            int at = list->getSelectedPosition();
            if (at <= 0) break;
            std::string item = list->getItem(at) ? list->getItem(at) : "";
            MgrForm::pg->clearProperty(kLookupProperty);
            // The item is stored without a NUL byte; LWINpropertyText reads up to the first NUL or
            // line end, at most LWIN_TEXT_MAX bytes.
            MgrForm::pg->appendProperty(kLookupProperty, item.data(), (int)item.size());
            if (id == LWIN_CUT) list->deleteItem(at);
            break;
        }
        case LWIN_PASTE: {
            char* data = nullptr;
            int length = 0;
            // Property data comes from Xlib and is released with XFree once copied.
            if (!MgrForm::pg->getProperty(kLookupProperty, &data, &length)) break;
            std::string text = LWINpropertyText(data, length);
            if (data) XFree(data);
            if (text.empty()) break;
            int at = list->getSelectedPosition();
            list->addItem(text.c_str(), at > 0 ? at : 0);
            break;
        }
        case LWIN_SEARCH:
            // Search runs the current fields, and only while a list item is selected.
            if (list->getSelectedPosition() > 0) form->forceQuery();
            break;
        case LWIN_DISMISS:
            listDialog->unmap();
            break;
    }
}

// Receives menu commands that are not in the table. "help-search" reaches the owner as LWIN_HELP
// with "search"; any other command is passed whole as LWIN_NAMED_COMMAND.
void Lwin::_LWINdefault(MenuBuilder*, void* data, char* command, int) {
    Lwin* self = (Lwin*)data;
    if (!command || !*command || !self->callback) return;
    if (!strncmp(command, "help-", 5))
        self->callback(self, LWIN_HELP, command + 5, nullptr);
    else
        self->callback(self, LWIN_NAMED_COMMAND, command, nullptr);
}

// Refreshes the selection list from currentDir. `which` only chooses the list label, so
// _fileDialog passes -1 to keep the label as it is.
void Lwin::_handleFileDir(int which) {
    ReaderFolder files(currentDir, _shared());
    _Ilist* items = files.names();
    selection->setList(items);
    ILISTdestroy(items);
    // The entry takes no name that could not be saved in this directory.
    selection->setEntryMaxBytes(_READERnameMax(currentDir, (int)sizeof fileName, (int)kListPathLimit));
    if (which == LWIN_PRIVATE) selection->setListLabel(1001);
    if (which == LWIN_PUBLIC) selection->setListLabel(1002);
}

// The operation is stored for _LWINfileButton, and the listing is refreshed each time the dialog
// opens.
void Lwin::_fileDialog(int operation, int labelId) {
    fileOperation = operation;
    _handleFileDir(-1);
    selection->setEntryLabel(labelId);
    fileDialog->map();
}

// Operations are 1 open, 2 save and 3 remove; the second number is the entry label shown in the
// dialog.
void Lwin::open() { _fileDialog(1, 9); }
void Lwin::saveAs() { _fileDialog(2, 11); }
void Lwin::remove() { _fileDialog(3, 12); }
// With no current file, save asks for a name the way saveAs does, under its own label.
void Lwin::save() {
    if (fileName[0])
        runFileOperation(2, fileName);
    else
        _fileDialog(2, 10);
}

// Every button closes the dialog; only value 1 runs the stored operation on the entry text.
void Lwin::_LWINfileButton(Mgr*, void* data, char* text, int value) {
    Lwin* self = (Lwin*)data;
    self->fileDialog->unmap();
    if (value == 1) self->runFileOperation(self->fileOperation, text);
}

void Lwin::runFileOperation(int operation, const char* name) {
    if (!name || !*name) return;
    // The name may be fileName itself (save to the current file).
    std::string given(name);
    std::string whole = std::string(currentDir) + '/' + given;
    const char* path = whole.c_str();
    // Each operation has its own error number: 4303 for open, 4304 for save and 4305 for remove.
    int failure = operation == 1 ? 4303 : operation == 2 ? 4304 : 4305;
    // A name too long to keep is refused, never cut into the name of some other file.
    if (given.size() >= sizeof fileName || whole.size() >= kListPathLimit) {
        showError(failure, path, strerror(ENAMETOOLONG));
        return;
    }
    // The public directory's folder is reached through ReaderFolder: never through a link, and only this
    // user's lists are written over or removed.
    ReaderFolder files(currentDir, _shared());
    // errno is cleared first so that readProblem sees only an error from this open or read.
    if (operation == 1) {
        std::vector<std::string> items;
        errno = 0;
        FILE* stream = files.open(given.c_str());
        if (!stream || LWINreadListStream(stream, &items) != 0) {
            std::string why = files.readProblem(given.c_str(), errno, MgrForm::pg->lookupString(1581, 1),
                                                MgrForm::pg->lookupString(1582, 1));
            showError(failure, path, why.c_str());
            return;
        }
        // Only a list that opened becomes the one "save" writes.
        snprintf(fileName, sizeof fileName, "%s", given.c_str());
        _replaceList(items);
    } else if (operation == 2) {
        snprintf(fileName, sizeof fileName, "%s", given.c_str());
        if (!files.hold(true) || !files.mayReplace(given.c_str())) {
            showError(failure, path, files.why().c_str());
            return;
        }
        errno = 0;
        // Writes the current list items through the folder's descriptor under the target name and
        // file mode the folder gives. errno is cleared so OSsaveProblem reports this write's
        // failure.
        if (LWINwriteListAt(files.fd(), files.target(given.c_str()).c_str(), files.fileMode(), listItems()) != 0)
            showError(failure, path, OSsaveProblem(errno));
    } else if (operation == 3) {
        // Removal goes through the folder as well; its reason is shown when it fails.
        if (!files.remove(given.c_str())) showError(failure, path, files.why().c_str());
    }
}
