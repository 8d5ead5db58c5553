// The text of message and question boxes, broken into lines that fit the screen. See boxtext.h.
#include "gui/boxtext.h"

#include <Xm/MessageB.h>
#include <Xm/SelectioB.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>

#include <algorithm>

#include "gui/fontset.h"

namespace {

// A break may not fall before a continuation byte of a UTF-8 sequence.
bool _isContinuation(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

bool _isBlank(char c) { return c == ' ' || c == '\t'; }

// Breaks one line (no '\n' in it) into pieces no wider than the room, appending them to out.
void _wrapLine(const std::string& line, int room, const std::function<int(const std::string&)>& width,
               std::string* out) {
    size_t pos = 0, n = line.size();
    bool first = true;
    if (n == 0) return;
    while (pos < n) {
        if (!first) *out += '\n';
        first = false;
        if (width(line.substr(pos)) <= room) {
            *out += line.substr(pos);
            return;
        }
        // The most whole words that fit, each with the blanks after it: the blanks at a break stay at the
        // end of its line, where they show nothing, so that the text read back from the box is the text.
        size_t fit = pos;
        while (fit < n) {
            size_t next = fit;
            while (next < n && _isBlank(line[next])) next++;
            while (next < n && !_isBlank(line[next])) next++;
            while (next < n && _isBlank(line[next])) next++;
            if (width(line.substr(pos, next - pos)) > room) break;
            fit = next;
        }
        if (fit > pos) {
            *out += line.substr(pos, fit - pos);
            pos = fit;
            continue;
        }
        // The first word alone is wider than the room: as many of its characters as fit, at least one.
        size_t wordEnd = pos;
        while (wordEnd < n && _isBlank(line[wordEnd])) wordEnd++;
        while (wordEnd < n && !_isBlank(line[wordEnd])) wordEnd++;
        size_t best = pos + 1;
        while (best < wordEnd && _isContinuation(line[best])) best++;
        size_t low = best + 1, high = wordEnd;
        while (low <= high) {
            size_t asked = low + (high - low) / 2, mid = asked;
            while (mid < wordEnd && _isContinuation(line[mid])) mid++;
            if (width(line.substr(pos, mid - pos)) <= room) {
                best = std::max(best, mid);
                low = mid + 1;
            } else {
                high = asked - 1;
            }
        }
        while (best < n && _isContinuation(line[best])) best++;
        // A word that fits only without its blanks keeps them all the same (they show nothing).
        if (best == wordEnd)
            while (best < n && _isBlank(line[best])) best++;
        *out += line.substr(pos, best - pos);
        pos = best;
    }
}

int _preferredWidth(Widget w) {
    if (!w) return 0;
    XtWidgetGeometry wanted;
    XtQueryGeometry(w, nullptr, &wanted);
    return (wanted.request_mode & CWWidth) ? wanted.width : 0;
}

Dimension _dimension(Widget w, const char* resource) {
    Dimension value = 0;
    if (w) XtVaGetValues(w, resource, &value, NULL);
    return value;
}

}  // namespace

std::string BOXwrapText(const char* text, int room, const std::function<int(const std::string&)>& width) {
    std::string out;
    if (!text) return out;
    std::string all = text;
    size_t start = 0;
    for (;;) {
        size_t newline = all.find('\n', start);
        _wrapLine(all.substr(start, newline == std::string::npos ? std::string::npos : newline - start), room, width,
                  &out);
        if (newline == std::string::npos) break;
        out += '\n';
        start = newline + 1;
    }
    return out;
}

// The text as a compound string in the locale's code set, as every label of the framework shows its text
// (a UTF-8 file name in a UTF-8 locale shows as such), its line breaks made separators.
static XmString _localized(const std::string& text) {
    XmString out = nullptr;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        XmString piece = XmStringCreateLocalized((char*)line.c_str());
        out = out ? XmStringConcatAndFree(out, piece) : piece;
        if (end == std::string::npos) break;
        out = XmStringConcatAndFree(out, XmStringSeparatorCreate());
        start = end + 1;
    }
    return out;
}

void BOXsetMessage(Widget box, const char* text, bool selection) {
    if (!box) return;
    const char* resource = selection ? XmNselectionLabelString : XmNmessageString;
    Widget label = selection ? XmSelectionBoxGetChild(box, XmDIALOG_SELECTION_LABEL)
                             : XmMessageBoxGetChild(box, XmDIALOG_MESSAGE_LABEL);
    // In a multibyte locale the label draws through a font set, so that a UTF-8 name shows as such.
    FONTSETuse(label);
    XmRenderTable table = nullptr;
    if (label) XtVaGetValues(label, XmNrenderTable, &table, NULL);
    Screen* screen = XtScreen(box);
    if (!label || !table || !screen) {
        XmString plain = _localized(text ? text : "");
        XtVaSetValues(box, resource, plain, NULL);
        XmStringFree(plain);
        return;
    }
    auto width = [table](const std::string& piece) {
        XmString s = _localized(piece);
        int w = XmStringWidth(table, s);
        XmStringFree(s);
        return w;
    };
    // What the box puts beside its text: its margins and borders, the dialog shell's border, the symbol of
    // a message box with the gap after it, and the label's own margins (its width less its text's).
    XmString empty = XmStringCreateLocalized((char*)"");
    XtVaSetValues(box, resource, empty, NULL);
    XmStringFree(empty);
    int around = 2 * (_dimension(box, XmNmarginWidth) + _dimension(box, XmNborderWidth) + 1) + _preferredWidth(label);
    if (XtParent(box)) around += 2 * _dimension(XtParent(box), XmNborderWidth);
    if (!selection) {
        Widget symbol = XmMessageBoxGetChild(box, XmDIALOG_SYMBOL_LABEL);
        if (symbol && XtIsManaged(symbol)) around += _preferredWidth(symbol) + _dimension(box, XmNmarginWidth);
    }
    int room = WidthOfScreen(screen) - 2 * BOX_SCREEN_MARGIN - around;
    // On a screen too narrow for any room the text still goes one piece a line.
    if (room < 40) room = 40;
    std::string wrapped = BOXwrapText(text ? text : "", room, width);
    XmString s = _localized(wrapped);
    XtVaSetValues(box, resource, s, NULL);
    XmStringFree(s);
}

void BOXboundList(Widget list) {
    if (!list) return;
    // Half the screen for the list: the rest holds the dialog's margins, the list's scroll bar and anything
    // beside it.
    const Dimension room = (Dimension)(WidthOfScreen(XtScreen(list)) / 2);
    // The width the list asks for follows its widest item; it is laid out only when its dialog is shown,
    // so its present width does not tell.
    XmStringTable items = nullptr;
    int count = 0;
    XmRenderTable fonts = nullptr;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, XmNrenderTable, &fonts, NULL);
    Dimension widest = 0;
    for (int i = 0; i < count && fonts; i++) widest = std::max(widest, XmStringWidth(fonts, items[i]));
    if (widest <= room) return;
    XtVaSetValues(list, XmNwidth, room, NULL);
    // A selection box lays its list out at the width the list asks for, whatever width it was given, and
    // widens to it: the box is held to a width of its own instead, and its rows (the list among them) are
    // fitted into that.
    Widget box = XmIsScrolledWindow(XtParent(list)) ? XtParent(XtParent(list)) : XtParent(list);
    if (box && XmIsSelectionBox(box))
        XtVaSetValues(box, XmNresizePolicy, XmRESIZE_NONE, XmNwidth, (Dimension)(room + 80), NULL);
}
