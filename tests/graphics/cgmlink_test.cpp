// The figure viewers' library carries the real CGM interpreter: a metafile is accepted through it (the
// request engine's null form accepts none; its own test is tests/cgmi/nullform.cpp).
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "cgmi/cgmi.h"

TEST(CgmLinkage, TheGraphicsLibraryAcceptsMetafiles) {
    for (const char* name : {"graph-bin.cgm", "plot-txt.cgm"}) {
        std::string path = std::string(TEST_SOURCE_DIR) + "/../cgmi/fixtures/" + name;
        FILE* in = fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr) << path;
        EXPECT_NE(meta_valid_cgm(in), 0) << name;
        fclose(in);
    }
}
