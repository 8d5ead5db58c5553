// libFuzzer target of the gateway's tag reader: the input is a tag file (a book list or a query-form file).
// The first byte chooses, bit by bit, whether each read takes the next object or an element's content as
// text; every start tag's attributes are walked forwards, backwards and by name.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <csetjmp>

#include "gateway/books/qvsgml.h"
#include "gateway/qvexcept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  char path[] = "/tmp/qvsgml-fuzz-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (write(fd, data + 1, size - 1) != (ssize_t)(size - 1)) {
    close(fd);
    unlink(path);
    return 0;
  }
  close(fd);
  // A raise here would be a fault of the reader: let it end the run.
  QvlExceptionHandlerSet = 0;
  QvlSgml* sgml = QvlSgmlNew(path);
  unsigned choice = data[0];
  for (int i = 0; sgml && i < 100000; i++) {
    QvlSgmlObject* o = (choice >> (i % 8)) & 1 ? QvlSgmlNextCdataObject(sgml) : QvlSgmlNextObject(sgml);
    if (!o) break;
    if (QvlSgmlGetType(o) == QvlSgmlStartTag) {
      for (QvlSgmlAttr* a = QvlSgmlResetAttrList(o); a; a = QvlSgmlNextAttr(o)) {
        QvlSgmlGetAttrName(a);
        QvlSgmlGetAttrValue(a);
      }
      while (QvlSgmlPreviousAttr(o)) {
      }
      QvlSgmlGetNamedAttributeValue(o, "NAME");
    }
    QvlSgmlObjectDelete(o);
  }
  if (sgml) QvlSgmlDelete(sgml);
  unlink(path);
  return 0;
}
