// Raster images printed through the PostScript module: the codec side installs the calls through which the
// job reads an image's rows and colour table.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "graphics/image.h"
#include "print/print.h"

namespace {

// Decodes a PGM given as text.
_Image* Pgm(const std::string& bytes) {
    FILE* f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    _Image* image = IMAGEnew(f, 0);
    fclose(f);
    return image;
}

// Prints the image into a job and gives the whole job's text.
std::string Print(_Image* image) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    _Print* job = PRINTnew(out, (std::string(TAVORIN_DATA_DIR) + "/ps").c_str(), nullptr);
    PRINTwriteImage(job, nullptr, 10, 100, 0, image, IMAGEinqWidth(image), IMAGEinqHeight(image));
    PRINTdestroy(job);
    fclose(out);
    std::string text(data, size);
    free(data);
    return text;
}

TEST(ImagePrint, GreyImagePrintsItsGreyLevelsOnceTheCallsAreInstalled) {
    // Three by two pixels: 0, 136, 250 and the reverse; 136 / 16 = 8 and 250 / 16 = 15 whatever the rounding
    // of the grey weights.
    std::string pgm = "P5\n3 2\n255\n";
    pgm += std::string("\x00\x88\xfa\xfa\x88\x00", 6);
    _Image* image = Pgm(pgm);
    ASSERT_NE(nullptr, image);
    const std::string op = "{currentfile imagestr readhexstring pop} image\n";

    // Without the calls the job cannot read the image and prints nothing of it.
    EXPECT_EQ(std::string::npos, Print(image).find(op));

    IMAGEinstallPrintCalls();
    std::string job = Print(image);
    size_t at = job.find(op);
    ASSERT_NE(std::string::npos, at) << job;
    // One hex digit a pixel, and one more on rows of odd width.
    EXPECT_EQ("08f0\nf800\ngrestore", job.substr(at + op.size(), 18)) << job;
    EXPECT_NE(std::string::npos, job.find("3 2 4\n")) << job;
    IMAGEdestroy(image);
}

TEST(ImagePrint, OneBitImagePrintsItsRowsInverted) {
    // A P4 row of 8 pixels: 10110000 (set bits black).
    FILE* f = tmpfile();
    fwrite("P4\n8 1\n\xb0", 1, 8, f);
    rewind(f);
    _Image* image = IMAGEnew(f, 0);
    fclose(f);
    ASSERT_NE(nullptr, image);
    IMAGEinstallPrintCalls();
    std::string job = Print(image);
    const std::string op = "{currentfile imagestr readhexstring pop} image\n";
    size_t at = job.find(op);
    ASSERT_NE(std::string::npos, at) << job;
    EXPECT_EQ("4f\n", job.substr(at + op.size(), 3)) << job;
    IMAGEdestroy(image);
}

}  // namespace
