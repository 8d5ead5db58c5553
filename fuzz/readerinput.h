// What the reader windows' fuzz targets share: the base layer started once, with reports not printed, and
// each input written to a scratch file of the process, since the readers under test read files.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "base/err.h"
#include "base/os.h"

// The scratch file "/tmp/NAME.PID" holding the input; empty when it cannot be written.
inline std::string ReaderFuzzInput(const char* name, const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        OSinit(0);
        OSinitData(TAVORIN_DATA_DIR);
        ERRrouteErrors(nullptr, nullptr);
        ready = true;
    }
    std::string path = std::string("/tmp/") + name + "." + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    fwrite(data, 1, size, f);
    fclose(f);
    return path;
}
