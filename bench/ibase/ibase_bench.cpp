// Record base against SQLite on equal work: building, random point lookups of present and of absent keys,
// and a full ordered walk over the same keys and data.
//
// Keys are random bytes, 8 to 24 of them, distinct; each key's data is 16 to 64 random bytes. The SQLite side
// is a WITHOUT ROWID table whose primary key is the key, the layout that matches a record base: one B-tree
// descent per lookup, records stored in key order; it reads through a memory map, as the record base reads
// its files. Both sides build with the same durability: the record base flushes its finished file to disk
// once before it takes its name, SQLite runs without a journal and with synchronous=FULL, which flushes the
// database once at the commit. Two builds:
//  - from sorted keys: the record base appends them in ascending order and restructures (the index
//    builder's way), the table inserts them in the same order in one transaction;
//  - from keys in random order: the record base inserts each by lookup and restructures (the collection
//    index builder's way with its book list), the table inserts them in the same random order.
//
// Every measurement runs in interleaved rounds: each round times both sides once on the same work, the
// side that goes first alternating from round to round, and gives one paired ratio (record-base time /
// SQLite time; below 1 the record base is faster). Printed: the median time of each side, and the
// minimum, median and maximum of the paired ratios. Lookups and walks are read warm (one untimed pass of
// each first) and checked: both sides must hand out the same data, the walks the keys in order, and an
// absent key must be found by neither.
//
//   ibase_bench [keys] [lookups] [scratch directory] [rounds]
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/os.h"
#include "engine/ibase.h"
#include "engine/ibaseint.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void die(const char* what) {
    fprintf(stderr, "ibase_bench: %s\n", what);
    exit(1);
}

// n distinct keys of 8 to 24 random bytes, in key order (unsigned bytes, the shorter first on a tie, which
// is the order of both sides).
std::vector<std::string> makeKeys(size_t n, std::mt19937_64& rng) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> keys;
    keys.reserve(n);
    while (keys.size() < n) {
        std::string k((size_t)(8 + rng() % 17), '\0');
        for (char& c : k) c = (char)(rng() & 0xff);
        if (seen.insert(k).second) keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return IBASEbcomp(a.data(), (int)a.size(), b.data(), (int)b.size()) < 0;
    });
    return keys;
}

// Keys of the same shape that are none of the given ones.
std::vector<std::string> makeAbsent(size_t n, const std::vector<std::string>& present, std::mt19937_64& rng) {
    std::unordered_set<std::string> seen(present.begin(), present.end());
    std::vector<std::string> keys;
    keys.reserve(n);
    while (keys.size() < n) {
        std::string k((size_t)(8 + rng() % 17), '\0');
        for (char& c : k) c = (char)(rng() & 0xff);
        if (!seen.count(k)) keys.push_back(k);
    }
    return keys;
}

std::string dataFor(std::mt19937_64& rng) {
    std::string d((size_t)(16 + rng() % 49), '\0');
    for (char& c : d) c = (char)(rng() & 0xff);
    return d;
}

struct Row {
    const char* what;
    const char* unit;  // "s" for whole runs, "ns" per operation
    double scale;      // factor from seconds to the unit
    std::vector<double> ours, theirs;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One round of a row: both sides once, the first side alternating by round.
void round(Row& row, int r, const std::function<void()>& ours, const std::function<void()>& theirs) {
    auto timed = [](const std::function<void()>& f) {
        double t = now();
        f();
        return now() - t;
    };
    double a, b;
    if (r % 2 == 0) {
        a = timed(ours);
        b = timed(theirs);
    } else {
        b = timed(theirs);
        a = timed(ours);
    }
    row.ours.push_back(a);
    row.theirs.push_back(b);
}

void print(const Row& row) {
    std::vector<double> ratios;
    for (size_t i = 0; i < row.ours.size(); i++) ratios.push_back(row.ours[i] / row.theirs[i]);
    std::sort(ratios.begin(), ratios.end());
    char ours[32], theirs[32];
    snprintf(ours, sizeof ours, "%.*f %s", row.scale == 1 ? 3 : 0, median(row.ours) * row.scale, row.unit);
    snprintf(theirs, sizeof theirs, "%.*f %s", row.scale == 1 ? 3 : 0, median(row.theirs) * row.scale, row.unit);
    printf("| %-26s | %12s | %12s | %5.2f | %5.2f | %5.2f |\n", row.what, ours, theirs, ratios.front(),
           median(ratios), ratios.back());
}

sqlite3* openTable(const std::string& path) {
    sqlite3* db;
    unlink(path.c_str());
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("cannot open SQLite");
    if (sqlite3_exec(db,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL; PRAGMA cache_size=-262144;"
                     "PRAGMA locking_mode=EXCLUSIVE; PRAGMA mmap_size=4294967296;"
                     "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        die("cannot create the SQLite table");
    return db;
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
    size_t lookups = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1000000;
    std::string dir = argc > 3 ? argv[3] : "/tmp";
    int rounds = argc > 4 ? atoi(argv[4]) : 5;
    if (rounds < 1) rounds = 1;
    std::string ibPath = dir + "/ibase_bench." + std::to_string(getpid()) + ".ib";
    std::string dbPath = dir + "/ibase_bench." + std::to_string(getpid()) + ".sqlite";

    std::mt19937_64 rng(42);
    std::vector<std::string> keys = makeKeys(n, rng);
    n = keys.size();
    std::vector<std::string> data(n);
    for (size_t i = 0; i < n; i++) data[i] = dataFor(rng);
    std::vector<size_t> shuffled(n);
    for (size_t i = 0; i < n; i++) shuffled[i] = i;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<size_t> order(lookups);
    for (auto& o : order) o = rng() % n;
    std::vector<std::string> absent = makeAbsent(lookups, keys, rng);

    // Building: each round builds both from nothing, in the order given (indexes into keys); the last build
    // of each is what is read below.
    auto ibBuild = [&](const std::vector<size_t>* sequence) {
        unlink(ibPath.c_str());
        _Ibase* w = IBASEnew(ibPath.c_str(), 1, (int)n, sequence ? 1 : 0);
        if (!w) die("cannot create the record base");
        for (size_t j = 0; j < n; j++) {
            size_t i = sequence ? (*sequence)[j] : j;
            if (IBASEaddRec(w, keys[i].data(), (int)keys[i].size(), data[i].data(), (int)data[i].size(), 0, 0) != 0)
                die("add");
        }
        if (IBASErestructure(w, dir.c_str()) != 0) die("restructure");
        if (IBASEdestroy(w) != 0) die("close");
    };
    sqlite3* db = nullptr;
    auto sqBuild = [&](const std::vector<size_t>* sequence) {
        if (db) sqlite3_close(db);
        db = openTable(dbPath);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
        for (size_t j = 0; j < n; j++) {
            size_t i = sequence ? (*sequence)[j] : j;
            sqlite3_bind_blob(ins, 1, keys[i].data(), (int)keys[i].size(), SQLITE_STATIC);
            sqlite3_bind_blob(ins, 2, data[i].data(), (int)data[i].size(), SQLITE_STATIC);
            if (sqlite3_step(ins) != SQLITE_DONE) die("sqlite insert");
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die("sqlite commit");
    };
    // Both orders give the same record base, byte for byte but for the closing time.
    auto readBase = [&]() {
        std::string bytes;
        FILE* f = fopen(ibPath.c_str(), "rb");
        if (!f) die("cannot read the record base");
        char b[65536];
        size_t k;
        while ((k = fread(b, 1, sizeof b, f)) > 0) bytes.append(b, k);
        fclose(f);
        return bytes;
    };
    ibBuild(&shuffled);
    std::string fromRandom = readBase();
    Row sortedBuild{"build, sorted keys", "s", 1, {}, {}};
    Row randomBuild{"build, keys in random order", "s", 1, {}, {}};
    for (int r = 0; r < rounds; r++) {
        round(randomBuild, r, [&]() { ibBuild(&shuffled); }, [&]() { sqBuild(&shuffled); });
        round(sortedBuild, r, [&]() { ibBuild(nullptr); }, [&]() { sqBuild(nullptr); });
    }
    {
        std::string fromSorted = readBase();
        if (fromSorted.size() != fromRandom.size() || fromSorted.size() < 16 ||
            fromSorted.compare(16, std::string::npos, fromRandom, 16, std::string::npos) != 0 ||
            fromSorted.compare(0, 12, fromRandom, 0, 12) != 0)
            die("the two build orders gave different files");
    }

    _Ibase* ib = IBASEnewRead(ibPath.c_str());
    if (!ib) die("cannot open the record base");
    sqlite3_stmt* sel;
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &sel, nullptr);
    sqlite3_stmt* walk;
    sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &walk, nullptr);

    // Each lookup side sums the lengths of what it read and checks the bytes of every 97th record.
    long ibBytes = 0, sqBytes = 0;
    auto ibLookups = [&]() {
        long bytes = 0;
        for (size_t j = 0; j < order.size(); j++) {
            size_t i = order[j];
            char* d = nullptr;
            int got = IBASEmatchSmallRec(ib, keys[i].data(), (int)keys[i].size(), &d, nullptr, nullptr);
            if (got < 0) die("record base lookup failed");
            if (j % 97 == 0 && (got != (int)data[i].size() || memcmp(d, data[i].data(), (size_t)got) != 0))
                die("record base lookup read other data");
            bytes += got;
            OSfree(d);
        }
        ibBytes = bytes;
    };
    auto sqLookups = [&]() {
        long bytes = 0;
        for (size_t j = 0; j < order.size(); j++) {
            size_t i = order[j];
            sqlite3_bind_blob(sel, 1, keys[i].data(), (int)keys[i].size(), SQLITE_STATIC);
            if (sqlite3_step(sel) != SQLITE_ROW) die("sqlite lookup failed");
            int got = sqlite3_column_bytes(sel, 0);
            if (j % 97 == 0 && (got != (int)data[i].size() || memcmp(sqlite3_column_blob(sel, 0), data[i].data(), (size_t)got) != 0))
                die("sqlite lookup read other data");
            bytes += got;
            sqlite3_reset(sel);
        }
        sqBytes = bytes;
    };
    // Absent keys: neither side may find one.
    auto ibAbsent = [&]() {
        for (const std::string& k : absent) {
            char* d = nullptr;
            if (IBASEmatchSmallRec(ib, k.data(), (int)k.size(), &d, nullptr, nullptr) != IBASE_MATCH_ABSENT)
                die("record base found an absent key");
        }
    };
    auto sqAbsent = [&]() {
        for (const std::string& k : absent) {
            sqlite3_bind_blob(sel, 1, k.data(), (int)k.size(), SQLITE_STATIC);
            if (sqlite3_step(sel) != SQLITE_DONE) die("sqlite found an absent key");
            sqlite3_reset(sel);
        }
    };
    // The walks read every key and its data, as the SQLite walk does.
    auto ibWalk = [&]() {
        IbaseCursor* c = _IBASEnewCursor(ib);
        if (!c) die("record base walk: cursor");
        const char* k;
        int kl;
        IbaseNode node;
        size_t count = 0;
        long bytes = 0;
        char buffer[256];
        while (_IBASEnextCursor(c, &k, &kl, &node) == 1) {
            if (node.dataLength > sizeof buffer || !_IBASEcursorData(c, &node, buffer)) die("record base walk: data");
            bytes += node.dataLength;
            if (count >= n || (size_t)kl != keys[count].size() || memcmp(k, keys[count].data(), (size_t)kl) != 0)
                die("record base walk out of order");
            count++;
        }
        _IBASEdestroyCursor(c);
        if (count != n) die("record base walk incomplete");
        ibBytes = bytes;
    };
    auto sqWalk = [&]() {
        size_t count = 0;
        long bytes = 0;
        while (sqlite3_step(walk) == SQLITE_ROW) {
            int kl = sqlite3_column_bytes(walk, 0);
            if (count >= n || (size_t)kl != keys[count].size() || memcmp(sqlite3_column_blob(walk, 0), keys[count].data(), (size_t)kl) != 0)
                die("sqlite walk out of order");
            bytes += sqlite3_column_bytes(walk, 1);
            count++;
        }
        sqlite3_reset(walk);
        if (count != n) die("sqlite walk incomplete");
        sqBytes = bytes;
    };

    ibLookups();
    sqLookups();
    ibWalk();
    sqWalk();
    ibAbsent();
    sqAbsent();
    Row look{"random lookup, per key", "ns", 1e9 / (double)lookups, {}, {}};
    Row missing{"absent key lookup, per key", "ns", 1e9 / (double)lookups, {}, {}};
    Row ordered{"ordered walk, all records", "s", 1, {}, {}};
    for (int r = 0; r < rounds; r++) {
        round(look, r, ibLookups, sqLookups);
        if (ibBytes != sqBytes) die("lookups read different data");
        round(missing, r, ibAbsent, sqAbsent);
        round(ordered, r, ibWalk, sqWalk);
        if (ibBytes != sqBytes) die("walks read different data");
    }

    printf("keys %zu (8-24 random bytes, data 16-64), lookups %zu, %d interleaved rounds; SQLite: WITHOUT ROWID "
           "table, no journal, synchronous=FULL, memory-mapped\n", n, lookups, rounds);
    printf("| %-26s | %12s | %12s | %-19s |\n", "", "record base", "SQLite", "record base / SQLite");
    printf("| %-26s | %12s | %12s | %5s | %5s | %5s |\n", "(median times)", "", "", "min", "med", "max");
    print(sortedBuild);
    print(randomBuild);
    print(look);
    print(missing);
    print(ordered);

    sqlite3_finalize(sel);
    sqlite3_finalize(walk);
    sqlite3_close(db);
    IBASEdestroyRead(ib);
    unlink(ibPath.c_str());
    unlink(dbPath.c_str());
    return 0;
}
