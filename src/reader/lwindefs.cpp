// Query functions, query composition, query-list items and saved list files of the lookup panel.
#include "reader/lwindefs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/attr.h"
#include "base/err.h"
#include "base/os.h"
#include "base/util.h"
#include "engine/tok.h"

const _LwinFunction* LwinFunctionSet::find(const char* name) const {
    if (!name) return nullptr;
    for (size_t i = functions.size(); i-- > 0;)
        if (functions[i].name == name) return &functions[i];
    return nullptr;
}

int LwinFunctionSet::indexOf(const char* name) const {
    const _LwinFunction* f = find(name);
    return f ? f->index : -1;
}

void LWINsplitStandard(const char* text, std::string* title, std::string* name) {
    char a[LWIN_NAME_MAX + 1] = "", b[LWIN_NAME_MAX + 1] = "";
    if (text) sscanf(text, "%63s %63s", a, b);
    *title = a;
    *name = b;
}

static std::string _attrValue(const char* attrs, const char* name) {
    char value[LWIN_NAME_MAX + 1];
    if (!UTILgetAttrCS(attrs, name, value, sizeof value)) return std::string();
    return value;
}

int LWINreadDefinitions(const char* path, const char* title, const char* name, LwinFunctionSet* out) {
    out->functions.clear();
    _LwinFunction standard;
    standard.name = name ? name : "";
    standard.fields.emplace_back("query", title ? title : "");
    standard.query = "$query";
    standard.index = 0;
    out->functions.push_back(standard);
    if (!path || OSfile(path) != OS_FILE_FILE) return 0;

    _Tok* tok = TOKnew(256, 1024, 256, 0);
    if (!tok) return 0;
    TOKsetOption(tok, 1, 0);
    TOKaddEmpty(tok, "FIELD");
    TOKaddCdata(tok, "QUERY", 1);
    TOKsetOption(tok, 2, 1);
    TOKsetOption(tok, 3, 1);
    TOKsetExternalEntities(tok, 0);
    // The book's file is read only when it is a regular file: a FIFO or a device would hold the panel.
    TOKsetRegularDocument(tok, 1);
    if (!TOKopenDocument(tok, path)) {
        TOKdestroy(tok);
        return 0;
    }
    std::vector<char> keyword(257), text(1025), attrs(257);
    int reports = 0, count = 0;
    bool expectQuery = false;
    _LwinFunction* current = nullptr;
    long line = 0;
    for (;;) {
        int type = TOKnext(tok, keyword.data(), text.data(), attrs.data(), &line);
        if (type == TOK_EOD || type <= 0) break;
        if (type == TOK_STARTTAG || type == TOK_EMPTYTAG) {
            expectQuery = false;
            const char* element = text.data();
            if (!strcasecmp(element, "FUNCTION")) {
                _LwinFunction f;
                f.name = _attrValue(attrs.data(), "name");
                f.index = ++count;
                out->functions.push_back(f);
                current = &out->functions.back();
            } else if (!strcasecmp(element, "FIELD")) {
                if (current) {
                    std::string variable = _attrValue(attrs.data(), "variable");
                    bool known = false;
                    for (auto& field : current->fields)
                        if (!strcasecmp(field.first.c_str(), variable.c_str())) known = true;
                    // A field list holds each variable once, as the substitution can fill only one.
                    if (!known) current->fields.emplace_back(variable, _attrValue(attrs.data(), "title"));
                }
            } else if (!strcasecmp(element, "QUERY")) {
                expectQuery = true;
                // The template is the element's whole text, whatever runs the tokenizer splits it into.
                if (current) current->query.clear();
                if (!current) {
                    ERRerrNum(nullptr, 4170, path, line);
                    reports++;
                }
            } else {
                ERRerrNum(nullptr, 4170, path, line);
                reports++;
            }
        } else if (type == TOK_DATA) {
            if (expectQuery && current) {
                if (current->query.size() < LWIN_TEMPLATE_MAX)
                    current->query += std::string(text.data()).substr(0, LWIN_TEMPLATE_MAX - current->query.size());
            } else {
                ERRerrNum(nullptr, 4170, path, line);
                reports++;
            }
        }
    }
    TOKcloseDocument(tok);
    TOKdestroy(tok);
    return reports;
}

namespace {
struct _Values {
    const _LwinFunction* f;
    const std::vector<std::string>* values;
};
}  // namespace

static const char* _lookupField(void* data, const char* name, void*) {
    _Values* v = static_cast<_Values*>(data);
    for (size_t i = 0; i < v->f->fields.size(); i++)
        if (v->f->fields[i].first == name) return i < v->values->size() ? (*v->values)[i].c_str() : "";
    return nullptr;
}

std::string LWINcomposeQuery(const _LwinFunction& f, const std::vector<std::string>& values) {
    char output[LWIN_TEXT_MAX + 1];
    _Values v{&f, &values};
    UTILscriptEvaluate(_lookupField, &v, f.query.c_str(), output, LWIN_TEXT_MAX);
    return output;
}

std::string LWINcomposeItem(const char* name, const std::vector<std::string>& values) {
    std::string item(name ? name : "");
    if (item.size() > LWIN_NAME_MAX) item.resize(LWIN_NAME_MAX);
    item += "(";
    for (size_t i = 0; i < values.size(); i++) {
        if (i) {
            if (item.size() >= LWIN_TEXT_MAX - 1) break;
            item += ",";
        }
        // The closing parenthesis always keeps its place.
        size_t room = LWIN_TEXT_MAX - 1 - item.size();
        if (i + 1 == values.size()) {
            // The last value takes the rest of the item as it is, commas and all.
            item += values[i].substr(0, room);
            break;
        }
        // A comma or backslash of an earlier value is written after a backslash, so that it does not end
        // the value; an escape is kept whole or not at all.
        for (char c : values[i]) {
            size_t need = c == ',' || c == '\\' ? 2 : 1;
            if (need > room) break;
            if (need == 2) item += '\\';
            item += c;
            room -= need;
        }
    }
    item += ")";
    return item;
}

bool LWINparseItem(const std::string& text, std::string* name, std::vector<std::string>* values, size_t fields) {
    values->clear();
    size_t open = text.find('(');
    if (open == std::string::npos || open == 0 || open > LWIN_NAME_MAX) return false;
    *name = text.substr(0, open);
    std::string rest = text.substr(open + 1);
    if (!rest.empty()) rest.pop_back();
    if (rest.empty()) return true;
    // Values in field order, each ended by a comma that no backslash protects; the last field of the
    // function takes all that is left as it stands (an item of a list saved before commas were escaped
    // keeps them there too).
    std::string value;
    size_t i = 0;
    for (; i < rest.size(); i++) {
        if (fields && values->size() + 1 == fields) break;
        char c = rest[i];
        if (c == '\\' && i + 1 < rest.size() && (rest[i + 1] == ',' || rest[i + 1] == '\\')) {
            value += rest[++i];
        } else if (c == ',') {
            values->push_back(value);
            value.clear();
        } else {
            value += c;
        }
    }
    values->push_back(value + rest.substr(i));
    return true;
}

void LWINaddItem(std::vector<std::string>* items, const std::string& text) {
    for (size_t i = 0; i < items->size(); i++)
        if ((*items)[i] == text) {
            items->erase(items->begin() + (long)i);
            break;
        }
    items->push_back(text);
}

namespace {

// The items of a list file's bytes.
void _items(const std::string& data, std::vector<std::string>* items) {
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        size_t stop = end;
        if (stop > start && data[stop - 1] == '\r') stop--;
        items->push_back(data.substr(start, stop - start));
        start = end + 1;
    }
}

// The text of a list file.
std::string _text(const std::vector<std::string>& items) {
    std::string data;
    for (const std::string& item : items) {
        data.append(item, 0, item.find('\n'));
        data += '\n';
    }
    return data;
}

}  // namespace

int LWINreadList(const char* path, std::vector<std::string>* items) {
    items->clear();
    if (!path) return -1;
    // Only a regular file is read: a FIFO or a device in the user's folder cannot hold the panel.
    long size = 0;
    char* bytes = OSreadRegularFile(path, LWIN_LIST_FILE_MAX, &size);
    if (!bytes) return -1;
    std::string data(bytes, (size_t)size);
    OSfree(bytes);
    _items(data, items);
    return 0;
}

int LWINreadListStream(FILE* stream, std::vector<std::string>* items) {
    items->clear();
    if (!stream) return -1;
    std::string data;
    char block[8192];
    size_t n;
    while ((n = fread(block, 1, sizeof block, stream)) > 0) {
        if ((long)(data.size() + n) > LWIN_LIST_FILE_MAX) {
            fclose(stream);
            errno = EFBIG;
            return -1;
        }
        data.append(block, n);
    }
    bool failed = ferror(stream) != 0;
    int saved = errno;
    fclose(stream);
    if (failed) {
        errno = saved;
        return -1;
    }
    _items(data, items);
    return 0;
}

static int _makeDirs(const std::string& dir) {
    if (dir.empty()) return 0;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && _makeDirs(dir.substr(0, slash)) != 0) return -1;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    return 0;
}

int LWINwriteList(const char* path, const std::vector<std::string>& items) {
    if (!path || !*path) return -1;
    std::string p(path);
    size_t slash = p.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && _makeDirs(p.substr(0, slash)) != 0) return -1;
    std::string data = _text(items);
    // Written whole beside the old list and renamed over it; a list that already exists keeps its
    // permissions, a new one gets those a new file would get. A list in the place of something that is not
    // a regular file (a FIFO, a device, a folder) is refused, never written into it.
    return OSsaveWholeRegular(path, data.data(), (long)data.size(), 0666) == 0 ? 0 : -1;
}

int LWINwriteListAt(int folder, const char* name, int mode, const std::vector<std::string>& items) {
    if (folder == AT_FDCWD) return LWINwriteList(name, items);
    if (!name || !*name) return -1;
    std::string data = _text(items);
    return OSsaveWholeRegularAt(folder, name, data.data(), (long)data.size(), mode) == 0 ? 0 : -1;
}

std::string LWINpropertyText(const char* data, int length) {
    if (!data || length <= 0) return std::string();
    // One item: up to the first line end or zero byte, and never more than an item holds.
    size_t n = 0, most = std::min<size_t>((size_t)length, LWIN_TEXT_MAX);
    while (n < most && data[n] != 0 && data[n] != '\n' && data[n] != '\r') n++;
    return std::string(data, n);
}

