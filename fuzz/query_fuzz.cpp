// libFuzzer target: query texts. Each input is parsed with the built-in keywords and evaluated against a
// small index made once in a scratch directory (words, punctuation, element types and attributes), so that
// every tree the parser accepts is walked by the evaluator too.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "engine/ibase.h"
#include "engine/index.h"
#include "engine/indexint.h"

namespace {

std::string be(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; i--) s += (char)((v >> (8 * i)) & 0xFF);
    return s;
}

// Group-0 record data of hits (element, position), elements below 256.
std::string record(std::initializer_list<std::pair<int, int>> hits) {
    std::string s = be((uint32_t)hits.size(), 4);
    for (auto& h : hits) s += be((uint32_t)h.first, 1) + be((uint32_t)h.second, 2);
    return s;
}

_Index* makeIndex() {
    char dir[] = "/tmp/query_fuzz_XXXXXX";
    if (!mkdtemp(dir)) abort();
    std::string path = std::string(dir) + "/index.dat";
    _Ibase* ib = IBASEnew(path.c_str(), 1, 0, 0);
    struct {
        std::string key, data;
    } recs[] = {
        {"\x01" "alpha", record({{4, 1}, {4, 5}, {8, 9}})},
        {"\x01" "beta", record({{4, 2}, {8, 10}})},
        {"\x01" "gamma", record({{6, 7}})},
        {"\x01" "the", ""},
        {"\x02" "n=1", record({{3, 1}})},
        {"\x02" "n=2", record({{7, 1}})},
        {"\x03" "p", record({{3, 2}, {5, 2}, {7, 2}})},
        {"\x03" "s", record({{2, 7}})},
        {"\x08" "(", record({{4, 5}})},
        {"\x09" ",", record({{4, 1}})},
    };
    std::string vocab;
    for (auto& r : recs) {
        IBASEaddRec(ib, r.key.data(), (int)r.key.size(), r.data.empty() ? nullptr : r.data.data(), (int)r.data.size(), 0, 0);
        vocab += r.key + std::string(1, '\0') + "1\n";
    }
    IBASEdestroy(ib);
    FILE* f = fopen((std::string(dir) + "/vocab.dat").c_str(), "wb");
    fwrite(vocab.data(), 1, vocab.size(), f);
    fclose(f);
    return INDEXnew(nullptr, dir, 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static _Index* index = makeIndex();
    std::string text((const char*)data, size);  // a NUL inside ends the query text, as for C callers
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, text.c_str(), &flags);
    _IndexQueryFound c = {0, 0, 0, 0, 0, 0};
    for (int r = INDEXsetSeq(q, &c); r == 0; r = INDEXnextSeq(q, &c)) {
    }
    INDEXdestroyQuery(q);
    return 0;
}
