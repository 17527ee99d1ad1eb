// The offscreen effect player over the real engine wrapper, render target and hidden GL context.
#include <vnt/effect_player/utility.hpp>
#include <vnt/kpl/interfaces/effect_player.hpp>
#include <vnt/kpl/interfaces/offscreen_effect_player.hpp>
#include <vnt/kpl/interfaces/offscreen_render_target.hpp>
#include <vnt/kpl/interfaces/render_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using vnt::kpl::pixel_buffer_format;
using vnt::kpl::interfaces::image_processing_result;
using vnt::kpl::interfaces::pixel_buffer;

namespace {

constexpr int width = 64;
constexpr int height = 32;

// Left half red, right half blue.
std::shared_ptr<pixel_buffer> camera_frame() {
    std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[width * height * 4], std::default_delete<std::uint8_t[]>());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels.get() + (y * width + x) * 4;
            const bool left = x < width / 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
            p[3] = 255;
        }
    return pixel_buffer::create({{pixels, width * height * 4, width * 4}}, pixel_buffer_format::bpc8_rgba, width,
                                height);
}

struct frame_answer {
    bool rendered = false;
    std::vector<std::uint8_t> bgr; // the read-back, when rendered
    std::int32_t stride = 0;
};

bool near(const std::uint8_t* bgr, int b, int g, int r) {
    auto close = [](int a, int e) { return a > e - 24 && a < e + 24; };
    return close(bgr[0], b) && close(bgr[1], g) && close(bgr[2], r);
}

// The real road at width x height: the engine's services over its resources (the empty effect is
// read from there), the hidden context, the render target, the engine wrapper and the player.
struct real_road {
    static std::string resources() {
        const char* source = std::getenv("VNT_SOURCE_DIR");
        EXPECT_NE(source, nullptr) << "ctest sets VNT_SOURCE_DIR";
        return std::string(source ? source : ".") + "/resources";
    }
    vnt::utility engine_services{{resources()}, ""};
    std::shared_ptr<vnt::kpl::interfaces::render_context> context = vnt::kpl::interfaces::render_context::create();
    std::shared_ptr<vnt::kpl::interfaces::offscreen_render_target> target =
        vnt::kpl::interfaces::offscreen_render_target::create(context);
    std::shared_ptr<vnt::kpl::interfaces::effect_player> engine =
        vnt::kpl::interfaces::effect_player::create(width, height);
    std::shared_ptr<vnt::kpl::interfaces::offscreen_effect_player> player =
        vnt::kpl::interfaces::offscreen_effect_player::create(engine, target, width, height);
};

} // namespace

TEST(offscreen_effect_player_engine, camera_frames_come_back_through_the_engine_and_scripts_answer_on_the_worker) {
    // The empty effect is read from the engine's resources.
    real_road road;
    auto& player = road.player;
    auto& engine = road.engine;

    // One frame through the player; the answer its callback saw.
    auto process = [&player]() {
        std::promise<frame_answer> answered;
        auto future = answered.get_future();
        const bool queued = player->process_image_async(
            camera_frame(), 0, false, [&answered](std::shared_ptr<image_processing_result> result) {
                frame_answer a;
                a.rendered = result != nullptr;
                if (result)
                    result->get_image(pixel_buffer_format::bpc8_bgr, [&a](std::shared_ptr<pixel_buffer> image) {
                        if (!image) return;
                        a.stride = image->stride();
                        a.bgr.assign(image->data().get(),
                                     image->data().get() + static_cast<std::size_t>(a.stride) * image->height());
                    });
                answered.set_value(std::move(a));
            });
        EXPECT_TRUE(queued);
        if (!queued || future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return frame_answer{};
        return future.get();
    };

    frame_answer last;
    for (int attempt = 0; attempt < 30 && !(last.rendered && !last.bgr.empty()); ++attempt) last = process();
    ASSERT_TRUE(last.rendered);
    ASSERT_FALSE(last.bgr.empty());
    const int row = height / 2;
    const std::uint8_t* left = last.bgr.data() + row * last.stride + 8 * 3;
    const std::uint8_t* right = last.bgr.data() + row * last.stride + (width - 8) * 3;
    EXPECT_TRUE(near(left, 0, 0, 255)) << int(left[0]) << " " << int(left[1]) << " " << int(left[2]);
    EXPECT_TRUE(near(right, 255, 0, 0)) << int(right[0]) << " " << int(right[1]) << " " << int(right[2]);

    // With no effect loaded the script reaches the empty effect, which has no script engine: it answers
    // with empty text during the next draw, on the worker.
    std::promise<std::string> script_result;
    auto result = script_result.get_future();
    std::thread::id answered_on;
    player->eval_js("1 + 1", [&script_result, &answered_on](const std::string& text) {
        answered_on = std::this_thread::get_id();
        script_result.set_value(text);
    });
    EXPECT_TRUE(process().rendered);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), "");
    EXPECT_NE(answered_on, std::this_thread::get_id());

    player.reset();
    engine.reset();
}

// Each answer shows its own frame, not the one before it: the player draws right after it pushes,
// and the recognition of the pushed frame has ended by then. Frames of two colours take turns.
TEST(offscreen_effect_player_engine, each_answer_shows_the_frame_it_answers) {
    real_road road;
    auto& player = road.player;
    auto& engine = road.engine;

    const auto solid = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[width * height * 4],
                                             std::default_delete<std::uint8_t[]>());
        for (int i = 0; i < width * height; ++i) {
            std::uint8_t* p = pixels.get() + i * 4;
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = 255;
        }
        return pixel_buffer::create({{pixels, width * height * 4, width * 4}}, pixel_buffer_format::bpc8_rgba, width,
                                    height);
    };
    // The centre's BGR in the answer to a frame, empty when it was not rendered.
    const auto centre_of = [&player](std::shared_ptr<pixel_buffer> frame) {
        std::promise<std::vector<std::uint8_t>> answered;
        auto future = answered.get_future();
        const bool queued = player->process_image_async(
            std::move(frame), 0, false, [&answered](std::shared_ptr<image_processing_result> result) {
                std::vector<std::uint8_t> centre;
                if (result)
                    result->get_image(pixel_buffer_format::bpc8_bgr, [&centre](std::shared_ptr<pixel_buffer> image) {
                        if (!image) return;
                        const std::uint8_t* p = image->data().get() + (height / 2) * image->stride() + (width / 2) * 3;
                        centre.assign(p, p + 3);
                    });
                answered.set_value(std::move(centre));
            });
        EXPECT_TRUE(queued);
        if (!queued || future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return std::vector<std::uint8_t>{};
        return future.get();
    };

    for (int attempt = 0; attempt < 30 && centre_of(solid(255, 0, 0)).empty(); ++attempt) {}
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const bool green = i % 2 == 0;
        const auto centre = centre_of(green ? solid(0, 255, 0) : solid(255, 0, 0));
        ASSERT_EQ(centre.size(), 3u);
        EXPECT_TRUE(near(centre.data(), 0, green ? 255 : 0, green ? 0 : 255))
            << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
    }

    player.reset();
    engine.reset();
}

// Frames sent back to back from a camera thread, faster than they are drawn, so that the newest
// waiting one is recognised while the one before it is drawn: every answer with a picture shows its
// own frame, and the frames shown come in the order sent, each once. A deadlock between the push and
// the draw fails the test by its time-out.
TEST(offscreen_effect_player_engine, frames_recognised_while_the_frame_before_is_drawn_each_show_their_own_picture) {
    real_road road;
    auto& player = road.player;
    auto& engine = road.engine;

    constexpr int count = 60;
    // Frame i is a solid colour with red 4 * i and green 255 - 4 * i.
    const auto frame = [](int i) {
        std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[width * height * 4],
                                             std::default_delete<std::uint8_t[]>());
        for (int k = 0; k < width * height; ++k) {
            std::uint8_t* p = pixels.get() + k * 4;
            p[0] = static_cast<std::uint8_t>(4 * i);
            p[1] = static_cast<std::uint8_t>(255 - 4 * i);
            p[2] = 60;
            p[3] = 255;
        }
        return pixel_buffer::create({{pixels, width * height * 4, width * 4}}, pixel_buffer_format::bpc8_rgba, width,
                                    height);
    };
    std::mutex mutex;
    std::vector<int> shown;
    std::vector<std::string> wrong;
    std::vector<int> answers(count, 0);
    std::vector<bool> accepted(count, false);
    for (int i = 0; i < count; ++i) {
        accepted[i] =
            player->process_image_async(frame(i), 0, false, [&, i](std::shared_ptr<image_processing_result> r) {
                std::lock_guard lock(mutex);
                ++answers[i];
                if (!r) return;
                r->get_image(pixel_buffer_format::bpc8_bgr, [&](std::shared_ptr<pixel_buffer> image) {
                    if (!image) return;
                    const std::uint8_t* p = image->data().get() + (height / 2) * image->stride() + (width / 2) * 3;
                    if (near(p, 60, 255 - 4 * i, 4 * i))
                        shown.push_back(i);
                    else
                        wrong.push_back("frame " + std::to_string(i) + " shows " + std::to_string(p[2]) + " " +
                                        std::to_string(p[1]) + " " + std::to_string(p[0]));
                });
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
    }
    player.reset(); // every frame task has run
    engine.reset();

    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_GT(shown.size(), 3u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()) &&
                std::adjacent_find(shown.begin(), shown.end()) == shown.end());
    for (int i = 0; i < count; ++i) EXPECT_EQ(answers[i], accepted[i] ? 1 : 0) << "frame " << i;
}
