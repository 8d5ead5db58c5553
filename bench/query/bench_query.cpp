// Query speed on the King James Bible: the book's full-text index against Xapian and SQLite FTS5 over the
// same verses, warm, in one process. The outside indexes are built here from verses.txt (one verse a
// document, with its book name as a field), so that every engine answers the same questions.
//   bench_query COLLECTION BOOK VERSES.TXT WORKDIR DATADIR [ROUNDS]
//
// Equal work: every engine counts all the verses that match. Ours evaluates "<verse> containing ..." and
// counts the hits of the result; Xapian is timed two ways with boolean weighting in document order: its
// exact count (get_mset(0, 0, doccount): no match list, the estimate made exact by checking every
// document), the figure fair to it, and the full match list (every match returned, no ranking); FTS5
// answers SELECT count(*) ... MATCH. Xapian's default ranked search (BM25 over every match) is timed beside
// them, as the figure users usually meet.
//
// The engines are timed by the processor time of the thread, in interleaved rounds: in each round every engine runs each query a fixed number
// of times (fixed once, so that a round of each lasts a few tens of milliseconds), the order of the
// engines turning from round to round. The ratios are paired per round (ours / peer, time per query, above
// 1 = ours slower) and printed as min, median and max.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <xapian.h>

#include "engine/et.h"
#include "engine/index.h"

namespace {

// The time the thread has run (user and system): every engine runs in this thread, and on a busy machine
// the time other processes take the processor from it does not count against any of them.
double now() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

std::string lower(std::string s) {
    for (auto& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

typedef Xapian::Query Q;

Q terms(Q::op op, std::vector<std::string> words, Xapian::termcount window = 0) {
    std::vector<Q> v;
    for (auto& w : words) v.emplace_back(w);
    return Q(op, v.begin(), v.end(), window);
}

Q phrase(std::vector<std::string> words) { return terms(Q::OP_PHRASE, words, (Xapian::termcount)words.size()); }

Q prefix(const char* p) { return Q(Q::OP_WILDCARD, p); }

struct Row {
    const char* label;
    const char* ours;
    std::function<Q()> xapian;  // empty: ours alone (hit counts, not verses)
    const char* fts;
    const char* differ;         // null: the engines mean the same and the counts must agree; else why not
};

// One engine's query: runs it once and returns the count.
typedef std::function<long()> Run;

// Time per query of `reps` runs.
double timed(const Run& run, long reps) {
    double t0 = now();
    for (long i = 0; i < reps; i++) run();
    return (now() - t0) / (double)reps;
}

// Repetitions that make one timed batch last about `target` seconds.
long calibrate(const Run& run, double target) {
    long reps = 1;
    for (;;) {
        double t = timed(run, reps) * (double)reps;
        if (t >= target / 4 || reps >= (1L << 20)) {
            long want = (long)(target / (t / (double)reps));
            return std::max(1L, want);
        }
        reps *= 4;
    }
}

struct Stats {
    double min, median, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: bench_query COLLECTION BOOK VERSES.TXT WORKDIR DATADIR [ROUNDS]\n");
        return 2;
    }
    int rounds = argc == 7 ? std::max(5, atoi(argv[6])) : 7;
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
    Xapian::Enquire ranked(xdb);
    Xapian::Enquire boolean(xdb);
    boolean.set_weighting_scheme(Xapian::BoolWeight());
    boolean.set_docid_order(Xapian::Enquire::ASCENDING);

    _Et* et = ETnew(argv[1], argv[2]);
    std::string dir = std::string(argv[1]) + "/books/" + argv[2] + "/index";
    _Index* index = et ? INDEXnew(argv[5], dir.c_str(), 0, et) : nullptr;
    if (!index) {
        fprintf(stderr, "bench_query: cannot open the book or its index %s\n", dir.c_str());
        return 1;
    }
    // Where the engines split words differently: ours and FTS5 cut "lord's" into "lord" and "s", Xapian
    // keeps "lord's" as one term, so a verse with only "the LORD's" is no match for Xapian; words joined by
    // other punctuation are not always cut alike by ours and FTS5. Proximity: ours counts the words between,
    // Xapian a window, FTS5 the tokens between.
    const char* possessive = "Xapian keeps possessives (lord's) as terms of their own";
    const char* splitting = "possessives and joined words are split differently";
    std::vector<Row> rows = {
        {"rare word", "<verse> containing faith", [] { return Q("faith"); }, "faith", nullptr},
        {"common word: the", "<verse> containing the", [] { return Q("the"); }, "the", nullptr},
        {"common word: and", "<verse> containing \"and\"", [] { return Q("and"); }, "\"and\"", nullptr},
        {"prefix abom*", "<verse> containing abom*", [] { return prefix("abom"); }, "abom*", nullptr},
        {"prefix sanctif*", "<verse> containing sanctif*", [] { return prefix("sanctif"); }, "sanctif*", nullptr},
        {"prefix wor*", "<verse> containing wor*", [] { return prefix("wor"); }, "wor*", possessive},
        {"prefix lo*", "<verse> containing lo*", [] { return prefix("lo"); }, "lo*", possessive},
        {"prefix s*", "<verse> containing s*", [] { return prefix("s"); }, "s*", splitting},
        {"phrase: the lord", "<verse> containing \"the lord\"", [] { return phrase({"the", "lord"}); },
         "\"the lord\"", possessive},
        {"phrase: son of man", "<verse> containing \"son of man\"", [] { return phrase({"son", "of", "man"}); },
         "\"son of man\"", possessive},
        {"phrase: out of the land", "<verse> containing \"out of the land\"",
         [] { return phrase({"out", "of", "the", "land"}); }, "\"out of the land\"", nullptr},
        {"phrase: i am the lord", "<verse> containing \"i am the lord\"",
         [] { return phrase({"i", "am", "the", "lord"}); }, "\"i am the lord\"", possessive},
        {"phrase: and it came to", "<verse> containing \"and it came to\"",
         [] { return phrase({"and", "it", "came", "to"}); }, "\"and it came to\"", nullptr},
        {"and (rare)", "<verse> containing (faith and hope)", [] { return Q(Q::OP_AND, Q("faith"), Q("hope")); },
         "faith AND hope", nullptr},
        {"or (rare)", "<verse> containing (faith or hope)", [] { return Q(Q::OP_OR, Q("faith"), Q("hope")); },
         "faith OR hope", nullptr},
        {"not (rare)", "(<verse> containing love) not containing hate",
         [] { return Q(Q::OP_AND_NOT, Q("love"), Q("hate")); }, "love NOT hate", possessive},
        {"the and and", "(<verse> containing the) and (<verse> containing \"and\")",
         [] { return Q(Q::OP_AND, Q("the"), Q("and")); }, "the AND \"and\"", nullptr},
        {"the or and", "<verse> containing (the or \"and\")", [] { return Q(Q::OP_OR, Q("the"), Q("and")); },
         "the OR \"and\"", nullptr},
        {"the not and", "(<verse> containing the) not containing \"and\"",
         [] { return Q(Q::OP_AND_NOT, Q("the"), Q("and")); }, "the NOT \"and\"", nullptr},
        {"lord not the", "(<verse> containing lord) not containing the",
         [] { return Q(Q::OP_AND_NOT, Q("lord"), Q("the")); }, "lord NOT the", possessive},
        {"proximity", "<verse> containing (lord within 3 words of god)",
         [] { return terms(Q::OP_NEAR, {"lord", "god"}, 5); }, "NEAR(lord god, 3)",
         "proximity is counted differently by each engine"},
        // Boolean combinations of element results, as users write them: each side an element query of its
        // own. Two and three levels, common and rare words, with and, or and not.
        {"elem and: the, and", "(<verse> containing the) and (<verse> containing \"and\")",
         [] { return Q(Q::OP_AND, Q("the"), Q("and")); }, "the AND \"and\"", nullptr},
        {"elem and: shall, unto", "(<verse> containing shall) and (<verse> containing unto)",
         [] { return Q(Q::OP_AND, Q("shall"), Q("unto")); }, "shall AND unto", nullptr},
        {"elem and: faith, hope", "(<verse> containing faith) and (<verse> containing hope)",
         [] { return Q(Q::OP_AND, Q("faith"), Q("hope")); }, "faith AND hope", nullptr},
        {"elem and: the, faith", "(<verse> containing the) and (<verse> containing faith)",
         [] { return Q(Q::OP_AND, Q("the"), Q("faith")); }, "the AND faith", nullptr},
        {"elem or: the, and", "(<verse> containing the) or (<verse> containing \"and\")",
         [] { return Q(Q::OP_OR, Q("the"), Q("and")); }, "the OR \"and\"", nullptr},
        {"elem or: faith, hope", "(<verse> containing faith) or (<verse> containing hope)",
         [] { return Q(Q::OP_OR, Q("faith"), Q("hope")); }, "faith OR hope", nullptr},
        {"elem not: the, and", "(<verse> containing the) and (<verse> not containing \"and\")",
         [] { return Q(Q::OP_AND_NOT, Q("the"), Q("and")); }, "the NOT \"and\"", nullptr},
        {"elem not: faith, the", "(<verse> containing faith) and (<verse> not containing the)",
         [] { return Q(Q::OP_AND_NOT, Q("faith"), Q("the")); }, "faith NOT the", nullptr},
        {"elem not: shall, faith", "(<verse> containing shall) and (<verse> not containing faith)",
         [] { return Q(Q::OP_AND_NOT, Q("shall"), Q("faith")); }, "shall NOT faith", nullptr},
        {"elem 3: (and) or", "((<verse> containing the) and (<verse> containing shall)) or (<verse> containing unto)",
         [] { return Q(Q::OP_OR, Q(Q::OP_AND, Q("the"), Q("shall")), Q("unto")); }, "(the AND shall) OR unto",
         nullptr},
        {"elem 3: and (or)", "(<verse> containing the) and ((<verse> containing shall) or (<verse> containing unto))",
         [] { return Q(Q::OP_AND, Q("the"), Q(Q::OP_OR, Q("shall"), Q("unto"))); }, "the AND (shall OR unto)",
         nullptr},
        {"elem 3: (and) not", "((<verse> containing the) and (<verse> containing shall)) and (<verse> not containing unto)",
         [] { return Q(Q::OP_AND_NOT, Q(Q::OP_AND, Q("the"), Q("shall")), Q("unto")); },
         "(the AND shall) NOT unto", nullptr},
        {"elem 3 rare: (or) and", "((<verse> containing faith) or (<verse> containing hope)) and (<verse> containing charity)",
         [] { return Q(Q::OP_AND, Q(Q::OP_OR, Q("faith"), Q("hope")), Q("charity")); },
         "(faith OR hope) AND charity", nullptr},
        {"elem 3 rare: (and) or", "((<verse> containing faith) and (<verse> containing hope)) or (<verse> containing charity)",
         [] { return Q(Q::OP_OR, Q(Q::OP_AND, Q("faith"), Q("hope")), Q("charity")); },
         "(faith AND hope) OR charity", nullptr},
        {"rare word: charity", "<verse> containing charity", [] { return Q("charity"); }, "charity", nullptr},
        {"rare word: firmament", "<verse> containing firmament", [] { return Q("firmament"); }, "firmament", nullptr},
        {"rare word: grace", "<verse> containing grace", [] { return Q("grace"); }, "grace", nullptr},
        {"word in a named book", "(<verse> containing faith) in (<book> containing (<title> containing romans))",
         [] { return Q(Q::OP_FILTER, Q("faith"), Q("Bromans")); }, "book : romans AND text : faith", nullptr},
        {"word (hits)", "the", nullptr, nullptr, nullptr},
        {"prefix (hits)", "wor*", nullptr, nullptr, nullptr},
        {"phrase (hits)", "\"i am the lord\"", nullptr, nullptr, nullptr},
    };

    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM v WHERE v MATCH ?", -1, &count, nullptr);
    printf("King James Bible, %ld verses; every engine counts all matches, warm, one process; %d interleaved "
           "rounds\n", verses, rounds);
    printf("time ratios ours / peer per query (above 1: ours slower), min / median / max of the paired rounds\n");
    printf("%-24s %9s  %-18s %-18s %-18s %-18s  %s\n", "query", "ours µs", "/ Xapian count", "/ Xapian list",
           "/ FTS5 count(*)", "/ Xapian ranked", "counts ours/Xapian/FTS5");
    bool allAgree = true;
    // BENCH_QUERY_ONLY=text runs only the rows whose label holds the text.
    const char* only = getenv("BENCH_QUERY_ONLY");
    // The largest median ratio of the rows of element booleans and of rare words, per peer.
    double worst[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    for (const Row& r : rows) {
        if (only && !strstr(r.label, only)) continue;
        std::vector<Run> runs;
        runs.push_back([&] {
            int flags = 0;
            _IndexQuery* q = INDEXnewQuery(index, r.ours, &flags);
            long n = INDEXgetTotalFreq(q);
            INDEXdestroyQuery(q);
            return n;
        });
        if (r.xapian) {
            runs.push_back([&] {
                // The exact count: no match is returned, every document is checked.
                boolean.set_query(r.xapian());
                Xapian::MSet m = boolean.get_mset(0, 0, (Xapian::doccount)verses);
                if (m.get_matches_lower_bound() != m.get_matches_upper_bound()) return -1L;
                return (long)m.get_matches_estimated();
            });
            runs.push_back([&] {
                boolean.set_query(r.xapian());
                return (long)boolean.get_mset(0, (Xapian::doccount)verses).size();
            });
            runs.push_back([&] {
                sqlite3_bind_text(count, 1, r.fts, -1, SQLITE_STATIC);
                long n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
                sqlite3_reset(count);
                return n;
            });
            runs.push_back([&] {
                ranked.set_query(r.xapian());
                return (long)ranked.get_mset(0, (Xapian::doccount)verses).size();
            });
        }
        std::vector<long> counts, reps;
        for (const Run& run : runs) {
            counts.push_back(run());  // also the warm-up
            reps.push_back(calibrate(run, 0.03));
        }
        std::vector<std::vector<double>> times(runs.size());
        for (int round = 0; round < rounds; round++)
            for (size_t k = 0; k < runs.size(); k++) {
                size_t e = (k + (size_t)round) % runs.size();
                times[e].push_back(timed(runs[e], reps[e]));
            }
        double ours = stats(times[0]).median;
        if (runs.size() == 1) {
            printf("%-24s %9.1f  %-18s %-18s %-18s %-18s  %ld hits\n", r.label, ours * 1e6, "-", "-", "-", "-",
                   counts[0]);
            continue;
        }
        char cell[4][32];
        for (size_t e = 1; e < runs.size(); e++) {
            std::vector<double> ratio;
            for (int round = 0; round < rounds; round++) ratio.push_back(times[0][round] / times[e][round]);
            Stats s = stats(ratio);
            int group = strncmp(r.label, "elem", 4) == 0 ? 0 : strncmp(r.label, "rare word", 9) == 0 ? 1 : -1;
            if (group >= 0) worst[group][e - 1] = std::max(worst[group][e - 1], s.median);
            snprintf(cell[e - 1], sizeof cell[e - 1], "%.2f/%.2f/%.2f", s.min, s.median, s.max);
        }
        // counts: ours, Xapian's count, Xapian's list, FTS5, Xapian ranked.
        bool agree = counts[0] == counts[2] && counts[2] == counts[3];
        // Ours and FTS5 split possessives alike: there the two must still agree. Xapian's count and its
        // lists always agree.
        bool bad = !r.differ && !agree;
        if (r.differ == possessive && counts[0] != counts[3]) bad = true;
        if (counts[1] != counts[2] || counts[2] != counts[4]) bad = true;
        if (bad) allAgree = false;
        printf("%-24s %9.1f  %-18s %-18s %-18s %-18s  %ld/%ld/%ld%s%s\n", r.label, ours * 1e6, cell[0], cell[1],
               cell[2], cell[3], counts[0], counts[2], counts[3], agree ? "" : (bad ? "  DIFFER" : "  (differ: "),
               agree || bad ? "" : (std::string(r.differ) + ")").c_str());
        fflush(stdout);
    }
    const char* groups[2] = {"element booleans (elem rows)", "rare words (rare word rows)"};
    for (int g = 0; g < 2; g++)
        printf("largest median ratio, %s: / Xapian count %.2f, / Xapian list %.2f, / FTS5 %.2f, / Xapian ranked "
               "%.2f (want below 1)\n", groups[g], worst[g][0], worst[g][1], worst[g][2], worst[g][3]);
    sqlite3_finalize(count);
    sqlite3_close(db);
    INDEXdestroy(index);
    ETdestroy(et);
    return allAgree ? 0 : 3;
}
