// make_images: paints the demo's pictures and writes them as JPEG files.
//
// Every picture is painted in floating point on a canvas with square pixels in the aspect the
// demo shows it, then resampled to its texture size (a power of two, safe for every GL path)
// and written with libjpeg at fixed settings. Text is set with FreeType from the DejaVu fonts,
// antialiased. Backgrounds are black: the overlays blend with the source colour as its own
// weight, so black leaves the picture below untouched.
//
// Where the pictures appear:
//   creds.jpg, greets.jpg, piggytext.jpg, zorivuvad.jpg  overlay rectangle of aspect 5:4; when the
//       overlay follows the music it bobs up and down, so only the band from about 12 % to 74 %
//       of the height is always on screen: the text stays inside it. They are shown over the
//       pig, so their text keeps to a title band above it and two columns beside it (see "Where
//       the pig stands").
//   zorivuvad.jpg is also the loading screen (4:3) and a gliding picture (2:1) of the opening.
//   zembla.jpg      gliding picture of the opening scene, aspect 2:1.
//   ring.jpg        the pig's floor flash (clamped at the edges, so the border must be black)
//                   and the opening's burst particles.
//   partikel_2.jpg  the opening's glowing sparks.
//   piggy.jpg       the pig's skin. Columns at the right hold flat swatches the pig mesh maps
//                   its snout, hooves and eyes to (full-height strips, so the image's row order
//                   does not matter): skin u < 0.70, snout 0.72..0.80, hoof 0.82..0.90,
//                   eye 0.92..1.
//
// Deterministic: fixed seeds, no clock; the same bytes on every run.
//
// Sections (each begins at its "// [SECTION] name" line):
// [SECTION] Canvas and masks: compositing, blur, resampling, JPEG writing
// [SECTION] Text: FreeType layout and glyph drawing
// [SECTION] Noise for textures
// [SECTION] The pictures: one function each
// [SECTION] main
//
// Usage: make_images <output directory>

#include "pig_stage.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "services/log.h"

namespace {

constexpr float kPi = 3.14159265358979f;

struct Color {
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

Color operator*(Color c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Color operator+(Color a, Color b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Color mix(Color a, Color b, float t) { return a * (1.0f - t) + b * t; }

float smoothstep(float e0, float e1, float x) {
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Canvas and masks
// ---------------------------------------------------------------------------------------------

struct Mask {
    int w = 0, h = 0;
    std::vector<float> a;
    Mask(int width, int height) : w(width), h(height), a(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f) {}
    float& at(int x, int y) { return a[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
    float at(int x, int y) const { return a[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
};

struct Canvas {
    int w = 0, h = 0;
    std::vector<Color> px;
    Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height)) {}
    Color& at(int x, int y) { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
    Color at(int x, int y) const { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }

    // Paints colour through a coverage mask ("over" compositing).
    void paint(const Mask& m, Color c, float opacity = 1.0f) {
        for (size_t i = 0; i < px.size(); ++i) {
            float a = std::clamp(m.a[i] * opacity, 0.0f, 1.0f);
            if (a > 0.0f) px[i] = mix(px[i], c, a);
        }
    }
    // Adds light through a mask (glows).
    void glow(const Mask& m, Color c, float gain) {
        for (size_t i = 0; i < px.size(); ++i) px[i] = px[i] + c * (m.a[i] * gain);
    }
};

// Three box blurs approximate a Gaussian of the given radius.
void blur(Mask& m, int radius) {
    std::vector<float> tmp(m.a.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < m.h; ++y) {
            float sum = 0.0f;
            for (int x = -radius; x <= radius; ++x) sum += m.at(std::clamp(x, 0, m.w - 1), y);
            for (int x = 0; x < m.w; ++x) {
                tmp[static_cast<size_t>(y) * static_cast<size_t>(m.w) + static_cast<size_t>(x)] = sum / static_cast<float>(2 * radius + 1);
                sum += m.at(std::min(x + radius + 1, m.w - 1), y) - m.at(std::max(x - radius, 0), y);
            }
        }
        for (int x = 0; x < m.w; ++x) {
            float sum = 0.0f;
            for (int y = -radius; y <= radius; ++y) sum += tmp[static_cast<size_t>(std::clamp(y, 0, m.h - 1)) * static_cast<size_t>(m.w) + static_cast<size_t>(x)];
            for (int y = 0; y < m.h; ++y) {
                m.at(x, y) = sum / static_cast<float>(2 * radius + 1);
                size_t add = static_cast<size_t>(std::min(y + radius + 1, m.h - 1)) * static_cast<size_t>(m.w) + static_cast<size_t>(x);
                size_t sub = static_cast<size_t>(std::max(y - radius, 0)) * static_cast<size_t>(m.w) + static_cast<size_t>(x);
                sum += tmp[add] - tmp[sub];
            }
        }
    }
}

// Resamples to the target size with a tent filter as wide as the scale step, so that shrinking
// averages (no aliasing) and enlarging interpolates.
Canvas resample(const Canvas& src, int w, int h) {
    auto pass = [](const std::vector<Color>& in, int inLen, int outLen, int lines, bool horizontal, int inW, int outW) {
        std::vector<Color> out(static_cast<size_t>(outLen) * static_cast<size_t>(lines));
        const float scale = static_cast<float>(inLen) / static_cast<float>(outLen);
        const float support = std::max(1.0f, scale);
        for (int o = 0; o < outLen; ++o) {
            float centre = (static_cast<float>(o) + 0.5f) * scale - 0.5f;
            int i0 = static_cast<int>(std::floor(centre - support));
            int i1 = static_cast<int>(std::ceil(centre + support));
            std::vector<std::pair<int, float>> taps;
            float total = 0.0f;
            for (int i = i0; i <= i1; ++i) {
                float wgt = 1.0f - std::fabs(static_cast<float>(i) - centre) / support;
                if (wgt <= 0.0f) continue;
                taps.push_back({std::clamp(i, 0, inLen - 1), wgt});
                total += wgt;
            }
            for (int l = 0; l < lines; ++l) {
                Color c;
                for (auto [i, wgt] : taps) {
                    size_t idx = horizontal ? static_cast<size_t>(l) * static_cast<size_t>(inW) + static_cast<size_t>(i)
                                            : static_cast<size_t>(i) * static_cast<size_t>(inW) + static_cast<size_t>(l);
                    c = c + in[idx] * (wgt / total);
                }
                size_t oidx = horizontal ? static_cast<size_t>(l) * static_cast<size_t>(outW) + static_cast<size_t>(o)
                                         : static_cast<size_t>(o) * static_cast<size_t>(outW) + static_cast<size_t>(l);
                out[oidx] = c;
            }
        }
        return out;
    };
    std::vector<Color> horiz = pass(src.px, src.w, w, src.h, true, src.w, w);
    Canvas out(w, h);
    out.px = pass(horiz, src.h, h, w, false, w, w);
    return out;
}

bool writeJpeg(const Canvas& c, const std::string& path, int quality) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(c.w);
    cinfo.image_height = static_cast<JDIMENSION>(c.h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(c.w) * 3);
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            Color p = c.at(x, y);
            row[static_cast<size_t>(x) * 3 + 0] = static_cast<JSAMPLE>(std::lround(std::clamp(p.r, 0.0f, 1.0f) * 255.0f));
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<JSAMPLE>(std::lround(std::clamp(p.g, 0.0f, 1.0f) * 255.0f));
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<JSAMPLE>(std::lround(std::clamp(p.b, 0.0f, 1.0f) * 255.0f));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(f) == 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Text
// ---------------------------------------------------------------------------------------------

const char* const kFontDir = "/usr/share/fonts/truetype/dejavu/";

std::vector<uint32_t> decodeUtf8(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t extra = 0;
        if (c >= 0xF0) { cp = c & 0x07u; extra = 3; }
        else if (c >= 0xE0) { cp = c & 0x0Fu; extra = 2; }
        else if (c >= 0xC0) { cp = c & 0x1Fu; extra = 1; }
        for (size_t k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

class Font {
public:
    Font(FT_Library lib, const std::string& file) {
        ok_ = FT_New_Face(lib, (std::string(kFontDir) + file).c_str(), 0, &face_) == 0;
        if (!ok_) logMessage("make_images", "cannot open the font (%s%s)", kFontDir, file.c_str());
    }
    ~Font() {
        if (ok_) FT_Done_Face(face_);
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    bool ok() const { return ok_; }

    // Width in pixels of the text at the given pixel size, with letter spacing added between
    // glyphs.
    float measure(const std::string& text, int size, float tracking = 0.0f) { return layout(text, size, tracking, nullptr, 0, 0); }

    // Rows from the highest to the lowest inked pixel of the text at the given pixel size (an
    // i's dot and a p's tail count): the height the line takes on screen.
    float inkHeight(const std::string& text, int size) {
        if (!ok_) return 0.0f;
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size));
        float top = -1e9f, bottom = 1e9f;
        for (uint32_t cp : decodeUtf8(text)) {
            if (cp == ' ' || FT_Load_Glyph(face_, FT_Get_Char_Index(face_, cp), FT_LOAD_DEFAULT) != 0) continue;
            const FT_Glyph_Metrics& m = face_->glyph->metrics;
            top = std::max(top, static_cast<float>(m.horiBearingY) / 64.0f);
            bottom = std::min(bottom, static_cast<float>(m.horiBearingY - m.height) / 64.0f);
        }
        return top > bottom ? top - bottom : 0.0f;
    }

    // Draws the text into the mask with its baseline at y; align 0 = left edge at x,
    // 0.5 = centred on x, 1 = right edge at x; tracking adds space between the glyphs.
    void draw(Mask& m, const std::string& text, int size, float x, float y, float align, float tracking = 0.0f) {
        float width = measure(text, size, tracking);
        layout(text, size, tracking, &m, x - width * align, y);
    }

private:
    float layout(const std::string& text, int size, float tracking, Mask* m, float x, float y) {
        if (!ok_) return 0.0f;
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size));
        float pen = 0.0f;
        FT_UInt previous = 0;
        for (uint32_t cp : decodeUtf8(text)) {
            FT_UInt glyph = FT_Get_Char_Index(face_, cp);
            if (previous && glyph && FT_HAS_KERNING(face_)) {
                FT_Vector k;
                FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &k);
                pen += static_cast<float>(k.x) / 64.0f;
            }
            if (FT_Load_Glyph(face_, glyph, m ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
            FT_GlyphSlot g = face_->glyph;
            if (m) {
                int ox = static_cast<int>(std::lround(x + pen)) + g->bitmap_left;
                int oy = static_cast<int>(std::lround(y)) - g->bitmap_top;
                for (unsigned r = 0; r < g->bitmap.rows; ++r) {
                    for (unsigned c = 0; c < g->bitmap.width; ++c) {
                        int px = ox + static_cast<int>(c), py = oy + static_cast<int>(r);
                        if (px < 0 || py < 0 || px >= m->w || py >= m->h) continue;
                        float v = static_cast<float>(g->bitmap.buffer[r * static_cast<unsigned>(g->bitmap.pitch) + c]) / 255.0f;
                        m->at(px, py) = std::max(m->at(px, py), v);
                    }
                }
            }
            pen += static_cast<float>(g->advance.x) / 64.0f + tracking;
            previous = glyph;
        }
        return pen - tracking;
    }

    FT_Face face_ = nullptr;
    bool ok_ = false;
};

// Every line of text must take at least 2.5 % of the frame's height wherever its picture is
// shown, so each is set at the smallest size whose ink reaches the rows that share needs in its
// picture (a size, not a scale: a line that does not fit its room is an error, not shrunk).
int gTextErrors = 0;

int sizeForInk(Font& font, const std::string& text, float minInk, float width, float tracking = 0.0f) {
    int size = 12;
    while (size < 400 && font.inkHeight(text, size) < minInk) ++size;
    if (font.measure(text, size, tracking) > width) {
        logMessage("make_images", "\"%s\" at %d px is %.0f px wide, room for %.0f", text.c_str(), size,
                     static_cast<double>(font.measure(text, size, tracking)), static_cast<double>(width));
        ++gTextErrors;
    }
    return size;
}

// Paints the mask with a vertical gradient: `top` at row y0 and above, `bottom` at y1 and below.
void paintGradient(Canvas& c, const Mask& m, Color top, Color bottom, float y0, float y1) {
    for (int y = 0; y < c.h; ++y) {
        float t = std::clamp((static_cast<float>(y) - y0) / (y1 - y0), 0.0f, 1.0f);
        Color col = mix(top, bottom, t);
        for (int x = 0; x < c.w; ++x) {
            float a = m.at(x, y);
            if (a > 0.0f) c.at(x, y) = mix(c.at(x, y), col, a);
        }
    }
}

// A text line with a soft glow of its own colour behind it.
void glowingText(Canvas& c, Font& font, const std::string& text, int size, float x, float y, float align,
                 Color fill, Color glowColor, float glowGain, int glowRadius, float tracking = 0.0f) {
    Mask m(c.w, c.h);
    font.draw(m, text, size, x, y, align, tracking);
    Mask g = m;
    blur(g, glowRadius);
    c.glow(g, glowColor, glowGain);
    c.paint(m, fill);
}

// Anti-aliased horizontal rule, fading out at both ends.
void rule(Canvas& c, float x0, float x1, float y, float thickness, Color col) {
    for (int py = 0; py < c.h; ++py) {
        float dy = std::fabs(static_cast<float>(py) + 0.5f - y);
        float a = std::clamp(thickness * 0.5f + 0.5f - dy, 0.0f, 1.0f);
        if (a <= 0.0f) continue;
        for (int px = static_cast<int>(x0); px < static_cast<int>(x1); ++px) {
            float t = (static_cast<float>(px) - x0) / (x1 - x0);
            float fade = smoothstep(0.0f, 0.2f, t) * smoothstep(1.0f, 0.8f, t);
            c.at(px, py) = c.at(px, py) + col * (a * fade);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Noise for textures
// ---------------------------------------------------------------------------------------------

uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

float hashFloat(uint32_t x, uint32_t y, uint32_t seed) { return static_cast<float>(hash(x, y, seed) & 0xFFFFFFu) / 16777215.0f; }

// Value noise on a grid of `period` cells that wraps, so textures tile without seams.
float tileNoise(float x, float y, int period, uint32_t seed) {
    float fx = std::floor(x), fy = std::floor(y);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    auto cell = [&](int cx, int cy) {
        int wx = ((cx % period) + period) % period, wy = ((cy % period) + period) % period;
        return hashFloat(static_cast<uint32_t>(wx), static_cast<uint32_t>(wy), seed);
    };
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    float a = cell(ix, iy), b = cell(ix + 1, iy), c = cell(ix, iy + 1), d = cell(ix + 1, iy + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of tileNoise octaves; u, v in [0, 1) wrap.
float fbm(float u, float v, int basePeriod, int octaves, uint32_t seed) {
    float sum = 0.0f, amp = 0.5f, norm = 0.0f;
    int period = basePeriod;
    for (int o = 0; o < octaves; ++o) {
        sum += tileNoise(u * static_cast<float>(period), v * static_cast<float>(period), period, seed + static_cast<uint32_t>(o)) * amp;
        norm += amp;
        amp *= 0.5f;
        period *= 2;
    }
    return sum / norm;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The pictures
// ---------------------------------------------------------------------------------------------

// Overlay pictures are painted at 1280 x 1024 (the 5:4 of the overlay rectangle) and stored as
// 1024 x 512.
constexpr int kOverlayW = 1280, kOverlayH = 1024;
constexpr int kTexW = 1024, kTexH = 512;

const Color kWhite{1.0f, 1.0f, 1.0f};
// Secondary type, light: the overlays blend a colour with itself as weight (it shows about
// squared), and the blend cannot darken the backdrop's glow under a picture, so type reads over
// it only by being near white.
const Color kPale{0.95f, 0.93f, 1.0f};
const Color kPink{1.0f, 0.45f, 0.7f};
const Color kOrange{1.0f, 0.62f, 0.25f};
const Color kCyan{0.3f, 0.85f, 1.0f};

// Where the pig stands in the overlay rectangle: the scene's camera keeps it in the lower
// middle of the frame, and as the overlay bobs from 0.3 below the centre (music 0) to 0.2 above
// (music 1) the pig, rearing up with the music, stays in the rectangle's lower middle, from u
// 0.275 to 0.74 and from v 0.31 down. Text goes in the title band above it and the two columns
// beside it; nothing but black goes where it stands.
constexpr float kTitleTop = 0.13f * kOverlayH, kTitleBottom = 0.27f * kOverlayH;
constexpr float kColumnTop = 0.3f * kOverlayH, kColumnBottom = 0.73f * kOverlayH;
constexpr float kLeftColumn0 = 0.02f * kOverlayW, kLeftColumn1 = 0.235f * kOverlayW;
constexpr float kRightColumn0 = 0.78f * kOverlayW, kRightColumn1 = 0.98f * kOverlayW;
constexpr float kPigLeft = 0.275f, kPigRight = 0.74f, kPigTop = 0.31f;

// Canvas rows that make 2.5 % of the frame's height where a picture is shown, with a margin for
// the resampling and the texture filter. The overlay rectangle, 0.8 high at 1.2 before the eye
// under the window's 45-degree projection, in the letterbox band of 0.8 of the window, takes
// 0.644 of the frame's height for the canvas's 1024 rows: 40 rows. The title also glides
// through the opening, 1 unit high about 4 units before the camera: 0.24 of the frame for the
// same rows, 106 of them; zembla glides there too, 0.24 of the frame for its 512 rows: 53.
// The frame's aspect does not change these: the projection's vertical angle is fixed.
constexpr float kOverlayMinInk = 44.0f;
constexpr float kGlidingTitleMinInk = 112.0f;
constexpr float kZemblaMinInk = 58.0f;

// The largest pixel size up to `size` at which the text fits the width.
int fitSize(Font& font, const std::string& text, int size, float width, float tracking = 0.0f) {
    while (size > 12 && font.measure(text, size, tracking) > width) --size;
    return size;
}

// The overlays' title: bold capitals with a glow of the accent colour and a rule under them.
void overlayTitle(Canvas& c, Font& bold, const std::string& text, Color accent) {
    const float cx = kOverlayW * 0.5f;
    glowingText(c, bold, text, 96, cx, kTitleTop + 96, 0.5f, kWhite, accent, 1.2f, 8, 12.0f);
    rule(c, cx - 380, cx + 380, kTitleTop + 116, 3, accent * 0.9f);
}

// The one size at which every line of a list reads: the largest of their sizeForInk.
int listSize(Font& font, const std::vector<std::string>& lines, float width, float tracking = 0.0f) {
    int size = 12;
    for (const std::string& line : lines) size = std::max(size, sizeForInk(font, line, kOverlayMinInk, width, tracking));
    for (const std::string& line : lines) {
        if (font.measure(line, size, tracking) > width) {
            logMessage("make_images", "\"%s\" at %d px does not fit its column", line.c_str(), size);
            ++gTextErrors;
        }
    }
    return size;
}

// A handle in a column: bold white with a tight glow, so it reads over the dark scene.
void columnHandle(Canvas& c, Font& bold, const std::string& text, int size, float x0, float x1, float y, Color glowColor) {
    glowingText(c, bold, text, size, (x0 + x1) * 0.5f, y, 0.5f, kWhite, glowColor, 0.7f, 4);
}

Canvas credits(FT_Library lib) {
    Canvas c(kOverlayW, kOverlayH);
    Font bold(lib, "DejaVuSans-Bold.ttf"), narrowBold(lib, "DejaVuSansCondensed-Bold.ttf"), narrow(lib, "DejaVuSansCondensed.ttf");
    overlayTitle(c, bold, "CREDITS", kOrange);
    struct Credit {
        const char* role;
        const char* who;
    };
    const Credit left[] = {{"code", "vulpet"}, {"music", "odrane"}, {"shaders", "mirelle"}};
    const Credit right[] = {{"pictures", "kessaly"}, {"models", "trunkle"}, {"direction", "pelmora"}};
    std::vector<std::string> roles, names;
    for (const Credit* list : {left, right}) {
        for (int i = 0; i < 3; ++i) {
            roles.push_back(list[i].role);
            names.push_back(list[i].who);
        }
    }
    const float columnWidth = std::min(kLeftColumn1 - kLeftColumn0, kRightColumn1 - kRightColumn0);
    const int roleSize = listSize(narrow, roles, columnWidth, 1.0f);
    const int nameSize = listSize(narrowBold, names, columnWidth);
    // Six lines fill the column evenly, a role and its name under it three times over (the
    // light role and the bold pink-lit name tell the pairs apart), so that no line's descenders
    // run into the next line's capitals.
    const float lineStep = (kColumnBottom - kColumnTop - static_cast<float>(roleSize) * 0.25f) / 6.0f;
    auto column = [&](const Credit* credits, float x0, float x1) {
        float y = kColumnTop + static_cast<float>(roleSize) * 0.8f;
        for (int i = 0; i < 3; ++i) {
            Mask role(c.w, c.h);
            narrow.draw(role, credits[i].role, roleSize, (x0 + x1) * 0.5f, y, 0.5f, 1.0f);
            c.paint(role, kPale);
            columnHandle(c, narrowBold, credits[i].who, nameSize, x0, x1, y + lineStep, kPink);
            y += 2.0f * lineStep;
        }
    };
    column(left, kLeftColumn0, kLeftColumn1);
    column(right, kRightColumn0, kRightColumn1);
    return c;
}

Canvas greetings(FT_Library lib) {
    Canvas c(kOverlayW, kOverlayH);
    Font bold(lib, "DejaVuSans-Bold.ttf"), narrowBold(lib, "DejaVuSansCondensed-Bold.ttf"), book(lib, "DejaVuSans.ttf");
    const float cx = kOverlayW * 0.5f;
    const float titleBaseline = kTitleTop + 62;
    glowingText(c, bold, "GREETINGS", 80, cx, titleBaseline, 0.5f, kWhite, kCyan, 1.2f, 8, 12.0f);
    const std::string tailLine = "to everyone at the party";
    const int tailSize = sizeForInk(book, tailLine, kOverlayMinInk, kOverlayW * 0.9f, 2.0f);
    Mask tail(c.w, c.h);
    book.draw(tail, tailLine, tailSize, cx, titleBaseline + 14.0f + static_cast<float>(tailSize) * 0.76f, 0.5f, 2.0f);
    c.paint(tail, kPale);
    const std::vector<std::string> left = {"trufflox", "snoutix", "kvirrel", "sowtron", "bristlix"};
    const std::vector<std::string> right = {"hoofbit", "oinkraft", "curlicue", "pelmor", "zanqui"};
    std::vector<std::string> all = left;
    all.insert(all.end(), right.begin(), right.end());
    const int size = listSize(narrowBold, all, std::min(kLeftColumn1 - kLeftColumn0, kRightColumn1 - kRightColumn0));
    const float step = (kColumnBottom - kColumnTop - static_cast<float>(size) * 0.25f) / 5.0f;
    float y = kColumnTop + step * 0.5f + static_cast<float>(size) * 0.35f;
    for (size_t i = 0; i < left.size(); ++i) {
        const Color glowColor = (i % 2 == 0) ? kPink : kOrange;
        columnHandle(c, narrowBold, left[i], size, kLeftColumn0, kLeftColumn1, y, glowColor);
        columnHandle(c, narrowBold, right[i], size, kRightColumn0, kRightColumn1, y, glowColor);
        y += step;
    }
    return c;
}

// The title: the word "ZORIVUVAD" with a cyan glow across a striped sunset disc that sits on
// the horizon of a perspective grid floor. Below the horizon, where the pig stands, sun and grid
// fade to black, so that the grid runs only along the sides.
Canvas title(FT_Library lib) {
    Canvas c(kOverlayW, kOverlayH);
    const float cx = kOverlayW * 0.5f, cy = 0.15f * kOverlayH, radius = 140.0f;
    const float horizon = 0.29f * kOverlayH;
    // 1 beside the pig, 0 below the horizon where it stands.
    auto openness = [&](float x, float y) {
        const float u = x / kOverlayW, v = y / kOverlayH;
        const float side = std::max(1.0f - smoothstep(kPigLeft - 0.09f, kPigLeft - 0.03f, u), smoothstep(kPigRight + 0.03f, kPigRight + 0.09f, u));
        // The texture repeats, so the quad's lower edge filters in the top row: black there too.
        const float top = smoothstep(0.0f, 0.03f, v);
        return top * (1.0f - (1.0f - side) * smoothstep(kPigTop - 0.05f, kPigTop - 0.015f, v));
    };
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
            float d = std::sqrt(dx * dx + dy * dy);
            float t = std::clamp((dy + radius) / (2.0f * radius), 0.0f, 1.0f);
            Color sun = mix(Color{1.0f, 0.85f, 0.3f}, Color{0.95f, 0.15f, 0.55f}, t);
            float inside = std::clamp(radius - d + 0.5f, 0.0f, 1.0f);
            // Stripes in the lower half, getting thicker towards the bottom.
            if (dy > 0.0f) {
                float band = std::fmod(dy, 28.0f);
                float gap = 3.0f + dy / radius * 12.0f;
                inside *= std::clamp(std::fabs(band - 14.0f) - gap * 0.5f + 0.5f, 0.0f, 1.0f);
            }
            float halo = std::exp(-std::max(0.0f, d - radius) / 50.0f) * 0.25f * (d > radius ? 1.0f : 0.0f);
            c.at(x, y) = sun * (inside * 0.95f) + Color{0.9f, 0.25f, 0.5f} * halo;
        }
    }
    // The grid floor from the horizon down.
    for (int y = static_cast<int>(horizon); y < c.h; ++y) {
        float depth = (static_cast<float>(y) - horizon + 1.0f) / (static_cast<float>(c.h) - horizon);
        for (int x = 0; x < c.w; ++x) {
            float u = (static_cast<float>(x) - cx) / (depth * 260.0f + 1.0f);
            float lineU = std::fabs(u - std::round(u)) * (depth * 260.0f + 1.0f);
            float z = 1.0f / (depth + 0.05f);
            float lineV = std::fabs(z - std::round(z)) / (z * z) * static_cast<float>(c.h) * 0.3f;
            float a = std::max(std::clamp(2.5f - lineU, 0.0f, 1.0f), std::clamp(2.5f - lineV, 0.0f, 1.0f));
            float fade = std::min(1.0f, depth * 3.0f) * (1.0f - smoothstep(0.8f, 1.0f, std::fabs(static_cast<float>(x) - cx) / cx));
            // Near full strength: the overlay shows a colour at about its square.
            c.at(x, y) = c.at(x, y) + Color{1.0f, 0.42f, 1.0f} * (a * fade);
        }
    }
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) c.at(x, y) = c.at(x, y) * openness(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
    Font bold(lib, "DejaVuSans-Bold.ttf");
    Mask word(c.w, c.h);
    // Sized for the smaller of its two showings, gliding through the opening.
    const int size = sizeForInk(bold, "ZORIVUVAD", kGlidingTitleMinInk, kOverlayW * 0.94f, 6.0f);
    // Its capitals start below the title band's top edge, which the overlay at the top of its
    // bob still shows.
    const float baseline = kTitleTop + 0.75f * static_cast<float>(size);
    bold.draw(word, "ZORIVUVAD", size, cx, baseline, 0.5f, 6.0f);
    // Dark outline so the word stands out on the sun.
    Mask outline = word;
    blur(outline, 4);
    for (float& a : outline.a) a = std::min(1.0f, a * 3.0f);
    c.paint(outline, Color{0.02f, 0.0f, 0.06f});
    Mask g = word;
    blur(g, 12);
    c.glow(g, kCyan, 1.4f);
    paintGradient(c, word, kWhite, Color{0.55f, 0.95f, 1.0f}, baseline - 100, baseline);
    return c;
}

// The nursery rhyme's two lines over the pig.
Canvas piggyText(FT_Library lib) {
    Canvas c(kOverlayW, kOverlayH);
    Font bold(lib, "DejaVuSans-Bold.ttf"), oblique(lib, "DejaVuSans-BoldOblique.ttf");
    const float cx = kOverlayW * 0.5f;
    Mask m(c.w, c.h);
    const int size = fitSize(bold, "THIS LITTLE PIGGY", 92, kOverlayW * 0.92f, 4.0f);
    const float baseline = kTitleTop + 96;
    bold.draw(m, "THIS LITTLE PIGGY", size, cx, baseline, 0.5f, 4.0f);
    Mask outline = m;
    blur(outline, 3);
    for (float& a : outline.a) a = std::min(1.0f, a * 3.0f);
    c.glow(outline, Color{1.0f, 1.0f, 1.0f}, 0.9f);
    Mask g = m;
    blur(g, 10);
    c.glow(g, kPink, 1.2f);
    paintGradient(c, m, Color{1.0f, 0.72f, 0.82f}, Color{1.0f, 0.36f, 0.62f}, baseline - 70, baseline);
    // The rhyme's second line under the first, above the pig.
    const std::string second = "went to the party";
    const int small = sizeForInk(oblique, second, kOverlayMinInk, kOverlayW * 0.8f, 2.0f);
    glowingText(c, oblique, second, small, cx, baseline + 22.0f + 0.76f * static_cast<float>(small), 0.5f, kWhite, kOrange, 0.8f, 6, 2.0f);
    return c;
}

// Zembla: an aurora over a mountain ridge, with stars. 2:1, stored as 1024 x 512. The ground
// under the ridge is black and the whole picture fades to black toward its edges: it glides
// over the opening's sparks with a blend that leaves black alone, so it must not show a box.
Canvas zembla(FT_Library lib) {
    Canvas c(kTexW, kTexH);
    const float w = static_cast<float>(c.w), h = static_cast<float>(c.h);
    // Mountain ridge: a fixed fractal line.
    std::vector<float> ridge(static_cast<size_t>(c.w));
    for (int x = 0; x < c.w; ++x) {
        float u = static_cast<float>(x) / w;
        float r = 0.0f, amp = 0.5f;
        for (int o = 0; o < 6; ++o) {
            r += (tileNoise(u * static_cast<float>(3 << o), 0.5f, 3 << o, 71u + static_cast<uint32_t>(o)) - 0.5f) * amp;
            amp *= 0.5f;
        }
        ridge[static_cast<size_t>(x)] = h * (0.7f - r * 0.55f);
    }
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
            float top = ridge[static_cast<size_t>(x)];
            Color col;
            if (static_cast<float>(y) < top) {
                // Aurora curtains: bands that wave sideways, bright at their lower edge.
                float wave = std::sin(u * 9.0f + std::sin(u * 3.1f) * 2.0f) * 0.06f + std::sin(u * 23.0f) * 0.015f;
                float base = 0.38f + wave;
                float below = base - v;
                float curtain = below > 0.0f ? std::exp(-below * 7.0f) : std::exp(below * 60.0f);
                float rays = 0.6f + 0.4f * fbm(u * 6.0f, 0.0f, 6, 3, 5u);
                curtain *= rays * (0.5f + 0.5f * std::sin(u * 5.0f + 1.0f));
                Color aur = mix(Color{0.2f, 1.0f, 0.55f}, Color{0.55f, 0.3f, 1.0f}, std::clamp(below * 3.0f, 0.0f, 1.0f));
                col = aur * (curtain * 1.3f);
                // Stars.
                uint32_t hs = hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 9u);
                if ((hs & 1023u) == 0u) {
                    float bright = 0.4f + 0.6f * hashFloat(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 10u);
                    col = col + Color{bright, bright, bright * 1.1f};
                }
                // Rim light along the ridge.
                float rim = std::exp(-(top - static_cast<float>(y)) / 2.0f);
                col = col + Color{0.5f, 0.9f, 1.0f} * (rim * 0.9f);
            } else {
                // The ground is black but for the glint of the ridge's edge.
                col = Color{0.5f, 0.9f, 1.0f} * (std::exp(-(static_cast<float>(y) - top) / 1.5f) * 0.8f);
            }
            const float edges = smoothstep(0.0f, 0.16f, u) * smoothstep(1.0f, 0.84f, u) * smoothstep(0.0f, 0.14f, v) * smoothstep(1.0f, 0.9f, v);
            c.at(x, y) = col * edges;
        }
    }
    Font book(lib, "DejaVuSans.ttf");
    const int size = sizeForInk(book, "Z E M B L A", kZemblaMinInk, w * 0.7f);
    glowingText(c, book, "Z E M B L A", size, w * 0.5f, h * 0.88f, 0.5f, kWhite, kCyan, 0.8f, 6);
    return c;
}

// The burst particles and the pig's floor flash: a thin, bright ring of warm light with a soft
// glow on both sides, in black. The layers blend it with its own colour as weight, so a texel
// adds about its square over black: the glow shows only near the line, and everything inside
// and outside the ring leaves what is behind it untouched. Fifty particles a burst land in a
// small cube, so the ring is thin and well inside its square: a burst reads as a spray of
// separate sparks of light through which the figure stays in view, where broad bands would
// merge into one bright block. Its radius, 0.18 of the picture, is what still circles the pig on
// its floor (the floor spreads the picture over 10 units). Outside a radius of 0.32 the picture is exactly black, more than
// one JPEG block in from every edge: the pig's floor clamps it at its edges, and the sprites may
// leave out the corners.
Canvas ring() {
    Canvas c(512, 512);
    const float centre = 0.18f;
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            float dx = (static_cast<float>(x) + 0.5f) / 512.0f - 0.5f, dy = (static_cast<float>(y) + 0.5f) / 512.0f - 0.5f;
            float r = std::sqrt(dx * dx + dy * dy);
            float d = r - centre;
            float line = std::exp(-(d * d) / (0.013f * 0.013f));
            float glow = std::exp(-(d * d) / (0.045f * 0.045f)) * 0.5f;
            float fade = 1.0f - smoothstep(0.25f, 0.32f, r);
            Color light = Color{1.0f, 0.97f, 0.9f} * line + Color{1.0f, 0.8f, 0.6f} * glow;
            c.at(x, y) = light * fade;
        }
    }
    return c;
}

// The opening's sparks: a small white core with a short bloom around it and a soft blue halo
// that falls to black at 0.72 of the half side, so each spark reads as a point of light, and the
// sprites may leave out much of their square. The blend shows a texel at about its square, so
// the halo's levels are higher than they look.
Canvas glow() {
    Canvas c(256, 256);
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            float dx = (static_cast<float>(x) + 0.5f) / 256.0f - 0.5f, dy = (static_cast<float>(y) + 0.5f) / 256.0f - 0.5f;
            float r = std::sqrt(dx * dx + dy * dy) * 2.0f;
            float core = std::exp(-(r * r) / (0.07f * 0.07f));
            float bloom = std::exp(-(r * r) / (0.16f * 0.16f)) * 0.5f;
            float halo = std::exp(-(r * r) / (0.32f * 0.32f)) * 0.4f;
            float fade = 1.0f - smoothstep(0.5f, 0.72f, r);
            Color light = kWhite * core + Color{0.8f, 0.9f, 1.0f} * bloom + Color{0.4f, 0.62f, 1.0f} * halo;
            c.at(x, y) = light * fade;
        }
    }
    return c;
}

// Pig skin: warm pink with mottling, faint wrinkles and a few freckles; flat swatches on the
// right for the snout, hooves and eyes (see the header).
Canvas pigSkin() {
    Canvas c(512, 512);
    const Color skin{0.96f, 0.68f, 0.66f};
    const Color blush{0.93f, 0.52f, 0.56f};
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            float u = (static_cast<float>(x) + 0.5f) / 512.0f, v = (static_cast<float>(y) + 0.5f) / 512.0f;
            Color col;
            if (u < 0.71f) {
                float su = u / 0.71f;
                float mottle = fbm(su, v, 4, 5, 11u);
                float fine = fbm(su, v, 32, 3, 23u);
                float wrinkle = std::pow(std::fabs(std::sin((v * 12.0f + fbm(su, v, 8, 3, 31u) * 4.0f) * kPi)), 24.0f);
                col = mix(skin, blush, smoothstep(0.45f, 0.75f, mottle) * 0.7f);
                col = col * (0.9f + 0.14f * fine - 0.035f * wrinkle);
                if (hashFloat(static_cast<uint32_t>(x / 6), static_cast<uint32_t>(y / 6), 41u) > 0.992f) {
                    float fx = std::fmod(static_cast<float>(x), 6.0f) - 3.0f, fy = std::fmod(static_cast<float>(y), 6.0f) - 3.0f;
                    float spot = std::clamp(2.5f - std::sqrt(fx * fx + fy * fy), 0.0f, 1.0f);
                    col = mix(col, Color{0.72f, 0.42f, 0.4f}, spot * 0.6f);
                }
            } else if (u < 0.81f) {
                col = mix(Color{0.9f, 0.5f, 0.55f}, Color{0.86f, 0.46f, 0.52f}, fbm(u, v, 16, 2, 51u));
            } else if (u < 0.91f) {
                col = Color{0.22f, 0.16f, 0.15f};
            } else {
                col = Color{0.03f, 0.02f, 0.025f};
            }
            c.at(x, y) = col;
        }
    }
    return c;
}

// The pig's stage floor (see pig_stage.h for where it lies): dark slate tiles, each a shade of
// its own, in a warm pool of light around the pig with its soft shadow under the body, fading
// towards the backdrop. The scene lights it once more (brighter near the key light in front),
// so the picture itself stays dim.
Canvas ground() {
    namespace st = pig_stage;
    Canvas c(1024, 1024);
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            const double wx = st::kFloorX0 + st::kFloorSpan * (x + 0.5) / c.w;
            const double wz = st::kFloorZ0 + st::kFloorSpan * (y + 0.5) / c.h;
            const uint32_t tx = static_cast<uint32_t>(std::floor((wx - st::kFloorX0) / st::kTile));
            const uint32_t tz = static_cast<uint32_t>(std::floor((wz - st::kFloorZ0) / st::kTile));
            const float tile = 0.9f + 0.2f * hashFloat(tx, tz, 61u);
            const float grain = 0.92f + 0.16f * fbm(static_cast<float>(x) / 1024.0f, static_cast<float>(y) / 1024.0f, 32, 3, 67u);
            const float pool = static_cast<float>(std::exp(-(std::pow(wx - st::kPigMiddleX, 2.0) + std::pow(wz - st::kPigMiddleZ, 2.0)) / (2.0 * 2.8 * 2.8)));
            const double sx = (wx - st::kPigMiddleX) / st::kShadowX, sz = (wz - st::kPigMiddleZ) / st::kShadowZ;
            const float shadow = 1.0f - 0.6f * static_cast<float>(std::exp(-(sx * sx + sz * sz) * 1.6));
            const float distance = static_cast<float>(std::hypot(wx - st::kCameraX, wz - st::kCameraZ));
            const float far = 1.0f - 0.6f * smoothstep(8.0f, static_cast<float>(st::kWallRadius), distance);
            Color col = Color{0.2f, 0.17f, 0.22f} * (tile * grain) + Color{0.46f, 0.34f, 0.3f} * (pool * grain);
            c.at(x, y) = col * (shadow * far);
        }
    }
    return c;
}

// The pig's backdrop (see pig_stage.h): a dusk sky over a far range of hills, its first row at
// the top of the wall. A warm glow low down behind the pig, deep violet above with faint stars;
// dim, so that the overlays' type stays the brightest thing over it, but never black: the
// upper part of the frame shows it at a luma of about 25 to 45.
Canvas backdrop() {
    namespace st = pig_stage;
    Canvas c(1024, 512);
    std::vector<float> ridge(static_cast<size_t>(c.w));
    for (int x = 0; x < c.w; ++x) {
        const float u = static_cast<float>(x) / static_cast<float>(c.w);
        ridge[static_cast<size_t>(x)] = 0.35f + 1.3f * fbm(u * 2.0f, 0.3f, 4, 5, 83u) + 0.4f * std::sin(u * 9.0f);
    }
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(c.w);
            const float height = static_cast<float>(st::kWallTop - (st::kWallTop - st::kWallBottom) * (y + 0.5) / c.h);
            const float middle = std::exp(-(u - 0.5f) * (u - 0.5f) / (2.0f * 0.22f * 0.22f));
            const Color high{0.09f, 0.08f, 0.2f}, low{0.3f, 0.13f, 0.28f};
            Color col = mix(low, high, smoothstep(1.0f, 9.0f, height));
            const float glow = std::exp(-(height - 1.2f) * (height - 1.2f) / (2.0f * 1.3f * 1.3f)) * (0.5f + 0.5f * middle);
            col = col + Color{0.3f, 0.14f, 0.15f} * glow;
            if (height > 3.0f && (hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 89u) & 511u) == 0u) {
                const float star = (0.25f + 0.45f * hashFloat(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 97u)) * smoothstep(3.0f, 7.0f, height);
                col = col + Color{star, star, star * 1.1f};
            }
            const float top = ridge[static_cast<size_t>(x)];
            if (height < top) {
                // The hills: almost black, with a faint rim where the glow catches their edge.
                const float rim = std::exp(-(top - height) / 0.06f);
                col = Color{0.035f, 0.03f, 0.05f} + Color{0.3f, 0.16f, 0.22f} * (rim * 0.6f);
            }
            c.at(x, y) = col;
        }
    }
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] main
// ---------------------------------------------------------------------------------------------

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images <output directory>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
        logMessage("make_images", "FreeType did not start");
        return 1;
    }
    {
        Font probe(lib, "DejaVuSans-Bold.ttf");
        if (!probe.ok()) {
            FT_Done_FreeType(lib);
            return 1;
        }
    }
    struct Output {
        const char* name;
        Canvas picture;
        int quality;
    };
    std::vector<Output> outputs;
    outputs.push_back({"creds.jpg", resample(credits(lib), kTexW, kTexH), 92});
    outputs.push_back({"greets.jpg", resample(greetings(lib), kTexW, kTexH), 92});
    outputs.push_back({"zorivuvad.jpg", resample(title(lib), kTexW, kTexH), 92});
    outputs.push_back({"piggytext.jpg", resample(piggyText(lib), kTexW, kTexH), 92});
    outputs.push_back({"zembla.jpg", zembla(lib), 92});
    outputs.push_back({"ring.jpg", ring(), 95});
    outputs.push_back({"partikel_2.jpg", glow(), 95});
    outputs.push_back({"piggy.jpg", pigSkin(), 92});
    outputs.push_back({"ground.jpg", ground(), 90});
    outputs.push_back({"backdrop.jpg", backdrop(), 90});
    FT_Done_FreeType(lib);

    bool ok = gTextErrors == 0;
    for (const Output& o : outputs) {
        if (!writeJpeg(o.picture, dir + o.name, o.quality)) {
            logMessage("make_images", "cannot write (%s%s)", dir.c_str(), o.name);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
