// The application's frame road with the real engine (Mesa's software renderer): a camera frame in
// each format the cameras give goes through the offscreen effect player and the frame output to a
// recording virtual camera, with the filter off, "warm" at 1 and "sepia" at 0.5, mirrored and not.
// Every frame the virtual camera gets must match its golden picture within one level. The golden
// pictures keep every fourth pixel of every fourth row; GLIMMERLY_WRITE_GOLDEN=1 writes them anew.
#include "glimmerly/shell/frame_output.hpp"

#include <vnt/effect_player/utility.hpp>

#include "vnt/kpl/interfaces/effect_player.hpp"
#include "vnt/kpl/interfaces/offscreen_effect_player.hpp"
#include "vnt/kpl/interfaces/offscreen_render_target.hpp"
#include "vnt/kpl/interfaces/render_context.hpp"
#include "vnt/kpl/renderer.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace glimmerly;
using vnt::kpl::pixel_buffer_format;
using vnt::kpl::plane_data;
using vnt::kpl::interfaces::pixel_buffer;

constexpr int frame_w = output_frame_width;
constexpr int frame_h = output_frame_height;
constexpr int golden_step = 4;

class recording_camera final : public virtual_camera {
public:
    recording_camera() : virtual_camera(frame_w, frame_h, 30.0) {}
    void send_frame(const uint8_t* bgr) override {
        std::lock_guard lock(m_mutex);
        m_frames.emplace_back(bgr, bgr + static_cast<size_t>(frame_w) * frame_h * 3);
    }
    std::string description() const override { return "recording"; }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_frames.size();
    }
    std::vector<uint8_t> last() {
        std::lock_guard lock(m_mutex);
        return m_frames.back();
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_frames;
};

// A camera picture with smooth colour ramps, a bright block on the left and a dark one low on the
// right, so a mirror, a turn or a colour change shows.
cv::Mat camera_picture() {
    cv::Mat picture(frame_h, frame_w, CV_8UC3);
    for (int y = 0; y < frame_h; ++y)
        for (int x = 0; x < frame_w; ++x) {
            auto& p = picture.at<cv::Vec3b>(y, x);
            p = cv::Vec3b(static_cast<uint8_t>(30 + x * 190 / frame_w), static_cast<uint8_t>(40 + y * 170 / frame_h),
                          static_cast<uint8_t>(200 - (x + y) * 150 / (frame_w + frame_h)));
            if (x >= 200 && x < 500 && y >= 150 && y < 400) p = cv::Vec3b(240, 230, 220);
            if (x >= 1400 && x < 1700 && y >= 700 && y < 950) p = cv::Vec3b(20, 30, 60);
        }
    return picture;
}

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Full-range BT.601 planes of the picture: Y, then U and V averaged over 2x2 pixels.
void to_yuv(const cv::Mat& bgr, std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v) {
    y.resize(static_cast<size_t>(frame_w) * frame_h);
    u.resize(static_cast<size_t>(frame_w / 2) * (frame_h / 2));
    v.resize(u.size());
    for (int row = 0; row < frame_h; ++row)
        for (int x = 0; x < frame_w; ++x) {
            const auto& p = bgr.at<cv::Vec3b>(row, x);
            y[static_cast<size_t>(row) * frame_w + x] =
                clamp_byte(static_cast<int>(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0] + 0.5));
        }
    for (int row = 0; row < frame_h / 2; ++row)
        for (int x = 0; x < frame_w / 2; ++x) {
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const auto& p = bgr.at<cv::Vec3b>(2 * row + dy, 2 * x + dx);
                    b += p[0] / 4.0;
                    g += p[1] / 4.0;
                    r += p[2] / 4.0;
                }
            const size_t i = static_cast<size_t>(row) * (frame_w / 2) + x;
            u[i] = clamp_byte(static_cast<int>(128 - 0.168736 * r - 0.331264 * g + 0.5 * b + 0.5));
            v[i] = clamp_byte(static_cast<int>(128 + 0.5 * r - 0.418688 * g - 0.081312 * b + 0.5));
        }
}

std::shared_ptr<uint8_t> copy_of(const uint8_t* data, size_t size) {
    std::shared_ptr<uint8_t> copy(new uint8_t[size], std::default_delete<uint8_t[]>());
    std::memcpy(copy.get(), data, size);
    return copy;
}

// The camera frame in one format, as a pixel buffer the player takes.
std::shared_ptr<pixel_buffer> camera_buffer(const std::string& format, const cv::Mat& bgr) {
    if (format == "BGR") {
        const size_t size = static_cast<size_t>(frame_w) * frame_h * 3;
        return pixel_buffer::create({plane_data{copy_of(bgr.data, size), size, frame_w * 3}},
                                    pixel_buffer_format::bpc8_bgr, frame_w, frame_h);
    }
    if (format == "BGRA") {
        const size_t size = static_cast<size_t>(frame_w) * frame_h * 4;
        std::vector<uint8_t> bgra(size);
        for (size_t i = 0; i < size / 4; ++i) {
            std::memcpy(&bgra[4 * i], bgr.data + 3 * i, 3);
            bgra[4 * i + 3] = 255;
        }
        return pixel_buffer::create({plane_data{copy_of(bgra.data(), size), size, frame_w * 4}},
                                    pixel_buffer_format::bpc8_bgra, frame_w, frame_h);
    }
    std::vector<uint8_t> y, u, v;
    to_yuv(bgr, y, u, v);
    if (format == "I420")
        return pixel_buffer::create({plane_data{copy_of(y.data(), y.size()), y.size(), frame_w},
                                     plane_data{copy_of(u.data(), u.size()), u.size(), frame_w / 2},
                                     plane_data{copy_of(v.data(), v.size()), v.size(), frame_w / 2}},
                                    pixel_buffer_format::i420_bt601_full, frame_w, frame_h);
    std::vector<uint8_t> uv(u.size() * 2);
    for (size_t i = 0; i < u.size(); ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
    return pixel_buffer::create({plane_data{copy_of(y.data(), y.size()), y.size(), frame_w},
                                 plane_data{copy_of(uv.data(), uv.size()), uv.size(), frame_w}},
                                pixel_buffer_format::nv12_bt601_full, frame_w, frame_h);
}

// The engine, its render target and player, made once for the whole program.
struct road {
    vnt::utility engine{{GLIMMERLY_TEST_RESOURCES}, ""};
    std::shared_ptr<vnt::kpl::interfaces::render_context> context = vnt::kpl::interfaces::render_context::create();
    std::shared_ptr<vnt::kpl::interfaces::offscreen_render_target> target =
        vnt::kpl::interfaces::offscreen_render_target::create(context);
    std::shared_ptr<vnt::kpl::interfaces::effect_player> wrapper =
        vnt::kpl::interfaces::effect_player::create(frame_w, frame_h);
    std::shared_ptr<vnt::kpl::interfaces::offscreen_effect_player> player =
        vnt::kpl::interfaces::offscreen_effect_player::create(wrapper, target, frame_w, frame_h);
    std::shared_ptr<recording_camera> camera = std::make_shared<recording_camera>();
    frame_output_state output;
    std::string effect = "none";

    road() {
        auto sinks = std::make_shared<frame_sinks>();
        sinks->camera = camera;
        output.sinks = sinks;
    }
    ~road() { player->stop(); }

    void set_filter(const std::string& lut, double strength) {
        if (lut.empty()) {
            if (effect != "none") player->unload_effect();
            effect = "none";
            return;
        }
        if (effect != "Makeup") player->load_effect("effects/Makeup");
        effect = "Makeup";
        player->eval_js("Filter.set('luts/" + lut + ".png')", nullptr);
        player->eval_js("Filter.strength(" + std::to_string(strength) + ")", nullptr);
    }

    // One frame through the road; the frame the virtual camera got, empty when none came.
    std::vector<uint8_t> process(const std::shared_ptr<pixel_buffer>& frame, bool mirrored) {
        const size_t before = camera->count();
        const frame_output_state out = output;
        player->process_image_async(
            frame, 0, mirrored,
            [out](std::shared_ptr<vnt::kpl::interfaces::image_processing_result> result) {
                onFrameProcessed(result, out);
            },
            0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (camera->count() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (camera->count() == before) return {};
        return camera->last();
    }

    // Frames until two in a row agree (the effect's loads and scripts have then taken hold).
    std::vector<uint8_t> settled(const std::shared_ptr<pixel_buffer>& frame, bool mirrored) {
        std::vector<uint8_t> previous = process(frame, mirrored);
        for (int i = 0; i < 8; ++i) {
            std::vector<uint8_t> next = process(frame, mirrored);
            if (!next.empty() && next == previous && i >= 1) return next;
            previous = std::move(next);
        }
        return previous;
    }
};

road& the_road() {
    static road instance;
    return instance;
}

cv::Mat sampled(const std::vector<uint8_t>& frame) {
    const cv::Mat whole(frame_h, frame_w, CV_8UC3, const_cast<uint8_t*>(frame.data()));
    cv::Mat small(frame_h / golden_step, frame_w / golden_step, CV_8UC3);
    for (int y = 0; y < small.rows; ++y)
        for (int x = 0; x < small.cols; ++x)
            small.at<cv::Vec3b>(y, x) = whole.at<cv::Vec3b>(y * golden_step, x * golden_step);
    return small;
}

// Fails with the number of samples more than `levels` apart and the largest difference.
void expect_image_near(const cv::Mat& actual, const cv::Mat& expected, int levels, const std::string& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    ASSERT_EQ(actual.type(), expected.type()) << name;
    cv::Mat difference;
    cv::absdiff(actual, expected, difference);
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    const int beyond = cv::countNonZero(difference.reshape(1) > levels);
    EXPECT_LE(largest, levels) << name << ": " << beyond << " samples differ by more than " << levels;
}

struct road_case {
    const char* format;
    const char* lut; // "" for the filter off
    double strength;
    bool mirrored;
};

std::string name_of(const road_case& c) {
    return std::string(c.format) + "_" + (c.lut[0] ? c.lut : "off") + "_" +
           std::to_string(static_cast<int>(c.strength * 100)) + (c.mirrored ? "_mirrored" : "_plain");
}

class FrameRoad : public testing::TestWithParam<road_case> {};

TEST_P(FrameRoad, TheVirtualCameraGetsTheGoldenPicture) {
    const road_case& c = GetParam();
    road& r = the_road();
    static const cv::Mat picture = camera_picture();
    r.set_filter(c.lut, c.strength);
    const std::vector<uint8_t> frame = r.settled(camera_buffer(c.format, picture), c.mirrored);
    ASSERT_EQ(frame.size(), static_cast<size_t>(frame_w) * frame_h * 3) << "no frame reached the virtual camera";
    const cv::Mat actual = sampled(frame);
    const std::filesystem::path golden =
        std::filesystem::path(GLIMMERLY_GOLDEN_DIR) / ("frame_road_" + name_of(c) + ".png");
    if (const char* write = std::getenv("GLIMMERLY_WRITE_GOLDEN"); write && std::string(write) == "1") {
        ASSERT_TRUE(cv::imwrite(golden.string(), actual)) << golden;
        return;
    }
    const cv::Mat expected = cv::imread(golden.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(expected.empty()) << "missing golden picture " << golden;
    expect_image_near(actual, expected, 1, name_of(c));
}

std::vector<road_case> all_cases() {
    std::vector<road_case> cases;
    for (const auto& [lut, strength] : {std::pair{"", 0.0}, std::pair{"warm", 1.0}, std::pair{"sepia", 0.5}})
        for (const char* format : {"NV12", "I420", "BGR", "BGRA"})
            for (bool mirrored : {false, true}) cases.push_back({format, lut, strength, mirrored});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameRoad, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<road_case>& info) { return name_of(info.param); });

} // namespace
