/*
 * Checks the image types from the inside out: the format record, the packed RGB and the YUV images
 * built on it, and the full image that wraps one of them. Small helpers make the pixel buffers and
 * formats, which go into an image record and then into a full image, whose upright rectangle and
 * basis transform must fit the size, orientation and mirroring. Expected values come from tables
 * written out by hand, or from matrices calculated afresh from the luma weights. Several tests
 * also pin down how unknown enum values are handled, which differs between getters.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/test/capture.hpp"
#include "vnt/test/exception_text.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using vnt::camera_orientation;
using vnt::color_range;
using vnt::color_std;
using vnt::image_format;
using vnt::yuv_format;
using vnt::yuv_image_t;
using pf = vnt::interfaces::pixel_format;
using rgb_t = std::tuple<unsigned char, unsigned char, unsigned char>;

// Copies the values into a heap array. The explicit deleter is needed because a shared_ptr to a
// single unsigned char would otherwise release the array with plain delete.
std::shared_ptr<unsigned char> bytes(std::vector<unsigned char> values) {
    auto* block = new unsigned char[values.size()];
    std::copy(values.begin(), values.end(), block);
    return std::shared_ptr<unsigned char>(block, [](unsigned char* p) { delete[] p; });
}

// For tests where only the size or the address of a buffer matters, not its content.
std::shared_ptr<unsigned char> zeros(std::size_t n) { return bytes(std::vector<unsigned char>(n)); }

// Defaults to an unturned picture without a field of view. A default-constructed image_format is
// turned by 270 degrees instead, so geometry tests that rely on deg_0 should go through this
// helper.
image_format format(uint32_t w, uint32_t h, camera_orientation k = camera_orientation::deg_0, bool mirror = false,
                    int face = 0) {
    return image_format(w, h, k, mirror, face, std::nullopt);
}

using vnt::test::exception_text;

TEST(image_format, defaults_and_size) {
    const image_format d;
    EXPECT_EQ(d.width, 0u);
    EXPECT_EQ(d.height, 0u);
    EXPECT_FALSE(d.fov.has_value());
    EXPECT_EQ(d.orientation, camera_orientation::deg_270);
    EXPECT_FALSE(d.require_mirroring);
    EXPECT_EQ(d.face_orientation, 0);
    EXPECT_EQ(format(640, 480).size(), 307200u);

    const image_format f(4, 2, camera_orientation::deg_90, true, -90, 60.f);
    EXPECT_EQ(f.orientation, camera_orientation::deg_90);
    EXPECT_TRUE(f.require_mirroring);
    EXPECT_EQ(f.face_orientation, -90);
    EXPECT_EQ(f.fov, 60.f);
}

TEST(image_records, zero_size_formats_are_refused) {
    // One zero side is enough for a refusal. The four-byte buffers need not match the formats, as
    // the size alone decides.
    for (auto [w, h] : {std::pair{0u, 480u}, std::pair{640u, 0u}}) {
        EXPECT_EQ(exception_text([&] { vnt::bpc8_image_t(zeros(4), pf::rgb, format(w, h)); }),
                  "Image can not be zero size");
        EXPECT_EQ(exception_text([&] { yuv_image_t(zeros(4), zeros(4), format(w, h)); }), "Image can not be zero size");
    }
    EXPECT_THROW(vnt::bpc8_image_t(zeros(4), pf::rgb, format(0, 480)), std::runtime_error);
}

TEST(bpc8_image, bytes_per_pixel_and_channel_offsets) {
    struct row {
        pf format;
        int bytes;
        std::tuple<int, int, int> offsets;
    };
    // The offsets say at which byte of a pixel R, G and B sit. In bgr, red is byte 2 and blue byte
    // 0; in argb the leading alpha byte shifts all three up by one.
    for (const row& r : {row{pf::rgb, 3, {0, 1, 2}}, row{pf::rgba, 4, {0, 1, 2}}, row{pf::bgr, 3, {2, 1, 0}},
                         row{pf::bgra, 4, {2, 1, 0}}, row{pf::argb, 4, {1, 2, 3}}}) {
        EXPECT_EQ(vnt::bpc8_image_t::bytes_per_pixel(r.format), r.bytes);
        EXPECT_EQ(vnt::bpc8_image_t::rgb_offsets(r.format), r.offsets);
    }
    // 261 is 256 + 5, and both values are reported as 5: only the low eight bits reach the
    // message.
    for (int bad : {5, 261}) {
        const auto value = static_cast<pf>(bad);
        EXPECT_THROW(vnt::bpc8_image_t::bytes_per_pixel(value), std::invalid_argument);
        EXPECT_EQ(exception_text([&] { vnt::bpc8_image_t::bytes_per_pixel(value); }),
                  "Unexpected pixel format value: 5");
        EXPECT_EQ(exception_text([&] { vnt::bpc8_image_t::rgb_offsets(value); }),
                  "Unexpected pixel format value: 5. In: vnt::bpc8_image_t::rgb_offsets");
    }
}

TEST(bpc8_image, rgb_pixel_at_reads_through_the_channel_offsets) {
    // 2x2 bgra: pixel (1, 0) is bytes 4..7, so R, G, B are bytes 6, 5 and 4.
    std::vector<unsigned char> pixels(16);
    // Byte i holds 10 + i, so a value read back reveals its offset: 16 came from byte 6.
    for (int i = 0; i < 16; ++i) pixels[i] = static_cast<unsigned char>(10 + i);
    const vnt::bpc8_image_t image(bytes(pixels), pf::bgra, format(2, 2));
    EXPECT_EQ(image.rgb_pixel_at(1, 0), (rgb_t{16, 15, 14}));
    // A row is 2 pixels of 4 bytes, so row 1 starts at byte 8 and its red is byte 10, holding 20.
    EXPECT_EQ(image.rgb_pixel_at(0, 1), (rgb_t{20, 19, 18})); // bytes 8..11
    EXPECT_EQ(image.get_pixel_format(), pf::bgra);
    EXPECT_EQ(image.get_data()[0], 10);

    // With three bytes per pixel the second pixel starts at byte 3 and the channels come in stored
    // order.
    const vnt::bpc8_image_t rgb(bytes({1, 2, 3, 4, 5, 6}), pf::rgb, format(2, 1));
    EXPECT_EQ(rgb.rgb_pixel_at(1, 0), (rgb_t{4, 5, 6}));
}

TEST(yuv_image, two_planes_default_to_full_range_bt601_nv12) {
    yuv_image_t image(zeros(8), zeros(4), format(4, 2));
    const auto& f = image.get_yuv_format();
    EXPECT_EQ(f.range, color_range::full);
    EXPECT_EQ(f.standard, color_std::bt601);
    EXPECT_EQ(f.format, yuv_format::nv12);
    EXPECT_EQ(image.get_yuv_to_rgb_matrix(), yuv_image_t::get_yuv_to_rgb_matrix(color_std::bt601, color_range::full));
    // Entry 2 is the weight of V in red. For full-range BT.601 it is 2 * (1 - 0.299) = 1.402.
    EXPECT_EQ(image.get_yuv_to_rgb_matrix()[2], 1.402f);
    // A 4x2 picture has 8 luma samples and one chroma row of two U/V pairs, hence 4 bytes.
    EXPECT_EQ(image.y_size(), 8u);
    EXPECT_EQ(image.uv_size(), 4u);
}

TEST(yuv_image, get_plane_hands_out_the_planes_and_refuses_missing_ones) {
    auto y = zeros(8), u = zeros(2), v = zeros(2);
    const yuv_image_t i420(y, u, v, format(4, 2), {color_range::video, color_std::bt709, yuv_format::i420});
    // Comparing the shared pointers shows that the plane itself is handed out, not a copy of its
    // bytes.
    EXPECT_EQ(i420.get_plane<0>(), y);
    EXPECT_EQ(i420.get_plane<1>(), u);
    EXPECT_EQ(i420.get_plane<2>(), v);

    const yuv_image_t nv12(y, u, format(4, 2));
    // The value 7 is cast in to reach the branch for a format that is neither nv12 nor i420.
    const yuv_image_t odd(y, u, v, format(4, 2), {color_range::full, color_std::bt601, static_cast<yuv_format>(7)});
    struct row {
        std::function<void()> call;
        std::string message;
    };
    // Three separate reasons for refusal: the format lacks the plane, the format is unknown, or
    // the index is beyond what any format has.
    for (const row& r : {row{[&] { nv12.get_plane<2>(); }, "yuv nv12 format has only 2 planes"},
                         row{[&] { odd.get_plane<2>(); }, "Incorrect yuv format"},
                         row{[&] { i420.get_plane<3>(); }, "Incorrect index of plane"}}) {
        vnt::test::capture_stderr err;
        try {
            r.call();
            ADD_FAILURE() << "no exception for " << r.message;
        } catch (const std::invalid_argument& e) {
            const std::string text = e.what();
            // rfind with position 0 tests for a prefix. The line number between this prefix and
            // the ending stays unchecked, so editing full_image.cpp does not break the test.
            EXPECT_EQ(text.rfind("At libs/types/vnt/types/full_image.cpp:", 0), 0u) << text;
            EXPECT_TRUE(text.ends_with(". " + r.message)) << text;
            // The error is logged with the same text that is thrown, unlike a failed lookup in a
            // new frame_data, which logs nothing.
            EXPECT_EQ(err.text(), "VantorSDK error: " + text + "\n");
        }
    }
}

TEST(yuv_image, sample_addressing_of_nv12_and_i420) {
    // 4x2: Y bytes 0..7, one chroma row of two samples.
    std::vector<unsigned char> luma = {0, 1, 2, 3, 4, 5, 6, 7};
    // nv12 interleaves the chroma samples, U in the even bytes (100, 102) and V in the odd ones
    // (101, 103). The i420 image below keeps them in two planes, so the expected values differ by
    // layout.
    const yuv_image_t nv12(bytes(luma), bytes({100, 101, 102, 103}), format(4, 2));
    const yuv_image_t i420(bytes(luma), bytes({50, 51}), bytes({60, 61}), format(4, 2),
                           {color_range::full, color_std::bt601, yuv_format::i420});
    struct row {
        unsigned x, y;
        int y_value, nv12_u, nv12_v, i420_u, i420_v;
    };
    // Each chroma sample covers 2x2 pixels. For (3, 1) luma is byte 1 * 4 + 3 = 7, and chroma is
    // column 3 / 2 = 1 of row 1 / 2 = 0: bytes 2 and 3 in nv12, index 1 in either i420 plane.
    // Indices past the end of a plane read as 0 instead of throwing.
    for (const row& r : {
             row{0, 0, 0, 100, 101, 50, 60}, row{1, 1, 5, 100, 101, 50, 60},
             row{3, 1, 7, 102, 103, 51, 61}, // U is UV byte 2, V byte 3
             row{2, 0, 2, 102, 103, 51, 61},
             row{4, 1, 0, 0, 0, 0, 0}, // Y index 8 is outside; chroma index 2 of a 2-sample plane too
             row{0, 2, 0, 0, 0, 0, 0}, // below the image
         }) {
        const std::string at = std::to_string(r.x) + "," + std::to_string(r.y);
        EXPECT_EQ(nv12.y_pixel_at(r.x, r.y), r.y_value) << at;
        EXPECT_EQ(nv12.u_pixel_at(r.x, r.y), r.nv12_u) << at;
        EXPECT_EQ(nv12.v_pixel_at(r.x, r.y), r.nv12_v) << at;
        EXPECT_EQ(i420.u_pixel_at(r.x, r.y), r.i420_u) << at;
        EXPECT_EQ(i420.v_pixel_at(r.x, r.y), r.i420_v) << at;
    }
    const yuv_image_t odd(bytes(luma), bytes({1, 2}), bytes({3, 4}), format(4, 2),
                          {color_range::full, color_std::bt601, static_cast<yuv_format>(9)});
    // For an unknown format the sample getter gives 0, whereas get_plane throws for one.
    EXPECT_EQ(odd.u_pixel_at(0, 0), 0);
    vnt::test::capture_stderr err;
    // EXPECT_THROW also accepts derived types, so a std::invalid_argument would satisfy this check
    // as well.
    EXPECT_THROW(nv12.uv_pixel_at(0, 0, 2), std::logic_error);
}

// The matrices as ITU-R BT.601 / BT.709 define them, in double precision.
std::array<double, 16> expected_yuv_to_rgb(double kr, double kb, bool video) {
    // The three luma weights add up to 1, so that white reaches full luma.
    const double kg = 1 - kr - kb;
    // Video range stores luma in 219 steps and chroma in 224, so decoding stretches both to the
    // full 255; full range needs no stretching.
    const double ys = video ? 255.0 / 219.0 : 1.0, cs = video ? 255.0 / 224.0 : 1.0;
    // The offsets are on a 0 to 1 scale: video black is 16/255, and colourless chroma is 128/255
    // in either range.
    const double yo = video ? 16.0 / 255.0 : 0.0, co = 128.0 / 255.0;
    // With the BT.601 weights in full range, rv is 2 * 0.701 = 1.402 and bu is 2 * 0.886 = 1.772.
    const double rv = 2 * (1 - kr) * cs, bu = 2 * (1 - kb) * cs;
    // Green has no difference signal of its own, so it follows from luma minus the red and blue
    // shares. For full-range BT.601 this gives about -0.344 for U and -0.714 for V.
    const double gu = -2 * (1 - kb) * kb / kg * cs, gv = -2 * (1 - kr) * kr / kg * cs;
    // Row by row, a 4x4 matrix for (Y, U, V, 1). The last column removes the offsets after
    // scaling, so Y at yo with both chroma values at co comes out as black.
    return {ys, 0,  rv, -ys * yo - rv * co, ys, gu, gv, -ys * yo - (gu + gv) * co,
            ys, bu, 0,  -ys * yo - bu * co, 0,  0,  0,  1};
}

std::array<double, 16> expected_rgb_to_yuv(double kr, double kb, bool video) {
    const double kg = 1 - kr - kb;
    // These factors are the reciprocals of the ones used for decoding.
    const double ys = video ? 219.0 / 255.0 : 1.0, cs = video ? 224.0 / 255.0 : 1.0;
    const double yo = video ? 16.0 / 255.0 : 0.0, co = 128.0 / 255.0;
    // The divisors bring both difference signals to a span of one. In full range the blue weight
    // in the U row becomes (1 - kb) * u = 0.5, and likewise for red in the V row.
    const double u = cs / (2 * (1 - kb)), v = cs / (2 * (1 - kr));
    // The luma weights sum to ys and those of each chroma row to 0, so any grey ends up with both
    // chroma values at co.
    return {kr * ys,
            kg * ys,
            kb * ys,
            yo, //
            -kr * u,
            -kg * u,
            (1 - kb) * u,
            co, //
            (1 - kr) * v,
            -kg * v,
            -kb * v,
            co, //
            0,
            0,
            0,
            1};
}

TEST(yuv_image, every_colour_matrix_matches_its_standard_and_range) {
    struct row {
        color_std standard;
        color_range range;
        double kr, kb;
    };
    // kr and kb are the red and blue luma weights of the standard; they do not depend on the
    // range.
    for (const row& r : {row{color_std::bt601, color_range::video, 0.299, 0.114},
                         row{color_std::bt601, color_range::full, 0.299, 0.114},
                         row{color_std::bt709, color_range::video, 0.2126, 0.0722},
                         row{color_std::bt709, color_range::full, 0.2126, 0.0722}}) {
        const bool video = r.range == color_range::video;
        const auto& to_rgb = yuv_image_t::get_yuv_to_rgb_matrix(r.standard, r.range);
        const auto& to_yuv = yuv_image_t::get_rgb_to_yuv_matrix(r.standard, r.range);
        const auto want_rgb = expected_yuv_to_rgb(r.kr, r.kb, video);
        const auto want_yuv = expected_rgb_to_yuv(r.kr, r.kb, video);
        for (int i = 0; i < 16; ++i) {
            // Expected values are doubles calculated from the weights, so the tolerance absorbs
            // the rounding in the library's tables.
            EXPECT_NEAR(to_rgb[i], want_rgb[i], 2e-6) << "yuv->rgb " << int(r.standard) << int(r.range) << " #" << i;
            EXPECT_NEAR(to_yuv[i], want_yuv[i], 2e-6) << "rgb->yuv " << int(r.standard) << int(r.range) << " #" << i;
        }
        // The image's own getters pick the same tables.
        yuv_image_t image(zeros(8), zeros(4), format(4, 2), {r.range, r.standard, yuv_format::nv12});
        // Exact equality is right here, since both sides must come from the same table.
        EXPECT_EQ(image.get_yuv_to_rgb_matrix(), to_rgb);
        EXPECT_EQ(image.get_rgb_to_yuv_matrix(), to_yuv);
    }
    // Static getters: unknown standards select BT.709, unknown ranges full range.
    EXPECT_EQ(&yuv_image_t::get_yuv_to_rgb_matrix(static_cast<color_std>(7), color_range::video),
              &yuv_image_t::get_yuv_to_rgb_matrix(color_std::bt709, color_range::video));
    // Comparing addresses proves that the fallback returns the very same table, not merely one
    // with similar values.
    EXPECT_EQ(&yuv_image_t::get_rgb_to_yuv_matrix(color_std::bt601, static_cast<color_range>(5)),
              &yuv_image_t::get_rgb_to_yuv_matrix(color_std::bt601, color_range::full));

    // The image's getters: a range other than video counts as full, an unknown standard throws.
    yuv_image_t ranged(zeros(8), zeros(4), format(4, 2),
                       {static_cast<color_range>(3), color_std::bt709, yuv_format::nv12});
    EXPECT_EQ(ranged.get_yuv_to_rgb_matrix(), yuv_image_t::get_yuv_to_rgb_matrix(color_std::bt709, color_range::full));
    yuv_image_t unknown(zeros(8), zeros(4), format(4, 2),
                        {color_range::full, static_cast<color_std>(7), yuv_format::nv12});
    // The unary plus turns each captureless lambda into a function pointer. Without it the two
    // would have different types and could not share one initializer list.
    for (auto call :
         {+[](yuv_image_t& i) { i.get_yuv_to_rgb_matrix(); }, +[](yuv_image_t& i) { i.get_rgb_to_yuv_matrix(); }}) {
        vnt::test::capture_stderr err;
        try {
            call(unknown);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(std::string(e.what()).ends_with(". Can't get yuv standard")) << e.what();
            EXPECT_EQ(err.text(), std::string("VantorSDK error: ") + e.what() + "\n");
        }
    }
}

// Points are compared to a thousandth of a pixel, as the transform works with rounded
// floating-point numbers. The label names the table row in a failure message.
void expect_maps(const vnt::transformation& t, vnt::point2d from, vnt::point2d to, const std::string& what) {
    const vnt::point2d got = t * from;
    EXPECT_NEAR(got.x, to.x, 1e-3) << what;
    EXPECT_NEAR(got.y, to.y, 1e-3) << what;
}

TEST(full_image, basis_and_upright_rect_for_each_orientation_and_mirroring) {
    // A 640x480 buffer. Where the upright picture's top-left and top-right corners are stored.
    struct row {
        camera_orientation k;
        bool mirror;
        // Upright coordinates have their origin in the picture's centre, so a width of 640 starts
        // at x = -320. Quarter turns swap width and height.
        vnt::pixel_rect rect;
        // Buffer coordinates, counted from the corner of the stored picture.
        vnt::point2d tl, tr;
    };
    // The order matters: the loop finds the unmirrored counterpart of a row by using the
    // orientation's numeric value as an index, so the first four rows must stay unmirrored and in
    // enum order. Mirroring swaps the two corners: at deg_90 (0, 480) and (0, 0) become (0, 0) and
    // (0, 480).
    const std::vector<row> rows = {
        {camera_orientation::deg_0, false, {-320, -240, 640, 480}, {0, 0}, {640, 0}},
        {camera_orientation::deg_90, false, {-240, -320, 480, 640}, {0, 480}, {0, 0}},
        {camera_orientation::deg_180, false, {-320, -240, 640, 480}, {640, 480}, {0, 480}},
        {camera_orientation::deg_270, false, {-240, -320, 480, 640}, {640, 0}, {640, 480}},
        {camera_orientation::deg_0, true, {-320, -240, 640, 480}, {640, 0}, {0, 0}},
        {camera_orientation::deg_90, true, {-240, -320, 480, 640}, {0, 0}, {0, 480}},
        {camera_orientation::deg_180, true, {-320, -240, 640, 480}, {0, 480}, {640, 480}},
        {camera_orientation::deg_270, true, {-240, -320, 480, 640}, {640, 480}, {640, 0}},
    };
    for (const row& r : rows) {
        const std::string what = "k=" + std::to_string(int(r.k)) + (r.mirror ? " mirrored" : "");
        const vnt::full_image_t image(
            vnt::bpc8_image_t(zeros(640 * 480 * 3), pf::rgb, format(640, 480, r.k, r.mirror)));
        EXPECT_EQ(image.rect, r.rect) << what;
        // The right edge is the outer border, not the last pixel column: x = 320 maps to 640, not
        // to 639.
        const float left = float(r.rect.x), top = float(r.rect.y), right = float(r.rect.x + r.rect.width);
        expect_maps(image.basis_transform, {left, top}, r.tl, what + " top-left");
        expect_maps(image.basis_transform, {right, top}, r.tr, what + " top-right");
        // image_basis drops the mirroring: it maps the upright top-left where the unmirrored basis does.
        const row& plain = rows[static_cast<std::size_t>(r.k)];
        expect_maps(image.image_basis(), {left, top}, plain.tl, what + " image_basis");
    }
    // The middle of the right edge of a 90-degree image is stored in the middle of the top edge.
    const vnt::full_image_t turned(
        vnt::bpc8_image_t(zeros(640 * 480 * 3), pf::rgb, format(640, 480, camera_orientation::deg_90)));
    // Upright, the picture is 480 wide, so x = 240 is its right border and y = 0 its middle
    // height.
    expect_maps(turned.basis_transform, {240, 0}, {320, 0}, "deg_90 right edge");
}

TEST(full_image, image_basis_cancels_the_mirror_and_subchannel_basis_halves) {
    // One luma byte per pixel plus an interleaved chroma plane of half the height.
    const vnt::full_image_t mirrored(
        yuv_image_t(zeros(640 * 480), zeros(640 * 240), format(640, 480, camera_orientation::deg_0, true)));
    const vnt::point2d via_basis = mirrored.basis_transform * vnt::point2d{100, 0};
    // The mirrored basis sends x = 100 to 320 - 100 = 220, and the unmirrored one sends x = -100
    // to 320 - 100 = 220 as well, so flipping the sign of x must give the same stored point.
    expect_maps(mirrored.image_basis(), {-100, 0}, via_basis, "mirror");
    // Dividing by 2 gives positions in a plane of half the width and height, such as the chroma
    // plane: x = 220 in the full picture becomes 110.
    const vnt::point2d half = mirrored.get_subchannel_basis_transform(2.f) * vnt::point2d{100, 50};
    const vnt::point2d full = mirrored.basis_transform * vnt::point2d{100, 50};
    EXPECT_NEAR(half.x, full.x / 2, 1e-3);
    EXPECT_NEAR(half.y, full.y / 2, 1e-3);
}

TEST(full_image, is_landscape_follows_the_upright_size_and_the_face_turn) {
    struct row {
        uint32_t w, h;
        camera_orientation k;
        int face;
        bool landscape;
    };
    // Landscape means that the upright width is strictly greater than the height, and a face
    // turned by 90, -90 or 270 degrees negates that answer. The 640x480 buffer at deg_270 is
    // upright 480x640, so not landscape, and the face turn of 270 makes it true. The square rows
    // show that it is a negation, not a swap of sides: 480 > 480 is false, and a turn by 90 gives
    // true.
    for (const row& r :
         {row{640, 480, camera_orientation::deg_0, 0, true}, row{640, 480, camera_orientation::deg_0, 90, false},
          row{640, 480, camera_orientation::deg_0, -90, false}, row{640, 480, camera_orientation::deg_0, 180, true},
          row{640, 480, camera_orientation::deg_90, 0, false}, row{640, 480, camera_orientation::deg_270, 270, true},
          row{480, 480, camera_orientation::deg_0, 0, false}, row{480, 480, camera_orientation::deg_0, 90, true}}) {
        const vnt::full_image_t image(
            yuv_image_t(zeros(r.w * r.h), zeros(r.w * r.h / 2), format(r.w, r.h, r.k, false, r.face)));
        EXPECT_EQ(image.is_landscape(), r.landscape) << r.w << "x" << r.h << " k=" << int(r.k) << " face=" << r.face;
    }
}

TEST(full_image, holds_one_alternative_and_shares_pixels_between_copies) {
    // Declared outside the block, because the deleter still writes to it while the images in the
    // block are destroyed.
    int released = 0;
    {
        std::shared_ptr<unsigned char> pixels(new unsigned char[12], [&](unsigned char* p) {
            ++released;
            delete[] p;
        });
        // Moving the pointer in leaves no reference in the test itself, so the images alone decide
        // when the pixels are released.
        auto first = std::make_unique<vnt::full_image_t>(vnt::bpc8_image_t(std::move(pixels), pf::rgb, format(2, 2)));
        EXPECT_TRUE(first->has_data<vnt::bpc8_image_t>());
        EXPECT_FALSE(first->has_data<yuv_image_t>());
        vnt::full_image_t copy = *first;
        EXPECT_EQ(copy.get_data<vnt::bpc8_image_t>().get_data(), first->get_data<vnt::bpc8_image_t>().get_data());
        EXPECT_EQ(copy.rect, first->rect);
        EXPECT_EQ(copy.basis_transform, first->basis_transform);
        // The original is gone, but the copy still shares the pixels, so nothing may have been
        // released yet.
        first.reset();
        EXPECT_EQ(released, 0);
        vnt::full_image_t moved = std::move(copy);
        EXPECT_EQ(released, 0);
        EXPECT_EQ(moved.get_format().width, 2u);

        vnt::test::capture_stderr err;
        try {
            // Asking for the alternative that is not held must throw; the message ends with the
            // text of the failed condition.
            moved.get_data<yuv_image_t>();
            ADD_FAILURE();
        } catch (const std::logic_error& e) {
            EXPECT_TRUE(std::string(e.what()).ends_with(". std::holds_alternative<T>(m_image)")) << e.what();
        }
    }
    // One release in total, although an original, a copy and a moved image all held the pixels in
    // turn.
    EXPECT_EQ(released, 1);
}

TEST(full_image, default_placeholder_and_fov) {
    // A default image can be built although zero-size formats are refused elsewhere. It reports
    // the YUV alternative, and its rectangle and transform keep their default values.
    vnt::full_image_t placeholder;
    EXPECT_TRUE(placeholder.has_data<yuv_image_t>());
    EXPECT_EQ(placeholder.rect, vnt::pixel_rect());
    EXPECT_EQ(placeholder.basis_transform, vnt::transformation());
    EXPECT_EQ(placeholder.get_type_id(), vnt::full_image_t::get_id());

    vnt::full_image_t image(yuv_image_t(zeros(8), zeros(4), format(4, 2)));
    EXPECT_FALSE(image.get_format().fov.has_value());
    // The field of view can be set after construction and is read back through the format of the
    // wrapped image.
    image.set_fov(55.f);
    EXPECT_EQ(image.get_format().fov, 55.f);
}

} // namespace
