// Writing compiled books from a document tree held in memory.
//
// Elements are numbered in document order from the root pseudo-element (1). Each record stores its right
// sister (for a last child: the element after its subtree), and its left sister and parent as 16-bit
// differences. A difference that does not fit is stored as the reader expects:
// - left sister: flag 29 and the low 16 bits of the sister's number (the reader tries the numbers below the
//   element that end in them);
// - parent: flag 28; the element is then never a first child (those have difference 1), so the reader can
//   take the parent from the left sister. To keep that climb short, such elements are paired: the first of
//   a pair gets flag 24 and the low 16 bits of the parent, and its right sister's parent field carries the
//   high 16 bits; the right sister itself takes the parent from its left sister, the first of the pair.
#include "engine/etwrite.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/huff.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strtab.h"
#include "base/words.h"
#include "engine/etinternal.h"

namespace {

// Errors of the writer: 6180 a file cannot be created or written (path, reason); 6181 a value does not fit its record
// field (book, what, element, value, most); 6182 a contents value does not fit (book, contents, what, entry,
// value, most); 6183 an unknown contents entry size (book, contents, size).

// A node in 40 bytes of links, numbers and a pointer: its bytes (attribute string of a tagged element or
// an SDATA reference, text or stored data of a text node) live in the tree's byte store, and its name is a
// number in the tree's table of names, so that a book of many small elements costs no allocation per node.
struct Node {
    EtwNode parent = 0;
    EtwNode firstChild = 0;
    EtwNode lastChild = 0;
    EtwNode nextSister = 0;
    uint32_t element = 0;   // number in the written book
    uint32_t name = 0;      // short type name; entity name of an SDATA reference
    uint32_t length = 0;    // of bytes
    int kind = ETW_ELEMENT;
    const char* bytes = ""; // ends with a NUL past length
};

// Numbers of the names that the tree enters first: the root's and the last components of the type names
// of the nodes that are not tagged elements.
const uint32_t NAME_ROOT = 0, NAME_TEXT = 1, NAME_SDATA = 2, NAME_DATA = 3;

_Err* writerErrors() {
    static _Err* err = ERRnew("Etw");
    return err;
}

void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}
void put16(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

// Splits a comma-separated list of names, upper-cased for comparison without regard to case.
std::vector<std::string> nameList(const char* text) {
    std::vector<std::string> names;
    if (!text) return names;
    std::string current;
    for (const char* p = text;; p++) {
        if (*p == ',' || *p == 0) {
            if (!current.empty()) names.push_back(current);
            current.clear();
            if (*p == 0) break;
        } else if (*p != ' ') {
            current += (char)strXtab_upper[(unsigned char)*p];
        }
    }
    return names;
}

bool inList(const std::vector<std::string>& names, const std::string& name) {
    std::string upper;
    for (char c : name) upper += (char)strXtab_upper[(unsigned char)c];
    for (const std::string& n : names)
        if (n == upper) return true;
    return false;
}

// For each name of a tree's table (by number), whether it is in the list.
std::vector<char> inListByName(const std::vector<std::string>& list, const std::deque<std::string>& names) {
    std::vector<char> in(names.size(), 0);
    for (size_t i = 0; i < names.size(); i++) in[i] = inList(list, names[i]);
    return in;
}

// Makes a directory and its parents.
bool makeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Where the book's files go: the book's folder held open, and its name in messages.
struct Place {
    int folder;
    std::string shown;
};

// A file written from many pieces held elsewhere, a batch of them at a time by one system call, without
// copying them into a buffer first. Pieces must stay in place until close. path is relative to the place.
class GatherFile {
  public:
    GatherFile(const Place& place, const std::string& path) : path_(place.shown + "/" + path) {
        fd_ = OSopenRegularFlagsAt(place.folder, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ok_ = fd_ >= 0;
        if (!ok_) failure_ = errno;
        pieces_.reserve(kBatch);
    }
    ~GatherFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    void add(const void* bytes, size_t length) {
        if (length == 0) return;
        pieces_.push_back(iovec{const_cast<void*>(bytes), length});
        if (pieces_.size() == kBatch) flush();
    }
    // True when every piece was written and the file closed.
    bool close() {
        flush();
        if (fd_ >= 0 && ::close(fd_) != 0 && ok_) {
            ok_ = false;
            failure_ = errno;
        }
        fd_ = -1;
        if (!ok_) ERRerrNum(writerErrors(), 6180, path_.c_str(), OSsaveProblem(failure_));
        return ok_;
    }

  private:
    static const size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
    void flush() {
        iovec* p = pieces_.data();
        size_t left = pieces_.size();
        while (ok_ && left > 0) {
            ssize_t w = writev(fd_, p, (int)left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok_ = false;
                failure_ = w < 0 ? errno : ENOSPC;
                break;
            }
            // Past the pieces written whole, then into the one written in part.
            size_t done = (size_t)w;
            while (left > 0 && done >= p->iov_len) {
                done -= p->iov_len;
                p++;
                left--;
            }
            if (left > 0) {
                p->iov_base = (char*)p->iov_base + done;
                p->iov_len -= done;
            }
        }
        pieces_.clear();
    }
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
    int failure_ = 0;  // the errno of the first failure
    std::vector<iovec> pieces_;
};

// Writes the file path (relative to the place) whole.
bool writeFile(const Place& place, const std::string& relative, const std::vector<unsigned char>& bytes) {
    std::string path = place.shown + "/" + relative;
    FILE* f = OSfopenRegularModeAt(place.folder, relative.c_str(), "wb");
    if (!f) {
        ERRerrNum(writerErrors(), 6180, path.c_str(), OSsaveProblem(errno));
        return false;
    }
    errno = 0;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int failure = ok ? 0 : errno;
    if (OSfclose(f) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) ERRerrNum(writerErrors(), 6180, path.c_str(), OSsaveProblem(failure));
    return ok;
}

}  // namespace

struct _EtwTree {
    std::vector<Node> nodes;   // index 0 unused
    std::set<std::string> emptyNames;  // short names of element types declared EMPTY (ETWdeclareEmpty)
    std::set<std::string> cdataNames, rcdataNames;  // declared CDATA, RCDATA (ETWdeclareCdata)
    int codeset = 0;           // code set of the text: where long runs may be split
    // Names by number, and the number of each name.
    std::deque<std::string> names;
    std::unordered_map<std::string_view, uint32_t> nameNumbers;
    // The nodes' bytes, each with a NUL after it, in blocks that are filled one after another and never
    // move; a block grows with the tree up to kLargestBlock, and bytes longer than a quarter of that get a
    // block of their own.
    static const size_t kFirstBlock = 16384, kLargestBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks;
    char* room = nullptr;       // where the next bytes go in the last block
    size_t roomLength = 0;
    size_t nextBlock = kFirstBlock;

    uint32_t nameNumber(const char* name) {
        auto found = nameNumbers.find(std::string_view(name));
        if (found != nameNumbers.end()) return found->second;
        uint32_t number = (uint32_t)names.size();
        names.emplace_back(name);
        nameNumbers.emplace(std::string_view(names.back()), number);
        return number;
    }

    // A copy of length bytes with a NUL after them.
    const char* keep(const char* from, size_t length) {
        if (length == 0) return "";
        char* to;
        if (length + 1 > kLargestBlock / 4) {
            blocks.emplace_back(new char[length + 1]);
            to = blocks.back().get();
        } else {
            if (length + 1 > roomLength) {
                while (nextBlock < kLargestBlock && nextBlock < length + 1) nextBlock *= 2;
                blocks.emplace_back(new char[nextBlock]);
                room = blocks.back().get();
                roomLength = nextBlock;
                if (nextBlock < kLargestBlock) nextBlock *= 2;
            }
            to = room;
            room += length + 1;
            roomLength -= length + 1;
        }
        memcpy(to, from, length);
        to[length] = 0;
        return to;
    }

    void setBytes(Node& n, const char* from, size_t length) {
        n.bytes = keep(from, length);
        n.length = (uint32_t)length;
    }
};

// ---------------------------------------------------------------------------------------------------------
// Building and reading trees.

namespace {

EtwNode addNode(_EtwTree* tree, EtwNode parent, int kind) {
    if (!tree || parent == 0 || parent >= tree->nodes.size() || tree->nodes[parent].kind != ETW_ELEMENT) return 0;
    EtwNode id = (EtwNode)tree->nodes.size();
    tree->nodes.emplace_back();
    Node& n = tree->nodes.back();
    n.kind = kind;
    n.parent = parent;
    Node& p = tree->nodes[parent];
    if (p.lastChild)
        tree->nodes[p.lastChild].nextSister = id;
    else
        p.firstChild = id;
    p.lastChild = id;
    return id;
}

// The length of the character at bytes[at] in a multibyte code set (at least 1; it may reach past the text,
// which the caller checks). JIS text keeps its shift state in *twoByte: its escape sequences are taken as
// characters of their own, and after ESC $ B or ESC $ @ the printable bytes come in pairs.
long characterLength(const unsigned char* bytes, long at, long length, int codeset, bool* twoByte) {
    unsigned c = bytes[at];
    switch (codeset) {
    case OS_CODESET_SJIS:
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
    case OS_CODESET_EUC:
        // 0x8E: a half-width katakana; 0x8F: a character of the supplementary set, two bytes after it.
        return c == 0x8F ? 3 : c == 0x8E || (c >= 0xA1 && c <= 0xFE) ? 2 : 1;
    case OS_CODESET_JIS:
        if (c == 0x1B && at + 2 < length && (bytes[at + 1] == '$' || bytes[at + 1] == '(')) {
            *twoByte = bytes[at + 1] == '$';
            return 3;
        }
        return *twoByte && c >= 0x21 && c <= 0x7E ? 2 : 1;
    default:
        return 1;
    }
}

// Where a text piece of at most ETW_TEXT_PIECE bytes starting at bytes (length bytes in all, more than a
// piece) ends: after the last blank in its last quarter, so that words stay whole; without one, after the
// last byte below 0x80 there that ends a character; else after the last whole character that fits. Every cut
// falls between two characters of the code set: Shift-JIS, JIS and EUC-JP text is walked from the start of
// the piece (a second byte may look like a first one); any other text is taken as UTF-8, which is never cut
// before a continuation byte (0x80-0xBF), and so neither is single-byte text, whose bytes are all characters.
// (A JIS piece that begins inside a run of two-byte characters is walked byte by byte up to its next escape
// sequence; as the piece begins at a pair and the full length is even, its cuts still fall between pairs.)
long textPieceEnd(const char* text, long length, int codeset) {
    const unsigned char* bytes = (const unsigned char*)text;
    const long from = ETW_TEXT_PIECE * 3 / 4;
    long blank = 0, ascii = 0, whole = 0;
    if (codeset == OS_CODESET_SJIS || codeset == OS_CODESET_EUC || codeset == OS_CODESET_JIS) {
        bool twoByte = false;
        for (long at = 0;;) {
            long next = at + characterLength(bytes, at, length, codeset, &twoByte);
            if (next > ETW_TEXT_PIECE) break;
            at = next;
            if (at <= from) continue;
            whole = at;
            if (bytes[at - 1] == ' ' || bytes[at - 1] == '\n') blank = at;
            if (bytes[at - 1] < 0x80) ascii = at;
        }
    } else {
        for (long at = ETW_TEXT_PIECE; at > from && !(blank && ascii && whole); at--) {
            if (!blank && (bytes[at - 1] == ' ' || bytes[at - 1] == '\n')) blank = at;
            if (!ascii && bytes[at - 1] < 0x80) ascii = at;
            if (!whole && (bytes[at] < 0x80 || bytes[at] > 0xBF)) whole = at;
        }
    }
    if (blank) return blank;
    // In JIS text every byte is below 0x80, the second bytes of two-byte characters too.
    if (ascii && codeset != OS_CODESET_JIS) return ascii;
    // Only bytes that are no text of the code set (UTF-8 continuation bytes alone) leave no whole character.
    return whole ? whole : ETW_TEXT_PIECE;
}

// Adds text or data in pieces of at most ETW_TEXT_PIECE bytes (text broken as textPieceEnd says).
EtwNode addPieces(_EtwTree* tree, EtwNode parent, const char* bytes, long length, int kind) {
    EtwNode last = 0;
    long at = 0;
    while (at < length) {
        long n = length - at;
        if (n > ETW_TEXT_PIECE)
            n = kind == ETW_TEXT ? textPieceEnd(bytes + at, n, tree->codeset) : ETW_TEXT_PIECE;
        EtwNode node = addNode(tree, parent, kind);
        if (!node) return 0;
        Node& piece = tree->nodes[node];
        tree->setBytes(piece, bytes + at, (size_t)n);
        piece.name = kind == ETW_TEXT ? NAME_TEXT : NAME_DATA;
        last = node;
        at += n;
    }
    return last;
}

}  // namespace

_EtwTree* ETWnewTree(const char* doctype) {
    _EtwTree* tree = new _EtwTree;
    tree->nodes.resize(2);
    tree->nameNumber(ETW_ROOT_NAME);
    tree->nameNumber(ETW_TEXT_NAME);
    tree->nameNumber(ETW_SDATA_NAME);
    tree->nameNumber(ETW_DATA_NAME);
    Node& root = tree->nodes[1];
    root.kind = ETW_ELEMENT;
    root.name = NAME_ROOT;
    ETWsetDoctype(tree, doctype);
    return tree;
}

void ETWsetDoctype(_EtwTree* tree, const char* doctype) {
    if (!tree) return;
    std::string attrs;
    if (doctype && *doctype) attrs = std::string("doctype=\"") + doctype + "\"";
    tree->setBytes(tree->nodes[1], attrs.data(), attrs.size());
}

void ETWdeclareEmpty(_EtwTree* tree, const char* name) {
    if (tree && name && *name && !strpbrk(name, " \n")) tree->emptyNames.emplace(name);
}

void ETWdeclareCdata(_EtwTree* tree, const char* name, int rcdata) {
    if (tree && name && *name && !strpbrk(name, " \n")) (rcdata ? tree->rcdataNames : tree->cdataNames).emplace(name);
}

void ETWdestroyTree(_EtwTree* tree) { delete tree; }

int ETWwordCodeset(int codeset) {
    return codeset == OS_CODESET_JIS || codeset == OS_CODESET_EUC ? OS_CODESET_SBCS : codeset;
}

void ETWsetCodeset(_EtwTree* tree, int codeset) {
    if (tree) tree->codeset = codeset;
}

EtwNode ETWaddElement(_EtwTree* tree, EtwNode parent, const char* name, const char* attrs) {
    if (!name || !*name) return 0;
    EtwNode node = addNode(tree, parent, ETW_ELEMENT);
    if (!node) return 0;
    uint32_t number = tree->nameNumber(name);
    Node& n = tree->nodes[node];
    n.name = number;
    if (attrs) tree->setBytes(n, attrs, strlen(attrs));
    return node;
}

EtwNode ETWaddText(_EtwTree* tree, EtwNode parent, const char* text, long length) {
    if (!text || length <= 0) return 0;
    const void* nul = memchr(text, 0, (size_t)length);
    if (nul) length = (long)((const char*)nul - text);
    return addPieces(tree, parent, text, length, ETW_TEXT);
}

EtwNode ETWaddSdata(_EtwTree* tree, EtwNode parent, const char* entity) {
    if (!entity || !*entity) return 0;
    EtwNode node = addNode(tree, parent, ETW_SDATA);
    if (!node) return 0;
    std::string attrs = std::string("name=\"") + entity + "\"";
    uint32_t number = tree->nameNumber(entity);
    Node& n = tree->nodes[node];
    n.name = number;
    tree->setBytes(n, attrs.data(), attrs.size());
    return node;
}

EtwNode ETWaddData(_EtwTree* tree, EtwNode parent, const void* data, long length) {
    if (!data || length <= 0) return 0;
    return addPieces(tree, parent, (const char*)data, length, ETW_DATA);
}

long ETWnodeCount(const _EtwTree* tree) { return tree ? (long)tree->nodes.size() - 1 : 0; }

static const Node* nodeOf(const _EtwTree* tree, EtwNode node) {
    return tree && node >= 1 && node < tree->nodes.size() ? &tree->nodes[node] : nullptr;
}

int ETWkind(const _EtwTree* tree, EtwNode node) {
    const Node* n = nodeOf(tree, node);
    return n ? n->kind : -1;
}
EtwNode ETWparent(const _EtwTree* tree, EtwNode node) {
    const Node* n = nodeOf(tree, node);
    return n ? n->parent : 0;
}
EtwNode ETWfirstChild(const _EtwTree* tree, EtwNode node) {
    const Node* n = nodeOf(tree, node);
    return n ? n->firstChild : 0;
}
EtwNode ETWnextSister(const _EtwTree* tree, EtwNode node) {
    const Node* n = nodeOf(tree, node);
    return n ? n->nextSister : 0;
}
const char* ETWname(const _EtwTree* tree, EtwNode node) {
    const Node* n = nodeOf(tree, node);
    return n ? tree->names[n->name].c_str() : nullptr;
}
// A node's bytes are its attribute string or its text, by its kind.
static bool holdsData(int kind) { return kind == ETW_TEXT || kind == ETW_DATA; }
const char* ETWattrs(const _EtwTree* tree, EtwNode node) {
    const Node* n = nodeOf(tree, node);
    return n ? (holdsData(n->kind) ? "" : n->bytes) : nullptr;
}
const char* ETWdata(const _EtwTree* tree, EtwNode node, long* length) {
    const Node* n = nodeOf(tree, node);
    if (length) *length = n && holdsData(n->kind) ? (long)n->length : 0;
    return n ? (holdsData(n->kind) ? n->bytes : "") : nullptr;
}
uint32_t ETWelement(const _EtwTree* tree, EtwNode node) {
    const Node* n = nodeOf(tree, node);
    return n ? n->element : 0;
}

// ---------------------------------------------------------------------------------------------------------
// Writing.

namespace {

// Everything the writer derives per element, in element order (index = element number).
struct Element {
    EtwNode node;
    uint32_t parent;
    uint32_t lastInSubtree;
    uint32_t rsister;       // next sister, 0 for a last child
    uint32_t lsister;       // previous sister, 0 for a first child
    uint32_t tag;           // its long type name (index in the writer's list), set as the records are written
};

// A long type name in the tag file: where it starts and its length.
struct Tag {
    uint32_t offset;
    uint32_t length;
};

struct Writer {
    _EtwTree* tree;
    const char* book;
    const EtwOptions* options;
    std::vector<Element> elements;   // index 0 unused
    std::vector<unsigned char> records;

    bool fail(const char* what, uint32_t element, long value, long most) {
        ERRerrNum(writerErrors(), 6181, book, what, (unsigned long)element, value, most);
        return false;
    }

    // Numbers the nodes in document order (iteratively: documents may nest deeply).
    void number() {
        elements.assign(1, Element{});
        elements.reserve(tree->nodes.size());
        std::vector<EtwNode> stack{1};
        std::vector<EtwNode> children;
        while (!stack.empty()) {
            EtwNode id = stack.back();
            stack.pop_back();
            Node& n = tree->nodes[id];
            Element e{};
            e.node = id;
            e.parent = n.parent ? tree->nodes[n.parent].element : 0;
            n.element = (uint32_t)elements.size();
            elements.push_back(e);
            children.clear();
            for (EtwNode c = n.firstChild; c; c = tree->nodes[c].nextSister) children.push_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
        // Subtree ends and sisters.
        for (size_t i = elements.size() - 1; i >= 1; i--) {
            Element& e = elements[i];
            const Node& n = tree->nodes[e.node];
            e.lastInSubtree = n.lastChild ? elements[tree->nodes[n.lastChild].element].lastInSubtree : (uint32_t)i;
            e.rsister = n.nextSister ? tree->nodes[n.nextSister].element : 0;
            if (n.nextSister) elements[e.rsister].lsister = (uint32_t)i;
        }
    }

    // The number in the tree's name table of the last component of a node's type name.
    static uint32_t lastName(const Node& n) {
        return n.kind == ETW_ELEMENT ? n.name : n.kind == ETW_TEXT ? NAME_TEXT : n.kind == ETW_SDATA ? NAME_SDATA : NAME_DATA;
    }

    bool write(const Place& place) {
        number();
        uint32_t count = (uint32_t)elements.size() - 1;
        if (count < 2) return fail("element count", count, count, 2);
        std::vector<char> special = inListByName(nameList(options->special), tree->names);

        // Tag file: each distinct long name once; the tag number of an element is the position of its name.
        // The long name of an element is its parent's with its own last component after a comma (the root
        // and its children have their last component alone); it is built once for each pair of the
        // parent's tag and a last component, and looked up by its text only then, since two pairs may
        // still give one text.
        std::vector<unsigned char> tags((const unsigned char*)"#EDIR TAGS#\n", (const unsigned char*)"#EDIR TAGS#\n" + 12);
        std::vector<Tag> tagList;
        std::unordered_map<uint64_t, uint32_t> tagOfPair;     // (parent's tag + 1) << 32 | last name
        std::unordered_map<std::string, uint32_t> tagOfName;  // index in tagList
        std::string longName;
        // Data file: with Huffman coding held here; else only sized here and written from the tree.
        bool huffman = options->huffman != 0;
        std::vector<unsigned char> data;
        if (huffman) data.assign((const unsigned char*)"#EDIR DATA#\n", (const unsigned char*)"#EDIR DATA#\n" + 12);
        size_t dataSize = 12;
        records.assign((size_t)ET_EDR_HEADER + (size_t)ET_RECORD * (count + 1), 0);

        UTILsetWordParser(ETWwordCodeset(options->codeset), options->indexAlgorithm);
        long words = 1;
        std::vector<unsigned char> coded;
        std::vector<uint32_t> parentField(count + 1, 0);
        std::vector<bool> carriesHigh(count + 1, false);

        for (uint32_t i = 1; i <= count; i++) {
            Element& e = elements[i];
            const Node& n = tree->nodes[e.node];
            uint32_t last = lastName(n);
            uint64_t pair = e.parent > 1 ? ((uint64_t)elements[e.parent].tag + 1) << 32 | last : last;
            auto known = tagOfPair.find(pair);
            if (known != tagOfPair.end()) {
                e.tag = known->second;
            } else {
                const std::string& lastText = tree->names[last];
                if (e.parent > 1) {
                    const Tag& parentTag = tagList[elements[e.parent].tag];
                    longName.assign((const char*)tags.data() + parentTag.offset, parentTag.length);
                    longName.append(1, ',').append(lastText);
                } else {
                    longName.assign(lastText);
                }
                auto found = tagOfName.find(longName);
                if (found == tagOfName.end()) {
                    uint32_t offset = (uint32_t)tags.size();
                    if (offset > ET_NAME_OFFSET_MASK) return fail("type name offset", i, offset, ET_NAME_OFFSET_MASK);
                    if (longName.size() > 0xffff) return fail("type name", i, (long)longName.size(), 0xffff);
                    found = tagOfName.emplace(longName, (uint32_t)tagList.size()).first;
                    tagList.push_back(Tag{offset, (uint32_t)longName.size()});
                    tags.insert(tags.end(), longName.begin(), longName.end());
                    tags.push_back('\n');
                }
                e.tag = found->second;
                tagOfPair.emplace(pair, e.tag);
            }
            const Tag& tag = tagList[e.tag];
            unsigned char* r = &records[(size_t)ET_EDR_HEADER + (size_t)ET_RECORD * i];
            uint32_t flags = 0;
            if (n.firstChild) flags |= ET_F_HAS_CHILDREN;
            if (n.kind != ETW_ELEMENT) flags |= n.kind == ETW_SDATA ? ET_F_SPECIAL : ET_F_TEXT;
            if (n.kind == ETW_TEXT) flags |= ET_F_HAS_TEXT;
            if (n.kind == ETW_ELEMENT && i > 1 && special[n.name]) flags |= ET_F_SPECIAL;

            // Data: the text of a text node, else the attribute string.
            uint32_t dataOffset = (uint32_t)dataSize;
            long dataLength = (long)n.length;
            if (dataSize > 0xffffffffUL - 0x20000) return fail("data offset", i, (long)dataSize, 0xffffffffL);
            if (n.kind == ETW_TEXT && huffman) {
                coded.assign((size_t)dataLength * 3 + 8, 0);
                int used = UTILhuffmanEncode(n.bytes, coded.data(), (int)coded.size());
                if (used <= 0) return fail("coded text", i, dataLength, 0xffff);
                dataLength = used;
                if (dataLength > 0xffff) return fail("coded text", i, dataLength, 0xffff);
                data.insert(data.end(), coded.begin(), coded.begin() + used);
            } else {
                if (dataLength > 0xffff) return fail(n.kind == ETW_ELEMENT ? "attribute string" : "text", i, dataLength, 0xffff);
                if (huffman) data.insert(data.end(), n.bytes, n.bytes + dataLength);
            }
            dataSize += (size_t)dataLength;

            // Number: tag number of a tagged element, word number of a text node.
            uint32_t number = e.tag + 1;
            if (n.kind == ETW_TEXT || n.kind == ETW_DATA) {
                number = (uint32_t)words;
                if (n.kind == ETW_TEXT) words += UTILgetWordCount(n.bytes);
            }

            // Right sister, or the element after the subtree for a last child.
            uint32_t right = e.rsister;
            if (i == 1 || !right) {
                flags |= ET_F_LAST_CHILD;
                right = e.lastInSubtree < count ? e.lastInSubtree + 1 : 0;
            }
            // Left sister.
            uint32_t left = 0;
            if (e.lsister) {
                uint32_t d = i - e.lsister;
                if (d <= 0xffff) {
                    left = d;
                } else {
                    left = e.lsister & 0xffff;
                    flags |= ET_F_LSISTER_LOW;
                }
            }
            // Parent: the difference, or the low bits with the far flag (see the top of this file).
            if (e.parent) {
                uint32_t d = i - e.parent;
                if (d <= 0xffff) {
                    parentField[i] = d;
                } else {
                    flags |= ET_F_PARENT_FAR;
                    if (carriesHigh[i]) {
                        // Second of a pair: the field holds the high bits for the left sister; the parent
                        // is found through that sister.
                    } else if (e.rsister) {
                        parentField[i] = e.parent & 0xffff;
                        flags |= ET_F_SPLIT_PARENT;
                        parentField[e.rsister] = e.parent >> 16;
                        carriesHigh[e.rsister] = true;
                    } else {
                        parentField[i] = e.parent & 0xffff;
                    }
                }
            }
            put32(r, right);
            put32(r + 4, dataOffset);
            put32(r + 8, (tag.offset & ET_NAME_OFFSET_MASK) | flags);
            put32(r + 12, number);
            put16(r + 16, left);
            put16(r + 20, (uint32_t)dataLength);
            put16(r + 22, tag.length);
        }
        for (uint32_t i = 1; i <= count; i++)
            put16(&records[(size_t)ET_EDR_HEADER + (size_t)ET_RECORD * i + 18], parentField[i]);

        // Header.
        unsigned char* h = records.data();
        memcpy(h, "#EDIR EDIR#\n", 12);
        put32(h + 32, 0x00020000);
        put32(h + 36, (uint32_t)options->creationDate);
        put32(h + 44, count);
        put32(h + 48, ET_RECORD);
        put32(h + 64, (uint32_t)options->revision);
        put32(h + 68, (options->huffman ? ET_HDR_HUFFMAN : 0) | (options->twoByte ? ET_HDR_TWO_BYTE : 0));
        put32(h + 72, (uint32_t)(options->indexAlgorithm & 0xffff) << 16 | (uint32_t)(options->codeset & 0xffff));

        const std::string dir = "xol";
        if (mkdirat(place.folder, dir.c_str(), 0777) != 0 && errno != EEXIST) {
            ERRerrNum(writerErrors(), 6180, (place.shown + "/" + dir).c_str(), OSsaveProblem(errno));
            return false;
        }
        std::string base = dir + "/" + book;
        if (!writeFile(place, base + ".edr", records)) return false;
        if (huffman) {
            if (!writeFile(place, base + ".dat", data)) return false;
        } else {
            // The nodes' bytes in element order, straight from the tree.
            GatherFile out(place, base + ".dat");
            out.add("#EDIR DATA#\n", 12);
            for (uint32_t i = 1; i <= count; i++) {
                const Node& n = tree->nodes[elements[i].node];
                out.add(n.bytes, n.length);
            }
            if (!out.close()) return false;
        }
        // After the type names, which readers reach only by their offsets: the element types the document
        // type declares EMPTY, whose SGML is written without end tags ("#EMPTY", then each name after a
        // blank; the line alone when there are none). Then, only when there are such types, those declared
        // CDATA ("#CDATA" and the names), whose text SGML writes as it stands, and RCDATA ("#RCDATA").
        std::string declared = "#EMPTY";
        for (const std::string& name : tree->emptyNames) declared += " " + name;
        declared += "\n";
        const std::pair<const char*, const std::set<std::string>*> lines[] = {{"#CDATA", &tree->cdataNames},
                                                                              {"#RCDATA", &tree->rcdataNames}};
        for (const auto& line : lines) {
            if (line.second->empty()) continue;
            declared += line.first;
            for (const std::string& name : *line.second) declared += " " + name;
            declared += "\n";
        }
        tags.insert(tags.end(), declared.begin(), declared.end());
        if (!writeFile(place, base + ".tag", tags)) return false;
        for (int t = 0; t < options->tocCount; t++) {
            if (!writeToc(options->tocs[t], place, dir)) return false;
        }
        return true;
    }

    // Copies the 24 record bytes of an element (zeros for 0).
    void putRecord(unsigned char* p, uint32_t element) {
        if (element == 0) {
            memset(p, 0, ET_RECORD);
            return;
        }
        memcpy(p, &records[(size_t)ET_EDR_HEADER + (size_t)ET_RECORD * element], ET_RECORD);
    }

    bool tocFail(const EtwToc& toc, const char* what, long entry, long value, long most) {
        ERRerrNum(writerErrors(), 6182, book, toc.name, what, entry, value, most);
        return false;
    }

    bool writeToc(const EtwToc& toc, const Place& place, const std::string& dir) {
        if (!toc.name || !*toc.name) {
            ERRerrNum(writerErrors(), 6180, (place.shown + "/" + dir + "/.tdr").c_str(), "the contents have no name");
            return false;
        }
        int size = toc.entrySize;
        int stored = size == 0 ? 6 : size;
        if (stored != 6 && stored != 8 && stored != 10 && stored != 90) {
            ERRerrNum(writerErrors(), 6183, book, toc.name ? toc.name : "", size);
            return false;
        }
        std::vector<char> isEntry = inListByName(nameList(toc.entries), tree->names);
        std::vector<char> isTitle = inListByName(nameList(toc.titles), tree->names);
        uint32_t count = (uint32_t)elements.size() - 1;

        // Entries in document order, with their entry parent and level.
        struct Entry {
            uint32_t element;
            long parent;          // index of the enclosing entry, -1 at the top
            int level;
            long subtree;         // entries in its subtree, itself included
            std::vector<long> children;
        };
        std::vector<Entry> entries;
        std::vector<long> open;   // stack of entries whose subtree has not ended
        for (uint32_t i = 2; i <= count; i++) {
            const Node& n = tree->nodes[elements[i].node];
            if (n.kind != ETW_ELEMENT || !isEntry[n.name]) continue;
            while (!open.empty() && elements[entries[open.back()].element].lastInSubtree < i) open.pop_back();
            Entry e{i, open.empty() ? -1 : open.back(), open.empty() ? 1 : entries[open.back()].level + 1, 1, {}};
            long index = (long)entries.size();
            if (e.parent >= 0) entries[e.parent].children.push_back(index);
            entries.push_back(e);
            open.push_back(index);
        }
        for (long i = (long)entries.size() - 1; i >= 0; i--)
            if (entries[i].parent >= 0) entries[entries[i].parent].subtree += entries[i].subtree;

        // Storage order: document order for the depth-first forms, breadth-first for the others.
        std::vector<long> order;
        bool depthFirst = stored == 6 || stored == 8;
        if (depthFirst) {
            for (long i = 0; i < (long)entries.size(); i++) order.push_back(i);
        } else {
            for (long i = 0; i < (long)entries.size(); i++)
                if (entries[i].parent < 0) order.push_back(i);
            for (size_t k = 0; k < order.size(); k++)
                for (long c : entries[order[k]].children) order.push_back(c);
        }
        long topCount = 0;
        for (const Entry& e : entries)
            if (e.parent < 0) topCount++;

        std::vector<unsigned char> out(ET_TDR_HEADER, 0);
        memcpy(out.data(), "#EDIR TDIR#\n", 12);
        put32(&out[16], 0x00010000);
        put32(&out[20], (uint32_t)size);
        long nextChildren = topCount;   // where the children of the next entry in storage order begin
        for (size_t k = 0; k < order.size(); k++) {
            const Entry& e = entries[order[k]];
            unsigned char p[90] = {0};
            put32(p, e.element);
            if (e.level > 255) return tocFail(toc, "level", (long)k, e.level, 255);
            if (depthFirst) {
                long most = stored == 6 ? 0xff : 0xffffff;
                if (e.subtree > most) return tocFail(toc, "subtree entry count", (long)k, e.subtree, most);
                if (stored == 6) {
                    p[4] = (unsigned char)e.level;
                    p[5] = (unsigned char)e.subtree;
                } else {
                    put32(p + 4, (uint32_t)e.level << 24 | (uint32_t)e.subtree);
                }
            } else {
                put32(p + 4, (uint32_t)nextChildren);
                nextChildren += (long)e.children.size();
                p[8] = (unsigned char)e.level;
                const std::vector<long>& sisters = e.parent < 0 ? order : entries[e.parent].children;
                bool last = e.parent < 0 ? (long)k == topCount - 1 : sisters.back() == order[k];
                p[9] = (unsigned char)((last ? ET_TOC_LAST_SIBLING : 0) | (e.children.empty() ? ET_TOC_NO_CHILDREN : 0));
                if (stored == 90) {
                    // The title bearer is the first child of a title type; the third copy is the element that
                    // holds its text (its first child), so that a contents line needs no record page.
                    uint32_t bearer = 0;
                    const Node& en = tree->nodes[elements[e.element].node];
                    for (EtwNode c = en.firstChild; c && !bearer; c = tree->nodes[c].nextSister) {
                        const Node& cn = tree->nodes[c];
                        if (cn.kind == ETW_ELEMENT && isTitle[cn.name]) bearer = cn.element;
                    }
                    uint32_t holder = bearer && tree->nodes[elements[bearer].node].firstChild ? bearer + 1 : 0;
                    putRecord(p + 10, e.element);
                    put32(p + 34, bearer);
                    putRecord(p + 38, bearer);
                    put32(p + 62, holder);
                    putRecord(p + 66, holder);
                }
            }
            out.insert(out.end(), p, p + stored);
        }
        return writeFile(place, dir + "/" + toc.name + ".tdr", out);
    }
};

}  // namespace

int ETWwriteBook(_EtwTree* tree, const char* dbase, const char* book, const EtwOptions* options) {
    if (!tree || !dbase || !book || !*book) return 0;
    std::string folder = std::string(dbase) + "/books/" + book;
    int fd = makeDirs(folder) ? OSopenFolder(AT_FDCWD, folder.c_str()) : -1;
    if (fd < 0) {
        ERRerrNum(writerErrors(), 6180, folder.c_str(), OSsaveProblem(errno));
        return 0;
    }
    int written = ETWwriteBookAt(tree, fd, folder.c_str(), book, options);
    OSclose(fd);
    return written;
}

int ETWwriteBookAt(_EtwTree* tree, int bookFolder, const char* shown, const char* book, const EtwOptions* options) {
    if (!tree || bookFolder < 0 || !book || !*book) return 0;
    EtwOptions defaults{};
    Writer w{tree, book, options ? options : &defaults, {}, {}};
    return w.write(Place{bookFolder, shown ? shown : book}) ? 1 : 0;
}
