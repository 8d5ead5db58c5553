// Script functions for arithmetic, units of length, number formats, the date and reading files.
// Arithmetic is done in single precision and printed with "%g".
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/os.h"
#include "base/strtab.h"
#include "base/util.h"
#include "styles/scriptint.h"

namespace {

#define ARG(n) _SCRIPTarg(argc, argv, n)
// When nonzero, this number of seconds replaces the value of OStime in fnDate; _SCRIPTsetClock
// sets it, and zero means the real clock is used.
long clockOverride = 0;

// A result as "%g" prints it. Whole numbers below a million print as their digits under "%g" (six
// significant digits), so they skip the floating-point formatter: style sheets compute indents and counts.
void putFloat(char* r, int size, float v) {
    // The range test keeps the cast to long defined and keeps the output equal to what "%g" gives.
    // For example, 123456 prints as "123456" either way, while 1e6 would print as "1e+06" under
    // "%g", so it goes to the formatter. Fractions fail the equality test, and so does NaN, since
    // it compares unequal to everything.
    if (v > -1e6f && v < 1e6f && v == (float)(long)v) {
        // Negative zero equals 0 and passes the whole-number test, but the cast to long would drop
        // its sign, so "-0" is written out to match "%g".
        if (v == 0 && signbit(v))
            _SCRIPTput(r, size, "-0");
        else
            _SCRIPTputLong(r, size, (long)v);
        return;
    }
    _SCRIPTputf(r, size, "%g", (double)v);
}

// atof of an argument. A text of a sign and at most nine digits (what tree functions and earlier arithmetic
// give) is read directly, as atof reads it ("-0" as negative zero); anything else goes to atof.
double number(const char* text) {
    // The fast path only accepts a text that is an optional sign followed by digits and nothing
    // else. "3.5" stops at the '.', and "" or a lone "-" has no digits, so each of these goes to
    // atof. "-42" gives -42.0, and "-0" gives negative zero through the negation.
    const char* t = text;
    bool negative = *t == '-';
    if (*t == '-' || *t == '+') t++;
    long n = 0;
    int digits = 0;
    // The loop reads a tenth digit only so that a text of more than nine digits is seen and handed
    // to atof.
    while (*t >= '0' && *t <= '9' && digits < 10) {
        n = n * 10 + (*t++ - '0');
        digits++;
    }
    if (*t || digits == 0 || digits > 9) return atof(text);
    double v = (double)n;
    return negative ? -v : v;
}

void fnAdd(char* r, int size, int argc, char** argv) {
    float v = 0;
    // Each argument becomes a float before it is added, so the sum is kept in single precision.
    // With no arguments the result is 0.
    for (int i = 1; i <= argc; i++) v += (float)number(argv[i]);
    putFloat(r, size, v);
}

void fnSub(char* r, int size, int argc, char** argv) {
    float v = (float)number(ARG(1));
    // The later arguments are subtracted in order from the first: SUB(10,3,2) gives 5.
    for (int i = 2; i <= argc; i++) v -= (float)number(argv[i]);
    putFloat(r, size, v);
}

void fnMult(char* r, int size, int argc, char** argv) {
    float v = 1;
    // The loop stops once the product reaches zero, so later arguments are not read, and 0 times
    // an infinite value cannot turn the result into NaN.
    for (int i = 1; i <= argc && v != 0; i++) v *= (float)number(argv[i]);
    putFloat(r, size, v);
}

void fnDiv(char* r, int size, int argc, char** argv) {
    // An empty first argument counts as 1, so DIV("",4) gives 0.25. A divisor of zero is skipped,
    // so DIV(10,0,2) gives 5.
    float v = *ARG(1) ? (float)number(ARG(1)) : 1;
    for (int i = 2; i <= argc && v != 0; i++) {
        float d = (float)number(argv[i]);
        if (d != 0) v /= d;
    }
    putFloat(r, size, v);
}

void fnMod(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 2);
    long a = atol(ARG(1)), b = atol(ARG(2));
    // This is integer remainder of atol values with C's sign rule, so -7 MOD 3 gives -1. A zero
    // divisor gives 0, and so does LONG_MIN % -1, whose quotient would overflow.
    _SCRIPTputLong(r, size, b == 0 || (a == LONG_MIN && b == -1) ? 0L : a % b);
}

void fnAvg(char* r, int size, int argc, char** argv) {
    // An empty first argument gives "0" even when more arguments follow. Otherwise the sum is
    // divided by the count of arguments.
    if (!*ARG(1)) {
        _SCRIPTput(r, size, "0");
        return;
    }
    float v = 0;
    for (int i = 1; i <= argc; i++) v += (float)number(argv[i]);
    putFloat(r, size, v / (float)argc);
}

void fnMinMax(char* r, int size, int argc, char** argv) {
    // The name the function was called by decides between the two; any name other than "MAX"
    // behaves as MIN. On a tie the earlier value is kept.
    bool max = !strcmp(argv[0], "MAX");
    float v = (float)number(ARG(1));
    for (int i = 2; i <= argc; i++) {
        float x = (float)number(argv[i]);
        if (max ? x > v : x < v) v = x;
    }
    putFloat(r, size, v);
}

void fnRand(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_OUTSIDE);
    long n = atol(ARG(1));
    long v = OSrand() >> 2;
    // With a nonzero argument the shifted random value is reduced modulo it; with no argument or 0
    // it is returned whole.
    if (n != 0) v %= n;
    _SCRIPTputLong(r, size, v);
}

void fnSrand(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_OUTSIDE);
    long seed = atol(ARG(1));
    // A seed of 0 is replaced by 1, and the seed actually used is the result.
    if (seed == 0) seed = 1;
    OSsrand((unsigned)seed);
    _SCRIPTputLong(r, size, seed);
}

// TRUNC, INT, ABS, NABS, INCR, DECR, LOG, EXP: one number.
void fnUnary(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    // An empty argument is answered with the text "0.0" before any name is examined.
    if (!*ARG(1)) {
        _SCRIPTput(r, size, "0.0");
        return;
    }
    std::string n = argv[0];
    float x = (float)number(ARG(1)), v;
    if (n == "TRUNC" || n == "INT")
        v = truncf(x);
    else if (n == "ABS")
        v = fabsf(x);
    else if (n == "NABS")
        v = -fabsf(x);
    else if (n == "INCR")
        v = x + 1;
    else if (n == "DECR")
        v = x - 1;
    else if (n == "LOG")
        v = x > 0 ? logf(x) : x;
    else
        v = expf(x);
    putFloat(r, size, v);
}

// (1 - (1 + rate)^-periods) / rate; at a rate of 0 its limit, the number of periods. The periods are a real
// number here, so that no count read from a script can overflow.
float annuity(float rate, float periods) {
    // At a rate of 0 the formula would divide by zero. For example, rate 0.01 over 12 periods
    // gives (1 - 1.01^-12) / 0.01, which is about 11.255.
    if (rate == 0) return periods;
    return (1 - powf(1 + rate, -periods)) / rate;
}

// The absolute value of an integer argument; the most negative long has none and counts as the largest.
long absolute(long v) { return v == LONG_MIN ? LONG_MAX : labs(v); }

void fnCompound(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 2);
    // The result is (1 + rate) raised to a whole number of periods read by atol: COMPOUND(0.05,2)
    // gives 1.1025.
    putFloat(r, size, powf(1 + (float)number(ARG(1)), (float)atol(ARG(2))));
}

void fnAnnuity(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 2);
    putFloat(r, size, annuity((float)number(ARG(1)), (float)atol(ARG(2))));
}

void fnPayment(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 3, 4);
    long perYear = argc >= 4 ? atol(argv[4]) : 12;
    // After the argument check, fewer than three arguments or a count per year of zero or less
    // gives "0".
    if (argc < 3 || perYear <= 0) {
        _SCRIPTput(r, size, "0");
        return;
    }
    // An annual percentage is turned into a rate per period: 12 per year at 12 gives 12 / 12 / 100
    // = 0.01. The number of periods is the count per year times the years.
    float i = (float)number(ARG(2)) / (float)perYear / 100;
    float n = (float)perYear * (float)atol(ARG(3));
    float a = annuity(i, n);
    // The payment is the principal over the annuity factor: PAYMENT(1000,12,1) gives 1000 /
    // 11.255, about 88.85. A factor of zero gives 0.
    putFloat(r, size, a != 0 ? (float)number(ARG(1)) / a : 0);
}

struct Unit {
    const char* name;
    // The number of points in one of this unit.
    float points;
};
// The "#END#" entry ends the scan in findUnit, and its value is never read. Names are matched with
// case, so "Zm" and "zm" are different units.
const Unit kUnits[] = {
    {"point", 1},           {"pt", 1},
    {"twip", 0.05f},        {"m", 2845.276f},
    {"meter", 2845.276f},   {"dm", 284.5276f},
    {"cm", 28.45275f},      {"mm", 2.845276f},
    {"milliinch", 0.07227f}, {"pica", 12.045f},
    {"inch", 72.27f},       {"thumb", 72.27f},
    {"nautical-mile", 5269450}, {"microinch", 7.227e-05f},
    {"barleycorn", 24.09f}, {"hand", 289.08f},
    {"foot", 867.24f},      {"cubit", 1300.86f},
    {"royal-cubit", 1734.48f}, {"yard", 2601.72f},
    {"fathom", 5203.44f},   {"perch", 14309.46f},
    {"pole", 14309.46f},    {"rod", 14309.46f},
    {"chain", 57237.84f},   {"furlong", 572378.4f},
    {"quarter-mile", 1144757}, {"mile", 4579027},
    {"league", 3.205319e+07f}, {"span", 650.43f},
    {"AU", 4.256472e+14f},  {"lightyear", 2.691839e+19f},
    {"parsec", 8.779603e+19f}, {"Ym", 2.845276e+27f},
    {"Zm", 2.845276e+24f},  {"Em", 2.845276e+21f},
    {"Pm", 2.845276e+18f},  {"Tm", 2.845276e+15f},
    {"Gm", 2.845276e+12f},  {"Mm", 2.845276e+09f},
    {"km", 2845276},        {"hm", 284527.6f},
    {"dam", 28452.76f},     {"micron", 0.002845276f},
    {"um", 0.002845276f},   {"nm", 2.845276e-06f},
    {"angstrom", 2.845276e-07f}, {"pm", 2.845276e-09f},
    {"fm", 2.845276e-12f},  {"am", 2.845276e-15f},
    {"zm", 2.845276e-18f},  {"ym", 2.845276e-21f},
    {"#END#", 0}};

const Unit* findUnit(const char* name) {
    // Linear scan with exact, case-sensitive comparison; the first match wins, and null means no
    // unit of that name.
    for (const Unit* u = kUnits; strcmp(u->name, "#END#") != 0; u++)
        if (!strcmp(u->name, name)) return u;
    return nullptr;
}

void fnToPoints(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    // An empty value gives "0", and a value with no unit is returned as written.
    if (!*ARG(1)) {
        _SCRIPTput(r, size, "0");
        return;
    }
    if (argc < 2) {
        _SCRIPTput(r, size, ARG(1));
        return;
    }
    float v = (float)number(ARG(1));
    // The second argument is a unit name or a numeric factor: TOPOINTS(2,"cm") gives 56.9055, and
    // TOPOINTS(3,2) gives 6. A factor of zero or any unmatched text is reported as an unknown
    // unit, and the value is left unscaled.
    if (const Unit* u = findUnit(ARG(2))) {
        v *= u->points;
    } else if (number(ARG(2)) != 0) {
        v *= (float)number(ARG(2));
    } else {
        ERRerr(_SCRIPTerr(), 2000, "Unknown measurement unit '%s'", ARG(2));
    }
    if (argc >= 3)
        if (const Unit* to = findUnit(argv[3])) v /= to->points;
    putFloat(r, size, v);
}

std::string roman(long n) {
    static const struct {
        int value;
        const char* text;
    } digits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
    // Greedy subtraction from the largest value: 1994 becomes "mcmxciv". Numbers below 1 give an
    // empty text, and above 3999 the "m" repeats, so 4500 becomes "mmmmd". The result is lower
    // case; fnFormat raises it to capitals when asked.
    for (const auto& d : digits)
        while (n >= d.value) {
            out += d.text;
            n -= d.value;
        }
    return out;
}

void fnFormat(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 2);
    const char* text = ARG(1);
    if (argc < 2) {
        _SCRIPTput(r, size, text);
        return;
    }
    if (!*text) {
        _SCRIPTput(r, size, "0");
        return;
    }
    long n = atol(text);
    std::string style = argv[2];
    // The case of the result follows the first character of the style as written, before the style
    // is folded for comparison: "roman" gives lower-case letters and "Roman" gives capitals.
    bool upper = !style.empty() && style[0] >= 'A' && style[0] <= 'Z';
    for (char& c : style) c = (char)strXtab_upper[(unsigned char)c];
    std::string out;
    char buf[64];
    // Out-of-range numbers are shown in parentheses, for example "(0)".
    auto outOfRange = [&] {
        snprintf(buf, sizeof buf, "(%ld)", n);
        out = buf;
    };
    if (style == "LETTER") {
        if (n < 1 || n > 260)
            outOfRange();
        else
            out.assign((size_t)((n + 25) / 26), (char)('a' + (n - 1) % 26));
    } else if (style == "LETTER2") {
        if (n < 1 || n > 702) {
            outOfRange();
        } else {
            // Two-letter column style: 27 gives "aa", 52 gives "az", and 702 gives "zz".
            if (n > 26) out += (char)('a' + (n - 1) / 26 - 1);
            out += (char)('a' + (n - 1) % 26);
        }
    } else if (style == "ROMAN") {
        if (n < 1 || n > 4500)
            outOfRange();
        else
            out = roman(n);
    } else if (style == "BASE64") {
        // A negative number is passed as its unsigned long value.
        out = UTILulongTo64((unsigned long)n);
    } else if (style == "HEX" || style == "BASE16") {
        // The mask keeps 32 bits whatever the width of long, so -1 gives "ffffffff". The OCTAL
        // branch below uses the same mask.
        snprintf(buf, sizeof buf, "%lx", (unsigned long)n & 0xffffffffUL);
        out = buf;
    } else if (style == "OCTAL" || style == "BASE8") {
        snprintf(buf, sizeof buf, "%lo", (unsigned long)n & 0xffffffffUL);
        out = buf;
    } else if (style == "DECIMAL") {
        snprintf(buf, sizeof buf, "%ld", n);
        out = buf;
    } else if (style.compare(0, 4, "BASE") == 0 && style.size() > 4 &&
               style.find_first_not_of("0123456789", 4) == std::string::npos) {
        // Any other "BASEn" with a numeric n. A base outside 2 to 36 gives the original text in
        // parentheses. Digits are inserted at the front from the least significant one, so
        // FORMAT(255,"BASE2") gives "11111111", and zero or a negative number gives an empty text.
        long base = atol(style.c_str() + 4);
        if (base < 2 || base > 36) {
            out = std::string("(") + text + ")";
        } else {
            for (long v = n; v > 0; v /= base) out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % base]);
        }
    } else {
        // An unknown style is reported, and the text comes back unchanged, in capitals when the
        // style started with one.
        _SCRIPTerror(2351, argv[2]);
        out = text;
    }
    if (upper)
        for (char& c : out) c = (char)strXtab_upper[(unsigned char)c];
    _SCRIPTput(r, size, out.c_str());
}

void fnDate(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_OUTSIDE);
    long now = clockOverride ? clockOverride : OStime();
    struct tm t = *OStimestruct(now);
    std::string form = ARG(1);
    for (char& c : form) c = (char)strXtab_upper[(unsigned char)c];
    if (form.empty() || form == "ISO") {
        _SCRIPTputf(r, size, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    } else if (form == "US") {
        // The US form is month/day/year and the UK form is day/month/year; both print tm_year as
        // it stands.
        _SCRIPTputf(r, size, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year);
    } else if (form == "UK") {
        _SCRIPTputf(r, size, "%02d/%02d/%02d", t.tm_mday, t.tm_mon + 1, t.tm_year);
    } else if (form == "JULIAN") {
        // tm_yday counts from 0, so the first day of the year is 001.
        _SCRIPTputf(r, size, "%04d-%03d", t.tm_year + 1900, t.tm_yday + 1);
    } else if (form == "C") {
        _SCRIPTput(r, size, OSctime(now));
    } else if (form == "LONG") {
        _SCRIPTputLong(r, size, now);
    } else if (form == "MONTH" || form == "MON") {
        _SCRIPTputf(r, size, "%d", t.tm_mon + 1);
    } else if (form == "YEAR") {
        _SCRIPTputf(r, size, "%d", t.tm_year + 1900);
    } else if (form == "WDAY") {
        _SCRIPTputf(r, size, "%d", t.tm_wday);
    } else if (form == "MDAY") {
        _SCRIPTputf(r, size, "%d", t.tm_mday);
    } else if (form == "YDAY") {
        _SCRIPTputf(r, size, "%d", t.tm_yday + 1);
    } else if (form == "HOUR") {
        _SCRIPTputf(r, size, "%d", t.tm_hour);
    } else if (form == "MIN") {
        _SCRIPTputf(r, size, "%d", t.tm_min);
    } else if (form == "SEC") {
        _SCRIPTputf(r, size, "%d", t.tm_sec);
    } else if (form == "ISDST") {
        // An unknown daylight-saving state, where tm_isdst is negative, counts as FALSE.
        _SCRIPTput(r, size, t.tm_isdst > 0 ? "TRUE" : "FALSE");
    } else {
        // An unknown form is reported, and the ISO date is still returned.
        _SCRIPTbadArg(argv, 1, ARG(1));
        _SCRIPTputf(r, size, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    }
}

// The directory that holds path ("." for a bare name).
std::string parentOf(const char* path) {
    std::string parent = path;
    size_t slash = parent.find_last_of('/');
    // For example, "a/b/c" gives "a/b", "/x" gives "/", and "x" gives ".". A trailing slash is
    // dropped: "a/" gives "a".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
}

// Opens a file a script names, when it may read it; null after a reported error. A file missing from a
// directory the script may read is a file that cannot be opened (2000); anything outside is refused (4359).
FILE* openForScript(const char* path) {
    std::string resolved;
    if (!_SCRIPTpathAllowed(path, &resolved)) {
        // A refused path is classified afterwards. When it does not exist but its directory may be
        // read, the error is 2000; any other refusal is 4359.
        bool missing = OSfile(path) == OS_FILE_NONE && _SCRIPTpathAllowed(parentOf(path).c_str(), &resolved);
        _SCRIPTerror(missing ? 2000 : 4359, path);
        return nullptr;
    }
    // Only a regular file: a FIFO or a device would hold the request in open or read.
    FILE* f = OSfopenRegular(resolved.c_str());
    // EINVAL from the open is reported as 2002, and any other failure as 2000.
    if (!f) _SCRIPTerror(errno == EINVAL ? 2002 : 2000, path);
    return f;
}

void fnReadFile(char* r, int size, int argc, char** argv) {
    bool fcontents = !strcmp(argv[0], "FCONTENTS");
    // FCONTENTS takes only the path; READFILE also takes an offset and a length.
    _SCRIPTcheckArgs(argv, argc, 1, fcontents ? 1 : 3);
    _SCRIPTdepend(SCRIPT_DEPEND_OUTSIDE);
    // The result is emptied first, so every early return leaves an empty text.
    r[0] = 0;
    FILE* f = openForScript(ARG(1));
    if (!f) return;
    // The file is read from its start into the whole buffer, leaving one byte for the terminator.
    if (fcontents || argc < 2) {
        int n = (int)fread(r, 1, (size_t)size - 1, f);
        r[n > 0 ? n : 0] = 0;
        OSfclose(f);
        return;
    }
    long offset = 0;
    // The offset may carry a leading minus, and its absolute value is used, so -10 seeks to byte
    // 10. A non-numeric offset is reported and stays 0.
    if (_SCRIPTisNumeric(argv[2]) || (argv[2][0] == '-' && _SCRIPTisNumeric(argv[2] + 1)))
        offset = absolute(atol(argv[2]));
    else
        _SCRIPTbadArg(argv, 2, argv[2]);
    long length = -1;  // one line
    if (argc >= 3) {
        // An empty or non-numeric length is reported and leaves the default of reading one line.
        if (*argv[3] && (_SCRIPTisNumeric(argv[3]) || (argv[3][0] == '-' && _SCRIPTisNumeric(argv[3] + 1))))
            length = absolute(atol(argv[3]));
        else
            _SCRIPTbadArg(argv, 3, argv[3]);
    }
    if (OSfseek(f, offset, SEEK_SET) < 0) {
        OSfclose(f);
        return;
    }
    if (length >= 0) {
        // The length is clamped to what the buffer holds after its terminator.
        if (length > size - 1) length = size - 1;
        int n = (int)fread(r, 1, (size_t)length, f);
        r[n > 0 ? n : 0] = 0;
    } else {
        int n = 0, c;
        while (n < size - 1 && (c = fgetc(f)) != EOF && c != '\n') r[n++] = (char)c;
        r[n] = 0;
    }
    OSfclose(f);
}

void fnFile(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_OUTSIDE);
    const char* path = ARG(1);
    if (!*path) {
        _SCRIPTput(r, size, "ERROR");
        return;
    }
    // A missing file is judged by the directory that would hold it.
    std::string resolved, parent = parentOf(path);
    // Existence is tested on the path as given. A file that does not exist is allowed when its
    // parent directory is.
    bool exists = OSfile(path) != OS_FILE_NONE;
    if (!_SCRIPTpathAllowed(exists ? path : parent.c_str(), &resolved)) {
        _SCRIPTerror(4359, path);
        r[0] = 0;
        return;
    }
    int kind = exists ? OSfile(resolved.c_str()) : OS_FILE_NONE;
    // Anything that is neither a regular file nor a directory answers "NONE".
    _SCRIPTput(r, size, kind == OS_FILE_FILE ? "FILE" : kind == OS_FILE_DIR ? "DIR" : "NONE");
}

}  // namespace

bool _SCRIPTpathAllowed(const char* path, std::string* resolved) {
    // The roots are the data directory plus the database directory of the source and destination
    // trees when each is present, at most three. The path is accepted exactly when
    // OSrealPathInside returns a result for these roots; that buffer is copied into resolved and
    // freed here.
    const char* roots[3] = {OSgetDataDir(), nullptr, nullptr};
    int count = 1;
    for (_Et* et : {_SCRIPT__context.et, _SCRIPT__context.destEt})
        if (et) roots[count++] = ETgetDbase(et, 1);
    char* real = OSrealPathInside(path, roots, count);
    if (!real) return false;
    *resolved = real;
    free(real);
    return true;
}

// Zero goes back to the real clock.
void _SCRIPTsetClock(long seconds) { clockOverride = seconds; }

int _SCRIPTaddNumberFunctions(_Script* s) {
    static const struct {
        const char* name;
        ScriptFunction f;
    } table[] = {{"ADD", fnAdd},         {"SUM", fnAdd},           {"SUB", fnSub},         {"SUBT", fnSub},
                 {"MULT", fnMult},       {"DIV", fnDiv},           {"MOD", fnMod},         {"AVG", fnAvg},
                 {"MIN", fnMinMax},      {"MAX", fnMinMax},        {"RAND", fnRand},       {"SRAND", fnSrand},
                 {"TRUNC", fnUnary},     {"INT", fnUnary},         {"ABS", fnUnary},       {"NABS", fnUnary},
                 {"INCR", fnUnary},      {"DECR", fnUnary},        {"LOG", fnUnary},       {"EXP", fnUnary},
                 {"COMPOUND", fnCompound}, {"ANNUITY", fnAnnuity}, {"PAYMENT", fnPayment}, {"TOPOINTS", fnToPoints},
                 {"POINTS", fnToPoints}, {"FORMAT", fnFormat},     {"DATE", fnDate},       {"FCONTENTS", fnReadFile},
                 {"READFILE", fnReadFile}, {"FILE", fnFile}};
    int r = 1;
    for (const auto& t : table) r = SCRIPTaddFunction(s, t.name, t.f);
    // Their results depend on their arguments alone, and they report nothing with these numbers of arguments.
    static const struct {
        ScriptFunction f;
        int min, max;
    } pure[] = {{fnAdd, 0, -1}, {fnSub, 0, -1}, {fnMult, 0, -1}, {fnDiv, 0, -1}};
    for (const auto& p : pure) _SCRIPTaddPureFunction(p.f, p.min, p.max);
    return r;
}
