// Element text, stored data and attributes; offsets and word positions inside subtrees; the subtree as
// plain text or as SGML with start and end tags.
#include <string.h>

#include <map>
#include <set>
#include <string>

#include "base/attr.h"
#include "base/bio.h"
#include "base/chartab.h"
#include "base/err.h"
#include "base/huff.h"
#include "base/os.h"
#include "base/str.h"
#include "base/strtab.h"
#include "base/words.h"
#include "engine/etinternal.h"

namespace {

uint32_t _flags(const EtRecord& r) { return r.nameFlags & ET_F_MASK; }

// Writes "&" name ";" for an SDATA entity reference into buffer (length bytes); null for other elements.
char* _ETsdataReference(_Et* et, eid element, int form, char* buffer, int length) {
    if (!buffer || length <= 0) return nullptr;
    buffer[0] = 0;
    if (!(ETgetElementType(et, element) & ET_SDATA)) return nullptr;
    if (length < 3) return buffer;
    buffer[0] = form ? '[' : '&';
    buffer[1] = 0;
    if (!ETgetAttr(et, element, "name", buffer + 1, length - 2, strXtab_lower)) buffer[1] = 0;
    size_t n = strlen(buffer);
    buffer[n] = form ? ']' : ';';
    buffer[n + 1] = 0;
    return buffer;
}

// Copies text into buffer (length bytes, always terminated) and appends ">" when the text so far is shorter
// than length - 1.
char* _ETputTag(const std::string& text, char* buffer, int length) {
    size_t room = (size_t)length - 1;
    size_t n = text.size() < room ? text.size() : room;
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    if (n < room) {
        buffer[n] = '>';
        buffer[n + 1] = 0;
    }
    return buffer;
}

// Byte offset of the first data at or after element inside start's subtree (last is its last element);
// past the subtree, the first data of the rest of the book, or the data size.
long _ETdataOffsetFrom(_Et* et, eid element, eid last) {
    EtRecord r;
    for (eid e = element; e <= last && e <= et->count; e++) {
        if (_ETreadRecord(et, e, &r) && r.dataLength > 0) return (long)r.dataOffset;
    }
    for (eid e = last + 1; e <= et->count; e++) {
        if (_ETreadRecord(et, e, &r) && r.dataLength > 0) return (long)r.dataOffset;
    }
    return et->dataSize;
}

// What a book's tag file records of the element types its document type declares EMPTY: a line "#EMPTY"
// after the type names, followed by the short names, each after a blank; then, in books with such types,
// a line "#CDATA" and one "#RCDATA" with the names of those declared with CDATA and RCDATA content. Books
// compiled before the record was written have no such lines: no element of theirs is taken for EMPTY, and
// every text is written as in mixed content. Read on first use and kept, by open (ETgetSerial), until the
// book is closed (_ETforgetDeclaredRecord).
struct _DeclaredRecord {
    std::set<std::string> empty, cdata, rcdata;
};

std::map<long, _DeclaredRecord>& _declaredRecords() {
    static std::map<long, _DeclaredRecord> records;
    return records;
}

// Reads the names after a line's keyword (p is just past it) into names; returns the end of the line.
const char* _ETreadDeclaredNames(const char* p, const char* end, std::set<std::string>* names) {
    while (p < end && *p == ' ') {
        const char* name = ++p;
        while (p < end && *p != ' ' && *p != '\n') p++;
        if (p > name) names->emplace(name, (size_t)(p - name));
    }
    return p;
}

const _DeclaredRecord& _declaredRecord(_Et* book) {
    auto found = _declaredRecords().find(ETgetSerial(book));
    if (found != _declaredRecords().end()) return found->second;
    _DeclaredRecord& record = _declaredRecords()[ETgetSerial(book)];
    if (!_ETisBook(book) || !book->book->tags) return record;
    const char* tags = book->book->tags;
    long size = book->book->tagSize;
    static const char kLine[] = "\n#EMPTY";
    const long n = (long)sizeof kLine - 1;
    // The last such line: type names never begin with '#' but for the root's.
    for (long at = size - n; at >= 0; at--) {
        if (memcmp(tags + at, kLine, (size_t)n) != 0) continue;
        const char* p = tags + at + n;
        const char* end = tags + size;
        if (p < end && *p != ' ' && *p != '\n') continue;
        p = _ETreadDeclaredNames(p, end, &record.empty);
        // The lines of declared CDATA and RCDATA content follow it.
        const struct {
            const char* keyword;
            std::set<std::string>* names;
        } lines[] = {{"#CDATA", &record.cdata}, {"#RCDATA", &record.rcdata}};
        for (const auto& line : lines) {
            size_t length = strlen(line.keyword);
            if (end - p < (long)length + 2 || *p != '\n' || memcmp(p + 1, line.keyword, length) != 0 ||
                p[1 + length] != ' ')
                continue;
            p = _ETreadDeclaredNames(p + 1 + length, end, line.names);
        }
        break;
    }
    return record;
}

// Whether c may follow "</" as the start of an end tag: a name start character (letters, and the bytes
// above 0x7F, "_" and ":" that some declarations add), ">" of an empty end tag or "(" of a name group.
bool _ETbeginsEndTag(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80 || c == '_' || c == ':' || c == '>' ||
           c == '(';
}

// Appends length bytes of text as SGML inside an element of the given declared content, so that a parser
// reads the same text back. In CDATA content no reference is read and only an end tag ends the text: the
// text is written as it stands, but for a "<" that would begin an end tag ("</" and a name, ">" or "("),
// which no CDATA text can hold: it is written "&#60;", which keeps the element and its end in their place
// (and is read back as those five characters). Elsewhere (mixed and RCDATA content, where references are
// read), "<" and "&" are written "&#60;" and "&#38;", and the ">" of "]]>" (a marked section's end)
// "&#62;": character references parse under any document type.
void _ETappendSgmlText(std::string* out, int content, const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (content == ET_CONTENT_CDATA) {
            if (c == '<' && i + 2 < length && text[i + 1] == '/' && _ETbeginsEndTag((unsigned char)text[i + 2]))
                *out += "&#60;";
            else
                *out += c;
        } else if (c == '<') {
            *out += "&#60;";
        } else if (c == '&') {
            *out += "&#38;";
        } else if (c == '>' && i >= 2 && text[i - 1] == ']' && text[i - 2] == ']') {
            *out += "&#62;";
        } else {
            *out += c;
        }
    }
}

// The subtree of element as text, cut to limit - 1 characters at a word boundary (see ETdupAllText).
// With shown (plain text only), an SDATA entity reference gives the text shown returns for it and stays
// inside the text around it; with asShown, the blanks are those the reader shows.
char* _ETdupAll(_Et* et, eid element, int limit, bool sgml, const EtPlainCopy& plain = EtPlainCopy()) {
    if (_ETisVirtualDoc(et)) return _ETvdDupAll(et, element, limit, sgml, plain);
    const EtShownProc shown = sgml ? nullptr : plain.shown;
    const bool asShown = !sgml && plain.asShown;
    if (limit < 1 || !_ETisBook(et)) return nullptr;
    size_t room = (size_t)limit - 1;
    std::string out;
    bool full = false;
    auto append = [&](const char* s, size_t n) {
        if (full) return;
        if (out.size() + n >= room) {
            out.append(s, room - out.size());
            full = true;
        } else {
            out.append(s, n);
        }
    };
    // A text as the reader shows it: its line ends and tabs blanks, a run of blanks one, unless it is kept.
    std::string shownText;
    auto appendShown = [&](const char* s, size_t n, bool kept) {
        if (!asShown || kept) return append(s, n);
        shownText.assign(s, n);
        for (char& c : shownText)
            if (strchr("\n\r\t\f\v", c)) c = ' ';
        std::string laid;
        STRappendShown(&laid, shownText.data(), shownText.size(), out.empty() ? '\n' : out.back());
        append(laid.data(), laid.size());
    };
    _EtGen* gen = ETnewSequence(et, element, element, 1, 1, 1);
    if (!gen) return nullptr;
    eid e;
    int event;
    int previous = 0;
    bool ended = false;  // the last event ended an SDATA entity reference
    std::string tag;
    while (!full && ETnextSequence(gen, &e, &event)) {
        int kind = ETgetElementType(et, e);
        if (event > 0) {
            // Children after the first are set on lines of their own; in SGML an entity reference stays
            // on the line of the text around it, as a character of that text does.
            bool glued = (sgml || shown) && ((kind & ET_SDATA) || ended);
            if (previous < 0 && !glued) appendShown("\n", 1, false);
            if (kind == ET_KIND_TEXT) {
                const char* text = ETgetText(et, e);
                if (text && sgml) {
                    // Written so that it parses back to the same text in its element's declared content.
                    std::string written;
                    _ETappendSgmlText(&written, ETgetDeclaredContent(et, ETgetParent(et, e)), text, strlen(text));
                    append(written.data(), written.size());
                } else if (text) {
                    appendShown(text, strlen(text), plain.keeps && plain.keeps(plain.keepsData, et, e));
                }
            } else if (shown && !sgml && (kind & ET_SDATA)) {
                const char* text = shown(plain.shownData, et, e);
                if (text) appendShown(text, strlen(text), false);
            } else if (sgml && (kind & ET_SDATA)) {
                const char* attrs = ETgetAttrs(et, e);
                int size = (attrs ? (int)strlen(attrs) : 0) + 8;
                tag.assign((size_t)size, '\0');
                if (_ETsdataReference(et, e, 0, &tag[0], size)) append(tag.c_str(), strlen(tag.c_str()));
            } else if (sgml && kind != 0) {
                const char* attrs = ETgetAttrs(et, e);
                int size = (attrs ? (int)strlen(attrs) : 0) + (int)strlen(ETgetType(et, e)) + 8;
                tag.assign((size_t)size, '\0');
                if (ETgetStartTag(et, e, &tag[0], size)) append(tag.c_str(), strlen(tag.c_str()));
            }
        } else if (sgml && !ETisEmptyElement(et, e)) {
            int size = (int)strlen(ETgetType(et, e)) + 8;
            tag.assign((size_t)size, '\0');
            if (ETgetEndTag(et, e, &tag[0], size)) {
                append(tag.c_str(), strlen(tag.c_str()));
                append("\n", 1);
            }
        }
        previous = event;
        ended = event < 0 && (kind & ET_SDATA);
    }
    ETdestroySequence(gen);
    if (full) {
        // Never end inside a word: drop the characters after the last space or punctuation.
        size_t n = out.size();
        while (n > 0 && !(strItab_global[(unsigned char)out[n - 1]] & (STR_PUNCT | STR_SPACE))) n--;
        out.resize(n);
    }
    char* result = (char*)OSmalloc((int)out.size() + 1);
    if (!result) return nullptr;
    memcpy(result, out.data(), out.size());
    result[out.size()] = 0;
    return result;
}

}  // namespace

int _ETreadData(_Et* et, eid element, uint32_t offset, long length, char** buffer, int* capacity) {
    if ((long)offset + length > et->dataSize) {
        ERRerrNum(et->err, 6199, et->name, (unsigned long)element, "data file");
        return 0;
    }
    if (!_ETgrow(buffer, capacity, length)) {
        ERRerrNum(et->err, 8000, "element data");
        return 0;
    }
    (*buffer)[0] = 0;
    if (_ETreadOn(&et->book->datWindow, et->book->dat, *buffer, (int)length, (long)offset) != length) {
        (*buffer)[0] = 0;
        ERRerrNum(et->err, 2001, "datafile");
        return 0;
    }
    (*buffer)[length] = 0;
    return 1;
}

char* ETgetText(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetText(et, element);
    EtRecord r;
    if (!_ETreadRecord(et, element, &r)) return nullptr;
    uint32_t f = _flags(r);
    if (!(f & ET_F_TEXT) || !(f & ET_F_HAS_TEXT)) return nullptr;
    if (r.dataLength == 0) {
        ERRerrNum(et->err, 2194, (unsigned long)element);
        return nullptr;
    }
    _EtBook* b = et->book;
    if (!_ETreadData(et, element, r.dataOffset, r.dataLength, &b->rawBuf, &b->rawCap)) return nullptr;
    if (!(et->flags & ET_HDR_HUFFMAN)) return b->rawBuf;
    if (!_ETgrow(&b->textBuf, &b->textCap, r.dataLength)) return nullptr;
    b->textBuf[0] = 0;
    // Decoding stops at the end of the record even when the code of the final NUL is missing.
    if (UTILhuffmanDecode((const unsigned char*)b->rawBuf, r.dataLength, &b->textBuf, &b->textCap) == 0) {
        if (!b->textBuf) b->textCap = 0;
        return nullptr;
    }
    return b->textBuf;
}

int ETgetData(_Et* et, eid element, _Bio** stream, long* offset, long* length) {
    if (_ETisVirtualDoc(et)) return _ETvdGetData(et, element, stream, offset, length);
    EtRecord r;
    if (!_ETreadRecord(et, element, &r)) return 0;
    if (!(_flags(r) & ET_F_TEXT)) return 0;
    if ((long)r.dataOffset + r.dataLength > et->dataSize) {
        ERRerrNum(et->err, 6199, et->name, (unsigned long)element, "data file");
        return 0;
    }
    if (stream) *stream = et->book->dat;
    if (offset) *offset = (long)r.dataOffset;
    if (length) *length = (long)r.dataLength;
    return 1;
}

long ETgetDataLength(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetDataLength(et, element);
    EtRecord r;
    if (!_ETreadRecord(et, element, &r)) return -1;
    return (_flags(r) & ET_F_TEXT) ? (long)r.dataLength : -1;
}

int ETgetAllData(_Et* et, eid element, int mask, _Bio** stream, long* offset, long* length) {
    eid child = ETgetFChild(et, element);
    if (!child || !(ETgetElementType(et, child) & mask)) return 0;
    long first = 0, size = 0;
    if (!ETgetData(et, child, stream, &first, &size) || size <= 0) return 0;
    long total = 0;
    for (; child && (ETgetElementType(et, child) & mask); child = ETgetRSister(et, child)) {
        long n = 0;
        if (ETgetData(et, child, nullptr, nullptr, &n)) total += n;
    }
    if (offset) *offset = first;
    if (length) *length = total;
    return total > 0 ? 1 : 0;
}

int ETgetAllNData(_Et* et, eid element, _Bio** stream, long* offset, long* length) {
    return ETgetAllData(et, element, ET_NOTEXT, stream, offset, length);
}

char* ETgetAttrs(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetAttrs(et, element);
    EtRecord r;
    if (!_ETreadRecord(et, element, &r)) return nullptr;
    if ((_flags(r) & ET_F_TEXT) || r.dataLength == 0) return nullptr;
    _EtBook* b = et->book;
    if (!_ETreadData(et, element, r.dataOffset, r.dataLength, &b->attrBuf, &b->attrCap)) return nullptr;
    return b->attrBuf;
}

char* ETgetAttr(_Et* et, eid element, const char* name, char* output, int size, const unsigned char* table) {
    if (!output) return nullptr;
    if (size > 0) output[0] = 0;
    char* attrs = ETgetAttrs(et, element);
    if (!attrs) return output;
    return UTILgetAttr(attrs, name, output, size, table);
}

int ETgetNumAttrs(_Et* et, eid element) { return UTILgetNumAttrs(ETgetAttrs(et, element)); }

char* ETgetAttrN(_Et* et, eid element, int n, char* nameOut, char* valueOut, int size,
                 const unsigned char* table) {
    char* attrs = ETgetAttrs(et, element);
    if (!attrs) {
        if (nameOut && size > 0) nameOut[0] = 0;
        if (valueOut && size > 0) valueOut[0] = 0;
        return nullptr;
    }
    return UTILgetAttrN(attrs, n, nameOut, valueOut, size, table);
}

// ---------------------------------------------------------------------------------------------------------
// Offsets and positions.

long ETgetOffset(_Et* et, eid start, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetOffset(et, start, element);
    if (!_ETisBook(et) || element == start) return 0;
    if (start == 1 && element >= et->count) return et->dataSize;
    eid last = ETgetLast(et, start);
    if (last == 0) return 0;
    return _ETdataOffsetFrom(et, element, last) - _ETdataOffsetFrom(et, start, last);
}

double ETgetPosition(_Et* et, eid top, eid element) {
    long whole = ETgetOffset(et, top, ETgetLast(et, top));
    if (whole == 0) return 0.0;
    return (double)ETgetOffset(et, top, element) / (double)whole;
}

double ETgetPostPosition(_Et* et, eid top, eid element) {
    if (ETgetRSister(et, element)) return ETgetPosition(et, top, element);
    eid parent = ETgetParent(et, element);
    return ETgetPosition(et, top, parent ? parent : element);
}

// ---------------------------------------------------------------------------------------------------------
// Words.

long ETgetWordCount(_Et* et, eid element) {
    char* text = ETgetText(et, element);
    if (!text) return -1;
    UTILsetWordParser(ETgetDocCodeset(et), ETgetIndexAlgorithm(et));
    return UTILgetWordCount(text);
}

long ETgetWordPosition(_Et* et, eid element, long n, eid* node, long* index, long* offset, int end) {
    if (_ETisVirtualDoc(et)) return _ETvdGetWordPosition(et, element, n, node, index, offset, end);
    if (!_ETisBook(et)) return -1;
    UTILsetWordParser(ETgetDocCodeset(et), ETgetIndexAlgorithm(et));
    long w = ETgetWordNum(et, element);
    if (w < 0) return -1;
    // Word numbers are 32-bit: a count beyond them is out of range (and would overflow the target).
    if (n > 0xffffffffL || n < -0xffffffffL) return -1;
    long target = n + w - 1;
    _EtGen* gen = ETnewSequence(et, 1, element, 1, 1, 1);
    if (!gen) return -1;
    // The word lies in the last text node whose number is not above the target. A node without words
    // (punctuation only) has the number of the next node that has words, so it never holds the word
    // itself, even when its number equals the target.
    eid first = 0, kept = 0;
    long keptNumber = 0;
    bool reached = false;
    eid e;
    int event;
    while (ETnextSequence(gen, &e, &event)) {
        if (event < 0 || ETgetElementType(et, e) != ET_KIND_TEXT) continue;
        EtRecord r;
        if (!_ETreadRecord(et, e, &r)) break;
        long number = (long)r.number;
        if (!first) {
            first = kept = e;
            keptNumber = number;
        }
        if (number > target) {
            reached = true;
            break;
        }
        bool holds = number == target && ETgetWordCount(et, e) > 0;
        if (number < target || holds) {
            kept = e;
            keptNumber = number;
        }
        if (holds) {
            reached = true;
            break;
        }
    }
    ETdestroySequence(gen);
    if (!first) return -1;
    // The walk ran out of text: the remembered node must still hold the target word.
    if (!reached) {
        long words = ETgetWordCount(et, kept);
        if (keptNumber + (words > 0 ? words : 0) <= target) return -1;
    }
    long at = n + w - keptNumber;
    if (node) *node = kept;
    if (index) *index = at;
    if (offset) {
        *offset = -1;
        char* text = ETgetText(et, kept);
        if (text) {
            const char* segment = UTILgetNextWordAndPunc(text, nullptr, 0, nullptr, nullptr, 0, nullptr);
            for (long i = 1; segment && i < at; i++)
                segment = UTILgetNextWordAndPunc(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
            if (segment) {
                if (end) {
                    const char* word = segment;
                    while (*word && (strItab_global[(unsigned char)*word] & (STR_PUNCT | STR_SPACE))) word++;
                    *offset = (long)(UTILfindWordEnd(word) - text);
                } else {
                    *offset = (long)(segment - text);
                }
            }
        }
    }
    return at;
}

// ---------------------------------------------------------------------------------------------------------
// Subtree text and tags.

namespace {

// Line ends, tabs and page breaks of a plain text become blanks.
char* _ETblanks(char* text) {
    for (char* p = text; p && *p; p++) {
        if (*p == '\n' || *p == '\r' || *p == '\t' || *p == '\f' || *p == '\v') *p = ' ';
    }
    return text;
}

}  // namespace

char* ETdupAllText(_Et* et, eid element, int limit) { return _ETblanks(_ETdupAll(et, element, limit, false)); }

char* ETdupAllSgml(_Et* et, eid element, int limit) { return _ETdupAll(et, element, limit, true); }

char* ETdupAllTextShown(_Et* et, eid element, int limit, EtShownProc shown, void* data) {
    if (!shown) return ETdupAllText(et, element, limit);
    EtPlainCopy plain;
    plain.shown = shown;
    plain.shownData = data;
    return _ETblanks(_ETdupAll(et, element, limit, false, plain));
}

char* ETdupAllTextAsShown(_Et* et, eid element, int limit, EtShownProc shown, void* shownData, EtKeepsProc keeps,
                          void* keepsData) {
    EtPlainCopy plain;
    plain.shown = shown;
    plain.shownData = shownData;
    plain.asShown = true;
    plain.keeps = keeps;
    plain.keepsData = keepsData;
    return _ETdupAll(et, element, limit, false, plain);
}

int ETisEmptyElement(_Et* et, eid element) {
    int kind = ETgetElementType(et, element);
    if (!(kind & ET_TAGGED) || (kind & ET_SDATA) || ETgetFChild(et, element)) return 0;
    _Et* book = _ETisVirtualDoc(et) ? _ETvdSubbook(et, element) : et;
    if (!book) return 0;
    return _declaredRecord(book).empty.count(ETgetShortType(et, element)) ? 1 : 0;
}

int ETgetDeclaredContent(_Et* et, eid element) {
    int kind = ETgetElementType(et, element);
    if (!(kind & ET_TAGGED) || (kind & ET_SDATA)) return ET_CONTENT_MIXED;
    _Et* book = _ETisVirtualDoc(et) ? _ETvdSubbook(et, element) : et;
    const char* type = book ? ETgetShortType(et, element) : nullptr;
    if (!type) return ET_CONTENT_MIXED;
    const _DeclaredRecord& record = _declaredRecord(book);
    if (record.cdata.count(type)) return ET_CONTENT_CDATA;
    return record.rcdata.count(type) ? ET_CONTENT_RCDATA : ET_CONTENT_MIXED;
}

char* ETdupSgmlText(_Et* et, eid within, const char* text, long length) {
    if (!text || length < 0) return nullptr;
    std::string written;
    _ETappendSgmlText(&written, ETgetDeclaredContent(et, within), text, (size_t)length);
    char* result = (char*)OSmalloc((int)written.size() + 1);
    if (!result) return nullptr;
    memcpy(result, written.data(), written.size());
    result[written.size()] = 0;
    return result;
}

void _ETforgetDeclaredRecord(_Et* et) { _declaredRecords().erase(ETgetSerial(et)); }

char* ETgetStartTag(_Et* et, eid element, char* buffer, int length) {
    if (!buffer || length <= 0) return nullptr;
    buffer[0] = 0;
    int kind = ETgetElementType(et, element);
    if (kind == 0 || (kind & ET_CDATA)) return nullptr;
    if (kind & ET_SDATA) return _ETsdataReference(et, element, 0, buffer, length);
    std::string text = "<";
    text += ETgetShortType(et, element);
    const char* attrs = ETgetAttrs(et, element);
    if (attrs && *attrs) {
        text += ' ';
        text += attrs;
    }
    return _ETputTag(text, buffer, length);
}

char* ETgetShortStartTag(_Et* et, eid element, char* buffer, int length) {
    if (!buffer || length <= 0) return nullptr;
    buffer[0] = 0;
    int kind = ETgetElementType(et, element);
    if (kind == 0 || (kind & ET_CDATA)) return nullptr;
    std::string text = "<";
    text += ETgetShortType(et, element);
    return _ETputTag(text, buffer, length);
}

char* ETgetEndTag(_Et* et, eid element, char* buffer, int length) {
    if (!buffer || length <= 0) return nullptr;
    buffer[0] = 0;
    if (ETgetElementType(et, element) != ET_KIND_ELEMENT) return nullptr;
    std::string text = "</";
    text += ETgetShortType(et, element);
    return _ETputTag(text, buffer, length);
}
