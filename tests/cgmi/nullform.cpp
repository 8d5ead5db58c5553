// The null form of the CGM interpreter accepts no metafile and answers 0 everywhere.
#include <gtest/gtest.h>

#include <string>

#include "cgmi/cgmi.h"

// Every entry gives 0, null or an empty list, even for a well-formed metafile.
TEST(CgmiNullForm, EveryEntryAnswersZero) {
    std::string cgm = "BEGMF 'x'; BEGPIC 'p'; BEGPICBODY; LINE (0,0) (1,1); ENDPIC; ENDMF;";
    FILE* in = fmemopen(const_cast<char*>(cgm.data()), cgm.size(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(meta_valid_cgm(in), 0);
    // Both pointers start as the non-null value 1, so the checks below show that the call wrote
    // null into them.
    char *name = reinterpret_cast<char*>(1), *desc = reinterpret_cast<char*>(1);
    double x1, y1, x2, y2;
    EXPECT_EQ(meta_get_cgm_info(in, &name, &desc, &x1, &y1, &x2, &y2), 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(desc, nullptr);
    cl_meta* m = meta_create(in);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(zv_create(m), nullptr);
    EXPECT_EQ(zv_cgm_meta_parse(nullptr, nullptr), 0);
    EXPECT_EQ(zv_get_num_picts(nullptr), 0);
    EXPECT_EQ(zv_get_mag(nullptr), 0.0);
    EXPECT_EQ(ReadStroke('A', nullptr, nullptr, 1), 0);
    // Even with a null metafile, the result is an array whose first entry is null.
    EXPECT_EQ(cl_font_names(nullptr)[0], nullptr);
    fclose(in);
    // The stream helpers stay real: stroke-font files need them.
    unsigned char b[4] = {0, 0, 1, 2};
    FILE* f = fmemopen(b, 4, "rb");
    int32_t v = 0;
    // Reads four bytes big-endian: 00 00 01 02 is 1×256 + 2 = 258.
    EXPECT_EQ(readbiglong(f, &v), 0);
    EXPECT_EQ(v, 258);
    fclose(f);
}
