/*
 * Checks that normalize_orientation rewrites the pixels of a turned or mirrored image so that it
 * is stored upright, while the picture seen through basis_transform stays the same. The broad
 * tests build an image from numbered bytes, keep its old bytes and basis, normalise it, then let
 * two samplers look up the same upright points before and after. The narrower tests spell out
 * expected bytes or positions for one turn or mirror. The old basis has to be taken first, because
 * normalising replaces it together with the pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "vnt/types/conversion.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using vnt::camera_orientation;
using vnt::full_image_t;
using vnt::image_format;
using vnt::yuv_image_t;
using pf = vnt::interfaces::pixel_format;
using bytes = std::vector<unsigned char>;

const camera_orientation turns[] = {camera_orientation::deg_0, camera_orientation::deg_90, camera_orientation::deg_180,
                                    camera_orientation::deg_270};

// Fills n bytes with start, start + step and so on, wrapping modulo 256. An odd step repeats no
// value within 256 bytes, so a misplaced byte shows up: the largest RGB case built with it has 8 *
// 6 * 3 = 144 bytes.
bytes numbered(std::size_t n, unsigned step = 1, unsigned start = 1) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + i * step);
    return b;
}

// Hands over a copy, so the caller's vector stays as the untouched reference to compare with after
// the image has been turned.
std::shared_ptr<unsigned char> plane(const bytes& b) { return vnt::color_plane_vector(bytes(b)); }

image_format format(unsigned w, unsigned h, camera_orientation k, bool mirror) {
    return image_format(w, h, k, mirror, 90, 50.f);
}

// The stored pixel that a point of the upright space shows.
struct sampler {
    const unsigned char* data;
    unsigned width, height, channels;
    vnt::transformation basis;

    // Maps the upright point through basis, then rounds down. A plain cast would turn -0.3 into
    // column 0, while floor gives -1 and the range check returns null. Rows are taken as packed,
    // with no padding: in a 4 wide RGB image pixel (1, 2) starts at byte (2 * 4 + 1) * 3 = 27.
    const unsigned char* at(float ux, float uy) const {
        const auto p = basis * vnt::point2d{ux, uy};
        const int x = int(std::floor(p.x)), y = int(std::floor(p.y));
        if (x < 0 || y < 0 || x >= int(width) || y >= int(height)) return nullptr;
        return data + (std::size_t(y) * width + x) * channels;
    }
};

// For every pixel of the upright picture, the normalised image shows what the camera image showed.
void expect_same_picture(const sampler& before, const sampler& after, const vnt::pixel_rect& upright, float scale,
                         const char* what) {
    // Counts the compared points, so that an empty upright rectangle, for which the loops never
    // run, fails instead of passing unnoticed.
    int compared = 0;
    for (int y = 0; y < upright.height; y += int(scale))
        for (int x = 0; x < upright.width; x += int(scale)) {
            // Samples the middle of a pixel, or of a 2x2 block when scale is 2, so small float
            // errors in the basis don't push the point into a neighbour. With upright.x = 0 and x
            // = 4 that is 4.5 at scale 1 and 5 at scale 2.
            const float ux = upright.x + x + scale / 2, uy = upright.y + y + scale / 2;
            const unsigned char* old_pixel = before.at(ux, uy);
            const unsigned char* new_pixel = after.at(ux, uy);
            // A failed ASSERT returns from this helper alone: null pointers aren't read below, and
            // the calling test goes on with its next checks.
            ASSERT_TRUE(old_pixel && new_pixel) << what << " at " << ux << "," << uy;
            for (unsigned c = 0; c < before.channels; ++c)
                ASSERT_EQ(new_pixel[c], old_pixel[c]) << what << " at " << ux << "," << uy << " channel " << c;
            ++compared;
        }
    EXPECT_GT(compared, 0);
}

void check_rgb_turns(unsigned w, unsigned h) {
    for (camera_orientation k : turns)
        for (bool mirror : {false, true}) {
            if (k == camera_orientation::deg_0 && !mirror) continue;
            const bytes pixels = numbered(w * h * 3, 7);
            full_image_t image(vnt::bpc8_image_t(plane(pixels), pf::rgb, format(w, h, k, mirror)));
            const sampler before{pixels.data(), w, h, 3, image.basis_transform};
            const vnt::pixel_rect upright = image.rect;
            image.normalize_orientation();

            const auto f = image.get_format();
            // A quarter turn exchanges the sides: 8x6 becomes 6x8 at 90 or 270 degrees and stays
            // 8x6 at 180.
            const bool swaps = k == camera_orientation::deg_90 || k == camera_orientation::deg_270;
            EXPECT_EQ(f.width, swaps ? h : w);
            EXPECT_EQ(f.height, swaps ? w : h);
            EXPECT_EQ(f.orientation, camera_orientation::deg_0);
            EXPECT_FALSE(f.require_mirroring);
            EXPECT_EQ(f.face_orientation, 90);
            EXPECT_EQ(f.fov, 50.f);
            EXPECT_EQ(image.get_data<vnt::bpc8_image_t>().get_pixel_format(), pf::rgb);
            EXPECT_EQ(image.rect, upright) << "the same upright picture";
            const sampler after{image.get_data<vnt::bpc8_image_t>().get_data(), f.width, f.height, 3,
                                image.basis_transform};
            expect_same_picture(before, after, upright, 1, "rgb");
            // Sorting both buffers compares their values without regard to place. Together with
            // the point comparison above, this catches a byte that was dropped or written twice.
            bytes moved(after.data, after.data + pixels.size()), original = pixels;
            std::sort(moved.begin(), moved.end());
            std::sort(original.begin(), original.end());
            EXPECT_EQ(moved, original) << "every pixel moved, none lost, " << w << "x" << h << " turn " << int(k);
        }
}

TEST(normalize_orientation, rgb_images_turn_upright_with_a_plain_new_basis) {
    check_rgb_turns(8, 6);
    check_rgb_turns(7, 5); // odd sizes lose no row or column
}

TEST(normalize_orientation, a_quarter_turn_moves_the_top_middle_to_the_right_middle) {
    const unsigned w = 640, h = 480;
    bytes pixels(w * h * 4, 0);
    // Byte index 320 * 4 + 1 = 1281. A clockwise quarter turn takes (x, y) to (h - 1 - y, x), so
    // this pixel goes from (320, 0) to (479, 320).
    pixels[(0 * w + 320) * 4 + 1] = 200; // green at the middle of the top row
    full_image_t image(vnt::bpc8_image_t(plane(pixels), pf::rgba, format(w, h, camera_orientation::deg_90, false)));
    image.normalize_orientation();
    ASSERT_EQ(image.get_format().width, 480u);
    ASSERT_EQ(image.get_format().height, 640u);
    const auto& rgba = image.get_data<vnt::bpc8_image_t>();
    int found_x = -1, found_y = -1;
    for (unsigned y = 0; y < 640; ++y)
        for (unsigned x = 0; x < 480; ++x)
            if (std::get<1>(rgba.rgb_pixel_at(x, y)) == 200) found_x = int(x), found_y = int(y);
    EXPECT_NEAR(found_x, 479, 1);
    EXPECT_NEAR(found_y, 320, 1);
}

TEST(normalize_orientation, mirroring_maps_column_x_to_width_minus_one_minus_x) {
    // An even and an odd width: at 5 the middle column 2 maps to itself, at 4 columns 1 and 2
    // trade places.
    for (unsigned w : {4u, 5u}) {
        const unsigned h = 2;
        const bytes pixels = numbered(w * h * 3, 1);
        full_image_t image(vnt::bpc8_image_t(plane(pixels), pf::bgr, format(w, h, camera_orientation::deg_0, true)));
        image.normalize_orientation();
        const unsigned char* out = image.get_data<vnt::bpc8_image_t>().get_data();
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    EXPECT_EQ(out[(y * w + x) * 3 + c], pixels[(y * w + (w - 1 - x)) * 3 + c])
                        << "width " << w << " column " << x << " (no column of zeros)";
    }
}

TEST(normalize_orientation, yuv_images_turn_luma_and_chroma_alike) {
    const unsigned w = 8, h = 4;
    for (vnt::yuv_format layout : {vnt::yuv_format::nv12, vnt::yuv_format::i420})
        for (camera_orientation k : turns)
            for (bool mirror : {false, true}) {
                if (k == camera_orientation::deg_0 && !mirror) continue;
                // For 8x4 luma the chroma is 4x2: 16 interleaved bytes for NV12, or 8 bytes in
                // each of the two I420 planes. Different steps and starts help to show when one
                // plane is taken for another.
                const bytes y = numbered(w * h, 3), uv = numbered(w * h / 2, 5, 2), u = numbered(w * h / 4, 7, 3),
                            v = numbered(w * h / 4, 11, 4);
                const vnt::yuv_format_t yuv{vnt::color_range::video, vnt::color_std::bt709, layout};
                full_image_t image =
                    layout == vnt::yuv_format::nv12
                        ? full_image_t(yuv_image_t(plane(y), plane(uv), format(w, h, k, mirror), yuv))
                        : full_image_t(yuv_image_t(plane(y), plane(u), plane(v), format(w, h, k, mirror), yuv));
                const full_image_t camera = image; // shares the old planes
                const vnt::pixel_rect upright = image.rect;
                image.normalize_orientation();

                const auto f = image.get_format();
                const auto& out = image.get_data<yuv_image_t>();
                EXPECT_EQ(out.get_yuv_format().standard, vnt::color_std::bt709);
                EXPECT_EQ(f.orientation, camera_orientation::deg_0);
                const char* what = layout == vnt::yuv_format::nv12 ? "nv12" : "i420";
                expect_same_picture({y.data(), w, h, 1, camera.basis_transform},
                                    {out.plane(0).get(), f.width, f.height, 1, image.basis_transform}, upright, 1,
                                    what);
                // Chroma has half the resolution, so its samplers need a basis of their own. The
                // camera copy still gives the old one, since it was made before the turn.
                const auto old_chroma = camera.get_subchannel_basis_transform(2.f);
                const auto new_chroma = image.get_subchannel_basis_transform(2.f);
                if (layout == vnt::yuv_format::nv12) {
                    expect_same_picture({uv.data(), w / 2, h / 2, 2, old_chroma},
                                        {out.plane(1).get(), f.width / 2, f.height / 2, 2, new_chroma}, upright, 2,
                                        what);
                } else {
                    expect_same_picture({u.data(), w / 2, h / 2, 1, old_chroma},
                                        {out.plane(1).get(), f.width / 2, f.height / 2, 1, new_chroma}, upright, 2,
                                        what);
                    expect_same_picture({v.data(), w / 2, h / 2, 1, old_chroma},
                                        {out.plane(2).get(), f.width / 2, f.height / 2, 1, new_chroma}, upright, 2,
                                        what);
                }
                // The earlier record keeps its own planes and format.
                EXPECT_EQ(camera.get_data<yuv_image_t>().plane(0).get()[0], y[0]);
                EXPECT_EQ(camera.get_format().orientation, k);
            }
}

TEST(normalize_orientation, a_half_turn_of_nv12_reverses_rows_columns_and_chroma_pairs) {
    const bytes y = numbered(16), uv{10, 11, 20, 21, 30, 31, 40, 41};
    full_image_t image(yuv_image_t(plane(y), plane(uv), format(4, 4, camera_orientation::deg_180, false)));
    image.normalize_orientation();
    const auto& out = image.get_data<yuv_image_t>();
    EXPECT_EQ(bytes(out.plane(0).get(), out.plane(0).get() + 16), bytes(y.rbegin(), y.rend()));
    // The 2x2 pairs come out in reverse order, (40, 41) first, but inside a pair U stays before V;
    // reversing the bytes as with luma would give 41, 40.
    EXPECT_EQ(bytes(out.plane(1).get(), out.plane(1).get() + 8), (bytes{40, 41, 30, 31, 20, 21, 10, 11}));
}

TEST(normalize_orientation, i420_at_270_degrees_swaps_the_chroma_plane_sides) {
    const unsigned w = 8, h = 4;
    // V runs exactly 100 above U at the same index, which lets the loop below check that both
    // planes moved alike: 203 - 100 = 103.
    const bytes y = numbered(w * h), u = numbered(8, 1, 100), v = numbered(8, 1, 200);
    const vnt::yuv_format_t yuv{vnt::color_range::full, vnt::color_std::bt601, vnt::yuv_format::i420};
    full_image_t image(
        yuv_image_t(plane(y), plane(u), plane(v), format(w, h, camera_orientation::deg_270, false), yuv));
    image.normalize_orientation();
    const auto f = image.get_format();
    EXPECT_EQ(f.width, 4u);
    EXPECT_EQ(f.height, 8u);
    const auto& out = image.get_data<yuv_image_t>();
    // U is 2 wide and 4 high now: the chroma sample of each upright 2x2 block.
    for (unsigned cy = 0; cy < 4; ++cy)
        for (unsigned cx = 0; cx < 2; ++cx) {
            // The accessors take luma coordinates, so (2 * cx, 2 * cy) reads chroma sample cy * 2
            // + cx in a plane two samples wide; (2, 6) gives index 7.
            EXPECT_EQ(out.u_pixel_at(2 * cx, 2 * cy), out.plane(1).get()[cy * 2 + cx]);
            EXPECT_EQ(out.v_pixel_at(2 * cx, 2 * cy) - 100, out.u_pixel_at(2 * cx, 2 * cy));
        }
    std::vector<int> seen(u.begin(), u.end());
    std::vector<int> moved(out.plane(1).get(), out.plane(1).get() + 8);
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, seen) << "every U sample is moved, none lost";
}

TEST(normalize_orientation, odd_sized_chroma_keeps_its_last_samples) {
    // 5x3 NV12 mirrored: 3x2 chroma pairs, mirrored as pairs.
    const bytes y = numbered(15), uv = numbered(12, 1, 100);
    // Chroma sides are rounded up: (5 + 1) / 2 = 3 and (3 + 1) / 2 = 2, which makes 6 pairs or 12
    // bytes. Rounding down would leave 2x1 pairs and lose the last column and row.
    full_image_t image(yuv_image_t(plane(y), plane(uv), format(5, 3, camera_orientation::deg_0, true)));
    image.normalize_orientation();
    const auto& out = image.get_data<yuv_image_t>();
    EXPECT_EQ(bytes(out.plane(0).get(), out.plane(0).get() + 15),
              (bytes{5, 4, 3, 2, 1, 10, 9, 8, 7, 6, 15, 14, 13, 12, 11}));
    EXPECT_EQ(bytes(out.plane(1).get(), out.plane(1).get() + 12),
              (bytes{104, 105, 102, 103, 100, 101, 110, 111, 108, 109, 106, 107}));
}

TEST(normalize_orientation, an_upright_image_is_left_alone) {
    const bytes pixels = numbered(4 * 2 * 3);
    full_image_t image(vnt::bpc8_image_t(plane(pixels), pf::rgb, format(4, 2, camera_orientation::deg_90, false)));
    // The first call does the turn, from 4x2 to 2x4, and leaves the format upright; the second has
    // to find nothing to do.
    image.normalize_orientation();
    const unsigned char* first = image.get_data<vnt::bpc8_image_t>().get_data();
    const auto basis = image.basis_transform;
    image.normalize_orientation();
    EXPECT_EQ(image.get_data<vnt::bpc8_image_t>().get_data(), first) << "no new buffer the second time";
    EXPECT_EQ(image.basis_transform, basis);
}

} // namespace
