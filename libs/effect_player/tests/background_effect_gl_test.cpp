// The composer's background modes on a real still through the engine: a test effect
// (tests/effects/background) switches the camera composer by script to a plain colour, to blur and
// back off, and the player draws astronaut.png through process_image with the derived background
// networks. The colour fills the picture's corners and keeps the face (what it leaves is the
// person); blur removes most of the detail behind the person and leaves the face; off gives the
// camera picture again. Skipped without the models or the
// still; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "processing_testing.hpp"
#include "vnt/effect_player/interfaces/effect.hpp"
#include "vnt/effect_player/internal/effect_player.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/recognizer.hpp"
#include "vnt/scene/interfaces/asset_manager.hpp"
#include "vnt/scene/interfaces/scene.hpp"
#include "vnt/scene/internal/assets/images/camera_composer.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using interfaces::pixel_format;

constexpr int side = 512;

std::string models_dir() {
    const char* dir = std::getenv("VNT_MODEL_DIR");
    for (const char* file : {"/flow/bg_lite_vert.tflite", "/flow/bg_landscape_lite.tflite"})
        if (!dir || !*dir || !std::filesystem::exists(std::string(dir) + file)) return {};
    return dir;
}

full_image_t still_image(const test::face_still& still) {
    std::shared_ptr<unsigned char> pixels(new unsigned char[still.rgb.size()], std::default_delete<unsigned char[]>());
    std::memcpy(pixels.get(), still.rgb.data(), still.rgb.size());
    return full_image_t(bpc8_image_t(pixels, pixel_format::rgb,
                                     image_format(uint32_t(still.width), uint32_t(still.height),
                                                  camera_orientation::deg_0, false, 0, std::nullopt)));
}

class background_effect_gl : public test::gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        utility::load_gl_functions();
        m_models = models_dir();
        if (m_models.empty()) {
            if (const char* r = std::getenv("VNT_REQUIRE_MODELS"); r && std::string(r) == "1")
                FAIL() << "the derived background models are missing in VNT_MODEL_DIR (VNT_REQUIRE_MODELS=1)";
            GTEST_SKIP() << "the derived background models are not available (scripts/fetch-models, VNT_MODEL_DIR)";
        }
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_source = source;
        resources = std::make_unique<resource_manager>();
        resources->add_url_scheme_handler("file");
        resources->add_base_url("file://" + m_source + "/resources");
        resources->add_base_url("file://" + m_models + "/");
        resources->add_base_url("file:///");
        host = test::make_host_player(side, side);
        host->surface_created(side, side);
    }
    void TearDown() override {
        if (host) host->surface_destroyed();
        host.reset();
        resources.reset();
        gl_test::TearDown();
    }

    // The drawn picture as RGB, top row first.
    cv::Mat draw(const full_image_t& image) {
        const auto pixels = host->process_image(image, pixel_format::rgba);
        EXPECT_EQ(pixels.size, std::size_t(side) * side * 4);
        cv::Mat rgba(side, side, CV_8UC4, pixels.data.get());
        cv::Mat rgb;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        return rgb;
    }
    std::string eval(const std::string& script) { return host->effect_manager()->current()->eval_js_sync(script); }

    // The effect's "camera" composer mode.
    int composer_mode() {
        const auto scene = host->effect_manager()->current()->scene();
        const auto composer =
            scene ? std::dynamic_pointer_cast<assets::camera_composer>(scene->get_asset_manager()->find_image("camera"))
                  : nullptr;
        return composer ? composer->get_mode() : -1;
    }
    // Whether the player has given the recognizer the background feature.
    bool background_requested() {
        auto* player = dynamic_cast<vnt::effect_player*>(host.get());
        if (!player) {
            ADD_FAILURE() << "the host is the engine's own player";
            return false;
        }
        const auto features = player->recognizer().get_features();
        for (const unsigned int id : recognizer::internal_feature_ids(interfaces::feature_id::BACKGROUND))
            if (!features.contains(id)) return false;
        return true;
    }

    std::string m_models, m_source;
    std::unique_ptr<resource_manager> resources;
    std::shared_ptr<interfaces::effect_player> host;
};

double mean_abs_difference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where = cv::Mat()) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d, where);
    return (m[0] + m[1] + m[2]) / 3.0;
}

double laplacian_energy(const cv::Mat& rgb, const cv::Mat& where) {
    cv::Mat grey, lap;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::Laplacian(grey, lap, CV_32F);
    return cv::mean(lap.mul(lap), where)[0];
}

TEST_F(background_effect_gl, blur_colour_and_off_act_behind_the_person_only) {
    VNT_FACE_STILL_OR_SKIP(still, "astronaut");
    ASSERT_EQ(still.width, side);
    const full_image_t image = still_image(still);
    host->effect_manager()->load(m_source + "/libs/effect_player/tests/effects/background");
    const cv::Mat plain = draw(image);
    const cv::Mat input(side, side, CV_8UC3, const_cast<uint8_t*>(still.rgb.data()));
    // The drawing may come back bottom row first; compare in the picture's own order.
    cv::Mat flipped;
    cv::flip(plain, flipped, 0);
    const bool upside_down = mean_abs_difference(flipped, input) < mean_abs_difference(plain, input);
    const auto upright = [&](cv::Mat m) {
        if (upside_down) cv::flip(m, m, 0);
        return m;
    };
    const cv::Mat off_before = upright(plain);
    ASSERT_LT(mean_abs_difference(off_before, input), 3.0) << "mode 0 draws the camera";
    EXPECT_EQ(composer_mode(), 0);
    EXPECT_FALSE(background_requested()) << "the camera alone needs no background mask";

    // The person: what a plain green background leaves of the camera picture, grown by 16 pixels.
    eval("Background.color(0, 1, 0)");
    draw(image);
    const cv::Mat green = upright(draw(image)); // the mask of the first frame comes with it
    EXPECT_EQ(composer_mode(), 3);
    EXPECT_TRUE(background_requested()) << "a colour behind the person needs the background mask";
    cv::Mat is_green;
    cv::inRange(green, cv::Scalar(0, 200, 0), cv::Scalar(60, 255, 60), is_green);
    cv::Mat person = is_green == 0, grown;
    cv::dilate(person, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(33, 33)));
    const cv::Mat behind = grown == 0;
    ASSERT_GT(cv::countNonZero(behind), side * side / 10) << "a background to blur";
    const cv::Scalar corner = cv::mean(green(cv::Rect(0, 0, 24, 24)));
    EXPECT_GT(corner[1], 200.0) << "top-left corner: the colour";
    EXPECT_LT(corner[0], 60.0);
    float l = 1e9f, t = 1e9f, r = 0, b = 0;
    for (int i = 0; i < 68; ++i) {
        l = std::min(l, still.landmarks[2 * i]), r = std::max(r, still.landmarks[2 * i]);
        t = std::min(t, still.landmarks[2 * i + 1]), b = std::max(b, still.landmarks[2 * i + 1]);
    }
    cv::Mat face = cv::Mat::zeros(side, side, CV_8U);
    cv::rectangle(face, cv::Rect(cv::Point(int(l), int(t)), cv::Point(int(r), int(b))), cv::Scalar(255), cv::FILLED);

    eval("Background.off()");
    EXPECT_LT(mean_abs_difference(upright(draw(image)), off_before), 1.0) << "off after the colour";
    eval("Background.blur(20)");
    cv::Mat blurred;
    for (int i = 0; i < 3; ++i) blurred = upright(draw(image)); // the mask of the first frame comes with it
    EXPECT_EQ(composer_mode(), 2);
    EXPECT_TRUE(background_requested()) << "blur needs the background mask";
    EXPECT_LE(laplacian_energy(blurred, behind), 0.5 * laplacian_energy(off_before, behind));
    EXPECT_LE(mean_abs_difference(blurred, off_before, face), 3.0) << "the face stays";
    EXPECT_LT(cv::countNonZero(is_green(cv::Rect(int(l), int(t), int(r - l), int(b - t)))), int((r - l) * (b - t) / 20))
        << "the colour is not over the face";

    // A hard colour edge reaches further into the face box than blur does: its middle stays.
    cv::Mat middle = cv::Mat::zeros(side, side, CV_8U);
    const float mx = (r - l) * 0.2f, my = (b - t) * 0.2f;
    cv::rectangle(middle, cv::Rect(cv::Point(int(l + mx), int(t + my)), cv::Point(int(r - mx), int(b - my))),
                  cv::Scalar(255), cv::FILLED);
    EXPECT_LE(mean_abs_difference(green, off_before, middle), 3.0);

    eval("Background.off()");
    EXPECT_LT(mean_abs_difference(upright(draw(image)), off_before), 1.0) << "off: the camera again";
    EXPECT_EQ(composer_mode(), 0);
    EXPECT_FALSE(background_requested()) << "off: the background mask is no longer asked for";
}

} // namespace
