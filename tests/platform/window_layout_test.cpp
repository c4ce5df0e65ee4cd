// The window's placement and viewport arithmetic, without a display.
#include <gtest/gtest.h>

#include "platform/gl_window.h"

namespace {

// Runs tables of worked cases through centredWindowPosition and viewportBand and prints the inputs
// of a case that fails. Centring is half the difference on each axis, and a window larger than the
// screen gets a negative origin: (800 - 1024) / 2 = -112.
TEST(WindowLayout, CentringHalvesEachSideTowardZero)
{
    struct Case {
        int screenWidth, screenHeight, width, height, x, y;
    };
    for (const Case& c : {Case{1920, 1080, 1024, 768, 448, 156}, Case{1024, 768, 1024, 768, 0, 0},
                          Case{1921, 1081, 1023, 767, 449, 157}, Case{1280, 1024, 1024, 768, 128, 128},
                          Case{800, 600, 1024, 768, -112, -84}}) {
        const WindowPosition p = centredWindowPosition(c.screenWidth, c.screenHeight, c.width, c.height);
        EXPECT_EQ(p.x, c.x) << c.screenWidth << "x" << c.screenHeight << " " << c.width << "x" << c.height;
        EXPECT_EQ(p.y, c.y) << c.screenWidth << "x" << c.screenHeight << " " << c.width << "x" << c.height;
    }
}

// The expected numbers follow rows * (1 - fraction) for the offset and rows * (2 * fraction - 1)
// for the height, each truncated separately. A fraction of one half therefore leaves a band of no
// height, and zero rows give zeros.
TEST(WindowLayout, ViewportBandTruncatesTheFloatFractionsProducts)
{
    struct Case {
        int height;
        float fraction;
        int y, bandHeight;
    };
    // 0.9f is 0.899999976...: 600 rows give 479.99997 and so 479, not 480.
    for (const Case& c : {Case{768, 0.9f, 76, 614}, Case{768, 0.5f, 384, 0}, Case{767, 0.5f, 383, 0},
                          Case{768, 1.0f, 0, 768}, Case{600, 0.9f, 60, 479}, Case{768, 0.75f, 192, 384},
                          Case{0, 0.9f, 0, 0}}) {
        const ViewportBand band = viewportBand(c.height, c.fraction);
        EXPECT_EQ(band.y, c.y) << c.height << " rows, fraction " << c.fraction;
        EXPECT_EQ(band.height, c.bandHeight) << c.height << " rows, fraction " << c.fraction;
    }
}

}  // namespace
