// Memory wrappers, signals, alarm, time functions and the case tables with their comparisons.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "base/os.h"
#include "base/strtab.h"

namespace {

// The loop checks every byte, so each letter the upper table changes must come back through the
// lower table, and the reverse. Any byte either table changes therefore belongs to a two-way pair.
TEST(StrtabCaseTables, Latin1PairsAndCaselessCharacters) {
    int upperChanged = 0, lowerChanged = 0;
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(strXtab_same[c], c);
        if (strXtab_upper[c] != c) {
            upperChanged++;
            EXPECT_EQ(strXtab_lower[strXtab_upper[c]], c) << c;
        }
        if (strXtab_lower[c] != c) {
            lowerChanged++;
            EXPECT_EQ(strXtab_upper[strXtab_lower[c]], c) << c;
        }
    }
    // 56 is the 26 ASCII letters plus the 30 Latin-1 letters in each direction: 0xC0–0xDE for
    // lower and 0xE0–0xFE for upper, in each case less the one sign (0xD7 or 0xF7) inside the
    // range.
    EXPECT_EQ(upperChanged, 56);
    EXPECT_EQ(lowerChanged, 56);
    EXPECT_EQ(strXtab_upper['q'], 'Q');
    EXPECT_EQ(strXtab_upper[0xE9], 0xC9);
    EXPECT_EQ(strXtab_lower[0xC9], 0xE9);
    // Multiplication and division signs, sharp s and y with diaeresis have no partner.
    EXPECT_EQ(strXtab_upper[0xF7], 0xF7);
    EXPECT_EQ(strXtab_lower[0xD7], 0xD7);
    EXPECT_EQ(strXtab_upper[0xFF], 0xFF);
    EXPECT_EQ(strXtab_lower[0xDF], 0xDF);
    // These compare addresses, not contents: each public name must refer to the same array as its
    // STRlocal_ counterpart.
    EXPECT_EQ(strXtab_same, STRlocal_strXtab_same);
    EXPECT_EQ(strXtab_upper, STRlocal_strXtab_upper);
    EXPECT_EQ(strXtab_lower, STRlocal_strXtab_lower);
}

// Results are the difference of the mapped bytes, not just their sign. For example, 'A' - 'a'
// gives -32 with the identity table. A string ending first gives exactly -1 or 1.
TEST(StrtabCaseTables, Comparisons) {
    struct Case {
        const unsigned char* table;
        const char* a;
        const char* b;
        int n;  // 0: strxcmp
        int expected;
    };
    // Mapped bytes count as signed char, so 0xE9 is -23 and compares as -23 - 97 = -120 against
    // 'a'. With n = 5 only "HTTP/" is compared; with n = 8 the '0' against '1' gives -1. A
    // negative n, such as -3, also compares a single position.
    const Case cases[] = {
        {strXtab_lower, "Alpha", "alpha", 0, 0},
        {strXtab_same, "Alpha", "alpha", 0, 0x41 - 0x61},
        {strXtab_same, "abc", "ab", 0, 1},
        {strXtab_lower, "ab", "abc", 0, -1},
        {strXtab_upper, "", "", 0, 0},
        {strXtab_same, "\xE9", "a", 0, (0xE9 - 256) - 0x61},
        {strXtab_lower, "\xC9t\xC9", "\xE9T\xE9", 0, 0},
        {strXtab_lower, "HTTP/1.0", "http/1.1", 5, 0},
        {strXtab_lower, "HTTP/1.0", "http/1.1", 8, -1},
        {strXtab_same, "a", "b", -3, -1},
        {strXtab_same, "a", "b", 1, -1},
        {strXtab_same, "ab", "abc", 3, -1},
        {strXtab_same, "ab", "abc", 2, 0},
        {strXtab_same, "abc", "ab", 3, 1},
        {strXtab_same, "", "", 4, 0},
    };
    for (const Case& c : cases) {
        int r = c.n == 0 ? strxcmp(c.table, c.a, c.b) : strxncmp(c.table, c.a, c.b, c.n);
        EXPECT_EQ(r, c.expected) << c.a << " / " << c.b << " n=" << c.n;
    }
    // strxncmp with n = 0 compares one position.
    EXPECT_EQ(strxncmp(strXtab_same, "a", "b", 0), -1);
    EXPECT_EQ(strxncmp(strXtab_same, "ax", "ay", 0), 0);
}

// Reference comparison: map both strings through the table and compare the mapped bytes as signed values,
// stopping with 0 once limit equal positions have been seen.
int referenceCompare(const unsigned char* t, const char* a, const char* b, int limit) {
    // A limit of -1 is never reached by k, so strxcmp is modelled with no limit at all.
    for (int k = 0;; k++) {
        if (k == limit) return 0;
        // The end of either string decides by which one ended, returning ±1 or 0, before any byte
        // difference is taken.
        if (!a[k] || !b[k]) return a[k] ? 1 : (b[k] ? -1 : 0);
        int ea = (signed char)t[(unsigned char)a[k]], eb = (signed char)t[(unsigned char)b[k]];
        if (ea != eb) return ea - eb;
    }
}

TEST(StrtabCaseTables, ComparisonAgreesWithReferenceOnRandomStrings) {
    // A fixed seed makes every run draw the same 3000 cases, so a failure can be reproduced.
    srand(7);
    const unsigned char* tables[] = {strXtab_same, strXtab_upper, strXtab_lower};
    // The alphabet mixes pairs that the tables fold (a/A, é/É) with bytes that have no partner (÷,
    // ×) and a digit. sizeof - 1 leaves out the terminating NUL.
    const char alphabet[] = "aAbB\xE9\xC9\xF7\xD7zZ0";
    for (int i = 0; i < 3000; i++) {
        char a[8], b[8];
        int la = rand() % 6, lb = rand() % 6;
        for (int k = 0; k < la; k++) a[k] = alphabet[rand() % (sizeof alphabet - 1)];
        for (int k = 0; k < lb; k++) b[k] = alphabet[rand() % (sizeof alphabet - 1)];
        a[la] = b[lb] = 0;
        const unsigned char* t = tables[rand() % 3];
        // n runs from -1 to 6. Any n below 1 is checked against a one-position limit, to match
        // strxncmp.
        int n = rand() % 8 - 1;
        EXPECT_EQ(strxncmp(t, a, b, n), referenceCompare(t, a, b, n < 1 ? 1 : n)) << a << "/" << b << " n=" << n;
        EXPECT_EQ(strxcmp(t, a, b), referenceCompare(t, a, b, -1)) << a << "/" << b;
    }
}

// Unlike plain realloc, OSrealloc with a null pointer returns null rather than allocating.
// OSmalloc(-1) must also fail with null.
TEST(OsMemory, AllocationWrappers) {
    EXPECT_EQ(OSrealloc(nullptr, 100), nullptr);
    OSfree(nullptr);
    EXPECT_EQ(OSmalloc(-1), nullptr);
    char* p = (char*)OScalloc(64);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++) EXPECT_EQ(p[i], 0);
    OSmemset(p, 'x', 64);
    p = (char*)OSrealloc(p, 4096);
    ASSERT_NE(p, nullptr);
    // Growing the block must keep the old bytes, so the last of the 64 'x' bytes is still there.
    EXPECT_EQ(p[63], 'x');
    OSfree(p);
    // OSsetAllocDebugLevel returns the level it was given.
    EXPECT_EQ(OSsetAllocDebugLevel(3), 3);
    EXPECT_EQ(strmake(nullptr), nullptr);
    // An empty source still yields a real allocation holding just the terminator, unlike a null
    // source.
    char* e = strmake("");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    OSfree(e);
    char* s = strmake("copy me");
    EXPECT_STREQ(s, "copy me");
    OSfree(s);
}

TEST(OsMemory, MoveHandlesOverlapBothWays) {
    char buf[16];
    strcpy(buf, "abcdefgh");
    // Copying "abcdef" two bytes forward gives "ab" + "abcdef". A front-to-back byte copy would
    // instead smear "abab…".
    OSmemmove(buf + 2, buf, 6);  // forwards overlap
    EXPECT_EQ(std::string(buf, 8), "ababcdef");
    strcpy(buf, "abcdefgh");
    // Copying "cdefgh" two bytes back leaves the old "gh" at the tail, giving "cdefghgh".
    OSmemmove(buf, buf + 2, 6);  // backwards overlap
    EXPECT_EQ(std::string(buf, 8), "cdefghgh");
    EXPECT_LT(OSmemcmp("abc", "abd", 3), 0);
    // Only the first n bytes count, so "ab" matches "ab".
    EXPECT_EQ(OSmemcmp("abc", "abd", 2), 0);
}

// Counter shared by the signal and alarm tests. Each test zeroes it before use.
int _signals;
void countSignal(int) { _signals++; }

// If the handler were reset to the default after the first delivery, the second SIGUSR1 would end
// the test process. Three counts together with a clear SA_RESETHAND show it stays installed.
TEST(OsSignals, HandlerStaysInstalledAfterDelivery) {
    _signals = 0;
    EXPECT_EQ(OSsignal(SIGUSR1, countSignal), 0);
    raise(SIGUSR1);
    raise(SIGUSR1);
    raise(SIGUSR1);
    EXPECT_EQ(_signals, 3);
    struct sigaction sa;
    sigaction(SIGUSR1, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, countSignal);
    EXPECT_EQ(sa.sa_flags & SA_RESETHAND, 0);
}

TEST(OsSignals, HoldAndRelease) {
    _signals = 0;
    OSsignal(SIGUSR2, countSignal);
    // OSsighold returns the number of the signal it blocked. The raised signal then waits pending
    // instead of running the handler.
    EXPECT_EQ(OSsighold(SIGUSR2), SIGUSR2);
    raise(SIGUSR2);
    EXPECT_EQ(_signals, 0);
    OSsigrelease(SIGUSR2);
    // The pending signal is delivered by the time OSsigrelease returns, so the count is already 1.
    EXPECT_EQ(_signals, 1);
}

// A closed pipe and the file size limit fail the write instead of ending the process.
TEST(OsSignals, InitIgnoresBrokenPipesAndTheFileSizeLimit) {
    for (int number : {SIGPIPE, SIGXFSZ}) {
        // Each signal is reset to its default first, so finding SIG_IGN proves OSinitSignals set
        // it.
        signal(number, SIG_DFL);
        EXPECT_EQ(OSinitSignals(), 0);
        struct sigaction sa;
        sigaction(number, nullptr, &sa);
        EXPECT_EQ(sa.sa_handler, SIG_IGN) << strsignal(number);
    }
}

TEST(OsSignals, AlarmCallsHandler) {
    _signals = 0;
    EXPECT_EQ(OSalarm(countSignal, 1), 0);
    // The wait polls for up to 300 × 10 ms = 3 s, room enough for a one-second alarm.
    for (int i = 0; i < 300 && !_signals; i++) usleep(10000);
    EXPECT_EQ(_signals, 1);
}

TEST(OsTime, CtimeHasNoLineFeed) {
    // Forcing UTC makes time 0 read as the epoch date, whatever zone the host uses.
    setenv("TZ", "UTC", 1);
    tzset();
    const char* s = OSctime(0);
    EXPECT_STREQ(s, "Thu Jan  1 00:00:00 1970");
    long now = OStime();
    EXPECT_GT(now, 1500000000L);
    // 24 characters is ctime's fixed 25-character line without its trailing newline.
    EXPECT_EQ(strlen(OSctime(now)), 24u);
}

TEST(OsTime, BrokenDownTimeRoundTrips) {
    setenv("TZ", "EST5EDT", 1);
    tzset();
    long t = 1000000000L;  // 2001-09-09 01:46:40 UTC, 21:46:40 EDT the day before
    struct tm fields = *OStimestruct(t);
    EXPECT_EQ(fields.tm_hour, 21);
    EXPECT_EQ(fields.tm_mday, 8);
    // OSlocaltime turns the local fields back into the same instant, so the two calls are
    // inverses.
    EXPECT_EQ(OSlocaltime(&fields), t);
    char buf[64];
    // The return value is the length written, 16 for "2001-09-08 21:46". A buffer of 8 is too
    // small, so the call yields 0.
    EXPECT_EQ(OSstrftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &fields), 16);
    EXPECT_STREQ(buf, "2001-09-08 21:46");
    EXPECT_EQ(OSstrftime(buf, 8, "%Y-%m-%d %H:%M", &fields), 0);
}

TEST(OsTime, GmtimeSubtractsTheStandardOffset) {
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    // tm_year 100 with day 1 of month 0 is 2000-01-01 00:00, 946684800 seconds in UTC. tm_isdst -1
    // leaves it to the library to decide whether daylight time applies.
    fields.tm_year = 100;
    fields.tm_mday = 1;
    fields.tm_isdst = -1;
    setenv("TZ", "UTC", 1);
    tzset();
    struct tm copy = fields;
    EXPECT_EQ(OSgmtime(&copy), 946684800L);
    // Five hours west of UTC: the local reading of the fields plus five hours.
    setenv("TZ", "EST5", 1);
    tzset();
    // copy is refreshed before each call, so both conversions start from the same untouched
    // fields.
    copy = fields;
    long local = OSlocaltime(&copy);
    copy = fields;
    EXPECT_EQ(OSgmtime(&copy), local + 5 * 3600);
}

}  // namespace
