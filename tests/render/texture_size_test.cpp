// The texture size chosen for an image: what the GL takes, without a GL.
#include <gtest/gtest.h>

#include "render/texture.h"

namespace {

// With npot each side is only limited to maxSize, on its own, so 5000x9000 at 4096 becomes
// 4096x4096 and the proportions are lost. Without npot a side also goes up to the next power of
// two: 5x3 gives 8x4, while 64 is one already and stays.
TEST(TextureUploadSize, ClampsToTheLimitAndRoundsUpToPowersOfTwoWithoutNpot)
{
    struct Case {
        int width, height, maxSize;
        bool npot;
        int expectedWidth, expectedHeight;
    };
    for (const Case& c : {Case{1024, 768, 16384, true, 1024, 768}, Case{5, 3, 16384, true, 5, 3},
                          Case{16385, 1, 16384, true, 16384, 1}, Case{5000, 9000, 4096, true, 4096, 4096},
                          Case{1024, 768, 16384, false, 1024, 1024}, Case{5, 3, 2048, false, 8, 4},
                          Case{1, 1, 2048, false, 1, 1}, Case{3000, 2049, 2048, false, 2048, 2048},
                          Case{64, 64, 2048, false, 64, 64}}) {
        const TextureSize size = uploadSize(c.width, c.height, c.maxSize, c.npot);
        // Naming the row's inputs tells which case failed, as all rows share these two checks.
        EXPECT_EQ(size.width, c.expectedWidth) << c.width << "x" << c.height << " max " << c.maxSize << " npot " << c.npot;
        EXPECT_EQ(size.height, c.expectedHeight) << c.width << "x" << c.height << " max " << c.maxSize << " npot " << c.npot;
    }
}

}  // namespace
