// Consistency of the message catalogues with the code: every message number that the code reports or looks
// up with a literal number has an entry in data/config/C/errors.txt or msgs.txt, and the printf conversions
// of each reported entry agree with the arguments the call passes. The whole src/ and tools/ trees are
// scanned, so calls added anywhere later are checked too.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The functions whose calls name a catalogue entry: the position of the number among the arguments, the
// catalogue it lives in, and the position of the first argument its text is applied to (-1: the text is
// not a format for arguments of the call). Add a row here for a new function that takes a number and
// formats its catalogue text with the following arguments.
struct Reporter {
    const char* name;
    int numberArg;
    char catalogue;  // 'e' errors.txt, 'm' msgs.txt
    int firstFormatArg;
};
const Reporter kReporters[] = {
    {"ERRerrNum", 1, 'e', 2},
    {"ERRverrNum", 1, 'e', -1},
    {"ERRlookup", 1, 'e', -1},
    {"ERRmessage", 1, 'm', -1},
    {"_SCRIPTerror", 0, 'e', 1},
    // The GUI framework: message texts, dialog messages and labels, and the numbered message boxes.
    {"lookupString", 0, 'm', -1},
    {"setMessage", 0, 'm', -1},
    {"setButtonLabel", 1, 'm', -1},
    {"showText", 0, 'm', 1},
    {"showError", 0, 'e', 1},
    // The toolkit's lookup errors shown in a view's window.
    {"_BKLlookupError", 1, 'e', 2},
    // The toolkit's reports about a note's file.
    {"_noteTell", 2, 'e', 3},
    // The library window's reports about its collection list's entries.
    {"_entryReport", 1, 'e', 2},
};

struct CallSite {
    std::string file;
    int line;
    const Reporter* reporter;
    int number;
    std::vector<std::string> args;  // the arguments the text is applied to
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces comments by spaces (keeping line feeds), leaving string and character literals alone.
std::string stripComments(const std::string& s) {
    std::string out = s;
    size_t i = 0, n = s.size();
    while (i < n) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            char q = c;
            i++;
            while (i < n && s[i] != q) i += (s[i] == '\\') ? 2 : 1;
            i++;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) {
                if (s[i] != '\n') out[i] = ' ';
                i++;
            }
            if (i < n) out[i] = out[i + 1] = ' ';
            i += 2;
        } else {
            i++;
        }
    }
    return out;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits the argument list that starts just after an opening parenthesis at top-level commas; false when
// the list does not close.
bool splitArgs(const std::string& s, size_t start, std::vector<std::string>* args) {
    int depth = 0;
    std::string cur;
    for (size_t i = start; i < s.size(); i++) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < s.size() && s[j] != c) j += (s[j] == '\\') ? 2 : 1;
            cur.append(s, i, j - i + 1);
            i = j;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') depth++;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                if (!trim(cur).empty() || !args->empty()) args->push_back(trim(cur));
                return true;
            }
            depth--;
        }
        if (c == ',' && depth == 0) {
            args->push_back(trim(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    return false;
}

bool isIdentChar(char c) { return isalnum((unsigned char)c) || c == '_'; }

bool parseNumber(const std::string& s, int* number) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *number = std::stoi(s);
    return true;
}

std::vector<CallSite> scanSource(const std::string& file, const std::string& text) {
    std::vector<CallSite> calls;
    std::string s = stripComments(text);
    for (const Reporter& r : kReporters) {
        std::string name = r.name;
        for (size_t pos = s.find(name); pos != std::string::npos; pos = s.find(name, pos + 1)) {
            if (pos > 0 && isIdentChar(s[pos - 1])) continue;
            size_t p = pos + name.size();
            if (p < s.size() && isIdentChar(s[p])) continue;
            while (p < s.size() && isspace((unsigned char)s[p])) p++;
            if (p >= s.size() || s[p] != '(') continue;
            std::vector<std::string> args;
            if (!splitArgs(s, p + 1, &args)) continue;
            int number;
            // Declarations and calls with a computed number are not catalogue references.
            if ((int)args.size() <= r.numberArg || !parseNumber(args[r.numberArg], &number)) continue;
            CallSite c{file, 1 + (int)std::count(s.begin(), s.begin() + pos, '\n'), &r, number, {}};
            if (r.firstFormatArg >= 0)
                for (size_t i = r.firstFormatArg; i < args.size(); i++) c.args.push_back(args[i]);
            calls.push_back(c);
        }
    }
    return calls;
}

void scanTree(const std::string& dir, std::vector<CallSite>* calls) {
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (name[0] == '.') continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            scanTree(path, calls);
            continue;
        }
        size_t dot = name.rfind('.');
        std::string ext = dot == std::string::npos ? "" : name.substr(dot);
        if (ext == ".cpp" || ext == ".h" || ext == ".c" || ext == ".cc" || ext == ".hpp") {
            auto found = scanSource(path, readFile(path));
            calls->insert(calls->end(), found.begin(), found.end());
        }
    }
}

// A catalogue read with the reader's rules: comments and empty lines skipped, the number read from the
// start of the line, the text after the first word, backslash continuations joined by a line feed.
struct Catalogue {
    std::map<int, std::string> entries;
    std::vector<int> duplicates;
};

Catalogue parseCatalogue(const std::string& text) {
    Catalogue cat;
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        if (l.empty() || l[0] == '#') continue;
        size_t p = l.find_first_not_of(" \t");
        if (p == std::string::npos) continue;
        int number = atoi(l.c_str() + p);
        p = l.find_first_of(" \t", p);
        p = p == std::string::npos ? l.size() : l.find_first_not_of(" \t", p);
        std::string entry = p == std::string::npos ? "" : l.substr(p);
        while (!entry.empty() && entry.back() == '\\' && i + 1 < lines.size()) {
            entry.pop_back();
            const std::string& next = lines[i + 1];
            if (next.empty() || next[0] == '#') break;
            i++;
            entry += "\n" + next;
        }
        if (cat.entries.count(number))
            cat.duplicates.push_back(number);
        else
            cat.entries[number] = entry;
    }
    return cat;
}

// One printf conversion of a catalogue text.
struct Conversion {
    std::string size;  // "", "h", "hh", "l", "ll", "L", "z", "j", "t"
    char letter;
    int stars;  // '*' widths and precisions, each taking an int argument first
};

// The conversions of a format; false (with the reason) when the format cannot be used for a report.
bool conversions(const std::string& f, std::vector<Conversion>* out, std::string* why) {
    for (size_t i = 0; i < f.size(); i++) {
        if (f[i] == '\\') {
            i++;
            continue;
        }
        if (f[i] != '%') continue;
        i++;
        if (i < f.size() && f[i] == '%') continue;
        Conversion c{"", 0, 0};
        while (i < f.size() && strchr("-+ 0#", f[i])) i++;
        if (i < f.size() && f[i] == '*') c.stars++, i++;
        while (i < f.size() && isdigit((unsigned char)f[i])) i++;
        if (i < f.size() && f[i] == '.') {
            i++;
            if (i < f.size() && f[i] == '*') c.stars++, i++;
            while (i < f.size() && isdigit((unsigned char)f[i])) i++;
        }
        if (i < f.size() && (f[i] == 'h' || f[i] == 'l')) {
            c.size += f[i++];
            if (i < f.size() && f[i] == c.size[0]) c.size += f[i++];
        } else if (i < f.size() && strchr("Lzjt", f[i])) {
            c.size += f[i++];
        }
        c.letter = i < f.size() ? f[i] : 0;
        if (c.letter == 'n') {
            *why = "holds a %n";
            return false;
        }
        if (!c.letter || !strchr("cdeEfgGiopsuxX", c.letter)) {
            *why = std::string("has an unknown conversion '") + (c.letter ? c.letter : ' ') + "'";
            return false;
        }
        out->push_back(c);
    }
    return true;
}

// What can be told of an argument's type from its text alone.
enum ArgKind { UNKNOWN, STRING, INT, LONG, DOUBLE, POINTER };

ArgKind argKind(const std::string& raw) {
    std::string a = trim(raw);
    if (a.empty()) return UNKNOWN;
    if (a[0] == '"' || a.compare(0, 3, "u8\"") == 0) return STRING;
    if (a[0] == '\'') return INT;
    if (a.size() > 8 && a.compare(a.size() - 8, 8, ".c_str()") == 0) return STRING;
    if (a == "nullptr" || a == "NULL") return POINTER;
    std::string num = a[0] == '-' ? a.substr(1) : a;
    if (!num.empty() && isdigit((unsigned char)num[0])) {
        if (num.find_first_of(".eE") != std::string::npos && num.find("0x") != 0) return DOUBLE;
        std::string suffix;
        while (!num.empty() && isalpha((unsigned char)num.back()) && !isxdigit((unsigned char)num.back()))
            suffix.insert(suffix.begin(), (char)tolower(num.back())), num.pop_back();
        return suffix.find('l') != std::string::npos ? LONG : INT;
    }
    static const struct {
        const char* cast;
        ArgKind kind;
    } casts[] = {{"(int)", INT},          {"(unsigned)", INT},   {"(unsigned int)", INT}, {"(long)", LONG},
                 {"(unsigned long)", LONG}, {"(double)", DOUBLE}, {"(const char*)", STRING},
                 {"(char*)", STRING},      {"(char *)", STRING}, {"(const char *)", STRING},
                 {"(void*)", POINTER},     {"(void *)", POINTER}};
    for (const auto& c : casts)
        if (a.compare(0, strlen(c.cast), c.cast) == 0) return c.kind;
    return UNKNOWN;
}

// Problems of one call against its catalogue entry.
std::vector<std::string> checkCall(const CallSite& call, const Catalogue& errors, const Catalogue& msgs) {
    std::vector<std::string> problems;
    const Catalogue& cat = call.reporter->catalogue == 'e' ? errors : msgs;
    const char* catName = call.reporter->catalogue == 'e' ? "errors.txt" : "msgs.txt";
    auto where = [&]() {
        return call.file + ":" + std::to_string(call.line) + ": " + call.reporter->name + " " +
               std::to_string(call.number) + ": ";
    };
    auto it = cat.entries.find(call.number);
    if (it == cat.entries.end()) {
        problems.push_back(where() + "no entry in " + catName);
        return problems;
    }
    if (call.reporter->firstFormatArg < 0) return problems;
    std::vector<Conversion> convs;
    std::string why;
    if (!conversions(it->second, &convs, &why)) {
        problems.push_back(where() + "the entry \"" + it->second + "\" " + why);
        return problems;
    }
    size_t needed = 0;
    for (const auto& c : convs) needed += 1 + c.stars;
    if (needed != call.args.size()) {
        problems.push_back(where() + "the entry \"" + it->second + "\" takes " + std::to_string(needed) +
                           " arguments, the call passes " + std::to_string(call.args.size()));
        return problems;
    }
    size_t ai = 0;
    for (const auto& c : convs) {
        for (int s = 0; s < c.stars; s++, ai++) {
            ArgKind k = argKind(call.args[ai]);
            if (k != UNKNOWN && k != INT)
                problems.push_back(where() + "a '*' needs an int, the call passes " + call.args[ai]);
        }
        ArgKind k = argKind(call.args[ai]);
        const std::string& arg = call.args[ai++];
        bool ok = true;
        switch (k) {
        case UNKNOWN:
            break;
        case STRING:
            ok = c.letter == 's' || c.letter == 'p';
            break;
        case POINTER:
            ok = c.letter == 's' || c.letter == 'p';
            break;
        case INT:
            ok = strchr("cdiouxX", c.letter) && (c.size.empty() || c.size == "h" || c.size == "hh");
            break;
        case LONG:
            ok = strchr("diouxX", c.letter) && c.size == "l";
            break;
        case DOUBLE:
            ok = strchr("eEfgG", c.letter) && c.size != "L";
            break;
        }
        if (!ok)
            problems.push_back(where() + "%" + c.size + c.letter + " of \"" + it->second +
                               "\" does not take the argument " + arg);
    }
    return problems;
}

Catalogue loadCatalogue(const char* name) {
    std::string path = std::string(TAVORIN_DATA_DIR) + "/config/C/" + name;
    std::ifstream probe(path);
    EXPECT_TRUE(probe.good()) << path;
    return parseCatalogue(readFile(path));
}

TEST(CatalogueConsistency, EveryNumberUsedInTheCodeHasAMatchingEntry) {
    std::vector<CallSite> calls;
    scanTree(std::string(TAVORIN_SOURCE_DIR) + "/src", &calls);
    ASSERT_FALSE(calls.empty()) << "no numbered report found under src/";
    // Programs kept beside the sources (the book compiler) report through the same catalogue.
    struct stat st;
    std::string tools = std::string(TAVORIN_SOURCE_DIR) + "/tools";
    if (stat(tools.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) scanTree(tools, &calls);
    Catalogue errors = loadCatalogue("errors.txt"), msgs = loadCatalogue("msgs.txt");
    std::vector<std::string> problems;
    for (const auto& call : calls) {
        auto p = checkCall(call, errors, msgs);
        problems.insert(problems.end(), p.begin(), p.end());
    }
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
}

TEST(CatalogueConsistency, EntriesAreUniqueAndErrorTextsAreUsableFormats) {
    Catalogue errors = loadCatalogue("errors.txt"), msgs = loadCatalogue("msgs.txt");
    EXPECT_TRUE(errors.duplicates.empty()) << "duplicate number in errors.txt: " << errors.duplicates[0];
    EXPECT_TRUE(msgs.duplicates.empty()) << "duplicate number in msgs.txt: " << msgs.duplicates[0];
    for (const auto& e : errors.entries) {
        std::vector<Conversion> convs;
        std::string why;
        EXPECT_TRUE(conversions(e.second, &convs, &why)) << "errors.txt " << e.first << " " << why;
        EXPECT_LT(e.second.size(), 256u) << "errors.txt " << e.first << " is too long";
    }
    for (const auto& e : msgs.entries) {
        EXPECT_EQ(e.second.find("%n"), std::string::npos) << "msgs.txt " << e.first;
        EXPECT_LT(e.second.size(), 256u) << "msgs.txt " << e.first << " is too long";
    }
    // The four severity words.
    for (int n = 3; n <= 6; n++) {
        ASSERT_TRUE(errors.entries.count(n)) << n;
        EXPECT_EQ(errors.entries[n].find('%'), std::string::npos);
    }
}

// The checker itself finds what it is meant to find.
TEST(CatalogueConsistency, CheckerFindsMissingEntriesAndMismatchedArguments) {
    Catalogue errors = parseCatalogue(
        "# c\n"
        "2001 Cannot open %s\n"
        "2002 %d of %ld \\\n"
        "in %s\n"
        "2003 %*d\n"
        "2004 %n\n"
        "2005 none\n");
    Catalogue msgs = parseCatalogue("29 Title\n");
    EXPECT_EQ(errors.entries[2002], "%d of %ld \nin %s");
    std::string src =
        "void ERRerrNum(_Err* p, int number, ...);  // a declaration\n"
        "ERRerrNum(pkg, 2001, path);\n"
        "ERRerrNum(pkg, 2001, \"a, b\");\n"
        "/* ERRerrNum(pkg, 9999); in a comment */\n"
        "ERRerrNum(NULL, 2002,\n   count, (long)total, name.c_str());\n"
        "ERRerrNum(pkg, 2003, 5, 7);\n"
        "ERRerrNum(pkg, 2001, 17);\n"
        "ERRerrNum(pkg, 2001);\n"
        "ERRerrNum(pkg, 2002, 1, 2, \"x\");\n"
        "ERRerrNum(pkg, 2004, &n);\n"
        "ERRerrNum(pkg, 2005, f(a, b));\n"
        "ERRerrNum(pkg, 4242);\n"
        "ERRmessage(pkg, 29, &text, NULL);\n"
        "ERRmessage(pkg, 30, &text, NULL);\n"
        "ERRerrNum(pkg, number, x);\n"
        "MyERRerrNum(pkg, 4243);\n";
    auto calls = scanSource("f.cpp", src);
    ASSERT_EQ(calls.size(), 12u);
    std::vector<std::string> problems;
    for (const auto& c : calls) {
        auto p = checkCall(c, errors, msgs);
        problems.insert(problems.end(), p.begin(), p.end());
    }
    std::vector<std::string> expected = {
        "f.cpp:8: ERRerrNum 2001: %s of \"Cannot open %s\" does not take the argument 17",
        "f.cpp:9: ERRerrNum 2001: the entry \"Cannot open %s\" takes 1 arguments, the call passes 0",
        "f.cpp:10: ERRerrNum 2002: %ld of \"%d of %ld \nin %s\" does not take the argument 2",
        "f.cpp:11: ERRerrNum 2004: the entry \"%n\" holds a %n",
        "f.cpp:12: ERRerrNum 2005: the entry \"none\" takes 0 arguments, the call passes 1",
        "f.cpp:13: ERRerrNum 4242: no entry in errors.txt",
        "f.cpp:15: ERRmessage 30: no entry in msgs.txt",
    };
    std::sort(problems.begin(), problems.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a.substr(6)) < std::stoi(b.substr(6));
    });
    EXPECT_EQ(problems, expected);
}

}  // namespace
