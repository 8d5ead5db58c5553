// libFuzzer target: damaged compiled books. The sample manual is compiled once into a scratch collection
// twice, with plain and with Huffman-coded text, each with a contents file. Each input replaces one file of
// one of the two books (first byte: bit 7 the book, the rest the file: element directory, text, tags or
// contents; the other bytes: its content), and the book is then read as the engine reads it: opened,
// every element walked in document order with its names, links, text, attributes and tags, and its
// contents entries listed. Walks are bounded, so that a damaged book ends its input.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/chartab.h"
#include "base/err.h"
#include "base/os.h"
#include "engine/et.h"
#include "engine/etwrite.h"

namespace {

const char* const kExtensions[] = {"edr", "dat", "tag", "tdr"};
const int kExtensionCount = 4;
const char* const kBooks[] = {"plain", "huff"};

struct Sample {
  std::string dbase;
  std::string files[2][kExtensionCount];  // sound contents, by book and extension
};

std::string _path(const Sample* s, int book, int ext) {
  std::string name = kBooks[book];
  if (ext == 3) return s->dbase + "/books/" + name + "/xol/toc.tdr";
  return s->dbase + "/books/" + name + "/xol/" + name + "." + kExtensions[ext];
}

std::string _read(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) abort();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

void _write(const std::string& path, const char* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

Sample* _makeSample() {
  OSinitData(TAVORIN_DATA_DIR);
  STRinit();
  // A damaged book's reports would only slow the run: they are silenced, and their texts not looked up.
  ERRrouteErrors(nullptr, nullptr);
  ERRsetLookupFile(nullptr, "/dev/null");
  ERRsetMessageFile(nullptr, "/dev/null");
  char dir[] = "/tmp/book_fuzz_XXXXXX";
  if (!mkdtemp(dir)) abort();
  Sample* s = new Sample;
  s->dbase = dir;
  std::string samples = TAVORIN_SOURCE_DIR "/samples";
  for (int b = 0; b < 2; b++) {
    int errors = -1;
    _EtwTree* tree = ETWreadSgml((samples + "/books/manual/manual.sgm").c_str(), samples.c_str(), "manual", 0, &errors);
    if (!tree) abort();
    EtwToc toc{"toc", 8, "manual,chapter,section", "title"};
    EtwOptions options{};
    options.huffman = b;
    options.tocs = &toc;
    options.tocCount = 1;
    if (ETWwriteBook(tree, s->dbase.c_str(), kBooks[b], &options) != 1) abort();
    ETWdestroyTree(tree);
    for (int e = 0; e < kExtensionCount; e++) s->files[b][e] = _read(_path(s, b, e));
  }
  return s;
}

void _exercise(_Et* et) {
  char buffer[512], name[256], value[256];  // the attribute outputs are each as large as the size given
  long steps = 0;
  for (eid e = ETgetRoot(et); e > 0 && steps < 20000; e = ETgetNext(et, e), steps++) {
    ETgetName(et, e);
    ETgetType(et, e);
    ETgetShortType(et, e);
    ETgetElementType(et, e);
    ETgetParent(et, e);
    ETgetRSister(et, e);
    ETgetLSister(et, e);
    ETgetFChild(et, e);
    ETgetLChild(et, e);
    ETgetChildNum(et, e, 1);
    ETgetText(et, e);
    ETgetDataLength(et, e);
    ETgetAttrs(et, e);
    int attributes = ETgetNumAttrs(et, e);
    for (int n = 1; n <= attributes && n <= 64; n++) ETgetAttrN(et, e, n, name, value, sizeof value, nullptr);
    ETgetAttr(et, e, "ID", value, sizeof value, nullptr);
    ETgetStartTag(et, e, buffer, sizeof buffer);
    ETgetEndTag(et, e, buffer, sizeof buffer);
    if (steps % 16 == 0) {
      char* text = ETdupAllText(et, e, 300);
      OSfree(text);
      char* sgml = ETdupAllSgml(et, e, 300);
      OSfree(sgml);
    }
  }
  if (ETopenTdir(et, "toc") == 1) {
    for (long i = 0; i < 2000; i++) {
      eid element;
      int level;
      if (ETgetTocElement(et, i, &element, &level) != 1) break;
      ETgetTocFirstChild(et, i);
      ETgetTocRightSibling(et, i);
      ETgetTocLeftSibling(et, i);
      ETgetTitleBearer(et, i);
    }
    ETcloseTdir(et);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sample* sample = _makeSample();
  if (size == 0) return 0;
  int book = data[0] >> 7;
  int ext = (data[0] & 0x7f) % kExtensionCount;
  // Every file sound again, then the one the input names damaged.
  for (int b = 0; b < 2; b++)
    for (int e = 0; e < kExtensionCount; e++)
      _write(_path(sample, b, e), sample->files[b][e].data(), sample->files[b][e].size());
  _write(_path(sample, book, ext), (const char*)data + 1, size - 1);
  _Et* et = ETnew(sample->dbase.c_str(), kBooks[book]);
  if (et) {
    _exercise(et);
    ETdestroy(et);
  }
  return 0;
}
