// Reading an SGML document into a tree for the book writer, with the system's own tokenizer.
//
// Start and end tags (given or implied by the DTD) open and close elements; data runs become text nodes;
// references to SDATA entities become "#SDATA" elements naming the entity. Comments, declarations and
// processing instructions are not part of the book.
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "engine/etwrite.h"
#include "engine/tok.h"

namespace {

// Buffer sizes handed to the tokenizer: names and data runs, attribute texts.
const int KEYWORD_SIZE = 256;
const int TEXT_SIZE = 65536;
const int ATTR_SIZE = 65536;

// Entity kind numbers of the tokenizer.
const int KIND_SDATA = 31;
const int KIND_NDATA = 20;
// Declared content numbers of the tokenizer.
const int CONTENT_RCDATA = 26;
const int CONTENT_CDATA = 41;

// The doctype name from the attribute text of a document type declaration ("DOCTYPE='name' ...").
std::string doctypeOf(const char* name, const char* attrs) {
    if (name && *name) return name;
    const char* p = attrs ? strstr(attrs, "DOCTYPE='") : nullptr;
    if (!p) return std::string();
    p += 9;
    const char* end = strchr(p, '\'');
    return end ? std::string(p, (size_t)(end - p)) : std::string();
}

// The tokenizer's separators: record start and end, tab, blank, form feed and vertical tab.
bool isSeparator(char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' ' || c == '\f' || c == '\v'; }

// A data run of running text as the book keeps it: the separators that end it become one blank, and line
// ends and tabs inside it blanks.
void appendRunningText(std::string* out, const char* run) {
    size_t n = strlen(run), end = n;
    while (end > 0 && isSeparator(run[end - 1])) end--;
    for (size_t i = 0; i < end; i++) {
        char c = run[i];
        out->push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    }
    if (end < n) out->push_back(' ');
}

// A data run of verbatim text: as the source has it, a record end (a carriage return) written as a line feed.
void appendVerbatimText(std::string* out, const char* run) {
    for (const char* p = run; *p; p++) out->push_back(*p == '\r' ? '\n' : *p);
}

// Whether an element type is one of a comma-separated list of names (any case).
bool listed(const char* list, const char* type) {
    if (!list || !type) return false;
    size_t length = strlen(type);
    for (const char* p = list; *p;) {
        const char* end = strchr(p, ',');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == length && n > 0 && strncasecmp(p, type, n) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

}  // namespace

_EtwTree* ETWreadSgml(const char* path, const char* sourceDbase, const char* book, int codeset, int* errors) {
    return ETWreadSgmlFiles(path, sourceDbase, book, codeset, errors, nullptr, nullptr, nullptr);
}

_EtwTree* ETWreadSgmlFiles(const char* path, const char* sourceDbase, const char* book, int codeset, int* errors,
                           void (*fileHook)(void* data, const char* path), void* data, const char* verbatim) {
    if (errors) *errors = 0;
    if (!path) return nullptr;
    _Tok* tok = TOKnew(KEYWORD_SIZE, TEXT_SIZE, ATTR_SIZE, 256);
    if (!tok) return nullptr;
    TOKsetFileHook(tok, fileHook, data);
    // Bare element names (the writer builds the long names itself). Data comes as the source has it, its
    // line ends and tabs and the separators that start and end a run; the blanks that start a run are kept
    // in running text too, where they separate the text from the element before it ("<CODE>x</CODE> runs").
    // The rest of running text's separators are turned to blanks here, run by run, as the tokenizer's own
    // options would: only verbatim text keeps the source's lines.
    TOKsetOption(tok, 1, 0);
    TOKsetOption(tok, 2, 0);
    TOKsetOption(tok, 3, 0);
    TOKsetOption(tok, 4, 0);
    TOKsetOption(tok, 5, 0);
    // SDATA and NDATA references come as references, not as their replacement text.
    TOKsetExpand(tok, KIND_SDATA, 0);
    TOKsetExpand(tok, KIND_NDATA, 0);
    TOKsetPublicDir(tok, OSgetDataDir(), sourceDbase ? sourceDbase : ".", book ? book : "");
    if (!TOKopenDocument(tok, path)) {
        TOKdestroy(tok);
        return nullptr;
    }
    std::vector<char> keyword(KEYWORD_SIZE), text(TEXT_SIZE), attrs(ATTR_SIZE);
    _EtwTree* tree = ETWnewTree(nullptr);
    ETWsetCodeset(tree, codeset);
    std::string doctype;
    std::vector<EtwNode> open{1};
    std::vector<char> keepsLines{0};  // per open element: it or an element around it is verbatim
    std::string pending;     // data waiting for the next markup
    int inInstruction = 0;   // inside a processing instruction: its text is not data
    int failures = 0;
    long line = 0;
    auto flush = [&]() {
        if (!pending.empty() && open.size() > 1) ETWaddText(tree, open.back(), pending.data(), (long)pending.size());
        pending.clear();
    };
    // Every failure is described: markup the tokenizer skips without a report of its own (a character or
    // parameter reference it cannot use) and elements the tree refuses are reported here, so that a caller
    // counting the error reports counts each failure once.
    auto failed = [&](int reportsBefore) {
        failures++;
        if (TOKinqErrorCount(tok) == reportsBefore) ERRerrNum(nullptr, 4536, line, path);
    };
    for (bool done = false; !done;) {
        int reportsBefore = TOKinqErrorCount(tok);
        int type = TOKnext(tok, keyword.data(), text.data(), attrs.data(), &line);
        switch (type) {
        case TOK_DATA:
            if (inInstruction) break;
            if (keepsLines.back())
                appendVerbatimText(&pending, text.data());
            else
                appendRunningText(&pending, text.data());
            break;
        case TOK_STARTTAG:
        case TOK_EMPTYTAG: {
            flush();
            EtwNode node = ETWaddElement(tree, open.back(), text.data(), attrs.data());
            if (!node) {
                failed(TOKinqErrorCount(tok));
                break;
            }
            if (type == TOK_STARTTAG) {
                open.push_back(node);
                keepsLines.push_back(keepsLines.back() || listed(verbatim, text.data()));
                int content = TOKgetDeclaredContent(tok, text.data());
                if (content == CONTENT_CDATA || content == CONTENT_RCDATA)
                    ETWdeclareCdata(tree, text.data(), content == CONTENT_RCDATA);
            } else if (TOKisDeclaredEmpty(tok, text.data())) {
                ETWdeclareEmpty(tree, text.data());
            }
            break;
        }
        case TOK_ENDTAG:
            flush();
            if (open.size() > 1) {
                open.pop_back();
                keepsLines.pop_back();
            }
            break;
        case TOK_ENTREF:
            flush();
            // "#NDATA" and "#SUBDOC" name external data that a book does not hold.
            if (text[0] != '#' && open.size() > 1) ETWaddSdata(tree, open.back(), text.data());
            break;
        case TOK_DOCTYPE:
            doctype = doctypeOf(text.data(), attrs.data());
            break;
        case TOK_PISTART:
        case TOK_XOLPISTART:
            flush();
            inInstruction++;
            break;
        case TOK_PIEND:
        case TOK_XOLPIEND:
            if (inInstruction > 0) inInstruction--;
            break;
        case TOK_ERROR:
            failed(reportsBefore);
            break;
        case TOK_EOD:
            flush();
            done = true;
            break;
        default:
            break;
        }
    }
    TOKdestroy(tok);
    // The root pseudo-element carries the document type.
    if (!doctype.empty()) ETWsetDoctype(tree, doctype.c_str());
    if (errors) *errors = failures;
    return tree;
}
