// idxforge: builds the collection index "libidx" of a collection directory from its compiled books.
//
//   idxforge [-col DIR] [-file FILE] [-data_dir DIR] [-verbose] [-final] [collection-file]
//
// The index is built beside "libidx" in a folder of the run's own (".libidx.new.XXXXXX", mode 0700, which
// the other keepers of a shared collection cannot enter), written through its descriptor, and exchanged
// with "libidx" at the end, so the old index stays readable during the run and stays whole when the run
// fails or is interrupted. Configuration errors, an interrupt, books that could not be added, books of the
// book list that are not there and a book list that does not parse cleanly (which is then neither read nor
// written) end with status 1.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/chartab.h"
#include "base/err.h"
#include "base/os.h"
#include "base/os_shared.h"
#include "base/path.h"
#include "base/rc.h"
#include "base/srty.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "engine/booklist.h"
#include "engine/dil.h"
#include "engine/index.h"
#include "indexer/dilbuild.h"

namespace {

const char* kProgram = "idxforge";
// The name of the folder a run builds the new index in, before six random letters and digits.
const char* const kStaging = ".libidx.new.";
_Err* err = nullptr;

struct Table {
    std::vector<std::string> order;              // types in the order listed
    std::map<std::string, std::string> under;    // type -> index name ("" = its own name)
};

struct BookEntry {
    std::string name, group, colldir;
    bool hasGroup = false, hasColldir = false;
    Table table;
    std::vector<std::string> omit;
};

struct Collection {
    std::map<std::string, Table> groups;
    std::vector<BookEntry> books;                // in the order of the file
    std::map<std::string, size_t> bookIndex;
    bool allBooks = false;
    size_t allEntry = 0;
    bool namesBooks = false;                     // the file holds a BOOK tag
};

bool verbose = false, finalMode = false;
// The collection's folder, held open from the lock on: its lock file and the new index are made, put in
// place and removed through it.
int collFolder = -1;

void message(int number, ...) {
    va_list ap;
    va_start(ap, number);
    ERRverrNum(err, number, ap);
    va_end(ap);
}

// Shows every message but the two notes of run files being written.
void filter(void*, const char* packageName, const char* text, int number) {
    if (number == 382 || number == 383) return;
    if (!packageName) {
        fputc('\n', stderr);
        return;
    }
    fprintf(stderr, "%s%s%s\n", kProgram, text[0] == ':' ? "" : " ", text);
}

void onInterrupt(int) { DILinterrupt(); }

bool isDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An SGML name: a letter, then letters, digits, '.', '-' and '_'.
bool isName(const std::string& s) {
    if (s.empty() || s.size() > 63 || !isalpha((unsigned char)s[0])) return false;
    for (char c : s)
        if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// The bytes of the collection file named on the command line, which may be a pipe (idxforge -col DIR
// <(generator)); false when it cannot be read whole or is longer than a book list may be.
bool readWhole(const std::string& path, std::string* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char block[8192];
    size_t n;
    bool tooLong = false;
    while (!tooLong && (n = fread(block, 1, sizeof block, f)) > 0) {
        tooLong = bytes->size() + n > (size_t)BLIST_FILE_MAX;
        bytes->append(block, n);
    }
    bool failed = ferror(f) != 0 || tooLong;
    fclose(f);
    return !failed;
}

// Reads the collection file's tags (a book list's included) through the one reader of book lists: false,
// after its message, when it cannot be read or does not parse cleanly.
bool readCollectionFile(const std::string& path, Collection* coll) {
    std::string bytes;
    if (!readWhole(path, &bytes)) {
        message(624, path.c_str());
        return false;
    }
    std::vector<BlistTag> tags;
    BlistProblem problem;
    if (!BLISTparse(bytes.data(), bytes.size(), &tags, &problem)) {
        BLISTreport(path.c_str(), problem);
        return false;
    }
    enum { NONE, GROUP, BOOK } open = NONE;
    Table group;
    std::string groupName;
    BookEntry book;
    bool silent = false;  // after the first stray INDEX, or a failed GROUP or BOOK
    auto close = [&]() {
        if (open == GROUP) coll->groups[groupName] = group;
        if (open == BOOK) {
            coll->bookIndex[book.name] = coll->books.size();
            coll->books.push_back(book);
        }
        open = NONE;
    };
    auto value = [](const BlistTag& t, const char* name, bool lower) {
        const std::string* v = t.attr(name);
        std::string s = v ? *v : std::string();
        if (lower)
            for (char& c : s) c = (char)tolower((unsigned char)c);
        return s;
    };
    for (const BlistTag& t : tags) {
        int ln = (int)t.line;
        // A book list taken as the collection file wraps its BOOK lines in BOOKLIST, as a collection file
        // does in COLLECTION.
        if (t.name == "COLLECTION" || t.name == "BOOKLIST") continue;
        if (t.name == "GROUP" || t.name == "BOOK") {
            close();
            bool isGroup = t.name == "GROUP";
            if (!isGroup) coll->namesBooks = true;
            std::string n = value(t, "NAME", false);
            if (n.empty()) {
                message(isGroup ? 2610 : 2612, ln);
                silent = true;
                continue;
            }
            if (isGroup ? coll->groups.count(n) > 0 : coll->bookIndex.count(n) > 0) {
                message(isGroup ? 2611 : 2613, ln, n.c_str());
                silent = true;
                continue;
            }
            if (isGroup) {
                open = GROUP;
                groupName = n;
                group = Table();
            } else {
                open = BOOK;
                book = BookEntry();
                book.name = n;
                book.hasGroup = t.attr("GROUP") != nullptr;
                book.group = value(t, "GROUP", false);
                book.hasColldir = t.attr("COLLDIR") != nullptr;
                book.colldir = value(t, "COLLDIR", false);
                if (BLISTisAllBooks(n)) {
                    coll->allBooks = true;
                    coll->allEntry = coll->books.size();
                }
            }
            continue;
        }
        if (t.name == "INDEX") {
            std::string tag = value(t, "TAG", true);
            std::string under = value(t, "UNDER", true);
            if (tag.empty()) {
                message(2629, ln);
                continue;
            }
            // Names go into queries: only SGML names are taken.
            if (!isName(tag) || (!under.empty() && !isName(under))) {
                message(2633, ln, isName(tag) ? under.c_str() : tag.c_str());
                continue;
            }
            Table* tb = open == GROUP ? &group : (open == BOOK ? &book.table : nullptr);
            if (!tb) {
                if (!silent) message(2615, ln);
                silent = true;
                continue;
            }
            if (tb->under.count(tag)) {
                if (open == GROUP) {
                    const std::string& old = tb->under[tag];
                    message(2622, ln, tag.c_str(), groupName.c_str(), old.empty() ? tag.c_str() : old.c_str());
                } else {
                    message(2621, ln, tag.c_str(), book.name.c_str());
                }
                continue;
            }
            tb->order.push_back(tag);
            tb->under[tag] = under == tag ? "" : under;
            continue;
        }
        if (t.name == "OMIT") {
            if (open != BOOK) {
                message(2625, ln);
                continue;
            }
            std::string tag = value(t, "TAG", false);
            if (std::find(book.omit.begin(), book.omit.end(), tag) != book.omit.end()) {
                message(2628, ln, book.name.c_str(), tag.c_str());
                continue;
            }
            book.omit.push_back(tag);
        }
    }
    close();
    return true;
}

// The element table of a book as a string pool for the builder; null when the book has none.
_Strpool* elementTable(Collection* coll, const BookEntry& b) {
    Table t = b.table;
    std::vector<std::string> omit = b.omit;
    bool any = !t.order.empty();
    const Table* group = nullptr;
    if (b.hasGroup) {
        auto it = coll->groups.find(b.group);
        if (it == coll->groups.end()) {
            message(2616, b.name.c_str(), b.group.c_str());
            return nullptr;
        }
        group = &it->second;
    }
    for (auto it = omit.begin(); it != omit.end();) {
        std::string lower = *it;
        for (char& c : lower) c = (char)tolower((unsigned char)c);
        if (t.under.count(lower)) {
            message(2627, it->c_str(), b.name.c_str());
            it = omit.erase(it);
        } else {
            ++it;
        }
    }
    if (group) {
        for (const std::string& type : group->order) {
            if (t.under.count(type)) {
                message(2620, b.name.c_str(), type.c_str());
                continue;
            }
            t.order.push_back(type);
            t.under[type] = group->under.at(type);
            any = true;
        }
    }
    std::set<std::string> removed;
    for (const std::string& o : omit) {
        std::string lower = o;
        for (char& c : lower) c = (char)tolower((unsigned char)c);
        if (t.under.count(lower))
            removed.insert(lower);
        else
            message(2626, o.c_str(), b.name.c_str(), group ? b.group.c_str() : "");
    }
    if (!any) return nullptr;
    if (verbose) {
        message(631, b.name.c_str());
        for (const std::string& type : t.order) {
            if (removed.count(type))
                message(632, type.c_str());
            else
                message(633, type.c_str(), t.under[type].empty() ? type.c_str() : t.under[type].c_str());
        }
    }
    _Strpool* pool = STRPOOLnew(6);
    if (!pool) return nullptr;
    for (const std::string& type : t.order) {
        if (removed.count(type)) continue;
        const std::string& u = t.under[type];
        // An index name lives in the pool's arena, so it goes with the pool.
        void* data = u.empty() ? DIL_UNDER_OWN_NAME : (void*)FALLOCstrdup(pool->arena, u.c_str());
        if (data) STRPOOLadd(pool, type.c_str(), data);
    }
    return pool;
}

std::vector<std::string> bookDirectories(const std::string& coll) {
    std::vector<std::string> names;
    DIR* d = opendir((coll + "/books").c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (isDir(coll + "/books/" + e->d_name)) names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a COLLECTION tag of the list already turns validation off.
bool validationOff(const std::vector<BlistTag>& tags) {
    for (const BlistTag& t : tags) {
        const std::string* v = t.attr("VALIDATION");
        if (t.name == "COLLECTION" && v && strcasecmp(v->c_str(), "off") == 0) return true;
    }
    return false;
}

// Writes text in place of the collection's list. A list that is a link is written through it when the
// link, and every link after it, is this user's own (OSfollowOwnLinks), and the link stays: the file it leads
// to is replaced, by a new file made beside it with O_EXCL (never a file or a link that stands there),
// named after it, and renamed over it within its folder held open. That new file is the only file the
// run removes, when the write fails. It takes the mode, group and owner of the list it replaces as far as
// this user can give them (a group it cannot give takes the group's permissions with it). False with *why
// the reason: the list is then as it was.
bool replaceList(const std::string& coll, const std::string& text, std::string* why) {
    int collFolder = open(coll.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (collFolder < 0) {
        *why = coll + ": " + strerror(errno);
        return false;
    }
    // In a collection a group shares, a member could put a link of theirs in the list's place, or move
    // another user's link there, and have this run (another keeper's, root's) write what the link chose:
    // only this user's own links are followed.
    std::string base;
    struct stat st = {};
    int folder = OSfollowOwnLinks(collFolder, coll, "booklist.txt", 0, &base, &st, nullptr, why);
    close(collFolder);
    if (folder < 0) {
        if (errno == EPERM) *why += ": only links of the user running idxforge (" + OSuserName(geteuid()) + ") are followed";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = coll + "/booklist.txt: it is not a regular file";
        close(folder);
        return false;
    }
    std::string stem = base.size() > 4 && base.compare(base.size() - 4, 4, ".txt") == 0
                           ? base.substr(0, base.size() - 4)
                           : base;
    std::string tmp;
    int fd = -1;
    for (int n = 0; fd < 0 && n < 100; n++) {
        tmp = stem + ".tmp-" + std::to_string((long)getpid()) + (n ? "-" + std::to_string(n) : "");
        fd = openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *why = std::string("no new file can be made beside it: ") + strerror(errno);
        close(folder);
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, (uid_t)-1, st.st_gid) != 0) {
        struct stat made;
        if (fstat(fd, &made) != 0 || made.st_gid != st.st_gid) mode &= ~(mode_t)070;
    }
    int failure = fchmod(fd, mode) == 0 ? 0 : errno;
    for (size_t done = 0; !failure && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failure = n < 0 ? errno : EIO;
        else done += (size_t)n;
    }
    if (!failure && fsync(fd) != 0) failure = errno;
    struct stat made, there;
    bool ours = fstat(fd, &made) == 0;
    if (close(fd) != 0 && !failure) failure = errno;
    if (!failure && renameat(folder, tmp.c_str(), folder, base.c_str()) != 0) failure = errno;
    // Removed only while it is still the file made here.
    if (failure && ours && fstatat(folder, tmp.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_dev == made.st_dev && there.st_ino == made.st_ino)
        unlinkat(folder, tmp.c_str(), 0);
    close(folder);
    if (failure) *why = OSsaveProblem(failure);
    return !failure;
}

// With -final, writes booklist.txt again from its bytes when a book that cannot be opened has a tag there:
// those books' tags go, and a COLLECTION tag turning validation off comes before the list's first tag
// (unless one is there); comments, end tags, text, a byte-order mark, the line ends and every other line
// stay as they stand. A list from which no tag goes is not written, nor one whose new text would not read as
// the same tags less the dropped ones (*kept then names the books and the lines of their tags, which the
// keeper takes out by hand). False when it could not be read (*unreadable, after its message) or does not
// parse cleanly (*unclean), or was kept so, or could not be written (*writeFailure the reason): the old list
// then stays.
bool rewriteBookList(const std::string& coll, const std::set<std::string>& dropped, std::string* writeFailure,
                     std::string* kept, bool* unclean, bool* unreadable) {
    writeFailure->clear();
    kept->clear();
    *unclean = *unreadable = false;
    std::string list = coll + "/booklist.txt";
    std::vector<BlistTag> tags;
    BlistProblem problem;
    std::string bytes;
    int read = BLISTread(list.c_str(), &tags, &problem, &bytes);
    if (read == BLIST_ABSENT) return true;
    if (read == 0) {
        // Only a list that parses cleanly is written again: a typo would otherwise lose the keeper's lines.
        BLISTreport(list.c_str(), problem);
        *unclean = true;
        return false;
    }
    if (read < 0) {
        BLISTreportUnreadable(list.c_str(), errno);
        *unreadable = true;
        return false;
    }
    if (!finalMode) return true;
    bool drops = false;
    for (const BlistTag& t : tags) {
        const std::string* name = t.name == "BOOK" ? t.attr("NAME") : nullptr;
        drops = drops || (name && dropped.count(*name));
    }
    if (!drops) return true;
    bool firstLine = !validationOff(tags);
    std::string text = BLISTwithoutBooks(bytes, tags, dropped, firstLine ? "<COLLECTION validation=\"off\">" : "");
    if (text == bytes) return true;
    // A list the web and the next run would refuse, or read as other books, is not written.
    if (!BLISTrereads(text, tags, dropped, firstLine)) {
        for (const BlistTag& t : tags) {
            const std::string* name = t.name == "BOOK" ? t.attr("NAME") : nullptr;
            if (name && dropped.count(*name))
                *kept += (kept->empty() ? "" : ", ") + *name + " on line " + std::to_string(t.line);
        }
        return false;
    }
    return replaceList(coll, text, writeFailure);
}

// The books of the collection's book list that have no data (neither "%s/books/%s/xol" of their collection
// directory, their own "colldir" or the collection's, nor the collection's "%s/books/%s/%s.vdd"), each
// reported by name, except those already reported as failed; true when there is one.
bool reportMissingBooks(const std::string& coll, const std::set<std::string>& failed) {
    std::string list = coll + "/booklist.txt";
    std::vector<BlistTag> tags;
    if (BLISTread(list.c_str(), &tags, nullptr) != 1) return false;
    BLISTdropRepeatedBooks(&tags);
    bool missing = false;
    for (const BlistTag& t : tags) {
        if (t.name != "BOOK") continue;
        const std::string* name = t.attr("NAME");
        const std::string* colldir = t.attr("COLLDIR");
        if (!name || failed.count(*name) || BLISTisAllBooks(*name)) continue;
        std::string place = colldir && !colldir->empty() ? *colldir : coll;
        if (isDir(place + "/books/" + *name + "/xol") || isFile(coll + "/books/" + *name + "/" + *name + ".vdd"))
            continue;
        message(2634, list.c_str(), name->c_str(), place.c_str());
        missing = true;
    }
    return missing;
}

// The character tables and the error package of the program, its messages shown through the filter.
void openMessages() {
    STRinit();
    err = ERRnew(kProgram);
    ERRsetCoreDumpLevel(err, 1 << 30);
    ERRsetLookupFile(err, nullptr);
    ERRrouteErrors(err, nullptr);
    ERRsetMessageCallback(err, filter, nullptr);
}

[[noreturn]] void quit(int status) {
    ERRdestroy(err);
    exit(status);
}

// Holds off every other run on the collection until this one ends: they share "libidx.new" and the book
// list they rewrite. An exclusive advisory lock (flock) on "COLL/.libidx.lock", made when missing; a run
// that finds it held says so and waits. False after a report (a lock file that is not a regular file, a
// folder where none can be made).
bool lockCollection(const std::string& coll) {
    std::string path = coll + "/.libidx.lock", why;
    int fd = DILopenLock(collFolder, ".libidx.lock", path, &why);
    int failure = fd < 0 ? errno : 0;
    if (!failure && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = errno;
        if (failure == EWOULDBLOCK) {
            message(639, coll.c_str());
            while ((failure = flock(fd, LOCK_EX) == 0 ? 0 : errno) == EINTR) {
            }
        }
        why = strerror(failure);
    }
    if (failure) {
        message(8609, path.c_str(), why.c_str());
        if (fd >= 0) close(fd);
        return false;
    }
    // The descriptor stays open, and the lock held, until the process ends.
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is written (a usage, a banner): a write past the file size limit or into a closed
    // pipe fails with the reason (EFBIG, EPIPE) instead of ending the program on the spot.
    OSinitSignals();
    // A build allocates and frees much the same memory book after book: see _OSprepareHeap.
    _OSprepareHeap();
    SRTYcopyright(kProgram, "v2.3", nullptr);
    // The command line first: the rc file is read only for what it leaves unset, so that a run that
    // names its collection and data directories neither needs an rc file nor reports a missing one.
    std::string cmdColl, cmdData, collFile;
    bool badLine = argc < 2, haveFile = false, defaultList = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "-col" || a == "-bkdb" || a == "-file" || a == "-config" || a == "-data_dir" || a == "-sl") {
            if (!next) {
                badLine = true;
                break;
            }
            i++;
            if (a == "-col" || a == "-bkdb") cmdColl = next;
            if (a == "-data_dir") cmdData = next;
            if (a == "-file" || a == "-config") {
                if (haveFile) badLine = true;
                collFile = next;
                haveFile = true;
            }
        } else if (a == "-verbose" || a == "-v") {
            verbose = true;
        } else if (a == "-final") {
            finalMode = true;
        } else if (a == "-nl" || a == "-fa") {
        } else if (!a.empty() && a[0] == '-') {
            badLine = true;
        } else {
            if (haveFile) badLine = true;
            collFile = a;
            haveFile = true;
        }
    }

    // A wrong command line (no arguments at all included) gets the usage, from the catalogue of the data
    // directory it names or else the build's, before any rc file is looked for.
    if (badLine) {
        OSinitData(cmdData.empty() ? TAVORIN_DEFAULT_DATA_DIR : cmdData.c_str());
        openMessages();
        message(8605, kProgram);
        quit(1);
    }

    std::string coll = cmdColl, dataDir = cmdData;
    if (coll.empty() || dataDir.empty()) {
        char* rcColl = nullptr;
        char* rcData = nullptr;
        _SrtyConfigEntry rc[] = {{"COLLECTION", SRTY_TEXT, &rcColl, 0},
                                 {"BOOK_DBASE", SRTY_TEXT, &rcColl, 0},
                                 {"DATA_DIR", SRTY_TEXT, &rcData, 0},
                                 {nullptr, 0, nullptr, 0}};
        SRTYloadConfigs(rc, ".xolrc", "XOLRC", kProgram);
        if (coll.empty() && rcColl) coll = rcColl;
        if (dataDir.empty() && rcData) dataDir = rcData;
    }

    if (!dataDir.empty()) OSinitData(dataDir.c_str());
    openMessages();
    if (!dataDir.empty()) SRTYnotice(dataDir.c_str(), kProgram);
    if (dataDir.empty()) {
        fprintf(stderr, "Configuration Error: DATA_DIR setting is not specified in the %s file.\n", ".xolrc");
        quit(1);
    }
    char version[PATH_BUFSIZE];
    PATHsprintf(version, PATH_LOCALE_TXT, dataDir.c_str(), "v20");
    if (!isFile(version)) {
        fprintf(stderr, "Configuration Error: The DATA directory: %s\n\tis invalid or out of date.\n", dataDir.c_str());
        quit(1);
    }
    if (coll.empty()) {
        message(8601, "");
        quit(1);
    }
    OSsignal(SIGINT, onInterrupt);
    coll = coll.substr(0, coll.find_first_of(";="));
    if (coll.size() > 255) coll.resize(255);
    if (!isDir(coll)) {
        message(8603, coll.c_str());
        quit(1);
    }
    if (!isDir(coll + "/books")) {
        message(8604, coll.c_str());
        quit(1);
    }
    // What the run makes in the collection (its lock, the index) is the group's to use as the folder is.
    DILfitUmask(coll.c_str());
    collFolder = open(coll.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (collFolder < 0) {
        message(8603, coll.c_str());
        quit(1);
    }
    if (!lockCollection(coll)) quit(1);
    // The collection's book list: only a name with nothing behind it is no list. One that is there and
    // cannot be read (a link whose target is gone, a folder, no read permission) or does not parse cleanly
    // stops the run before anything is built or written: what it says cannot be known (the web refuses it
    // too), and it is not to be written again.
    const std::string list = coll + "/booklist.txt";
    BlistProblem listProblem;
    int listRead = BLISTread(list.c_str(), nullptr, &listProblem);
    int listFailure = errno;
    message(636);
    message(218, coll.c_str());
    if (haveFile) {
        message(623, collFile.c_str());
    } else if (listRead != BLIST_ABSENT) {
        message(634);
        collFile = list;
        haveFile = true;
        defaultList = true;
    } else {
        message(635);
    }
    message(636);
    if (listRead == 0) {
        BLISTreport(list.c_str(), listProblem);
        quit(1);
    }
    if (listRead < 0 && listRead != BLIST_ABSENT) {
        BLISTreportUnreadable(list.c_str(), listFailure);
        quit(1);
    }
    long start = OStime();
    message(608);

    // The run holds the collection's lock: a staging folder of this user's is one a killed run left.
    for (const std::string& why : OSremovePrivateFolders(collFolder, kStaging, coll)) message(8621, why.c_str());
    std::string freshName;
    int freshFolder = OSmakePrivateFolder(collFolder, kStaging, &freshName);
    std::string fresh = coll + "/" + freshName;
    // What was made of the new index (its folder, a cut book table) goes again.
    auto dropFresh = [&]() {
        std::string why;
        if (freshFolder >= 0) close(freshFolder);
        if (freshFolder >= 0 && OSremoveTreeAt(collFolder, freshName.c_str(), fresh, &why) != 0)
            message(8622, why.c_str());
        freshFolder = -1;
    };
    _Dil* dil = freshFolder >= 0 ? DILnew(fresh.c_str(), 1) : nullptr;
    if (!dil || !DILstartBuildingAt(dil, freshFolder)) {
        // A start that fails has closed the handle itself.
        message(8600, OSsaveProblem(errno));
        dropFresh();
        quit(1);
    }

    std::set<std::string> failed, unopened;
    bool listMode = false;
    // dbase: the collection directory the book was read from (its own "colldir" in list mode).
    auto outcome = [&](const std::string& book, int result, const std::string& dbase) {
        switch (result) {
            case DIL_ADDED: message(606, book.c_str()); break;
            case DIL_ALREADY:
                if (!listMode) message(2607, book.c_str());
                break;
            case DIL_TOO_MANY_SUBBOOKS: message(2631, book.c_str()); break;
            case DIL_NO_INDEX:
                if (isDir(dbase + "/books/" + book + "/index")) {
                    // An index folder that is there and cannot be read is named with the file and the reason.
                    char why[4096 + 256];
                    std::string dir = dbase + "/books/" + book + "/index";
                    if (!INDEXwhyNotOpened(dir.c_str(), why, (int)sizeof why))
                        snprintf(why, sizeof why, "%s: it cannot be opened as an index", dir.c_str());
                    message(2617, book.c_str(), why);
                } else
                    message(2630, book.c_str(), dbase.c_str());
                break;
            default: message(listMode ? 4618 : 4605, book.c_str(), DILwhyNotAdded(dil)); break;
        }
        if (result != DIL_ADDED && result != DIL_ALREADY) failed.insert(book);
        // Only a book that cannot be opened at all leaves the book list with -final: one that opens serves
        // its pages on the web whatever kept it out of the index.
        if (result == DIL_NOT_OPENED) unopened.insert(book);
    };
    auto stopIfInterrupted = [&]() {
        if (!DILinterrupted()) return;
        DILdestroy(dil);
        dropFresh();
        quit(1);
    };

    Collection c;
    if (haveFile && !readCollectionFile(collFile, &c)) {
        DILdestroy(dil);
        dropFresh();
        quit(1);
    }
    // A collection file that names no book (empty, or only comments) is none, whether it was named or is
    // the book list: the books are those of the book list, or, when that names none either, every book is
    // indexed, as the web and the library window then list every book of the collection's folder.
    if (haveFile && !c.namesBooks) {
        message(616, collFile.c_str());
        haveFile = false;
        if (!defaultList && listRead == 1 && !OSsameFile(collFile.c_str(), list.c_str())) {
            message(634);
            c = Collection();
            haveFile = readCollectionFile(list, &c) && c.namesBooks;
            if (!haveFile) message(616, list.c_str());
        }
        if (!haveFile) message(635);
    }
    if (haveFile) {
        if (c.allBooks) {
            _Strpool* all = elementTable(&c, c.books[c.allEntry]);
            for (const std::string& name : bookDirectories(coll)) {
                auto it = c.bookIndex.find(name);
                _Strpool* own = it != c.bookIndex.end() ? elementTable(&c, c.books[it->second]) : nullptr;
                _Strpool* t = own ? own : all;
                outcome(name, DILaddBook(dil, t ? 2 : 0, coll.c_str(), name.c_str(), t), coll);
                STRPOOLdestroy(own);
                stopIfInterrupted();
            }
            STRPOOLdestroy(all);
        } else {
            listMode = true;
            for (const BookEntry& b : c.books) {
                _Strpool* t = elementTable(&c, b);
                std::string dbase = b.hasColldir ? b.colldir : coll;
                outcome(b.name, DILaddBook(dil, t ? 2 : 0, dbase.c_str(), b.name.c_str(), t), dbase);
                STRPOOLdestroy(t);
                stopIfInterrupted();
            }
        }
    } else {
        for (const std::string& name : bookDirectories(coll)) {
            outcome(name, DILaddBook(dil, 0, coll.c_str(), name.c_str(), nullptr), coll);
            stopIfInterrupted();
        }
    }

    int done = DILdoneBuilding(dil);
    std::string why = done ? "" : OSsaveProblem(errno);
    DILdestroy(dil);
    stopIfInterrupted();
    // The new index takes the place of the old one (exchanged, so "libidx" never goes missing), which is
    // then removed without following links.
    bool replaced = false;
    if (done && DILputInPlace(collFolder, freshFolder, freshName, "libidx", &replaced, &why) != 0) done = 0;
    if (!done) {
        message(8600, why.c_str());
        dropFresh();
        quit(1);
    }
    close(freshFolder);
    freshFolder = -1;
    if (replaced && OSremoveTreeAt(collFolder, freshName.c_str(), fresh, &why) != 0) message(8620, why.c_str());
    // The index is in place; a book list that could not be written whole fails the run, with the reason.
    // A listed book that is not there fails the run as a book that cannot be added does.
    bool missing = reportMissingBooks(coll, failed);
    std::string writeFailure, kept;
    bool unclean = false, unreadable = false;
    if (!rewriteBookList(coll, unopened, &writeFailure, &kept, &unclean, &unreadable)) {
        if (!writeFailure.empty()) message(2003, list.c_str(), writeFailure.c_str());
        if (!kept.empty()) message(2635, list.c_str(), kept.c_str());
    }
    long elapsed = OStime() - start;
    message(609, elapsed / 3600, (elapsed / 60) % 60, elapsed % 60);
    message(637);
    quit(failed.empty() && !missing && writeFailure.empty() && kept.empty() && !unclean && !unreadable ? 0 : 1);
}
