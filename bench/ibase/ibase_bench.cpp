// Record base against SQLite: random point lookups and a full ordered walk over the same keys.
//
// Builds a record base the way the index builder does (keys appended in ascending order, then
// restructured) and an SQLite table with a text primary key holding the same keys and data, inserted in the
// same order in one transaction. Both are then read warm (one untimed pass first): random point lookups of
// existing keys in the same random order, and a walk over every record in key order. Prints the figures
// side by side and the ratio SQLite time / record-base time (above 1: the record base is faster).
//
//   ibase_bench [keys] [lookups] [scratch directory]
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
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

// Index-like keys: a kind byte and a word of 3 to 12 letters, distinct, in key order.
std::vector<std::string> makeKeys(size_t n) {
    std::mt19937_64 rng(42);
    std::vector<std::string> keys;
    keys.reserve(n + n / 5);
    while (keys.size() < n) {
        while (keys.size() < n + n / 10 + 16) {
            std::string k(1, '\x01');
            int len = 3 + (int)(rng() % 10);
            for (int i = 0; i < len; i++) k += (char)('a' + rng() % 26);
            keys.push_back(k);
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    keys.resize(std::min(n, keys.size()));
    return keys;
}

std::string dataFor(size_t i) {
    char b[32];
    int n = snprintf(b, sizeof b, "%zu:%zu", i, i * 2654435761u % 1000003);
    return std::string(b, (size_t)n);
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
    size_t lookups = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1000000;
    std::string dir = argc > 3 ? argv[3] : "/tmp";
    std::string ibPath = dir + "/ibase_bench." + std::to_string(getpid()) + ".ib";
    std::string dbPath = dir + "/ibase_bench." + std::to_string(getpid()) + ".sqlite";

    std::vector<std::string> keys = makeKeys(n);
    n = keys.size();
    std::vector<size_t> order(lookups);
    std::mt19937_64 rng(7);
    for (auto& o : order) o = rng() % n;

    // Writing.
    double t0 = now();
    _Ibase* w = IBASEnew(ibPath.c_str(), 1, (int)n, 0);
    if (!w) die("cannot create the record base");
    for (size_t i = 0; i < n; i++) {
        std::string d = dataFor(i);
        if (IBASEaddRec(w, keys[i].data(), (int)keys[i].size(), d.data(), (int)d.size(), 0, 0) != 0) die("add");
    }
    if (IBASErestructure(w, dir.c_str()) != 0) die("restructure");
    if (IBASEdestroy(w) != 0) die("close");
    double ibWrite = now() - t0;

    t0 = now();
    sqlite3* db;
    unlink(dbPath.c_str());
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) die("cannot open SQLite");
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; PRAGMA locking_mode=EXCLUSIVE;", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
    for (size_t i = 0; i < n; i++) {
        std::string d = dataFor(i);
        sqlite3_bind_text(ins, 1, keys[i].data(), (int)keys[i].size(), SQLITE_STATIC);
        sqlite3_bind_blob(ins, 2, d.data(), (int)d.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) die("sqlite insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    double sqWrite = now() - t0;

    _Ibase* r = IBASEnewRead(ibPath.c_str());
    if (!r) die("cannot open the record base");
    sqlite3_stmt* sel;
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &sel, nullptr);
    sqlite3_stmt* walk;
    sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &walk, nullptr);

    auto ibLookups = [&]() {
        long bytes = 0;
        for (size_t i : order) {
            char* d = nullptr;
            int got = IBASEmatchSmallRec(r, keys[i].data(), (int)keys[i].size(), &d, nullptr, nullptr);
            if (got < 0) die("record base lookup failed");
            bytes += got;
            OSfree(d);
        }
        return bytes;
    };
    auto sqLookups = [&]() {
        long bytes = 0;
        for (size_t i : order) {
            sqlite3_bind_text(sel, 1, keys[i].data(), (int)keys[i].size(), SQLITE_STATIC);
            if (sqlite3_step(sel) != SQLITE_ROW) die("sqlite lookup failed");
            bytes += sqlite3_column_bytes(sel, 0);
            sqlite3_reset(sel);
        }
        return bytes;
    };
    auto ibWalk = [&]() {
        IbaseCursor* c = _IBASEnewCursor(r);
        const char* k;
        int kl;
        IbaseNode node;
        size_t count = 0;
        long bytes = 0;
        std::vector<char> data;
        while (_IBASEnextCursor(c, &k, &kl, &node) == 1) {
            // Read the data too, as the SQLite walk does.
            data.resize(node.dataLength);
            if (!_IBASEcursorData(c, &node, data.data())) die("record base walk: data");
            bytes += node.dataLength;
            if (count >= n || (size_t)kl != keys[count].size() || memcmp(k, keys[count].data(), (size_t)kl) != 0)
                die("record base walk out of order");
            count++;
        }
        _IBASEdestroyCursor(c);
        if (count != n) die("record base walk incomplete");
        return bytes;
    };
    auto sqWalk = [&]() {
        size_t count = 0;
        long bytes = 0;
        while (sqlite3_step(walk) == SQLITE_ROW) {
            bytes += sqlite3_column_bytes(walk, 1);
            count++;
        }
        sqlite3_reset(walk);
        if (count != n) die("sqlite walk incomplete");
        return bytes;
    };

    // Warm both.
    ibLookups();
    sqLookups();
    ibWalk();
    sqWalk();
    double a = now();
    long b1 = ibLookups();
    double ibLook = now() - a;
    a = now();
    long b2 = sqLookups();
    double sqLook = now() - a;
    if (b1 != b2) die("lookups read different data");
    a = now();
    ibWalk();
    double ibW = now() - a;
    a = now();
    sqWalk();
    double sqW = now() - a;

    printf("keys %zu, lookups %zu\n", n, lookups);
    printf("%-28s %14s %14s %8s\n", "", "record base", "SQLite", "ratio");
    printf("%-28s %12.3f s %12.3f s %8.2f\n", "build (append, balance)", ibWrite, sqWrite, sqWrite / ibWrite);
    printf("%-28s %11.0f ns %11.0f ns %8.2f\n", "random lookup, per key", ibLook / lookups * 1e9,
           sqLook / lookups * 1e9, sqLook / ibLook);
    printf("%-28s %12.3f s %12.3f s %8.2f\n", "ordered walk, all records", ibW, sqW, sqW / ibW);

    sqlite3_finalize(sel);
    sqlite3_finalize(walk);
    sqlite3_close(db);
    IBASEdestroyRead(r);
    unlink(ibPath.c_str());
    unlink(dbPath.c_str());
    return 0;
}
