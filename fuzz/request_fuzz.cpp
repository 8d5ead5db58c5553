// libFuzzer target over whole requests, as the engine reads them from a connection: the first line is the
// request line (control bytes dropped, at most the engine's request-line limit), the lines after it up to
// an empty one are header fields, and what follows is the body. Each input is evaluated as one request of
// its own, with the configuration, MIME map and collection registry read afresh as the engine does, by a
// server whose document root holds a few files, a directory and an image map, and which publishes the
// sample library at /library when TAVORIN_FUZZ_LIBRARY names a built one (for example build/samples).
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gateway/books/qvxol.h"
#include "gateway/qvconfig.h"
#include "gateway/qvdb.h"
#include "gateway/qvengine.h"
#include "gateway/qvexcept.h"
#include "gateway/qvhttp.h"
#include "gateway/qvmime.h"
#include "gateway/qvstring.h"

namespace {

void _write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// The server's configuration directory, made once per process.
const std::string& _server() {
  static std::string dir;
  if (!dir.empty()) return dir;
  dir = "/tmp/request_fuzz." + std::to_string(getpid());
  std::string root = dir + "/docroot";
  for (const std::string& d : {dir, root, root + "/C", root + "/pics", root + "/maps", root + "/pub", root + "/priv"})
    mkdir(d.c_str(), 0755);
  _write(root + "/index.html", "<HTML><BODY>home</BODY></HTML>\n");
  _write(root + "/pics/a.gif", "GIF89a");
  _write(root + "/note.txt", "a note\n");
  _write(root + "/maps/x.map", "rect /note.txt 0,0 10,10\ncircle /index.html 50,50 5\ndefault /\n");
  std::string cfg =
      "MERO_ROOTDIR = " + root + "\nMERO_HOST = 127.0.0.1\nMERO_PORT = 8080\n"
      "MERO_DATA_DIR = " TAVORIN_DATA_DIR "\nMERO_PUBLIC_DIR = " + root + "/pub\nMERO_PRIVATE_DIR = " + root +
      "/priv\nMERO_COLLECTMAGIC = /collections\nMERO_FORMSMAGIC = /qlist\nMERO_FORMSPECMAGIC = /qform\n"
      "MERO_STYLESMAGIC = /styles\nMERO_ALTTEXTSTYLES = plain.v=Plain\n";
  // The library is copied to /library under the document root, as the end-to-end tests publish it.
  const char* library = getenv("TAVORIN_FUZZ_LIBRARY");
  if (library && *library) {
    std::string copy = "cp -r '" + std::string(library) + "' '" + root + "/library'";
    if (system(copy.c_str()) != 0) abort();
    cfg += "MERO_COLLECTIONS = @library=Sample library\n";
  }
  _write(dir + "/tavorin.cfg", cfg);
  _write(dir + "/mime.types", "text/html html htm\ntext/plain txt\nimage/gif gif\n");
  return dir;
}

void _shutdown() {
  if (QvlXolIsInitialised()) QvlXolShutdown();
  QvlMimeShutdown();
  QvlCfgShutdown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = _server();
  // The request is split before evaluation: a raise jumps back here, past nothing that owns memory.
  std::string input((const char*)data, size);
  size_t at = input.find('\n');
  std::string line;
  for (char c : input.substr(0, at)) {
    if ((unsigned char)c < 32) continue;
    if (line.size() == QVL_MAX_REQUEST_LINE) return 0;  // answered 414 before any evaluation
    line += c;
  }
  std::vector<std::string> header;
  std::string body;
  while (at != std::string::npos) {
    size_t next = input.find('\n', at + 1);
    std::string field = input.substr(at + 1, next == std::string::npos ? std::string::npos : next - at);
    if (field.empty() || field == "\n" || field == "\r\n") {
      body = next == std::string::npos ? "" : input.substr(next + 1);
      break;
    }
    if (field.size() >= QVL_HEADER_BUFFER) return 0;  // answered 400 before any evaluation
    header.push_back(field);
    at = next;
  }

  static QvlDatabase* volatile fields;
  static QvlString* volatile response;
  fields = nullptr;
  response = nullptr;
  // A raise ends this input, as it ends the engine's request with an error page.
  if (setjmp(QvlExceptionHandlerBuffer) != 0) {
    QvlHttpDropFileBody();
    _shutdown();
    return 0;
  }
  QvlExceptionHandlerSet = 1;
  if (!QvlCfgInitialise(1, dir.c_str())) abort();
  QvlMimeInitialise((dir + "/mime.types").c_str());
  QvlXolInitialise();
  fields = QvlHttpFieldDatabaseNew();
  for (const std::string& field : header) QvlHttpParseRequestField(fields, field.c_str());
  QvlHttpStreamFileBodies(1);
  response = QvlHttpEvaluateRequest(line.c_str(), fields, body.empty() ? nullptr : body.c_str());
  long long length = 0;
  int fd = QvlHttpTakeFileBody(&length);
  if (fd >= 0) close(fd);
  QvlStrDelete(response);
  QvlHttpFieldDatabaseDelete(fields);
  _shutdown();
  QvlExceptionHandlerSet = 0;
  return 0;
}
