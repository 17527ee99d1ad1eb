/*
 * Tests reading a rendered frame back through image_processing_result. The lock count gates
 * get_image: without a lock, or when the target cannot deliver the format, the callback still runs
 * once, with an empty image, and a warning goes to standard output. For NV12 the target is asked
 * first, then an I420 read is tried and its chroma interleaved. The plain tests put a recording
 * stub in place of the render target, the image_processing_result_gl tests draw real frames, and
 * the last test calls the I420 to NV12 conversion directly on an odd size.
 */
#include "kpl_gl.hpp"

#include <vnt/kpl/image_processing_result.hpp>
#include <vnt/test/capture.hpp>

#include <stdexcept>
#include <vector>

using namespace kpl_test;
using vnt::kpl::pixel_buffer_format;
using vnt::kpl::interfaces::image_processing_result;
using vnt::kpl::interfaces::pixel_buffer;

namespace {

// A render target that serves nothing but records what it is asked for.
class recording_target : public vnt::kpl::interfaces::offscreen_render_target {
public:
    void setup(std::uint32_t, std::uint32_t) override {}
    void teardown() override {}
    void resize(std::uint32_t, std::uint32_t) override {}
    void make_context_current() override {}
    void release_context() override {}
    void bind_for_drawing() override {}
    void apply_orientation(std::uint32_t) override {}
    // Notes the format before returning nothing, so `asked` lists the attempts in order, fallback
    // included.
    std::shared_ptr<pixel_buffer> read_result(pixel_buffer_format format) override {
        asked.push_back(format);
        return {};
    }
    std::uint64_t result_texture() override { return 42; }
    std::vector<pixel_buffer_format> asked;
};

// Collects what get_image hands over; the count tells a callback that ran with an empty image from
// one that never ran.
struct image_call {
    int calls = 0;
    std::shared_ptr<pixel_buffer> image;
    image_processing_result::image_callback callback() {
        // The lambda captures this, so the image_call has to outlive the callback. The tests look
        // at it right after get_image returns, which requires the callback to run within that
        // call.
        return [this](std::shared_ptr<pixel_buffer> received) {
            ++calls;
            image = std::move(received);
        };
    }
};

} // namespace

TEST(image_processing_result, lock_counts_and_refuses_an_extra_unlock) {
    auto result = image_processing_result::create(std::make_shared<recording_target>());
    EXPECT_FALSE(result->is_locked());
    result->lock();
    // Locks nest: two locks need two unlocks, so the result is still locked after the first one.
    result->lock();
    result->unlock();
    EXPECT_TRUE(result->is_locked());
    result->unlock();
    EXPECT_FALSE(result->is_locked());
    try {
        result->unlock();
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "image_processing_result already unlocked");
    }
    // The failed unlock left the count at zero.
    result->lock();
    EXPECT_TRUE(result->is_locked());
}

TEST(image_processing_result, get_image_on_an_unlocked_result_warns_and_gives_nothing) {
    auto target = std::make_shared<recording_target>();
    auto result = image_processing_result::create(target);
    image_call call;
    // The capture must exist before get_image runs, since the warning is written during that call.
    vnt::test::capture_stdout out;
    result->get_image(pixel_buffer_format::bpc8_bgr, call.callback());
    EXPECT_EQ(out.text(), "[WARNING] The 'image processing result' must be locked\n");
    EXPECT_EQ(call.calls, 1);
    EXPECT_FALSE(call.image);
    EXPECT_TRUE(target->asked.empty());
}

TEST(image_processing_result, formats_that_cannot_be_made_name_themselves) {
    struct unavailable {
        pixel_buffer_format format;
        const char* message;
        // The exact reads expected of the target, in order: two for the NV12 formats, one for the
        // others.
        std::vector<pixel_buffer_format> asked;
    };
    const std::vector<unavailable> cases{
        {pixel_buffer_format::bpc8_argb,
         "[WARNING] Conversion to 'bpc8_argb' format is not implemented.\n",
         {pixel_buffer_format::bpc8_argb}},
        {static_cast<pixel_buffer_format>(13),
         "[WARNING] Conversion to 'UNKNOWN IMAGE FORMAT' format is not implemented.\n",
         {static_cast<pixel_buffer_format>(13)}},
        // NV12 falls back to the I420 read of the same standard and range.
        {pixel_buffer_format::nv12_bt601_full,
         "[WARNING] Conversion to 'nv12_bt601_full' format is not implemented.\n",
         {pixel_buffer_format::nv12_bt601_full, pixel_buffer_format::i420_bt601_full}},
        {pixel_buffer_format::nv12_bt601_video,
         "[WARNING] Conversion to 'nv12_bt601_video' format is not implemented.\n",
         {pixel_buffer_format::nv12_bt601_video, pixel_buffer_format::i420_bt601_video}},
        {pixel_buffer_format::nv12_bt709_full,
         "[WARNING] Conversion to 'nv12_bt709_full' format is not implemented.\n",
         {pixel_buffer_format::nv12_bt709_full, pixel_buffer_format::i420_bt709_full}},
        {pixel_buffer_format::nv12_bt709_video,
         "[WARNING] Conversion to 'nv12_bt709_video' format is not implemented.\n",
         {pixel_buffer_format::nv12_bt709_video, pixel_buffer_format::i420_bt709_video}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A new target for every case keeps the reads of one format out of the next comparison.
        auto target = std::make_shared<recording_target>();
        auto result = image_processing_result::create(target);
        // Without the lock, the warning about locking would come instead and the target would not
        // be asked.
        result->lock();
        image_call call;
        vnt::test::capture_stdout out;
        result->get_image(c.format, call.callback());
        EXPECT_EQ(out.text(), c.message);
        EXPECT_EQ(call.calls, 1);
        EXPECT_FALSE(call.image);
        EXPECT_EQ(target->asked, c.asked);
    }
}

TEST(image_processing_result, get_texture_ignores_the_lock) {
    auto result = image_processing_result::create(std::make_shared<recording_target>());
    std::optional<std::uint64_t> texture;
    // No lock has been taken, yet the stub's texture id must arrive. An optional still empty would
    // mean that the callback did not run or got no texture.
    result->get_texture([&](std::optional<std::uint64_t> t) { texture = t; });
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ(*texture, 42u);
}

TEST(image_processing_result, exceptions_of_the_callback_reach_the_caller) {
    auto result = image_processing_result::create(std::make_shared<recording_target>());
    // The result is unlocked, so the callback is reached on the refusal path with an empty image,
    // and get_image must neither swallow nor replace what it throws.
    EXPECT_THROW(result->get_image(pixel_buffer_format::bpc8_rgb,
                                   [](std::shared_ptr<pixel_buffer>) { throw std::logic_error("consumer"); }),
                 std::logic_error);
}

// GoogleTest does not allow TEST and TEST_F under one suite name, so the tests that need a GL
// target have their own suite.
class image_processing_result_gl : public target_test {};

TEST_F(image_processing_result_gl, serves_rgb_and_i420_from_the_target) {
    make(16, 8);
    render_quadrants(16, 8);
    auto result = image_processing_result::create(target);
    result->lock();
    // The list leaves out bpc8_argb, which has no conversion, and the NV12 formats, which take the
    // I420 detour tested next.
    for (auto format :
         {pixel_buffer_format::bpc8_rgb, pixel_buffer_format::bpc8_bgr, pixel_buffer_format::bpc8_rgba,
          pixel_buffer_format::bpc8_bgra, pixel_buffer_format::i420_bt601_full, pixel_buffer_format::i420_bt601_video,
          pixel_buffer_format::i420_bt709_full, pixel_buffer_format::i420_bt709_video}) {
        SCOPED_TRACE(vnt::kpl::format_name(format));
        image_call call;
        result->get_image(format, call.callback());
        EXPECT_EQ(call.calls, 1);
        ASSERT_TRUE(call.image);
        EXPECT_EQ(call.image->format(), format);
    }
}

TEST_F(image_processing_result_gl, nv12_comes_from_i420_with_interleaved_chroma) {
    make(1280, 720);
    target->bind_for_drawing();
    fill(0, 0, 1280, 720, red);
    target->apply_orientation(0);
    auto result = image_processing_result::create(target);
    result->lock();
    image_call call;
    result->get_image(pixel_buffer_format::nv12_bt601_video, call.callback());
    ASSERT_TRUE(call.image);
    const auto& image = *call.image;
    EXPECT_EQ(image.format(), pixel_buffer_format::nv12_bt601_video);
    ASSERT_EQ(image.plane_count(), 2);
    EXPECT_EQ(image.width(), 1280);
    EXPECT_EQ(image.height(), 720);
    // Chroma is 640 x 360 pairs of U and V, two bytes each, so its stride is 1280 again. It starts
    // 1280 x 720 = 921600 bytes after the luma, in the same block of memory.
    EXPECT_EQ(image.width(1), 640);
    EXPECT_EQ(image.height(1), 360);
    EXPECT_EQ(image.stride(0), 1280);
    EXPECT_EQ(image.stride(1), 1280);
    EXPECT_EQ(image.data(1).get() - image.data(0).get(), 921600);
    const auto* uv = image.data(1).get();
    EXPECT_NEAR(image.data(0).get()[1280 * 719 + 1279], 81, 1);
    EXPECT_NEAR(uv[0], 90, 1);
    EXPECT_NEAR(uv[1], 240, 1);
    // The last pair is in row 359 at bytes 1278 and 1279, U before V.
    EXPECT_NEAR(uv[1280 * 359 + 1278], 90, 1);
    EXPECT_NEAR(uv[1280 * 359 + 1279], 240, 1);
}

TEST(convert_i420_to_nv12, odd_sizes_keep_the_last_chroma_row_and_column) {
    // 5 x 3: chroma of 3 x 2 samples, as libyuv rounds up.
    const int w = 5, h = 3;
    auto y = std::shared_ptr<std::uint8_t>(new std::uint8_t[w * h], std::default_delete<std::uint8_t[]>());
    auto u =
        std::shared_ptr<std::uint8_t>(new std::uint8_t[6]{1, 2, 3, 4, 5, 6}, std::default_delete<std::uint8_t[]>());
    auto v = std::shared_ptr<std::uint8_t>(new std::uint8_t[6]{11, 12, 13, 14, 15, 16},
                                           std::default_delete<std::uint8_t[]>());
    // Luma runs from 100 to 114, so index 14, the last pixel, must still read 114 after the
    // conversion.
    for (int i = 0; i < w * h; ++i) y.get()[i] = static_cast<std::uint8_t>(100 + i);
    // Each plane is given as pointer, byte size and stride; chroma holds 2 rows of 3 samples, 6
    // bytes.
    auto i420 = pixel_buffer::create({{y, w * h, w}, {u, 6, 3}, {v, 6, 3}}, pixel_buffer_format::i420_bt709_full, w, h);
    auto nv12 = vnt::kpl::convertI420ToNV12(i420, pixel_buffer_format::nv12_bt709_full);
    ASSERT_EQ(nv12->plane_count(), 2);
    EXPECT_EQ(nv12->format(), pixel_buffer_format::nv12_bt709_full);
    EXPECT_EQ(nv12->stride(0), 5);
    EXPECT_EQ(nv12->stride(1), 6);
    EXPECT_EQ(nv12->data(0).get()[14], 114);
    // Three pairs of two bytes fill the stride of 6 exactly, so the two chroma rows are adjacent
    // and can be compared as one run of 12 bytes.
    const std::uint8_t expected_uv[] = {1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16};
    EXPECT_TRUE(std::equal(std::begin(expected_uv), std::end(expected_uv), nv12->data(1).get()));
    // The chroma plane keeps the allocation alive on its own.
    auto uv = nv12->data(1);
    nv12.reset();
    EXPECT_EQ(uv.get()[11], 16);
}
