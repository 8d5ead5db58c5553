// ibasetool: a command-line look into record bases, for people and tests.
//
//   ibasetool dump FILE                 every record in key order, one line each
//   ibasetool get FILE KEY              one record's data (raw bytes) or its inline pair
//   ibasetool put FILE [-append] LIST   creates FILE from LIST, restructures and closes it
//   ibasetool restructure FILE          balances the trees of an existing file in place
//   ibasetool hash FILE KEY             the bucket of a key in FILE
//   ibasetool hash -buckets N KEY       the bucket of a key for N buckets
//
// Keys and values on the command line and in lists are written with escapes: \xHH for any byte, \\ for
// a backslash, \t, \n, \s for a blank. A dump line is the escaped key, a tab and either "data", a blank and
// the escaped data, "inline V1 V2" or "none". A LIST line has the same form ("data" followed by the escaped
// data, "inline V1 V2", or "none"), so a dump can be put back.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "engine/ibase.h"
#include "engine/ibaseint.h"

namespace {

std::string escape(const char* p, size_t n) {
    std::string out;
    char buf[8];
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)p[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == ' ') {
            out += "\\s";
        } else if (c < 0x21 || c >= 0x7f) {
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 and the unescaped text, 0 for a malformed escape.
int unescape(const std::string& in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '\\') {
            *out += in[i];
            continue;
        }
        if (++i >= in.size()) return 0;
        switch (in[i]) {
        case '\\': *out += '\\'; break;
        case 't': *out += '\t'; break;
        case 'n': *out += '\n'; break;
        case 's': *out += ' '; break;
        case 'x': {
            if (i + 2 >= in.size()) return 0;
            int h = hexDigit(in[i + 1]), l = hexDigit(in[i + 2]);
            if (h < 0 || l < 0) return 0;
            *out += (char)(h * 16 + l);
            i += 2;
            break;
        }
        default: return 0;
        }
    }
    return 1;
}

int usage() {
    fprintf(stderr,
            "usage: ibasetool dump FILE\n"
            "       ibasetool get FILE KEY\n"
            "       ibasetool put FILE [-append] LIST\n"
            "       ibasetool restructure FILE\n"
            "       ibasetool hash FILE KEY | hash -buckets N KEY\n");
    return 2;
}

// Adds a record without data. A file written by lookup gives a new record an empty data area instead,
// which would read back as data of length 0: the record is reserved as an appended one, which the writer
// links by lookup when its key does not sort last in its bucket. 0, or -1.
int addNone(_Ibase* ib, const char* key, int keyLength) {
    IbaseNode node;
    return _IBASEallocRec(ib, key, keyLength, 0, &node, 0, 0, 0) < 0 ? -1 : 0;
}

int failed(const char* what, const char* path) {
    fprintf(stderr, "ibasetool: %s %s failed (record base error %d)\n", what, path, _IBASE__ERRNO);
    return 1;
}

int dump(const char* path) {
    _Ibase* ib = IBASEnewRead(path, 1);
    if (!ib) return failed("opening", path);
    IbaseCursor* c = _IBASEnewCursor(ib);
    if (!c) {
        IBASEdestroyRead(ib);
        return failed("walking", path);
    }
    const char* key;
    int kl;
    IbaseNode node;
    int r;
    int status = 0;
    while ((r = _IBASEnextCursor(c, &key, &kl, &node)) == 1) {
        std::string line = escape(key, (size_t)kl) + "\t";
        if (_IBASEisInline(node)) {
            line += "inline " + std::to_string(node.dataLength) + " " + std::to_string(node.dataOffset & ~IBASE_INLINE);
        } else if (node.dataOffset == 0) {
            line += "none";
        } else {
            std::string k(key, (size_t)kl);
            char* data = nullptr;
            int n = IBASEmatchSmallRec(ib, k.data(), (int)k.size(), &data, nullptr, nullptr);
            if (n < 0) {
                status = failed("reading", path);
                break;
            }
            line += "data " + escape(data, (size_t)n);
            OSfree(data);
        }
        printf("%s\n", line.c_str());
    }
    if (r < 0) status = failed("walking", path);
    _IBASEdestroyCursor(c);
    IBASEdestroyRead(ib);
    return status;
}

int get(const char* path, const char* escapedKey) {
    std::string key;
    if (!unescape(escapedKey, &key)) return usage();
    _Ibase* ib = IBASEnewRead(path, 1);
    if (!ib) return failed("opening", path);
    char* data = nullptr;
    long v1 = 0, v2 = 0;
    // A key length of 0 would mean a NUL-terminated key: the empty key is passed as "".
    int r = IBASEmatchSmallRec(ib, key.empty() ? "" : key.data(), (int)key.size(), &data, &v1, &v2);
    int status = 0;
    if (r >= 0) {
        fwrite(data, 1, (size_t)r, stdout);
        OSfree(data);
    } else if (r == IBASE_MATCH_INLINE) {
        printf("inline %ld %ld\n", v1, v2);
    } else if (r == IBASE_MATCH_NO_DATA) {
        printf("none\n");
    } else {
        fprintf(stderr, "ibasetool: key not found\n");
        status = 1;
    }
    IBASEdestroyRead(ib);
    return status;
}

int put(const char* path, const char* listPath, int lookup) {
    FILE* in = fopen(listPath, "r");
    if (!in) {
        fprintf(stderr, "ibasetool: cannot read %s\n", listPath);
        return 1;
    }
    std::vector<std::string> lines;
    std::string line;
    int c;
    while ((c = fgetc(in)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += (char)c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    fclose(in);
    _Ibase* ib = IBASEnew(path, 1, (int)lines.size(), lookup);
    if (!ib) return failed("creating", path);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        size_t tab = l.find('\t');
        std::string key, value;
        bool ok = tab != std::string::npos && unescape(l.substr(0, tab), &key);
        std::string rest = ok ? l.substr(tab + 1) : "";
        int r = -1;
        if (ok && rest.compare(0, 5, "data ") == 0 && unescape(rest.substr(5), &value)) {
            r = IBASEaddRec(ib, key.empty() ? "" : key.data(), (int)key.size(), value.data(), (int)value.size(), 0, 0);
        } else if (ok && rest == "none") {
            r = addNone(ib, key.data(), (int)key.size());
        } else if (ok && rest.compare(0, 7, "inline ") == 0) {
            char* end;
            long v1 = strtol(rest.c_str() + 7, &end, 10);
            long v2 = strtol(end, &end, 10);
            if (*end == 0 && v1 != 0)
                r = IBASEaddRec(ib, key.empty() ? "" : key.data(), (int)key.size(), nullptr, 0, v1, v2);
            else
                ok = false;
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "ibasetool: %s line %zu: malformed\n", listPath, i + 1);
            IBASEdestroy(ib);
            return 1;
        }
        if (r != 0) {
            IBASEdestroy(ib);
            return failed("adding to", path);
        }
    }
    if (IBASErestructure(ib, nullptr) != 0) {
        IBASEdestroy(ib);
        return failed("restructuring", path);
    }
    if (IBASEdestroy(ib) != 0) return failed("closing", path);
    return 0;
}

// Rewrites an existing file balanced: copies it into a new file by lookup, then restructures that file
// into place.
int restructure(const char* path) {
    _Ibase* src = IBASEnewRead(path, 1);
    if (!src) return failed("opening", path);
    std::string temp = std::string(path) + ".new";
    _Ibase* dst = IBASEnew(temp.c_str(), 1, (int)src->records, 1);
    if (!dst) {
        IBASEdestroyRead(src);
        return failed("creating", temp.c_str());
    }
    IbaseCursor* c = _IBASEnewCursor(src);
    const char* key;
    int kl;
    IbaseNode node;
    int r = c ? 1 : -1;
    while (c && (r = _IBASEnextCursor(c, &key, &kl, &node)) == 1) {
        std::string k(key, (size_t)kl);
        const char* kp = k.empty() ? "" : k.data();
        int added;
        if (_IBASEisInline(node)) {
            added = IBASEaddRec(dst, kp, kl, nullptr, 0, (long)node.dataLength, (long)(node.dataOffset & ~IBASE_INLINE));
        } else if (node.dataOffset == 0) {
            added = addNone(dst, kp, kl);
        } else {
            char* data = nullptr;
            int n = IBASEmatchSmallRec(src, kp, kl, &data, nullptr, nullptr);
            added = n < 0 ? -1 : IBASEaddRec(dst, kp, kl, data, n, 0, 0);
            OSfree(data);
        }
        if (added != 0) {
            r = -1;
            break;
        }
    }
    _IBASEdestroyCursor(c);
    IBASEdestroyRead(src);
    if (r != 0 || IBASErestructure(dst, nullptr) != 0) {
        IBASEdestroy(dst);
        remove(temp.c_str());
        return failed("restructuring", path);
    }
    if (IBASEdestroy(dst) != 0 || rename(temp.c_str(), path) != 0) {
        remove(temp.c_str());
        return failed("replacing", path);
    }
    return 0;
}

int hash(int argc, char** argv) {
    std::string key;
    if (argc == 5 && strcmp(argv[2], "-buckets") == 0) {
        char* end;
        long n = strtol(argv[3], &end, 10);
        // A file has at least one bucket: 0 would divide by zero.
        if (!isdigit((unsigned char)argv[3][0]) || *end || n < 1 || n > 0x7fffffffL || !unescape(argv[4], &key))
            return usage();
        printf("%u\n", _IBASEgetHashKey(key.data(), (int)key.size(), (uint32_t)n, IBASE_HASH_MODE));
        return 0;
    }
    if (argc != 4 || !unescape(argv[3], &key)) return usage();
    _Ibase* ib = IBASEnewRead(argv[2], 1);
    if (!ib) return failed("opening", argv[2]);
    printf("%u\n", _IBASEgetHashKey(key.data(), (int)key.size(), ib->buckets, ib->hashMode));
    IBASEdestroyRead(ib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("ibasetool");
    if (argc < 3) return usage();
    std::string cmd = argv[1];
    if (cmd == "dump" && argc == 3) return dump(argv[2]);
    if (cmd == "get" && argc == 4) return get(argv[2], argv[3]);
    if (cmd == "put" && argc == 4) return put(argv[2], argv[3], 1);
    if (cmd == "put" && argc == 5 && strcmp(argv[3], "-append") == 0) return put(argv[2], argv[4], 0);
    if (cmd == "restructure" && argc == 3) return restructure(argv[2]);
    if (cmd == "hash") return hash(argc, argv);
    return usage();
}
