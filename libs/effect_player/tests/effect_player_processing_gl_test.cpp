/*
 * Runs the effect player on a real GL context through its video, photo and frame processor calls,
 * checking the recognition passes, the returned bytes and the state left behind. A small picture
 * of one colour goes in, is recognised, drawn through an effect and compared channel by channel,
 * within 2 levels to leave room for rounding. The base fixture owns the resources and the player;
 * the fixture built on it adds a surface, the empty effect and a feature that records each pass.
 * The failing-start tests use the base alone, because the lacking surface is what makes a start
 * throw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "processing_testing.hpp"
#include "test_recognition_feature.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/interfaces/effect_player_configuration.hpp"
#include "vnt/effect_player/interfaces/frame_processor.hpp"
#include "vnt/effect_player/internal/effect_player.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/heavy_features.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using vnt::interfaces::pixel_format;

// The sides differ so that a quarter turn changes the shape. A picture in four channels takes 8 *
// 4 * 4 = 128 bytes, in three channels 96.
constexpr uint32_t width = 8;
constexpr uint32_t height = 4;

// Every pixel has the same opaque colour, so a test may read any pixel whatever the orientation.
// Red, green and blue are far apart, so a swapped channel order shows at once.
vnt::full_image_t coloured_image(uint32_t w, uint32_t h, vnt::camera_orientation orientation) {
    // The array deleter is given because a shared_ptr to a single unsigned char would otherwise
    // call plain delete on memory from new[].
    std::shared_ptr<unsigned char> pixels(new unsigned char[w * h * 4](), std::default_delete<unsigned char[]>());
    for (uint32_t i = 0; i < w * h; ++i) {
        pixels.get()[i * 4 + 0] = 200;
        pixels.get()[i * 4 + 1] = 100;
        pixels.get()[i * 4 + 2] = 30;
        pixels.get()[i * 4 + 3] = 255;
    }
    return vnt::full_image_t(
        vnt::bpc8_image_t(pixels, pixel_format::rgba, vnt::image_format(w, h, orientation, false, 0, std::nullopt)));
}

// Each call builds a new frame holding only the picture. It sets no frame number; a test that
// needs a certain one adds it itself.
std::shared_ptr<vnt::interfaces::frame_data>
video_frame(vnt::camera_orientation orientation = vnt::camera_orientation::deg_0) {
    auto frame = vnt::interfaces::frame_data::create();
    frame->add_full_img(coloured_image(width, height, orientation));
    return frame;
}

// The returned data owns the zeroed array and frees it with delete[]. The size is taken as given,
// so a test can ask for a destination that is one byte short.
vnt::data_t buffer_of(std::size_t size) {
    return vnt::data_t(vnt::data_t::uptr(new unsigned char[size](), [](unsigned char* p) { delete[] p; }), size);
}

// The engine resources, which the empty effect is read from.
std::unique_ptr<vnt::resource_manager> engine_resources() {
    auto resources = std::make_unique<vnt::resource_manager>();
    resources->add_url_scheme_handler("file");
    const char* source = std::getenv("VNT_SOURCE_DIR");
    // ASSERT_NE cannot be used here, since it returns without a value and this function returns a
    // pointer. The failure is recorded and the code goes on.
    EXPECT_NE(source, nullptr);
    // The fallback to the current folder keeps a null pointer out of the string concatenation when
    // the variable is not set.
    resources->add_base_url(std::string("file://") + (source ? source : ".") + "/resources");
    resources->add_base_url("file:///");
    return resources;
}

// A player on the test's GL context and the engine resources.
class player_gl_test : public vnt::test::gl_test {
protected:
    // The order matters: GL functions can be loaded only once the base class has a context, and
    // the resources are in place before the player is made.
    void SetUp() override {
        gl_test::SetUp();
        vnt::utility::load_gl_functions();
        resources = engine_resources();
        host = vnt::test::make_host_player();
    }
    // Undoes SetUp in reverse. The surface and the player go while the context and the resources
    // still exist, and the context goes last.
    void TearDown() override {
        if (surface) host->surface_destroyed();
        host.reset();
        resources.reset();
        gl_test::TearDown();
    }
    bool live_input() { return vnt::test::in_live_input(*host); }

    std::unique_ptr<vnt::resource_manager> resources;
    std::shared_ptr<vnt::interfaces::effect_player> host;
    // Set by the fixture that creates a surface, so that TearDown destroys one only where it was
    // created.
    bool surface = false;
};

// A player drawing the empty effect, with the test feature in every pass.
class processing_gl_test : public player_gl_test {
protected:
    void SetUp() override {
        player_gl_test::SetUp();
        host->surface_created(64, 64);
        surface = true;
        host->effect_manager()->load("");
        // The feature gets the heavy ids to watch and notes in each pass whether they were active,
        // which is how the tests tell a full pass from a light one. The fixture keeps a pointer to
        // it to read those notes.
        feature = std::make_shared<vnt::test::test_recognition_feature>(player().recognizer(), heavy());
        player().recognizer().add_feature(feature, {});
    }

    // Reaches the concrete player behind the interface for its recognizer. Casting to a reference
    // throws std::bad_cast if the host is another type, rather than giving null.
    vnt::effect_player& player() { return dynamic_cast<vnt::effect_player&>(*host); }
    // A heavy feature for the effect to ask for: hair segmentation.
    static std::set<unsigned int> heavy() {
        const auto id =
            static_cast<unsigned int>(vnt::interfaces::recognizer::get_feature_id(vnt::interfaces::feature_id::HAIR));
        return {id};
    }
    // The effect's recognizer features, as an effect request would set them.
    void effect_features(bool with_heavy) {
        // The player's own update runs first, so that the set chosen below is the last one made
        // before the frame.
        player().update_recognizer_features();
        if (with_heavy)
            player().recognizer().set_features(
                std::unordered_set<vnt::interfaces::feature_id>{vnt::interfaces::feature_id::HAIR});
        else
            player().recognizer().set_features(std::unordered_set<vnt::interfaces::feature_id>{});
    }

    std::shared_ptr<vnt::test::test_recognition_feature> feature;
};

// Each row processes one frame and compares the sequence of light and full passes, the frame
// numbers and the feature set left afterwards.
TEST_F(processing_gl_test, passes_run_light_first_and_every_feature_last) {
    // The rows rest on hair segmentation counting as heavy; otherwise no pass would leave it out.
    ASSERT_EQ(vnt::features::heavy_feature_ids().count(*heavy().begin()), 1u);
    // With no count given, a heavy effect gets one light pass and two full ones. Ten passes with a
    // face are 8 light + 2 full; without a face the light ones stop at 3, making 5 in all. A
    // single pass has to be full.
    const struct {
        std::optional<int> passes;
        bool face;
        bool heavy_effect;
        std::vector<bool> full; // per pass: whether every feature ran
    } cases[] = {
        {1, false, true, {true}},
        {std::nullopt, false, true, {false, true, true}},
        {std::nullopt, true, true, {false, true, true}},
        // No face or hand: three light passes, then the two full ones.
        {10, false, true, {false, false, false, true, true}},
        {10, true, true, {false, false, false, false, false, false, false, false, true, true}},
        // Nothing heavy: the frame ends after three passes.
        {10, false, false, {false, false, false}},
    };
    host->start_video_processing(width, height, vnt::camera_orientation::deg_0, false, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "passes " << c.passes.value_or(-1) << " face " << c.face << " heavy "
                                        << c.heavy_effect);
        effect_features(c.heavy_effect);
        // A copy taken before the frame, to compare with the set after it, since light passes run
        // with fewer features.
        const auto all = player().recognizer().get_features();
        feature->set_face(c.face);
        // Drops the notes of the previous row, so that the passes read below belong to this frame
        // alone.
        feature->forget();
        const auto result = host->process_video_frame_data(video_frame(), c.passes);
        ASSERT_NE(result, nullptr);
        std::vector<bool> full;
        // Starting from 0 also requires the first pass to have a number of at least 1.
        uint64_t previous = 0;
        for (const auto& pass : feature->passes()) {
            full.push_back(pass.watched_active);
            EXPECT_GT(pass.frame_number, previous); // every pass is a new frame number
            previous = pass.frame_number;
        }
        // Without a heavy feature in the effect there is no light or full pass to tell apart, so
        // only the number of passes is compared.
        if (c.heavy_effect)
            EXPECT_EQ(full, c.full);
        else
            EXPECT_EQ(full.size(), c.full.size());
        // The returned frame carries the number of the last pass, not of the first.
        EXPECT_EQ(dynamic_cast<vnt::frame_data&>(*result).frame_number, previous);
        EXPECT_EQ(player().recognizer().get_features(), all); // the effect's features are back
    }
    host->stop_video_processing(false);
}

TEST_F(processing_gl_test, a_second_video_frame_while_one_is_recognised_is_refused) {
    host->start_video_processing(width, height, vnt::camera_orientation::deg_0, false, true);
    // The gate holds the first call inside recognition, so the second call surely overlaps it
    // instead of depending on thread timing.
    auto gate = std::make_shared<vnt::test::recognition_gate>();
    feature->set_gate(gate);
    std::shared_ptr<vnt::interfaces::frame_data> first;
    // The result is written on the other thread and read only after the join, so it needs no lock.
    std::thread other([&] { first = host->process_video_frame_data(video_frame(), 1); });
    ASSERT_TRUE(gate->wait_arrival());
    try {
        host->process_video_frame_data(video_frame(), 1);
        // ADD_FAILURE lets the test go on to open the gate and join. FAIL would return here, and
        // destroying a thread that is still joinable ends the program.
        ADD_FAILURE() << "a concurrent call was taken";
    } catch (const std::logic_error& e) {
        // The text is matched letter for letter, spelling included, so a change to the player's
        // message has to be made here too.
        EXPECT_NE(std::string(e.what()).find("`process_video_frame` doesn't support concurent invocations"),
                  std::string::npos);
    }
    // Must come before the join: the other thread waits at the gate and would never finish.
    gate->open();
    other.join();
    EXPECT_NE(first, nullptr);
    host->stop_video_processing(false);
}

TEST_F(processing_gl_test, drawn_frames_need_a_destination_of_the_effect_size_and_a_drawable_format) {
    host->start_video_processing(width, height, vnt::camera_orientation::deg_0, false, true);
    const auto frame = host->process_video_frame_data(video_frame(), 1);
    EXPECT_THROW(host->draw_video_frame(frame, 0, pixel_format::rgb), std::invalid_argument);
    // One byte short, 127 instead of 128, is enough to be refused; the empty destination below
    // fails with the same exception type.
    EXPECT_THROW(host->draw_video_frame_allocated(frame, 0, pixel_format::rgba, buffer_of(width * height * 4 - 1)),
                 std::invalid_argument);
    EXPECT_THROW(host->draw_video_frame_allocated(frame, 0, pixel_format::rgba, vnt::data_t()), std::invalid_argument);

    const auto rgba = host->draw_video_frame(frame, 0, pixel_format::rgba);
    ASSERT_EQ(rgba.size, width * height * 4);
    // Draws the same processed frame a second time, now into memory of the caller, so the two
    // results can be compared byte by byte.
    const auto bgra = host->draw_video_frame_allocated(frame, 1000, pixel_format::bgra, buffer_of(width * height * 4));
    ASSERT_EQ(bgra.size, width * height * 4);
    // Only red and blue trade places between the formats: 200, 100, 30, 255 in the first is 30,
    // 100, 200, 255 in the second.
    for (std::size_t i = 0; i < rgba.size; i += 4) {
        EXPECT_EQ(bgra.data[i], rgba.data[i + 2]);
        EXPECT_EQ(bgra.data[i + 1], rgba.data[i + 1]);
        EXPECT_EQ(bgra.data[i + 2], rgba.data[i]);
        EXPECT_EQ(bgra.data[i + 3], rgba.data[i + 3]);
    }
    // The camera picture (200, 100, 30) reached the drawing.
    EXPECT_NEAR(rgba.data[0], 200, 2);
    EXPECT_NEAR(rgba.data[1], 100, 2);
    EXPECT_NEAR(rgba.data[2], 30, 2);
    host->stop_video_processing(false);
}

TEST_F(processing_gl_test, a_turned_start_draws_at_the_swapped_size) {
    host->start_video_processing(width, height, vnt::camera_orientation::deg_90, false, true);
    const auto frame = host->process_video_frame_data(video_frame(vnt::camera_orientation::deg_90), 1);
    // Swapping the sides leaves their product alone, so the turned picture also needs 128 bytes.
    EXPECT_NO_THROW(host->draw_video_frame_allocated(frame, 0, pixel_format::rgba, buffer_of(width * height * 4)));
    host->stop_video_processing(false);
}

// No video processing is started here: a photo call starts and stops it by itself, and the player
// must be back in live input after each one.
TEST_F(processing_gl_test, a_photo_returns_the_effect_pixels_and_leaves_live_input) {
    const auto pixels =
        host->process_image(coloured_image(width, height, vnt::camera_orientation::deg_0), pixel_format::rgba);
    ASSERT_EQ(pixels.size, width * height * 4);
    EXPECT_NEAR(pixels.data[0], 200, 2);     // the camera picture through the empty effect
    EXPECT_EQ(feature->passes().size(), 3u); // 5 asked for; no face ends them after three
    EXPECT_TRUE(live_input());

    // The same road from raw bytes, with different formats on each side: 96 bytes of three
    // channels go in and 128 bytes of four come out.
    const auto bytes =
        host->process_image_data(std::vector<unsigned char>(width * height * 3, 50), width, height,
                                 vnt::camera_orientation::deg_0, false, pixel_format::rgb, pixel_format::bgra);
    EXPECT_EQ(bytes.size(), width * height * 4);
    EXPECT_TRUE(live_input());
}

TEST_F(processing_gl_test, a_photo_through_a_loaded_effect_returns_that_effect_pixels) {
    // The host test's one-pass effect halves the green and blue of the camera picture.
    const char* source = std::getenv("VNT_SOURCE_DIR");
    // Has to stop the test before the next line, since building a std::string from a null pointer
    // is undefined.
    ASSERT_NE(source, nullptr);
    host->effect_manager()->load(std::string(source) + "/tests/host/effects/tint");
    const auto pixels =
        host->process_image(coloured_image(width, height, vnt::camera_orientation::deg_0), pixel_format::rgba);
    ASSERT_EQ(pixels.size, width * height * 4);
    // The input is uniform, so every pixel must come out alike: red stays 200, green goes from 100
    // to 50 and blue from 30 to 15.
    for (std::size_t i = 0; i < width * height; ++i) {
        EXPECT_NEAR(pixels.data[i * 4 + 0], 200, 2) << "pixel " << i;
        EXPECT_NEAR(pixels.data[i * 4 + 1], 50, 2) << "pixel " << i;
        EXPECT_NEAR(pixels.data[i * 4 + 2], 15, 2) << "pixel " << i;
    }
    EXPECT_TRUE(live_input());
}

TEST_F(processing_gl_test, every_processor_drives_the_drawing_road) {
    using vnt::interfaces::processor_status;
    const auto config = vnt::interfaces::processor_configuration::create();
    const std::shared_ptr<vnt::interfaces::frame_processor> processors[] = {
        vnt::interfaces::frame_processor::create_realtime_processor(
            vnt::interfaces::realtime_processor_mode::synchronous, config),
        vnt::interfaces::frame_processor::create_photo_processor(config),
        vnt::interfaces::frame_processor::create_video_processor(config),
    };
    // Raised before each use, so the three processors get 41, 42 and 43. A draw that returned the
    // number of an earlier frame would not match.
    int64_t number = 40;
    for (const auto& processor : processors) {
        SCOPED_TRACE(static_cast<int>(processor->get_type()));
        host->set_frame_processor(processor);
        auto frame = video_frame();
        frame->add_frame_number(++number);
        processor->push(frame);
        // Popped straight after the push without waiting, so each processor must have its result
        // ready by then; the realtime one is created in synchronous mode for this.
        const auto result = processor->pop();
        ASSERT_EQ(result.status, processor_status::processed);
        EXPECT_EQ(host->draw_with_external_frame_data(result.frame_data), number);
        const auto pixels = host->read_pixels();
        ASSERT_EQ(pixels.format, pixel_format::rgba);
        // The expected size comes from the reported width and height, so the test does not depend
        // on the surface size.
        ASSERT_EQ(pixels.data.size, std::size_t(pixels.width) * pixels.height * 4);
        // The camera picture (200, 100, 30) reached the surface.
        EXPECT_NEAR(pixels.data.data[0], 200, 2);
        EXPECT_NEAR(pixels.data.data[1], 100, 2);
        EXPECT_NEAR(pixels.data.data[2], 30, 2);
    }
    // Takes the last processor off the player before TearDown destroys the surface.
    host->set_frame_processor(nullptr);
}

// A player whose start of video processing fails: the surface was never created, so the effect
// manager cannot activate an effect.
using failing_start_gl_test = player_gl_test;

TEST_F(failing_start_gl_test, a_photo_whose_start_fails_leaves_the_player_in_live_input) {
    // A second attempt would throw even if the first had left processing started, so the check of
    // live input after the loop is what proves the state was restored.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_ANY_THROW(
            host->process_image(coloured_image(width, height, vnt::camera_orientation::deg_0), pixel_format::rgba));
    EXPECT_TRUE(live_input());
}

// Unlike a photo, a start by the host is not rolled back when it throws: the player counts as
// started, refuses another start or a photo, and returns to live input only with the stop.
TEST_F(failing_start_gl_test, a_failed_start_stays_in_video_processing_until_the_stop) {
    EXPECT_ANY_THROW(host->start_video_processing(width, height, vnt::camera_orientation::deg_0, false, true));
    try {
        host->start_video_processing(width, height, vnt::camera_orientation::deg_0, false, true);
        FAIL() << "a second start was taken";
    } catch (const std::logic_error& e) {
        // std::invalid_argument is a std::logic_error too, so the text is what shows that the
        // state was refused and not the arguments.
        EXPECT_NE(std::string(e.what()).find("Video processing was already started"), std::string::npos);
    }
    // A photo does not end a host's video processing.
    EXPECT_THROW(host->process_image(coloured_image(width, height, vnt::camera_orientation::deg_0), pixel_format::rgba),
                 std::logic_error);
    EXPECT_NO_THROW(host->stop_video_processing(false));
    EXPECT_TRUE(live_input());
    // A zero width is refused before the state changes, so in contrast to the failed start above
    // no stop is needed.
    EXPECT_THROW(host->start_video_processing(0, height, vnt::camera_orientation::deg_0, false, true),
                 std::invalid_argument);
    EXPECT_TRUE(live_input());
}

} // namespace
