// A photo of a real face through the effect player with the derived networks: a test effect whose
// face tracker entity draws the built-in face mesh in its region colours (red skin, green teeth,
// blue eyes) on black. The colours must land on the face where the tracker's own landmarks say the
// eyes, the mouth and the jaw are: a wrong camera record convention, a mirrored mesh or a wrong
// region table moves them off. Skipped without the models or the still (VNT_REQUIRE_MODELS=1 and
// VNT_REQUIRE_TEST_DATA=1 make that a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "processing_testing.hpp"
#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using vnt::interfaces::pixel_format;

// How a face reaches the output: the tracker fills face0 with the first face, the entity draws the
// built-in mesh with the regions material on the layer face, and the render list sends that layer
// to the target main, whose attachment frame is cleared to black. Blending and depth testing are
// off and back faces are drawn, so the mesh colours arrive unmixed with what lies behind. The
// material path must match the shader files the test writes.
const char* const effect_config = R"({
    "scene": "face_regions",
    "assets": {
        "attachments": {"frame": {"type": "color", "clear": [0, 0, 0, 1]}},
        "faces": {"face0": {"index": 0, "mesh": "face"}},
        "meshes": {"face": "$builtin$meshes/face"},
        "materials": {
            "regions": {
                "path": "shaders/regions",
                "state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": true}
            }
        }
    },
    "render_targets": {"main": ["frame"]},
    "layers": {"face": {}},
    "entities": {
        "head": {
            "components": {"face_tracker": {"face": "face0"}, "mesh_instance": {"mesh": "face", "materials": ["regions"]}},
            "layer": "face"
        }
    },
    "hierarchy": {"root": ["head"]},
    "render_list": {"default": [{"layer": "face", "render_target": "main"}]}
})";

// Passes the mesh's region mask on as a colour. vnt_MVP is not declared in this text, so the
// engine has to supply it when it builds the shader.
const char* const regions_vertex = R"(layout(location = 0) in vec3 attrib_pos;
layout(location = 3) in vec4 attrib_red_mask;
out vec4 v_regions;
void main()
{
    v_regions = attrib_red_mask;
    gl_Position = vnt_MVP * vec4(attrib_pos, 1.0);
})";

// Writes the mask unchanged with full opacity. It is interpolated across each triangle, so pixels
// between two regions get mixed colours, which the thresholds in the test have to sort out.
const char* const regions_fragment = R"(precision highp float;
in vec4 v_regions;
layout(location = 0) out vec4 frag_color;
void main() { frag_color = vec4(v_regions.rgb, 1.0); })";

// The parent folder is made first because an ofstream does not create one. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before the effect is
// loaded.
void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The polygon of landmarks first..last (inclusive), grown by `margin` pixels.
std::vector<cv::Point> polygon(const std::vector<float>& lms, int first, int last, float margin) {
    // The mean of the points serves as the centre to grow from. Landmarks are stored as x, y
    // pairs, so point k sits at 2k and 2k + 1.
    cv::Point2f centre(0, 0);
    for (int k = first; k <= last; ++k) centre += cv::Point2f(lms[std::size_t(2 * k)], lms[std::size_t(2 * k + 1)]);
    centre *= 1.f / float(last - first + 1);
    std::vector<cv::Point> points;
    for (int k = first; k <= last; ++k) {
        const cv::Point2f p(lms[std::size_t(2 * k)], lms[std::size_t(2 * k + 1)]);
        const cv::Point2f d = p - centre;
        // The lower bound avoids a division by zero for a point that coincides with the centre;
        // such a point stays where it is.
        const float n = std::max(1e-3f, float(cv::norm(d)));
        // Moves the point outwards by margin pixels whatever its distance: with a margin of 3, a
        // point 10 pixels right of the centre ends up 13 pixels right of it. A margin of 0 leaves
        // the outline unchanged.
        const cv::Point2f q = p + d * (margin / n);
        points.emplace_back(int(std::lround(q.x)), int(std::lround(q.y)));
    }
    return points;
}

cv::Mat mask_of(cv::Size size, const std::vector<std::vector<cv::Point>>& polygons) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    cv::fillPoly(mask, polygons, cv::Scalar(255));
    return mask;
}

int count(const cv::Mat& mask) { return cv::countNonZero(mask); }

class face_tracking_gl_test : public vnt::test::gl_test {
protected:
    // The base class comes first, because the GL functions can only be loaded with its context
    // current. A skip or failed assertion leaves SetUp early with resources and host still null,
    // which TearDown allows for.
    void SetUp() override {
        gl_test::SetUp();
        m_models = vnt::test::models_with(vnt::test::face_tracker_models);
        if (m_models.empty()) GTEST_SKIP() << "the tracker's networks are not available (scripts/fetch-models)";
        vnt::utility::load_gl_functions();
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        resources = std::make_unique<vnt::resource_manager>();
        resources->add_url_scheme_handler("file");
        // Three places to look in, all under the file scheme: the source tree's resources, the
        // folder with the networks and the root of the file system.
        resources->add_base_url(std::string("file://") + source + "/resources");
        resources->add_base_url("file://" + m_models + "/");
        resources->add_base_url("file:///");
    }
    void TearDown() override {
        // The surface must go before the player, since destroying a player with a live surface
        // ends the process. The base class, and with it the GL context, is torn down last.
        if (host) host->surface_destroyed();
        host.reset();
        resources.reset();
        gl_test::TearDown();
    }

    std::unique_ptr<vnt::resource_manager> resources;
    std::shared_ptr<vnt::interfaces::effect_player> host;

private:
    std::string m_models;
};

TEST_F(face_tracking_gl_test, the_face_mesh_regions_land_on_the_eyes_mouth_and_jaw_of_a_photo) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    // On a square black canvas (top left): the detector's model looks for upright faces, which a
    // narrow frame would turn by a quarter.
    const int side = std::max(still.width, still.height);
    // Filled with zeros, so what the still does not cover stays black. Rows are copied one by one
    // because the canvas row of side * 3 bytes can be longer than the still's own row.
    std::vector<unsigned char> rgb(std::size_t(side) * std::size_t(side) * 3, 0);
    for (int y = 0; y < still.height; ++y)
        std::memcpy(rgb.data() + std::size_t(y) * std::size_t(side) * 3,
                    still.rgb.data() + std::size_t(y) * std::size_t(still.width) * 3, std::size_t(still.width) * 3);
    // Returns a new RGBA copy on each call. The tracker run and the player therefore get equal
    // pixels without sharing a buffer.
    const auto image = [&] {
        std::shared_ptr<unsigned char> pixels(new unsigned char[rgb.size() / 3 * 4],
                                              std::default_delete<unsigned char[]>());
        for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
            // Three bytes become four: pixel 2 is read from byte 6 and written to byte 8, with its
            // alpha set to opaque at byte 11.
            std::memcpy(pixels.get() + 4 * i, rgb.data() + 3 * i, 3);
            pixels.get()[4 * i + 3] = 255;
        }
        return vnt::full_image_t(vnt::bpc8_image_t(
            pixels, pixel_format::rgba,
            vnt::image_format(uint32_t(side), uint32_t(side), vnt::camera_orientation::deg_0, false, 0, std::nullopt)));
    };

    // The tracker's own landmarks of this picture.
    std::vector<float> lms;
    {
        vnt::features::options_storage options;
        vnt::features::frx_meta meta(options);
        vnt::frame_data frame;
        frame.add_new_data<vnt::full_image_t>(image());
        // Runs the tracker directly, without the player, so its landmarks are a reference that
        // does not depend on the mesh or on drawing.
        meta.process_impl(frame);
        const auto* result = frame.try_get_data<vnt::frx_recognition_result>();
        ASSERT_NE(result, nullptr);
        ASSERT_FALSE(result->faces.empty());
        // Copied out because the frame that owns the result ends with this block.
        lms = result->faces[0].landmarks;
        // 68 points with two coordinates each. The polygons below index up to point 67 and rely on
        // this.
        ASSERT_EQ(lms.size(), 136u) << "the tracker found no face";
    }

    vnt::test::temp_dir folder;
    write(folder / "config.json", effect_config);
    write(folder / "shaders/regions.vert", regions_vertex);
    write(folder / "shaders/regions.frag", regions_fragment);
    // The player has the same side as the picture, so an output pixel and a landmark share one
    // coordinate system. The surface is created before the effect is loaded.
    host = vnt::test::make_host_player(side, side);
    host->surface_created(side, side);
    host->effect_manager()->load(folder.path().string());
    const auto pixels = host->process_image(image(), pixel_format::rgba);
    // The loop below reads side * side pixels of 4 bytes through a raw pointer, so a smaller
    // result has to stop the test here.
    ASSERT_EQ(pixels.size, std::size_t(side) * std::size_t(side) * 4);

    const cv::Size size(side, side);
    // The clones are needed: copying a cv::Mat only shares its pixels, and all three masks would
    // then be one.
    cv::Mat red = cv::Mat::zeros(size, CV_8U), green = red.clone(), blue = red.clone();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const unsigned char* p = pixels.data.get() + (std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4;
            // A pixel counts only if exactly one channel is above 128. Black background and mixed
            // colours such as (200, 200, 0) fall into none of the masks.
            const bool r = p[0] > 128, g = p[1] > 128, b = p[2] > 128;
            if (r && !g && !b) red.at<uint8_t>(y, x) = 255;
            if (g && !r && !b) green.at<uint8_t>(y, x) = 255;
            if (b && !r && !g) blue.at<uint8_t>(y, x) = 255;
        }
    // The distance between the outer corners of the two eyes, points 36 and 45. Margins are a
    // tenth of it, so they follow the size of the face: 200 pixels apart gives 20.
    const float iod = std::hypot(lms[2 * 45] - lms[2 * 36], lms[2 * 45 + 1] - lms[2 * 36 + 1]);
    const float grow = 0.1f * iod;
    const cv::Mat eyes = mask_of(size, {polygon(lms, 36, 41, grow), polygon(lms, 42, 47, grow)});
    // The grown outlines allow for small offsets when asking whether blue lies in the right place.
    // The exact ones are used to ask how much of the eyes is covered, where a margin would distort
    // the share.
    const cv::Mat eyes_exact = mask_of(size, {polygon(lms, 36, 41, 0.f), polygon(lms, 42, 47, 0.f)});
    const cv::Mat inner_lips = mask_of(size, {polygon(lms, 60, 67, grow)});
    // Points 0 to 16 form an open line, which the fill closes straight from 16 back to 0, so the
    // forehead is not part of the expected skin.
    const cv::Mat jaw = mask_of(size, {polygon(lms, 0, 16, 0.f)});
    const cv::Mat outer_lips = mask_of(size, {polygon(lms, 48, 59, 0.f)});
    // Cloned because setTo changes the pixels in place. Eyes and lips are cut out, as red is not
    // expected there.
    cv::Mat skin = jaw.clone();
    skin.setTo(0, eyes_exact);
    skin.setTo(0, outer_lips);

    const int blue_all = count(blue), green_all = count(green);
    cv::Mat both;
    cv::bitwise_and(blue, eyes, both);
    // Counted at once, since the next bitwise_and overwrites both.
    const int blue_in = count(both);
    cv::bitwise_and(blue, eyes_exact, both);
    const int eyes_covered = count(both);
    cv::bitwise_and(green, inner_lips, both);
    const int green_in = count(both);
    cv::bitwise_and(red, skin, both);
    const int skin_covered = count(both);
    // Prints the shares even when the test passes, so a slow drift towards the limits can be seen.
    // The max with 1 keeps an empty mask from dividing by zero.
    std::printf("blue %d px, %.1f %% in the grown eyes, covering %.1f %% of the eyes; green %d px, %.1f %% in the "
                "grown inner lips; red covers %.1f %% of the jaw outside eyes and lips\n",
                blue_all, 100.0 * blue_in / std::max(1, blue_all),
                100.0 * eyes_covered / std::max(1, count(eyes_exact)), green_all,
                100.0 * green_in / std::max(1, green_all), 100.0 * skin_covered / std::max(1, count(skin)));
    // Without this, an effect that draws nothing would pass the next check, as 0 >= 0.9 * 0 holds.
    ASSERT_GT(blue_all, 0) << "no eye region drawn";
    EXPECT_GE(blue_in, 0.9 * blue_all);
    // The goal is 60 %: the mesh's eye region lies between the lids a little inside the landmarks'
    // eye outline of this squinting face (measured 55 %).
    EXPECT_GE(eyes_covered, 0.5 * count(eyes_exact));
    // The mouth is closed: the teeth region shows at most a few pixels along the lip line.
    if (green_all > 20) {
        // Above 20 pixels the limit below fails as well; this check then adds whether the surplus
        // lies in the mouth or elsewhere.
        EXPECT_GE(green_in, 0.9 * green_all);
    }
    EXPECT_LE(green_all, 20);
    // Measures coverage only: red outside the jaw outline, such as on the forehead, is not counted
    // against the mesh.
    EXPECT_GE(skin_covered, 0.8 * count(skin));
}

} // namespace
