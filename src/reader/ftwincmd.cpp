// The book window's commands: the menu builder's two callbacks, the lookup panel's messages, the style,
// lookup function and annotation menus, the print/export dialog and the annotation dialogs. See ftwin.h.
#include <Xm/Frame.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "base/ilist.h"
#include "base/os.h"
#include "base/path.h"
#include "gui/ctl.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "gui/mgr.h"
#include "reader/ftwin.h"
#include "reader/lwin.h"
#include "views/toc.h"

namespace {

// Catalogue messages of the dialogs.
enum {
    MSG_OK = 1,
    MSG_CANCEL = 2,
    MSG_PRINT_BUTTON = 7,
    MSG_ACCESS_PUBLIC = 17,
    MSG_ACCESS_PRIVATE = 18,
    MSG_TARGET_FILE = 19,
    MSG_TARGET_PRINTER = 20,
    MSG_FILE_NAME = 21,
    MSG_EXPORT_BUTTON = 23,
    MSG_REPLACE_FILE = 30,
    MSG_DELETE_ANNOT = 314,
    MSG_PRINT_TITLE = 580,
    MSG_NAME_WHAT = 581,
    MSG_NAME = 582,
    MSG_EXPORT_CLIPBOARD = 583,
    MSG_EXPORT_FILE = 584,
    MSG_EXPORT_TITLE = 585,
    MSG_PRINT_STYLE = 586,
    MSG_EXPORT_FORMAT = 587,
    MSG_EXPORT_FORMATS = 588,
    MSG_LINK_KINDS = 589,
    MSG_PRINT_ANNOTS = 590,
    MSG_WHOLE_BOOK = 591
};

// The refusals of a print or export with no section marked.
enum { ERR_NOTHING_TO_PRINT = 4293, ERR_NOTHING_TO_EXPORT = 4294, ERR_NO_FILE_NAME = 4295 };

// User data of the print dialog's buttons.
enum { DISMISS_CANCEL = 0, DISMISS_PRINT = 1, DISMISS_EXPORT = 2 };

long dataOf(Ctl* control) { return (long)(intptr_t)control->inqUserData(); }

}  // namespace

// ---- commands

void Ftwin::_report(int id, int state) { _send(FTWIN_COMMAND, (void*)(intptr_t)id, (void*)(intptr_t)state); }

// The query list operations of the lookup panel.
static void _listOperation(Lwin* panel, int id) {
    switch (id) {
    case FTWIN_ITEM_SEARCH_NEW: panel->newList(); break;
    case FTWIN_ITEM_SEARCH_OPEN: panel->open(); break;
    case FTWIN_ITEM_SEARCH_SAVE: panel->save(); break;
    case FTWIN_ITEM_SEARCH_SAVE_AS: panel->saveAs(); break;
    case FTWIN_ITEM_SEARCH_REMOVE: panel->remove(); break;
    case FTWIN_ITEM_SHOW_QUERIES: panel->showQueryList(); break;
    default: break;
    }
}

void Ftwin::_FTWINbuttonCallback(MenuBuilder*, void* window, int id, int state) {
    Ftwin* self = (Ftwin*)window;
    switch (id) {
    case FTWIN_ITEM_GOBACK:
    case FTWIN_ITEM_GOBACK_BUTTON:
        self->_report(FTWIN_ITEM_GOBACK, state);
        break;
    case FTWIN_ITEM_PRINT:
        self->showPrintDialog(0);
        break;
    case FTWIN_ITEM_EXPORT:
        self->showPrintDialog(1);
        break;
    case FTWIN_ITEM_SHOW_LOOKUP:
        self->_setLookupVisibility(1);
        self->_showPair(FTWIN_ITEM_SHOW_LOOKUP, FTWIN_ITEM_HIDE_LOOKUP, 1);
        break;
    case FTWIN_ITEM_HIDE_LOOKUP:
        self->_setLookupVisibility(0);
        self->_showPair(FTWIN_ITEM_SHOW_LOOKUP, FTWIN_ITEM_HIDE_LOOKUP, 0);
        break;
    case FTWIN_ITEM_CLEAR:
    case FTWIN_ITEM_CLEAR_BUTTON:
        if (self->lookup && self->lookup->form) self->lookup->form->clearFields();
        self->_report(FTWIN_ITEM_CLEAR, 0);
        break;
    case FTWIN_ITEM_DO_SEARCH:
        if (self->lookup && self->lookup->form) self->lookup->form->forceQuery();
        break;
    case FTWIN_ITEM_SEARCH_NEW:
    case FTWIN_ITEM_SEARCH_OPEN:
    case FTWIN_ITEM_SEARCH_SAVE:
    case FTWIN_ITEM_SEARCH_SAVE_AS:
    case FTWIN_ITEM_SEARCH_REMOVE:
    case FTWIN_ITEM_SHOW_QUERIES:
        if (self->lookup) _listOperation(self->lookup, id);
        break;
    case FTWIN_ITEM_SHOW_TOC:
    case FTWIN_ITEM_HIDE_TOC:
    case FTWIN_ITEM_SHOW_FT:
    case FTWIN_ITEM_HIDE_FT: {
        // Each show item has its hide twin one id above it.
        bool show = id == FTWIN_ITEM_SHOW_TOC || id == FTWIN_ITEM_SHOW_FT;
        self->_showPair(show ? id : id - 1, show ? id + 1 : id, show ? 1 : 0);
        self->_report(id, state);
        break;
    }
    case FTWIN_EXPORT_TITLES:
    case FTWIN_EXPORT_TITLES_SGML:
    case FTWIN_EXPORT_CONTENT:
    case FTWIN_EXPORT_CONTENT_SGML:
        self->exportFormat = id;
        break;
    default:
        self->_report(id, state);
        break;
    }
}

void Ftwin::_FTWINdefaultCallback(MenuBuilder*, void* window, char* name, int) {
    Ftwin* self = (Ftwin*)window;
    if (!name || !*name) return;
    if (strncmp(name, "help-", 5) == 0)
        self->_send(FTWIN_HELP, name + 5);
    else
        self->_send(FTWIN_NAMED_COMMAND, name);
}

char Ftwin::_FTWINhandleLwin(Lwin* panel, LwinMessage message, void* first, void*) {
    Ftwin* self = panel ? (Ftwin*)panel->ownerData : nullptr;
    if (!self) return 1;
    switch (message) {
    case LWIN_QUERY: {
        // The owner may delete the window while its query runs: then nothing of the window (or of the panel,
        // told so by 0) is touched afterwards. A lookup started meanwhile passes the news on to this one.
        bool deleted = false;
        bool* outer = self->deletedDuringLookup;
        self->deletedDuringLookup = &deleted;
        self->startWait();
        self->MenuBuilder::setSensitivity(FTWIN_ITEM_DO_SEARCH, 0);
        self->_send(FTWIN_QUERY, first);
        if (deleted) {
            if (outer) *outer = true;
            return 0;
        }
        self->deletedDuringLookup = outer;
        self->MenuBuilder::setSensitivity(FTWIN_ITEM_DO_SEARCH, 1);
        self->endWait();
        break;
    }
    case LWIN_FUNCTION: {
        int index = (int)(intptr_t)first;
        if (self->functionMenu) {
            self->functionMenu->setState(self->currentFunction, 0);
            self->functionMenu->setState(index, 1);
        }
        self->currentFunction = index;
        if (self->bottomForm) self->bottomForm->remap();
        break;
    }
    case LWIN_HELP:
        self->_send(FTWIN_HELP, first);
        break;
    case LWIN_NAMED_COMMAND:
        self->_send(FTWIN_NAMED_COMMAND, first);
        break;
    }
    return 1;
}

void Ftwin::_FTWINhandleFunctions(Menu*, void* record, int state) {
    _FtwinItemRec* r = (_FtwinItemRec*)record;
    Ftwin* self = r->window;
    if (!state || !self->lookup || !self->lookup->form) return;
    self->lookup->form->setFunction(r->name.c_str());
    if (self->bottomForm) self->bottomForm->remap();
}

// ---- style sheet menus

void Ftwin::setListMenu(int which, _Ilist* names) {
    Menu** slot = which == 0 ? &textStyleMenu : which == 1 ? &tocStyleMenu : nullptr;
    if (!slot || !*slot) return;
    if (!names || names->count == 0) {
        delete *slot;
        *slot = nullptr;
        return;
    }
    Menu* menu = *slot;
    ILISTstartSequence(names, 1);
    char* name = nullptr;
    void* data = nullptr;
    for (long position = 0; ILISTnextSequence(names, &name, &data); position++) {
        itemRecords.push_back({this, which * 100 + position, nullptr, 0, ""});
        menu->addItem(name ? name : "", (MenuCallback)_FTWINhandleListMenu, &itemRecords.back());
    }
    menu->setState(0, 1);
}

void Ftwin::_FTWINhandleListMenu(Menu* menu, void* record, int state) {
    _FtwinItemRec* r = (_FtwinItemRec*)record;
    if (!state || !menu) return;
    const char* label = menu->getItemString((int)(r->data % 100));
    std::string copy = label ? label : "";
    r->window->_send(FTWIN_STYLE, (void*)(intptr_t)(r->data / 100), (void*)copy.c_str());
}

// ---- annotation menu

void Ftwin::addAnnotMenuItem(FtwinMessage kind, const char* label, void* data) {
    if (!annotMenu) return;
    itemRecords.push_back({this, 0, data, kind == FTWIN_ANNOT_CREATE ? FTWIN_ANNOT_CREATE : FTWIN_ANNOT_START, ""});
    annotMenu->addItem(label ? label : "", (MenuCallback)_FTWINhandleAnnotItem, &itemRecords.back());
    int count = annotMenu->inqNumItems();
    annotMenu->setItemAccelerator(count - 1, (char)('0' + count));
}

void Ftwin::_FTWINhandleAnnotItem(Menu*, void* record, int) {
    _FtwinItemRec* r = (_FtwinItemRec*)record;
    r->window->_send((FtwinMessage)r->kind, r->pointer);
}

void Ftwin::setAnnotMenuStatus(int index, char on) {
    if (annotMenu) annotMenu->setSensitivity(index, on);
}

// ---- print and export dialog

void Ftwin::_createPrintDialog() {
    if (printDialog) return;
    Pg* p = WinObj::pg;
    printDialog = new MgrDialog("dialog", p, this, 1);
    printDialog->setSelfDestroy(0);
    // F1 anywhere in it opens the help on printing (and exporting).
    if (printDialog->widget) p->registerForHelp(printDialog->widget, "print");
    // Closed by the window manager: dismissed as by Cancel, so that its contents go as after any closing.
    printDialog->setCloseCallback([](MgrDialog*, void* window) { ((Ftwin*)window)->_exportCallback(0); }, this);
    printLabel = new CtlLabel("label", p, printDialog, 0);
    printFrame = new MgrFrame("frame", p, printDialog);
    MgrRowcol* rowcol = new MgrRowcol("rowcol", p, printDialog, MGR_VERTICAL);
    printOptions = new MgrRowcol("print_optbox", p, rowcol, MGR_HORIZONTAL);
    exportOptions = new MgrRowcol("export_optbox", p, rowcol, MGR_HORIZONTAL);
    optionToggle = new CtlToggleButton("toggle", p, rowcol);
    optionToggle->setLabel(MSG_PRINT_ANNOTS);
    MgrRadiobox* printbox = new MgrRadiobox("printbox", p, rowcol, MGR_HORIZONTAL);
    fileField = new CtlTextForm("textform", p, rowcol);
    fileField->setLabel(MSG_FILE_NAME);
    fileField->setSensitivity(0);
    MgrButtonbar* bar = new MgrButtonbar("dialogbar", p, printDialog);
    okButton = new CtlPushButton("pushbutton", p, bar, 1);
    okButton->addCallback(0, _FTWINdismiss, this);
    // Return anywhere in the dialog presses Print (or Export), as the button drawn as the default.
    printDialog->setDefaultButton(okButton);
    CtlPushButton* cancel = new CtlPushButton("pushbutton", p, bar, 1);
    cancel->setLabel(MSG_CANCEL);
    cancel->setUserData((void*)(intptr_t)DISMISS_CANCEL);
    cancel->addCallback(0, _FTWINdismiss, this);

    for (int i = 0; i < 2; i++) {
        targetToggles[i] = new CtlToggleButton("toggle", p, printbox);
        targetToggles[i]->setUserData((void*)(intptr_t)(i == 0 ? 1 : 0));
        targetToggles[i]->addCallback(0, _FTWINtarget, this);
    }
    targetToggles[0]->setState(1);
    printTarget = 1;

    CtlLabel* formatLabel = new CtlLabel("label", p, exportOptions, 0);
    formatLabel->setLabel(MSG_EXPORT_FORMAT);
    CtlCombo* formats = new CtlCombo("export_combo", p, exportOptions);
    formats->setUserData((void*)(intptr_t)1);
    long format = FTWIN_EXPORT_TITLES;
    for (const std::string& piece : _FTWINsplit(p->lookupString(MSG_EXPORT_FORMATS, 0)))
        formats->addItem(piece.c_str(), (void*)(intptr_t)format++);
    formats->setOption(0);
    formats->addCallback(0, _FTWINexportChoice, this);
    exportFormat = FTWIN_EXPORT_TITLES;

    printDialog->attachTopToForm(printLabel, 0);
    printDialog->attachLeftToForm(printLabel, 0);
    printDialog->attachLeftToForm(printFrame, 0);
    printDialog->attachRightToForm(printFrame, 0);
    printDialog->attachTopToSister(printFrame, printLabel, 0);
    printDialog->attachBottomToSister(printFrame, rowcol, 0);
    printDialog->attachLeftToForm(rowcol, 0);
    printDialog->attachRightToForm(rowcol, 0);
    printDialog->attachBottomToSister(rowcol, bar, 0);
    printDialog->attachBottomToForm(bar, 0);
    printDialog->attachLeftToForm(bar, 0);
    printDialog->attachRightToForm(bar, 0);
    printFrame->map();
    bar->map();
    rowcol->map();
    printbox->map();
}

void Ftwin::setDialogList(_Ilist* names) {
    if (printCombo) return;
    if (!names || names->count == 0) {
        MenuBuilder::setSensitivity(FTWIN_ITEM_PRINT, 0);
        return;
    }
    _createPrintDialog();
    Pg* p = WinObj::pg;
    CtlLabel* label = new CtlLabel("lab", p, printOptions, 0);
    label->setLabel(MSG_PRINT_STYLE);
    printCombo = new CtlCombo("print_combo", p, printOptions);
    printCombo->setUserData((void*)0);
    ILISTstartSequence(names, 1);
    char* name = nullptr;
    void* data = nullptr;
    for (long position = 0; ILISTnextSequence(names, &name, &data); position++)
        printCombo->addItem(name ? name : "", (void*)(intptr_t)position);
    printCombo->setOption(0);
}

void Ftwin::showPrintDialog(int mode) {
    startWait();
    _createPrintDialog();
    bool exporting = mode != 0;
    okButton->setUserData((void*)(intptr_t)(exporting ? DISMISS_EXPORT : DISMISS_PRINT));
    okButton->setLabel(exporting ? MSG_EXPORT_BUTTON : MSG_PRINT_BUTTON);
    targetToggles[0]->setLabel(exporting ? MSG_EXPORT_CLIPBOARD : MSG_TARGET_PRINTER);
    targetToggles[1]->setLabel(exporting ? MSG_EXPORT_FILE : MSG_TARGET_FILE);
    printLabel->setLabel(exporting ? MSG_EXPORT_TITLE : MSG_PRINT_TITLE);
    // A PostScript file is not offered the name of the last export, nor an export that of the last print.
    if (exporting != fileFieldExports) {
        char* held = fileField->getText();
        std::string shown = held ? held : "";
        free(held);
        fileField->setText(otherFileName.c_str());
        otherFileName = shown;
        fileFieldExports = exporting;
    }
    // A print file and an export are both saved through a temporary file beside the name whose name is
    // longer by the save's suffix, so the field takes no path whose last name could not be saved. The bound
    // is in bytes, the system's measure of a path. A name longer than the bound (put there by the program)
    // is cut to it, on a character boundary, so that the field never starts with a name it could not take.
    int bound = std::min(PATH_BUFSIZE - 1, OSsaveNameMax(nullptr));
    fileField->setMaxBytes(bound);
    if (char* kept = fileField->getText()) {
        size_t fits = CTLfitBytes(kept, (size_t)bound);
        if (kept[fits]) {
            kept[fits] = 0;
            fileField->setText(kept);
        }
        free(kept);
    }
    if (exporting) {
        printOptions->unmap();
        optionToggle->unmap();
        exportOptions->map();
    } else {
        exportOptions->unmap();
        printOptions->map();
        optionToggle->map();
    }
    void* contents = nullptr;
    _send(FTWIN_PRINT_CONTENTS, (void*)(intptr_t)1, &contents);
    printContents = (Toc*)contents;
    if (!contents && printLabel) printLabel->setLabel(MSG_WHOLE_BOOK);
    if (contents) _sizePrintContents();
    if (printDialog) printDialog->map();
    endWait();
}

// The contents the owner put into the frame is made afresh at every opening, in a dialog that is already
// realized: such a widget starts at the height it is given, one pixel when none, where the first one took
// the toolkit's default from the first layout of the dialog. Each gets the same height.
void Ftwin::_sizePrintContents() {
    if (!printFrame || !printFrame->widget) return;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(printFrame->widget, XmNchildren, &children, XmNnumChildren, &count, NULL);
    for (Cardinal i = 0; i < count; i++) {
        unsigned char role = XmFRAME_WORKAREA_CHILD;
        XtVaGetValues(children[i], XmNchildType, &role, NULL);
        if (role == XmFRAME_WORKAREA_CHILD && XtIsManaged(children[i]))
            XtVaSetValues(children[i], XmNheight, (Dimension)FTWIN_PRINT_CONTENTS_HEIGHT, NULL);
    }
}

void Ftwin::_FTWINtarget(Ctl* control, void* window, void* first, void*) {
    Ftwin* self = (Ftwin*)window;
    if (!first) return;
    self->printTarget = (int)dataOf(control);
    if (self->fileField) self->fileField->setSensitivity(self->printTarget != 1 ? 1 : 0);
}

void Ftwin::_FTWINexportChoice(Ctl*, void* window, void*, void* second) {
    _FTWINbuttonCallback(nullptr, window, (int)(intptr_t)second, 1);
}

void Ftwin::_FTWINdismiss(Ctl* control, void* window, void*, void*) {
    Ftwin* self = (Ftwin*)window;
    long pressed = dataOf(control);
    if ((pressed != DISMISS_PRINT && pressed != DISMISS_EXPORT) || !self->callback) {
        if (self->printDialog) self->printDialog->unmap();
        self->_exportCallback(0);
        return;
    }
    // With a list of sections, what is marked in it is what is printed or exported: with nothing marked the
    // reader is told so and the dialog stays for a choice.
    if (self->printContents && !self->printContents->isSelected()) {
        self->showError(pressed == DISMISS_PRINT ? ERR_NOTHING_TO_PRINT : ERR_NOTHING_TO_EXPORT);
        return;
    }
    // A file chosen as the target needs a name: without one (or with blanks only) the reader is told so and
    // the dialog stays for it, rather than printing to the printer or writing a file of no name.
    if (self->printTarget != 1 && self->fileField) {
        char* typed = self->fileField->getText();
        bool blank = true;
        for (const char* p = typed ? typed : ""; *p && blank; p++) blank = isspace((unsigned char)*p) != 0;
        free(typed);
        if (blank) {
            self->showError(ERR_NO_FILE_NAME);
            return;
        }
    }
    if (self->printDialog) self->printDialog->unmap();
    Chosen& chosen = self->chosen;
    chosen.print = pressed == DISMISS_PRINT;
    char* file = self->printTarget == 1 || !self->fileField ? nullptr : self->fileField->getText();
    chosen.toFile = file != nullptr;
    chosen.file = file ? file : "";
    free(file);
    const char* style = self->printCombo ? self->printCombo->getCurrentString() : nullptr;
    chosen.hasStyle = style != nullptr;
    chosen.style = style ? style : "";
    chosen.option = self->optionToggle && self->optionToggle->getState() ? 1 : 0;
    chosen.format = self->exportFormat;
    // A file that exists is replaced only after a question, asked of the file the name will write (asked
    // too when that path cannot be made). A name in /dev or /proc (/dev/stdout) replaces nothing.
    char* path = chosen.toFile ? OStypedPath(chosen.file.c_str()) : nullptr;
    bool exists = chosen.toFile && (!path || (OSfile(path) == OS_FILE_FILE && !OSisDeviceName(path)));
    free(path);
    if (!exists) {
        self->_exportCallback(1);
        return;
    }
    std::string text = _FTWINformat(self->WinObj::pg->lookupString(MSG_REPLACE_FILE, 0), chosen.file.c_str());
    delete self->question;
    self->question = new DialogMessage(self->WinObj::pg, "dialog", nullptr, DIALOG_QUESTION, DIALOG_OK_CANCEL_HELP,
                                       self);
    self->question->setMessage(text.c_str());
    self->question->setHelpTopic("print");
    self->question->popup(-1, -1, _FTWINoverwriteAnswer, self);
}

void Ftwin::_FTWINoverwriteAnswer(_DialogReturnStruct* reply, void* window) {
    Ftwin* self = (Ftwin*)window;
    Dialog* asked = self->question;
    self->question = nullptr;
    self->_exportCallback(reply && reply->button == DIALOG_OK ? 1 : 0);
    delete asked;
}

void Ftwin::_exportCallback(char confirmed) {
    if (confirmed) {
        // A copy: the owner processes events while it prints, and a new OK may choose again meanwhile.
        const Chosen sent = chosen;
        const char* file = sent.toFile ? sent.file.c_str() : nullptr;
        if (sent.print)
            _send(FTWIN_PRINT, sent.hasStyle ? (void*)sent.style.c_str() : nullptr, (void*)file,
                  (void*)(intptr_t)sent.option);
        else
            _send(FTWIN_EXPORT, (void*)(intptr_t)sent.format, (void*)file);
    }
    printContents = nullptr;
    _send(FTWIN_PRINT_CONTENTS, (void*)0);
}

// ---- annotation naming and deletion

void Ftwin::showAnnotDialog(char* what, int withLink, char* initial, int plainLabel) {
    startWait();
    Pg* p = WinObj::pg;
    if (!annotDialog) {
        annotDialog = new MgrDialog("dialog", p, this, 1);
        annotDialog->setSelfDestroy(0);
        // Closed by the window manager: cancelled, and made afresh (with the layout asked for) next time.
        annotDialog->setCloseCallback(
            [](MgrDialog* dialog, void* window) {
                Ftwin* self = (Ftwin*)window;
                if (self->annotDialog != dialog) return;
                self->annotDialog = nullptr;
                self->annotField = nullptr;
                delete dialog;
            },
            this);
        annotField = new CtlTextForm("textform", p, annotDialog);
        annotField->setUserData((void*)(intptr_t)1);
        annotField->addCallback(0, _FTWINannotSelect, this);
        annotField->setLabel("");
        annotField->setMaxStringLength(FTWIN_ANNOT_NAME_MAX);
        MgrRadiobox* link = new MgrRadiobox("link_radiobox", p, annotDialog, MGR_HORIZONTAL);
        std::deque<std::string> kinds = _FTWINsplit(p->lookupString(MSG_LINK_KINDS, 0));
        for (int i = 0; i < 2; i++) {
            CtlToggleButton* t = new CtlToggleButton("toggle", p, link);
            t->setLabel(i < (int)kinds.size() ? kinds[(size_t)i].c_str() : "");
            t->setUserData((void*)(intptr_t)(i == 0 ? -1 : -2));
            t->setState(i == 0 ? annotState > 0 : annotState < 0);
            t->addCallback(0, _FTWINannotToggleHandler, this);
        }
        MgrRadiobox* access = new MgrRadiobox("access_radiobox", p, annotDialog, MGR_VERTICAL);
        int magnitude = annotState < 0 ? -annotState : annotState;
        for (int i = 0; i < 2; i++) {
            CtlToggleButton* t = new CtlToggleButton("toggle", p, access);
            t->setLabel(i == 0 ? MSG_ACCESS_PRIVATE : MSG_ACCESS_PUBLIC);
            t->setUserData((void*)(intptr_t)(i + 1));
            t->setState(magnitude == i + 1);
            t->addCallback(0, _FTWINannotToggleHandler, this);
        }
        access->map();
        MgrButtonbar* bar = new MgrButtonbar("dialogbar", p, annotDialog);
        for (int i = 0; i < 2; i++) {
            CtlPushButton* b = new CtlPushButton("pushbutton", p, bar, 1);
            b->setLabel(i == 0 ? MSG_OK : MSG_CANCEL);
            b->setUserData((void*)(intptr_t)(i == 0 ? 1 : 0));
            b->addCallback(0, _FTWINannotSelect, this);
        }
        annotDialog->attachTopToForm(annotField, 0);
        annotDialog->attachLeftToForm(annotField, 0);
        annotDialog->attachRightToForm(annotField, 0);
        WinObj* above = annotField;
        if (withLink) {
            link->map();
            annotDialog->attachTopToSister(link, annotField, 0);
            above = link;
        } else {
            link->unmap();
        }
        annotDialog->attachTopToSister(access, above, 0);
        annotDialog->attachTopToSister(bar, access, 0);
        annotDialog->attachBottomToForm(bar, 0);
        WinObj* rows[] = {link, access, bar};
        for (WinObj* row : rows) {
            annotDialog->attachLeftToForm(row, 0);
            annotDialog->attachRightToForm(row, 0);
        }
        bar->map();
    }
    if (plainLabel)
        annotField->setLabel(MSG_NAME);
    else
        annotField->setLabel(_FTWINformat(p->lookupString(MSG_NAME_WHAT, 0), what).c_str());
    if (initial) {
        annotField->setText(initial);
        annotField->selectAll();
    }
    annotField->setFocus();
    annotDialog->map();
    endWait();
}

void Ftwin::_FTWINannotToggleHandler(Ctl* control, void* window, void* first, void*) {
    Ftwin* self = (Ftwin*)window;
    if (!first) return;
    self->annotState = _FTWINannotToggle(self->annotState, (int)dataOf(control));
}

void Ftwin::_FTWINannotSelect(Ctl* control, void* window, void*, void*) {
    Ftwin* self = (Ftwin*)window;
    MgrDialog* dialog = self->annotDialog;
    if (!dialog) return;
    dialog->unmap();
    self->annotDialog = nullptr;
    CtlTextForm* field = self->annotField;
    self->annotField = nullptr;
    if (dataOf(control) == 1 && field) {
        char* text = field->getText();
        self->_send(FTWIN_ANNOT_NAME, text, (void*)(intptr_t)self->annotState);
        free(text);
    }
    delete dialog;
}

void Ftwin::confirmAnnotDeletion(const char*, const char* kind, const char* title) {
    std::string text = _FTWINformat(WinObj::pg->lookupString(MSG_DELETE_ANNOT, 0), kind, title);
    delete question;
    question = new DialogMessage(WinObj::pg, "dialog", nullptr, DIALOG_QUESTION, DIALOG_OK_CANCEL_HELP, nullptr);
    question->setMessage(text.c_str());
    question->setHelpTopic("awin");
    question->popup(-1, -1, _FTWINdeleteAnswer, this);
}

void Ftwin::_FTWINdeleteAnswer(_DialogReturnStruct* reply, void* window) {
    Ftwin* self = (Ftwin*)window;
    Dialog* asked = self->question;
    self->question = nullptr;
    if (reply && reply->button == DIALOG_OK) self->_send(FTWIN_ANNOT_DELETE_CONFIRMED);
    delete asked;
}
