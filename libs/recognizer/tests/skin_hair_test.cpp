// Skin and hair segmentation over small generated models: the face-skin merge (contour threshold,
// saturated sum, the face-skin value inside, no accumulation over skipped frames), hair's YUV input
// (values, outside the frame) and its fed-back first input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/features/other/hair_segmentation.hpp"
#include "vnt/recognizer/internal/features/other/skin_segm.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
using vnt::tfl::test::model_builder;
using runner = nn::tflite_runner;

// A face-skin mask of 20 x 20 placed at (10, 10) of the camera image: `inner` in its middle 10 x 10,
// `ring` around it.
transformed_mask<std::vector<uint8_t>> face_skin_of(uint8_t inner, uint8_t ring) {
    // The buffer is filled with 400 bytes of the ring value first, for the 20 x 20 mask, and the
    // loop below then overwrites the middle, so the ring is whatever the loop leaves alone.
    transformed_mask<std::vector<uint8_t>> m(20, 20, 0);
    m.data.assign(400, ring);
    // Mask rows and columns 5 to 14 get the inner value, which are camera pixels 15 to 24 once the
    // placement at (10, 10) is added.
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x) m.data[std::size_t(y) * 20 + std::size_t(x)] = inner;
    // The transform runs from camera to mask pixels, hence the negative shift: camera (20, 20)
    // becomes mask (10, 10), in the middle, and camera (11, 11) becomes mask (1, 1), on the ring.
    m.basis_transform = transformation(1.f, 1.f, -10.f, -10.f, transformation::rotate_t::deg_0, false, false);
    return m;
}

TEST(skin_merge, the_face_contour_takes_the_face_skin_value_and_the_rest_adds_with_saturation) {
    // The two rows sit on either side of the contour threshold. With 230 the middle is replaced
    // and reads 230; with 229 it is added like the ring, 200 + 229 = 429, and stops at 255. The
    // ring gives 200 + 200, also held at 255 instead of wrapping round to 144.
    struct row {
        const char* name;
        uint8_t inner;
        uint8_t at_inner, at_ring, outside;
    };
    // Skin bytes 200 everywhere; ring 200.
    for (const row& r : {row{"230: a contour, its inside the face-skin value", 230, 230, 255, 200},
                         row{"229: no contour, added everywhere", 229, 255, 255, 200}}) {
        std::vector<uint8_t> bytes(40 * 40, 200);
        merge_face_skin(bytes, 40, 40, transformation(), face_skin_of(r.inner, 200));
        // The three probes are camera pixels: (20, 20) falls in the middle of the face-skin mask,
        // (11, 11) on its ring, and (35, 35) beyond its last pixel at 29, where the skin byte must
        // stay as it was.
        EXPECT_EQ(bytes[std::size_t(20) * 40 + 20], r.at_inner) << r.name;
        EXPECT_EQ(bytes[std::size_t(11) * 40 + 11], r.at_ring) << r.name;
        EXPECT_EQ(bytes[std::size_t(35) * 40 + 35], r.outside) << r.name;
    }
}

class whole_frame_masks : public ::testing::Test {
protected:
    // The hair test also calls this by hand to start over, so it must work on a used fixture. The
    // old manager is dropped before the directory its base URL points to is replaced, and before
    // the new manager is built; a plain assignment would let the two managers overlap.
    void SetUp() override {
        m_resources.reset();
        m_dir = std::make_unique<test::temp_dir>();
        std::filesystem::create_directories(m_dir->path() / "flow");
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        m_resources->add_base_url("file://" + m_dir->path().string() + "/");
        nn::forget_optional_model_warnings();
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and a model loaded afterwards finds all its bytes.
        std::ofstream(m_dir->path() / "flow" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Members are destroyed in reverse order, so the manager below goes before the directory it
    // reads from. Keep this order.
    std::unique_ptr<test::temp_dir> m_dir;
    std::unique_ptr<resource_manager> m_resources;
};

// Image input [1, h, w, 3] and a fed-back input of the output's shape: out = weights . (image
// channels, fed back) + bias. `fed_back_first`: the fed-back input is input 0 (hair).
std::vector<uint8_t> fed_back_model(int w, int h, const std::vector<float>& weights, float bias, bool fed_back_first) {
    model_builder b;
    int image, previous;
    // The order of the input calls sets the input indices, so only the calls are swapped here.
    if (fed_back_first) {
        previous = b.input({1, h, w, 1});
        image = b.input({1, h, w, 3});
    } else {
        image = b.input({1, h, w, 3});
        previous = b.input({1, h, w, 1});
    }
    // The image always comes first in the joined channels, whatever the input order, so weights 0
    // to 2 belong to the image and weight 3 to the fed-back value in both layouts.
    const int joined = b.concatenation({image, previous}, 3);
    // A 1 x 1 filter with four input channels and one output channel keeps pixels independent and
    // gives the output the shape [1, h, w, 1] that the fed-back input needs.
    b.output(b.conv_2d(joined, b.constant({1, 1, 1, 4}, weights), b.constant({1}, {bias})));
    return b.finish();
}

std::shared_ptr<frame_data> rgb_frame(uint32_t w, uint32_t h, uint8_t value) {
    // The array deleter is required: a shared_ptr to a single unsigned char would otherwise call
    // plain delete on memory from new[].
    std::shared_ptr<unsigned char> pixels(new unsigned char[std::size_t(w) * h * 3],
                                          std::default_delete<unsigned char[]>());
    std::memset(pixels.get(), value, std::size_t(w) * h * 3);
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        pixels, interfaces::pixel_format::rgb, image_format(w, h, camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

std::shared_ptr<frame_data> nv12_frame(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v) {
    std::shared_ptr<unsigned char> luma(new unsigned char[std::size_t(w) * h], std::default_delete<unsigned char[]>());
    std::memset(luma.get(), y, std::size_t(w) * h);
    // One U, V pair covers 2 x 2 luma pixels: a 64 x 48 frame has 32 * 24 = 768 pairs, so 1536
    // bytes. Both sizes should be even, as the halves round down.
    const std::size_t chroma = std::size_t(w / 2) * (h / 2);
    std::shared_ptr<unsigned char> uv(new unsigned char[2 * chroma], std::default_delete<unsigned char[]>());
    for (std::size_t i = 0; i < chroma; ++i) uv.get()[2 * i] = u, uv.get()[2 * i + 1] = v;
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(
        full_image_t(yuv_image_t(luma, uv, image_format(w, h, camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

TEST_F(whole_frame_masks, skin_merges_the_current_face_skin_once_on_computed_and_skipped_frames) {
    // Network bytes 100 everywhere (the constant 100 / 255); face-skin ring 20, inside 240.
    write("skin_segm_horiz.tflite", fed_back_model(16, 12, {0, 0, 0, 0}, 100.f / 255.f, false));
    skin_segm<runner> skin;
    std::vector<uint8_t> first;
    // Frame 0 has no face skin and shows the bare network bytes. Frame 1 gives the reference
    // merge, and the 29 frames after it must match it byte for byte. Merging onto an earlier
    // result would show at once: the ring would go from 120 to 140.
    for (int i = 0; i < 31; ++i) {
        auto frame = rgb_frame(64, 48, 90);
        if (i == 0) {
            skin.process_impl(*frame);
            ASSERT_NE(frame->try_get_data<skin_mask_event>(), nullptr);
            EXPECT_EQ(frame->get_data<skin_mask_event>().data, std::vector<uint8_t>(16 * 12, 100))
                << "no face skin: the network's bytes";
            continue;
        }
        // The face-skin crop in camera pixels: 20 x 20 at (10, 10) of the 64 x 48 frame.
        frame->add_new_data<face_skin_mask_event>(face_skin_of(240, 20));
        skin.process_impl(*frame);
        const auto& bytes = frame->get_data<skin_mask_event>().data;
        if (i == 1) {
            first = bytes;
            // The mask is 16 x 12 for a 64 x 48 frame, so the 20 pixel crop covers only about 5
            // mask pixels a side. The test therefore looks for the values anywhere instead of at
            // fixed positions.
            EXPECT_NE(std::count(first.begin(), first.end(), uint8_t(120)), 0) << "ring: 100 + 20";
            EXPECT_NE(std::count(first.begin(), first.end(), uint8_t(240)), 0) << "inside: the face-skin value";
        } else {
            ASSERT_EQ(bytes, first) << "skipped frame " << i << " merges once, not onto the last merge";
        }
    }
}

TEST_F(whole_frame_masks, hair_reads_yuv_planes_and_feeds_its_output_back_first) {
    struct row {
        const char* name;
        std::vector<float> weights; // Y, U, V, fed back
        uint8_t byte;
    };
    // A single weight of 1 per row lets one plane through at a time, so swapped chroma or a
    // misplaced fed-back channel changes the byte. The output returns to the plane's own value,
    // for example 128 / 255 = 0.50196 and back to 128.
    for (const row& r : {row{"Y 255 -> 1.0", {1, 0, 0, 0}, 255}, row{"U 128 -> 0.50196", {0, 1, 0, 0}, 128},
                         row{"V 64 -> 0.25098", {0, 0, 1, 0}, 64}}) {
        // The rows reuse one file name, so each starts with a new directory and manager, and the
        // model of the row before cannot be picked up again.
        SetUp();
        write("hair_horiz.tflite", fed_back_model(16, 12, r.weights, 0.f, true));
        hair_segmentation<runner> hair;
        auto frame = nv12_frame(64, 48, 255, 128, 64);
        hair.process_impl(*frame);
        ASSERT_NE(frame->try_get_data<hair_mask_event>(), nullptr) << r.name;
        EXPECT_EQ(frame->get_data<hair_mask_event>().data.at(6 * 16 + 8), r.byte) << r.name;
    }
    // Outside the frame (a 64 x 24 frame in the 16 x 12 input: 3 rows above and below): Y 0 and
    // U, V 128 / 255; out = Y + U.
    SetUp();
    write("hair_horiz.tflite", fed_back_model(16, 12, {1, 1, 0, 0}, 0.f, true));
    {
        hair_segmentation<runner> hair;
        // Chroma is 0 inside the picture but 128 in the band, so the sum Y + U tells the two
        // apart. Index 8 is row 0, in the upper band; 6 * 16 + 8 is row 6, within picture rows 3
        // to 8.
        auto frame = nv12_frame(64, 24, 255, 0, 0);
        hair.process_impl(*frame);
        const auto& bytes = frame->get_data<hair_mask_event>().data;
        EXPECT_EQ(bytes.at(8), 128) << "band: 0 + 128";
        EXPECT_EQ(bytes.at(6 * 16 + 8), 255) << "picture: 255 + 0";
    }
    // Fed back first: out = previous + 0.25.
    SetUp();
    write("hair_horiz.tflite", fed_back_model(16, 12, {0, 0, 0, 1}, 0.25f, true));
    hair_segmentation<runner> hair;
    // The image weights are 0, so the different luma of the two frames has no effect and only the
    // kept state can change the result.
    auto one = nv12_frame(64, 48, 10, 128, 128), two = nv12_frame(64, 48, 200, 128, 128);
    hair.process_impl(*one);
    hair.process_impl(*two);
    // With nothing fed back yet the first output is 0.25, or 63.75 rounded to 64. The second is
    // 0.25 + 0.25 = 0.5, or 128; it would be 64 again if the output were not kept between frames.
    EXPECT_EQ(one->get_data<hair_mask_event>().data.at(0), 64);
    EXPECT_EQ(two->get_data<hair_mask_event>().data.at(0), 128);
}

} // namespace
