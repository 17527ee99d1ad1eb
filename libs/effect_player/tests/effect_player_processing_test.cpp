/*
 * Checks how the effect player refuses bad photo and video calls, and what it writes as recorded
 * audio, without loading an effect or drawing. A fixture makes a fresh player for each test. The
 * refusal tests make a call that must throw and then ask whether the player is still in live
 * input, so a call that failed halfway through a mode switch would show up. The audio test writes
 * a file into a temporary folder, reads it back and compares the header field by field through two
 * small byte readers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "processing_testing.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/interfaces/frame_data.hpp"

namespace {

using vnt::interfaces::pixel_format;

// The trailing () zeroes the buffer, so the picture has known content. The array deleter is needed
// because shared_ptr would otherwise call plain delete on memory from new[].
vnt::full_image_t rgba_image(uint32_t width, uint32_t height) {
    std::shared_ptr<unsigned char> pixels(new unsigned char[width * height * 4](),
                                          std::default_delete<unsigned char[]>());
    return vnt::full_image_t(vnt::bpc8_image_t(
        pixels, pixel_format::rgba, vnt::image_format(width, height, vnt::camera_orientation::deg_0, false, 0, {})));
}

// A player that never loads an effect: what these tests reach needs no GL.
class processing_test : public ::testing::Test {
protected:
    bool live_input() { return vnt::test::in_live_input(*player); }

    std::shared_ptr<vnt::interfaces::effect_player> player = vnt::test::make_host_player();
};

// Copies with memcpy because the offset need not be aligned for a uint32_t. There is no bounds
// check: at + 4 must not exceed the size, which the size assertion in the audio test settles
// before the first read.
uint32_t u32(const std::string& bytes, std::size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
uint16_t u16(const std::string& bytes, std::size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

TEST_F(processing_test, an_output_format_that_cannot_be_drawn_is_refused_before_anything_starts) {
    for (const auto format : {pixel_format::rgb, pixel_format::bgr}) {
        EXPECT_THROW(player->process_image(rgba_image(4, 2), format), std::invalid_argument);
        // The buffer holds exactly 4 * 2 * 4 = 32 bytes and the input format is valid, so the
        // output format is left as the only reason to throw.
        EXPECT_THROW(player->process_image_data(std::vector<unsigned char>(4 * 2 * 4), 4, 2,
                                                vnt::camera_orientation::deg_0, false, pixel_format::rgba, format),
                     std::invalid_argument);
    }
    EXPECT_TRUE(live_input());
}

TEST_F(processing_test, photo_inputs_are_checked) {
    auto frame = vnt::interfaces::frame_data::create();
    try {
        // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has
        // to name the missing image, input_image.
        player->process_image_frame_data(frame, pixel_format::rgba);
        FAIL() << "a frame without an image was taken";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("Image is null in frame data: input_image"), std::string::npos);
    }
    EXPECT_THROW(player->process_image_frame_data(nullptr, pixel_format::rgba), std::invalid_argument);
    // Fewer bytes than width x height pixels of the input format.
    EXPECT_THROW(player->process_image_data(std::vector<unsigned char>(4 * 2 * 4 - 1), 4, 2,
                                            vnt::camera_orientation::deg_0, false, pixel_format::rgba,
                                            pixel_format::rgba),
                 std::invalid_argument);
    EXPECT_TRUE(live_input());
}

TEST_F(processing_test, video_calls_out_of_order_are_refused) {
    const auto frame = vnt::interfaces::frame_data::create();
    // The frame carries a valid image, so the refusals below come from the call order and not from
    // the frame.
    frame->add_full_img(rgba_image(4, 2));
    EXPECT_THROW(player->process_video_frame_data(frame, std::nullopt), std::logic_error);
    EXPECT_THROW(player->draw_video_frame(frame, 0, pixel_format::rgba), std::logic_error);
    EXPECT_TRUE(live_input());
}

TEST_F(processing_test, recorded_audio_of_one_second_is_a_32_khz_stereo_wav) {
    vnt::test::temp_dir dir;
    const auto path = (dir / "recorded.wav").string();
    player->write_recorded_audio(path, 1000);
    const auto bytes = vnt::test::read_file(path);
    // One second is 32000 frames of 2 channels with 2 bytes each, 128000 bytes, after a 44 byte
    // header. An assertion, since the reads below need those bytes.
    ASSERT_EQ(bytes.size(), 44u + 128000u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + 128000 - 8.
    EXPECT_EQ(u32(bytes, 4), 36u + 128000u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(bytes, 16), 16u);
    EXPECT_EQ(u16(bytes, 20), 1u);          // PCM
    EXPECT_EQ(u16(bytes, 22), 2u);          // channels
    EXPECT_EQ(u32(bytes, 24), 32000u);      // frames a second
    EXPECT_EQ(u32(bytes, 28), 32000u * 4u); // bytes a second
    EXPECT_EQ(u16(bytes, 32), 4u);          // bytes a frame
    EXPECT_EQ(u16(bytes, 34), 16u);         // bits a sample
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(bytes, 40), 128000u);
    EXPECT_EQ(bytes.find_first_not_of('\0', 44), std::string::npos); // no sound was noted

    // Without an effect and without a length there is nothing to write but the header.
    player->write_recorded_audio(path, 0);
    // The same path is written again, so the file must shrink from 128044 bytes to 44; leftovers
    // of the first recording would show here.
    EXPECT_EQ(vnt::test::read_file(path).size(), 44u);
    EXPECT_THROW(player->write_recorded_audio(path, -5), std::invalid_argument);
}

} // namespace
