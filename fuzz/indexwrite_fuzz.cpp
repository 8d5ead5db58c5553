// libFuzzer target: the full-text index writer's input. Each input is a list of additions that is written
// once in memory and once under the smallest memory limit (runs and a merge); both builds must succeed and
// give the same files (see tests/indexer/support/writecheck.h for the input's layout).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../tests/indexer/support/writecheck.h"
#include "base/chartab.h"
#include "base/os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (OSinitData(nullptr), STRinit(), true);
    (void)init;
    std::string problem = WriteCheck("/tmp/indexwrite_fuzz." + std::to_string(getpid()), data, size);
    if (!problem.empty()) {
        fprintf(stderr, "%s\n", problem.c_str());
        abort();
    }
    return 0;
}
