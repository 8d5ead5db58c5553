// The tokenizer against a reference parser, and against real document type definitions.
//
// The documents of fixtures/sgml/compare are printed by the sgmltok tool and by onsgmls; both outputs are
// normalised to one format (elements, sorted attribute values, data with white space collapsed,
// processing instructions) and must agree. Real DTDs installed by Debian packages must tokenize from the
// start to the end of a small document without an error.
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "common/testfiles.h"
#include "tok_harness.h"

using namespace tokt;

namespace {

// Both tools read the fixtures from this directory; onsgmls is started inside it, so relative
// references in the documents resolve against it.
const std::string fixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/sgml/compare";

// This is true whenever stat succeeds, so a directory counts as well as a file; the tests use it
// to skip when a tool or DTD is not installed.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// getline drops each newline, so a trailing newline adds no empty line; a last line without a
// newline is still kept, and carriage returns stay in the lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The normalised form: "(NAME", then "ANAME=value" sorted by name, ")NAME", "-data" with white space
// collapsed and trimmed, "?instruction".
class Normal {
  public:
    // Pending data is flushed first, so text that came before the tag is printed before it. The
    // map is ordered by name, so attribute lines come out sorted whatever order the input gave
    // them.
    void start(const std::string& name, std::map<std::string, std::string> attrs) {
        flush();
        lines.push_back("(" + name);
        for (auto& a : attrs) lines.push_back("A" + a.first + "=" + a.second);
    }
    // Flushes first so that data inside the element is printed before its closing line.
    void end(const std::string& name) {
        flush();
        lines.push_back(")" + name);
    }
    // Instruction text is collapsed like data, so the two outputs may break or indent it
    // differently.
    void pi(const std::string& text) {
        flush();
        lines.push_back("?" + collapse(text));
    }
    // Data is only collected here and collapsed on the next flush, so pieces that arrive
    // separately join into one line, with white space across their seam merged; for example, "a "
    // then " b" gives "-a b".
    void data(const std::string& text) { pending += text; }
    // The final flush is needed to emit data that follows the last tag.
    std::string result() {
        flush();
        std::string out;
        for (auto& l : lines) out += l + "\n";
        return out;
    }

  private:
    // Only blank, tab, newline and carriage return count as white space. A run of them becomes one
    // blank, leading white space is dropped because out is still empty, and trailing blanks are
    // trimmed; for example, "  a\t\n b " gives "a b".
    static std::string collapse(const std::string& s) {
        std::string out;
        for (char c : s) {
            bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (space) {
                if (!out.empty() && out.back() != ' ') out += ' ';
            } else {
                out += c;
            }
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
    // Data that is all white space collapses to nothing and produces no line, so white space
    // between tags is ignored on both sides of the comparison.
    void flush() {
        std::string d = collapse(pending);
        pending.clear();
        if (!d.empty()) lines.push_back("-" + d);
    }
    std::vector<std::string> lines;
    std::string pending;
};

// onsgmls output: "A" attribute lines before "(", "-" data with escapes, "?" instructions.
std::string normaliseReference(const std::string& esis) {
    // Collects the A lines that precede an open line; the next '(' takes them all.
    Normal n;
    std::map<std::string, std::string> attrs;
    for (const std::string& line : splitLines(esis)) {
        if (line.empty()) continue;
        // The line is known not to be empty here, so substr(1) is valid and rest is the line
        // without its type character.
        std::string rest = line.substr(1);
        switch (line[0]) {
            case 'A': {
                // An attribute line is "Aname TYPE value". The name runs to the first blank, and
                // the rest is split again at its first blank into the type word and the value; for
                // example, "AHREF CDATA x y" gives HREF with the value "x y". IMPLIED attributes
                // are left out of the map, and a type with no value gives an empty value.
                size_t sp = rest.find(' ');
                std::string name = rest.substr(0, sp);
                std::string type = sp == std::string::npos ? "" : rest.substr(sp + 1);
                size_t sp2 = type.find(' ');
                if (type == "IMPLIED") break;
                attrs[name] = sp2 == std::string::npos ? "" : type.substr(sp2 + 1);
                break;
            }
            case '(':
                // The collected attributes belong to this element only; clearing them keeps them
                // off the next one.
                n.start(rest, attrs);
                attrs.clear();
                break;
            case ')': n.end(rest); break;
            case '?': n.pi(rest); break;
            case '-': {
                std::string d;
                for (size_t i = 0; i < rest.size(); i++) {
                    if (rest[i] != '\\' || i + 1 == rest.size()) {
                        d += rest[i];
                        continue;
                    }
                    char e = rest[++i];
                    if (e == 'n') {
                        d += ' ';
                    } else if (e == '\\') {
                        d += '\\';
                    } else if (e == '|') {
                        // brackets around SDATA text
                    } else if (e == '#') {
                        // With "\#65;", i is on '#' and the number is read up to the ';'. Setting
                        // i to the ';' lets the loop's i++ step past it, so the result is 'A'.
                        size_t semi = rest.find(';', i);
                        d += (char)atoi(rest.substr(i + 1, semi - i - 1).c_str());
                        i = semi;
                    } else if (e >= '0' && e <= '7') {
                        // Exactly three octal digits are read; "\101" gives 'A'. Adding 2, plus
                        // the loop's i++, moves i past the three digits.
                        d += (char)strtol(rest.substr(i, 3).c_str(), nullptr, 8);
                        i += 2;
                    }
                }
                n.data(d);
                break;
            }
            default: break;
        }
    }
    return n.result();
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char e = s[++i];
        if (e == 't') out += '\t';
        else if (e == 'n') out += '\n';
        else if (e == 'r') out += '\r';
        else if (e == '\\') out += '\\';
        else if (e == 'x') {
            // For "\x41", the two characters after the 'x' give 'A'; adding 2 to i skips them.
            out += (char)strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        }
    }
    return out;
}

// Attribute text of a start tag: items name=value, values bare or quoted.
std::map<std::string, std::string> parseAttrs(const std::string& text) {
    // A repeated name keeps its last value.
    std::map<std::string, std::string> attrs;
    size_t i = 0;
    // Each pass skips blanks and takes the name up to the next '=', untrimmed. A quoted value runs
    // to the next quote of the same kind, or to the end of the text if it is never closed; a bare
    // value runs to the next blank. The loop stops once no '=' remains.
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') i++;
        size_t eq = text.find('=', i);
        if (eq == std::string::npos) break;
        std::string name = text.substr(i, eq - i);
        i = eq + 1;
        std::string value;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            size_t close = text.find(text[i], i + 1);
            value = text.substr(i + 1, close - i - 1);
            i = close == std::string::npos ? text.size() : close + 1;
        } else {
            size_t sp = text.find(' ', i);
            value = text.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
            i = sp == std::string::npos ? text.size() : sp;
        }
        attrs[name] = value;
    }
    return attrs;
}

// sgmltok output: tab-separated line, type, type name, keyword, name or text, attributes.
std::string normaliseOurs(const std::string& out, int* errors) {
    // Text between a PI start and a PI end is gathered in piText rather than passed on as content
    // data.
    Normal n;
    bool inPi = false;
    std::string piText;
    for (const std::string& line : splitLines(out)) {
        // This line is the only place *errors is set, so a caller's value stays unchanged if the
        // tool prints no count line.
        if (line.rfind("# errors ", 0) == 0) {
            *errors = atoi(line.c_str() + 9);
            continue;
        }
        // Each line is split at every tab and each field is unescaped. Lines with fewer than six
        // fields are skipped; field 1 is the type number, field 4 the name or text, and field 5
        // the attribute text.
        std::vector<std::string> f;
        size_t p = 0;
        for (;;) {
            size_t tab = line.find('\t', p);
            f.push_back(unescape(line.substr(p, tab == std::string::npos ? std::string::npos : tab - p)));
            if (tab == std::string::npos) break;
            p = tab + 1;
        }
        if (f.size() < 6) continue;
        int type = atoi(f[1].c_str());
        const std::string& name = f[4];
        switch (type) {
            case TOK_STARTTAG: n.start(name, parseAttrs(f[5])); break;
            // An empty tag becomes a start line followed by an end line, the same pair the
            // reference prints for an element.
            case TOK_EMPTYTAG:
                n.start(name, parseAttrs(f[5]));
                n.end(name);
                break;
            case TOK_ENDTAG: n.end(name); break;
            case TOK_DATA:
                if (inPi) {
                    piText += name;
                } else {
                    n.data(name);
                }
                break;
            case TOK_PISTART:
                inPi = true;
                piText.clear();
                break;
            case TOK_PIEND:
                inPi = false;
                n.pi(piText);
                break;
            default: break;
        }
    }
    return n.result();
}

std::string tool() { return std::string(TAVORIN_BINARY_DIR) + "/tools/sgmltok/sgmltok"; }

// The test is skipped, not failed, without onsgmls; a missing sgmltok build is a failure.
TEST(TokCompare, AgreesWithTheReferenceParser) {
    if (!exists("/usr/bin/onsgmls")) GTEST_SKIP() << "onsgmls (package opensp) is not installed";
    ASSERT_TRUE(exists(tool())) << "build the sgmltok tool first: " << tool();
    for (const char* doc : {"basic.sgm", "lists.sgm", "sections.sgm"}) {
        std::string path = fixtures + "/" + doc;
        // Standard error is merged into the output, so any message prefixed "onsgmls:" shows up in
        // the text and fails the next check.
        std::string reference = RunCommand("cd '" + fixtures + "' && onsgmls '" + doc + "' 2>&1");
        EXPECT_EQ(reference.find("onsgmls:"), std::string::npos) << doc << ": the reference parser reports\n"
                                                                 << reference;
        // Starting at -1 makes the check fail if sgmltok never prints its error count.
        int errors = -1;
        std::string ours = normaliseOurs(RunCommand("'" + tool() + "' -q -O 1=0 -O 4=0 -O 5=0 '" + path + "'"), &errors);
        EXPECT_EQ(errors, 0) << doc;
        EXPECT_EQ(ours, normaliseReference(reference)) << doc;
        // A minimum size keeps two empty or nearly empty outputs from agreeing trivially.
        EXPECT_GT(ours.size(), 200u) << doc;
    }
}

// ---------------------------------------------------------------------------------------------------
// Real document type definitions

// A public-identifier map built from the SGML catalogues of installed entity sets: each catalogue
// directory is named by an environment variable, so that the map's file names stay short.
void writeMap(const std::vector<std::string>& catalogues) {
    // The result has one line per public identifier, in the form "identifier $TOKCATn/file".
    std::string map;
    int n = 0;
    for (const std::string& cat : catalogues) {
        std::ifstream in(cat);
        if (!in) continue;
        // The directory is the catalogue path up to its last slash.
        std::string dir = cat.substr(0, cat.rfind('/'));
        // n advances only for catalogues that could be opened, so the readable ones are numbered
        // TOKCAT0, TOKCAT1 and so on.
        std::string var = "TOKCAT" + std::to_string(n++);
        setenv(var.c_str(), dir.c_str(), 1);
        for (std::string line; std::getline(in, line);) {
            size_t p = line.find("PUBLIC");
            // Only lines whose first non-blank text is PUBLIC are used.
            if (p == std::string::npos || line.find_first_not_of(" \t") != p) continue;
            size_t q1 = line.find('"', p), q2 = line.find('"', q1 + 1);
            if (q1 == std::string::npos || q2 == std::string::npos) continue;
            // The identifier lies between the first pair of quotes, and the file is the next
            // blank-delimited word with its quotes removed. For example, PUBLIC "-//X//EN" ent.sgm
            // becomes "-//X//EN $TOKCAT0/ent.sgm". Empty file names and names starting with '-'
            // are skipped.
            std::string id = line.substr(q1 + 1, q2 - q1 - 1);
            std::istringstream rest(line.substr(q2 + 1));
            std::string file;
            rest >> file;
            if (file.size() > 1 && file[0] == '"') file = file.substr(1, file.size() - 2);
            if (file.empty() || file[0] == '-') continue;
            map += id + " $" + var + "/" + file + "\n";
        }
    }
    // The map is written relative to the working directory, which init has moved into the scratch
    // directory.
    write("map.txt", map);
}

const std::vector<std::string> isoCatalogues = {
    "/usr/share/sgml/entities/sgml-iso-entities-8879.1986/catalog",
};

struct RealDtd {
    // The name labels failure messages, dtd is the installed file whose absence skips the test,
    // and document is the text to tokenize.
    const char* name;
    const char* dtd;
    const char* document;
    std::vector<int> allowed;  // numbers of declarations the tokenizer does not support
};

void tokenizeReal(const RealDtd& r) {
    if (!exists(r.dtd)) GTEST_SKIP() << r.dtd << " is not installed";
    // init runs before writeMap so that map.txt lands in the scratch directory.
    init();
    writeMap(isoCatalogues);
    // Model groups and parameter literals of large DTDs need a large attribute buffer, which bounds them.
    auto tokens = run(r.document, [](_Tok* t) { TOKsetPublicDir(t, TAVORIN_DATA_DIR, "", ""); }, NAME, 1 << 16);
    ASSERT_FALSE(tokens.empty());
    // A run cut off by drain's token limit would end on some other type.
    EXPECT_EQ(tokens.back().type, TOK_EOD);
    // Every captured report must carry one of the numbers the case allows.
    for (const Report& rep : reports()) {
        bool allowed = std::find(r.allowed.begin(), r.allowed.end(), rep.number) != r.allowed.end();
        EXPECT_TRUE(allowed) << r.name << ": " << rep.text << "\n" << rep.extra;
    }
    int declarations = 0;
    bool sawStart = false;
    for (const Token& k : tokens) {
        // Fifty or more element, attribute-list and entity declarations show that the external DTD
        // was actually read, not just the internal subset.
        declarations += k.type == TOK_ELEMENTDCL || k.type == TOK_ATTLISTDCL || k.type == TOK_ENTITYDCL;
        sawStart |= k.type == TOK_STARTTAG;
    }
    EXPECT_GT(declarations, 50) << r.name;
    EXPECT_TRUE(sawStart) << r.name;
    std::string c = content(tokens);
    // The content rendering must hold a type-4 token whose text begins with "Hello", showing that
    // the instance text was reached after the DTD.
    EXPECT_NE(c.find("4 [Hello"), std::string::npos) << c;
}

TEST(TokRealDtd, Html401Strict) {
    tokenizeReal({"HTML 4.01",
                  "/usr/share/xml/w3c-sgml-lib/schema/dtd/REC-html401-19991224/strict.dtd",
                  "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                  "\"/usr/share/xml/w3c-sgml-lib/schema/dtd/REC-html401-19991224/strict.dtd\">\n"
                  "<html><head><title>T</title></head><body><p>Hello &amp; <em>world</em> &eacute;&nbsp;&hellip;"
                  "</p><table><tbody><tr><td>1<td>2</table></body></html>\n",
                  // &hellip; is "&#8230;", a character the document character set does not have: a blank
                  // and error 4541, as the same reference written in content gives. The hundreds of such
                  // entities the DTD declares and the document does not use report nothing.
                  {4541}});
}

// The allowed list is empty, so any report at all fails this case.
TEST(TokRealDtd, DocBook45) {
    tokenizeReal({"DocBook 4.5",
                  "/usr/share/sgml/docbook/dtd/4.5/docbook.dtd",
                  "<!DOCTYPE book PUBLIC \"-//OASIS//DTD DocBook V4.5//EN\" "
                  "\"/usr/share/sgml/docbook/dtd/4.5/docbook.dtd\">\n"
                  "<book><title>T</title><chapter><title>C</title><para>Hello &amp; <emphasis>world</emphasis>"
                  " &mdash; &eacute;</para><itemizedlist><listitem><para>x</para></listitem></itemizedlist>"
                  "</chapter></book>\n",
                  {}});
}

TEST(TokRealDtd, LinuxDoc) {
    // The LinuxDoc DTD maps short references (SHORTREF, USEMAP), which the tokenizer reports as
    // unsupported declarations and skips.
    tokenizeReal({"LinuxDoc",
                  "/usr/share/linuxdoc-tools/dtd/linuxdoc.dtd",
                  "<!DOCTYPE linuxdoc SYSTEM \"/usr/share/linuxdoc-tools/dtd/linuxdoc.dtd\">\n"
                  "<article><titlepag><title>T</title><author><name>A</name></author></titlepag>"
                  "<sect><heading>S</heading><p>Hello &amp; x &auml;</p></sect></article>\n",
                  {4507}});
}

}  // namespace
