// Test support for the word parser.
#include "support/wordsplit.h"

#include <stdio.h>

#include "base/words.h"

namespace {

// Appends the text of a buffer of size bytes; a buffer the parser left without its NUL is noted.
void _escape(std::string* out, const std::vector<char>& buffer, int size) {
    // Bytes are read unsigned, so the range test and %02X treat 0x80 and above as 128 to 255.
    const unsigned char* s = (const unsigned char*)buffer.data();
    const unsigned char* p = s;
    // Stops at the NUL or after size bytes, whichever comes first.
    for (; p < s + size && *p; p++) {
        // Printable ASCII is copied as it is, except for the four characters the record uses as
        // separators and marks. Those are escaped so the record stays unambiguous, and a space,
        // for example, becomes \x20.
        if (*p >= 0x21 && *p < 0x7F && *p != '\\' && *p != '|' && *p != '@' && *p != '#') {
            out->push_back((char)*p);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", *p);
            out->append(hex);
        }
    }
    // p reaching s + size means no NUL was found within the size given. Size 0 means no buffer, so
    // nothing is noted.
    if (size > 0 && p == s + size) out->append("#unterminated");
}

// The hooks saved by InstallWrappedSingleByteHooks. Each wrapper below forwards to one of them, so
// the installed hooks are functions other than the single-byte ones.
UtilWordHook wrappedDiscard, wrappedBefore, wrappedAfter;
UtilScanHook wrappedScan;
void _discard(const char** p) { wrappedDiscard(p); }
void _before(const char** p) { wrappedBefore(p); }
const char* _scan(const char** p, int* kind) { return wrappedScan(p, kind); }
void _after(const char** p) { wrappedAfter(p); }

}  // namespace

std::string SplitRender(const char* text, int wordSize, int puncSize) {
    std::string out;
    // Buffers larger than the sizes given, filled with a mark, so that a write past the size shows.
    std::vector<char> word(wordSize + 8, '~'), before(puncSize + 8, '~'), after(puncSize + 8, '~');
    // A wordSize of 0 passes null for all three buffers.
    bool buffers = wordSize > 0;
    int kind = -1;
    // The first call passes the text. Each later call passes null, so the parser goes on from
    // where it stopped.
    for (const char* p = text;; p = nullptr) {
        const char* at = UTILgetNextWordAndPunc(p, buffers ? word.data() : nullptr, wordSize,
                                                buffers ? before.data() : nullptr, buffers ? after.data() : nullptr,
                                                puncSize, &kind);
        if (!at) break;
        // at points into text, so at - text is the segment's byte offset.
        out += "@" + std::to_string(at - text) + " " + std::to_string(kind) + " ";
        if (buffers) {
            _escape(&out, before, puncSize);
            out += "|";
            _escape(&out, word, wordSize);
            out += "|";
            _escape(&out, after, puncSize);
            // Each byte of a spare tail that is no longer '~' adds one "#overrun".
            for (auto* b : {&word, &before, &after})
                for (size_t i = (b == &word ? wordSize : puncSize); i < b->size(); i++)
                    if ((*b)[i] != '~') out += "#overrun";
        }
        out += " ";
        // Put back to -1, so every call starts from the same kind value as the first.
        kind = -1;
    }
    // Once the text is used up, a further null call with no buffers must also give null.
    if (!UTILgetNextWordAndPunc(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr)) out += "#";
    return out;
}

void InstallWrappedSingleByteHooks() {
    // Set 1 must be selected first, so that the hook variables read below hold its functions.
    UTILsetWordParser(1, 0);
    wrappedDiscard = UTILdiscardPrefix;
    wrappedBefore = UTILbeforePunc;
    wrappedScan = UTILscanWord;
    wrappedAfter = UTILafterPunc;
    // Must come after the saves. Overwriting first would make each wrapper call itself.
    UTILdiscardPrefix = _discard;
    UTILbeforePunc = _before;
    UTILscanWord = _scan;
    UTILafterPunc = _after;
}

std::vector<std::string> WordsCorpus(uint64_t seed, int count, int maxLength) {
    static const char* const pieces[] = {
        "a", "Z", "word", "the", "0", "42", "3.14", "1,000", "'", "don't", "O'Neil's", "-", "--", "well-known",
        "&", "&amp;", "&#233;", ";", " ", "  ", "\t", "\n", "\r\n", "\v", "\f", ",", ".", "...", "!", "?", "(", ")",
        "\"", "[", "]", "_", "/", "\\", "\x01", "\x7F", "\x80", "\x9F", "\xA0", "\xA9", "\xBF", "\xC0", "\xD7",
        "\xDF", "\xE9", "\xF7", "\xFF", "\xC3\xA9", "\xE2\x80\x99", "\xE2\x80\x94", "\xE6\x97\xA5",
        "\xF0\x9F\x98\x80", "caf\xC3\xA9", "na\xEFve"};
    const int n = (int)(sizeof pieces / sizeof pieces[0]);
    // Xorshift maps zero to zero forever, so a seed of 0 is replaced by 1.
    uint64_t state = seed ? seed : 1;
    auto next = [&state]() {  // xorshift64: the same texts on every platform
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++) {
        // length runs from 0 to maxLength. Whole pieces are added until the text reaches it, so
        // the last piece can carry the text past length: length 3 with "a" and then "well-known"
        // gives 11 bytes.
        int length = (int)(next() % (uint64_t)(maxLength + 1));
        std::string text;
        while ((int)text.size() < length) text += pieces[next() % (uint64_t)n];
        texts.push_back(text);
    }
    return texts;
}
