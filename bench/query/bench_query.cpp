// Query speed on the King James Bible: the book's full-text index against Xapian and SQLite FTS5 over the
// same verses, warm, in one process. The outside indexes are built here from verses.txt (one verse a
// document, with its book name as a field), so that every engine answers the same questions.
//   bench_query COLLECTION BOOK VERSES.TXT WORKDIR DATADIR
// Prints, per query, queries per second of each engine, the ratios, and the result counts (verses), which
// must agree where the query means the same.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <xapian.h>

#include "engine/et.h"
#include "engine/index.h"

namespace {

double seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Runs f repeatedly for at least 0.4 s after one warm-up call; queries per second.
double rate(const std::function<long()>& f, long* count) {
    *count = f();
    long n = 0;
    auto start = std::chrono::steady_clock::now();
    do {
        f();
        n++;
    } while (seconds(start) < 0.4);
    return n / seconds(start);
}

std::string lower(std::string s) {
    for (auto& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

Xapian::Query terms(Xapian::Query::op op, std::vector<std::string> words, Xapian::termcount window = 0) {
    std::vector<Xapian::Query> v;
    for (auto& w : words) v.emplace_back(w);
    return Xapian::Query(op, v.begin(), v.end(), window);
}

struct Row {
    const char* label;
    const char* ours;
    std::function<Xapian::Query()> xapian;  // empty: not asked of the outside engines
    const char* fts;
    bool same;                              // the three mean the same: counts must agree
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: bench_query COLLECTION BOOK VERSES.TXT WORKDIR DATADIR\n");
        return 2;
    }
    std::string work = argv[4];
    // The outside indexes.
    Xapian::WritableDatabase xdb(work + "/xapian", Xapian::DB_CREATE_OR_OVERWRITE);
    sqlite3* db = nullptr;
    std::string dbPath = work + "/fts.db";
    remove(dbPath.c_str());
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) return 1;
    sqlite3_exec(db, "CREATE VIRTUAL TABLE v USING fts5(book, text); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO v(book, text) VALUES (?, ?)", -1, &ins, nullptr);
    Xapian::TermGenerator gen;
    std::ifstream in(argv[3]);
    std::string line, ref;
    long verses = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "ref=") == 0) {
            ref = line.substr(4);
        } else if (line.compare(0, 5, "text=") == 0) {
            std::string text = line.substr(5);
            std::string book = ref.substr(0, ref.rfind(' '));
            Xapian::Document doc;
            gen.set_document(doc);
            gen.index_text(text);
            doc.add_boolean_term("B" + lower(book));
            xdb.add_document(doc);
            sqlite3_bind_text(ins, 1, book.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
            verses++;
        }
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    xdb.commit();
    Xapian::Enquire enquire(xdb);

    _Et* et = ETnew(argv[1], argv[2]);
    std::string dir = std::string(argv[1]) + "/books/" + argv[2] + "/index";
    _Index* index = et ? INDEXnew(argv[5], dir.c_str(), 0, et) : nullptr;
    if (!index) {
        fprintf(stderr, "bench_query: cannot open the book or its index %s\n", dir.c_str());
        return 1;
    }
    typedef Xapian::Query Q;
    std::vector<Row> rows = {
        {"word (verses)", "<verse> containing faith", [] { return Q("faith"); }, "faith", true},
        {"word (hits)", "faith", nullptr, nullptr, false},
        {"two-word phrase", "<verse> containing (the lord)",
         [] { return terms(Q::OP_PHRASE, {"the", "lord"}, 2); }, "\"the lord\"", true},
        {"phrase (hits)", "the lord", nullptr, nullptr, false},
        {"and", "<verse> containing (faith and hope)", [] { return Q(Q::OP_AND, Q("faith"), Q("hope")); },
         "faith AND hope", true},
        {"or", "<verse> containing (faith or hope)", [] { return Q(Q::OP_OR, Q("faith"), Q("hope")); },
         "faith OR hope", true},
        {"and not", "(<verse> containing love) not containing hate",
         [] { return Q(Q::OP_AND_NOT, Q("love"), Q("hate")); }, "love NOT hate", true},
        {"proximity", "<verse> containing (lord within 3 words of god)",
         [] { return terms(Q::OP_NEAR, {"lord", "god"}, 4); }, "NEAR(lord god, 2)", false},
        {"word in a named book", "(<verse> containing faith) in (<book> containing (<title> containing romans))",
         [] { return Q(Q::OP_FILTER, Q("faith"), Q("Bromans")); }, "book : romans AND text : faith", true},
        {"word hits in a named book", "faith in (<book> containing (<title> containing romans))", nullptr,
         nullptr, false},
    };
    printf("King James Bible, %ld verses; queries per second, warm, one process\n", verses);
    printf("%-26s %10s %10s %10s %9s %9s  %s\n", "query", "ours", "Xapian", "FTS5", "X/ours", "F/ours",
           "results (ours/Xapian/FTS5)");
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM v WHERE v MATCH ?", -1, &count, nullptr);
    bool allAgree = true;
    for (const Row& r : rows) {
        long n1 = 0, n2 = 0, n3 = 0;
        double ours = rate(
            [&] {
                int flags = 0;
                _IndexQuery* q = INDEXnewQuery(index, r.ours, &flags);
                long n = INDEXgetTotalFreq(q);
                INDEXdestroyQuery(q);
                return n;
            },
            &n1);
        if (!r.xapian) {
            printf("%-26s %10.0f %10s %10s %9s %9s  %ld\n", r.label, ours, "-", "-", "-", "-", n1);
            continue;
        }
        double xap = rate(
            [&] {
                enquire.set_query(r.xapian());
                Xapian::MSet m = enquire.get_mset(0, (Xapian::doccount)verses);
                return (long)m.size();
            },
            &n2);
        double fts = rate(
            [&] {
                sqlite3_bind_text(count, 1, r.fts, -1, SQLITE_STATIC);
                long n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
                sqlite3_reset(count);
                return n;
            },
            &n3);
        bool agree = n1 == n2 && n2 == n3;
        if (r.same && !agree) allAgree = false;
        printf("%-26s %10.0f %10.0f %10.0f %9.2f %9.2f  %ld/%ld/%ld%s\n", r.label, ours, xap, fts, ours / xap,
               ours / fts, n1, n2, n3, agree ? "" : (r.same ? "  DIFFER" : "  (not the same question)"));
    }
    printf("(X/ours and F/ours: how many times faster ours is)\n");
    sqlite3_finalize(count);
    sqlite3_close(db);
    INDEXdestroy(index);
    ETdestroy(et);
    return allAgree ? 0 : 3;
}
