// libFuzzer target over the image-map reader: the input is written to a scratch file, read as a map, its
// regions walked and a few points resolved.
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "gateway/qvexcept.h"
#include "gateway/qvismap.h"
#include "gateway/qvstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = "/tmp/ismap_fuzz." + std::to_string(getpid());
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  static QvlImageMap* volatile map;
  map = nullptr;
  // The reader raises only on failed allocations; a raise ends this input.
  if (setjmp(QvlExceptionHandlerBuffer) != 0) {
    QvlImageMapDelete(map);
    return 0;
  }
  QvlExceptionHandlerSet = 1;
  map = QvlImageMapNew(path.c_str());
  if (map != nullptr) {
    for (int more = QvlImageMapLoadFirstRegion(map); more; more = QvlImageMapLoadNextRegion(map)) {
      int n = QvlImageMapGetRegionNumberOfPoints(map);
      QvlImageMapGetRegionPoint(map, n);
      QvlString* url = QvlImageMapGetRegionURL(map);
      if (url != nullptr) QvlStrDelete(url);
    }
    const double points[][2] = {{0, 0}, {5, 5}, {15, 15}, {50, 55}, {120, 110}, {2147483647.0, 1}};
    for (const auto& p : points) {
      QvlString* url = QvlImageMapResolveURLFromPoint(map, p[0], p[1]);
      if (url != nullptr) QvlStrDelete(url);
    }
  }
  QvlImageMapDelete(map);
  QvlExceptionHandlerSet = 0;
  return 0;
}
