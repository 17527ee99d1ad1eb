#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/renderer_common/internal/text_rasterizer.hpp"
#include "vnt/test/capture.hpp"

namespace {

using bytes = std::vector<uint8_t>;

const bytes& dejavu() {
    static const bytes font = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), {});
    }();
    return font;
}

struct picture {
    int width, height;
    bytes pixels;
    uint8_t at(int x, int y) const { return pixels[std::size_t(y * width + x)]; }
};

picture draw(std::string_view text, int width, int height, int alignment, const bytes& font = dejavu()) {
    picture p{width, height, bytes(std::size_t(width * height), 0xAA)};
    vnt::rasterize_text(font.data(), font.size(), text, p.pixels.data(), width, height, alignment);
    return p;
}

// The box of the pixels with coverage inside [x0, x1) x [y0, y1); empty (x0 > x1) without any.
struct box {
    int x0, y0, x1, y1;
    bool empty() const { return x0 > x1; }
};

box ink(const picture& p, int top = 0, int bottom = -1) {
    if (bottom < 0) bottom = p.height;
    box b{p.width, p.height, -1, -1};
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) > 0) b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    return b;
}

TEST(rasterize_text, an_empty_text_clears_the_bitmap_without_opening_the_font) {
    const bytes no_font = {1, 2, 3};
    const picture p = draw("", 256, 64, 0, no_font);
    EXPECT_EQ(p.pixels, bytes(16384, 0));
}

TEST(rasterize_text, bad_fonts_and_sizes_are_errors) {
    ASSERT_FALSE(dejavu().empty()) << "fonts-dejavu-core is not installed";
    bytes collection = dejavu();
    std::copy_n("ttcf", 4, collection.begin());
    bytes cut_font(dejavu().begin(), dejavu().begin() + 200);
    for (const bytes& font : {bytes{}, bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}, collection, cut_font}) {
        picture p{8, 4, bytes(32, 0xAA)};
        try {
            vnt::rasterize_text(font.data(), font.size(), "A", p.pixels.data(), 8, 4, 0);
            ADD_FAILURE() << "no exception for a font of " << font.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "stbtt_InitFont failed");
        }
        EXPECT_EQ(p.pixels, bytes(32, 0)) << font.size();
    }
    vnt::test::capture_stderr err;
    for (auto [w, h] : {std::pair{0, 4}, {4, -5}, {8193, 4}, {4, 8193}}) {
        bytes pixels(16, 0xAA);
        EXPECT_THROW(vnt::rasterize_text(dejavu().data(), dejavu().size(), "A", pixels.data(), w, h, 0),
                     std::runtime_error);
        EXPECT_EQ(pixels, bytes(16, 0xAA));
    }
}

TEST(rasterize_text, lines_break_and_align) {
    // One word in a wide bitmap: one line of full height, centred.
    const picture word = draw("Hi", 400, 64, 0);
    const box w = ink(word);
    ASSERT_FALSE(w.empty());
    EXPECT_LE(std::abs(w.x0 - (399 - w.x1)), 2);
    EXPECT_GT(w.y1 - w.y0, 40); // H reaches from the baseline to the cap height of a 64-pixel line

    // A break: the budget is two lines, each in its half; a trailing break adds an empty line.
    const picture two = draw("H\nH", 200, 64, 0);
    const box top = ink(two, 0, 32), bottom = ink(two, 32);
    ASSERT_FALSE(top.empty());
    ASSERT_FALSE(bottom.empty());
    EXPECT_EQ(bottom.y0 - top.y0, 32);
    EXPECT_EQ(top.x0, bottom.x0);
    EXPECT_LE(top.y1 - top.y0, (w.y1 - w.y0) / 2 + 1);
    const picture trailing = draw("H\n", 200, 64, 0);
    EXPECT_EQ(ink(trailing).y0, top.y0);
    EXPECT_TRUE(ink(trailing, 32).empty());

    // Left alignment starts half a space in (DejaVu's space is 651 of a 2384-unit line), right
    // alignment ends half a space before the edge; H is symmetric, so the margins match.
    const float half_space = 651.0f * 0.5f * 64.0f / 2384.0f;
    const box left = ink(draw("H\nHHH", 400, 128, -1)), right = ink(draw("H\nHHH", 400, 128, 1)),
              centred = ink(draw("H\nHHH", 400, 128, 0));
    EXPECT_GE(left.x0, int(half_space));
    EXPECT_LE(right.x1, 399 - int(half_space));
    EXPECT_NEAR(left.x0, 399 - right.x1, 1);
    EXPECT_LT(left.x0 + 100, centred.x0);
    EXPECT_EQ(left.y0, right.y0);

    // Too wide for one line: a break at the space, and within a word that has none.
    const picture spaced = draw("HHHH HHHH", 200, 64, 0),
                  unspaced = draw("HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH", 60, 64, 0);
    EXPECT_FALSE(ink(spaced, 0, 32).empty());
    EXPECT_FALSE(ink(spaced, 32).empty());
    EXPECT_FALSE(ink(unspaced, 0, 16).empty());
    EXPECT_FALSE(ink(unspaced, 48).empty());
}

TEST(rasterize_text, overlapping_coverage_saturates) {
    // A stroke overlay (U+0336, no advance) drawn across the stem of I.
    const picture stem = draw("I", 64, 64, -1), crossed = draw("I\xcc\xb6", 64, 64, -1);
    int added = 0, full_overlap = 0;
    for (std::size_t i = 0; i < stem.pixels.size(); ++i) {
        ASSERT_GE(crossed.pixels[i], stem.pixels[i]) << i;
        if (crossed.pixels[i] > stem.pixels[i]) ++added;
        if (stem.pixels[i] == 255 && crossed.pixels[i] == 255) ++full_overlap;
    }
    EXPECT_GT(added, 0);
    EXPECT_GT(full_overlap, 0);
}

TEST(rasterize_text, broken_utf8_is_drawn_as_glyph_zero) {
    const picture broken = draw("A\xff\xc3", 200, 64, 0);
    EXPECT_FALSE(ink(broken).empty());
}

} // namespace
