/*
 * Builds the input that the makeup engine's tests share and owns the engine they run on. SetUp
 * fits one mesh from fixed latents, projects it to get the face rectangle and fills a noise
 * picture; make_frame then packs copies of these into a new frame on each call. A test can
 * therefore change the picture between calls, and frames made earlier keep their old pixels. The
 * engine is created after the GL context and released before it. When the head-model resources are
 * absent, SetUp skips the test before any of this is built.
 */
#pragma once
// A fixture for the makeup engine's tests on the EGL fixture: the committed head model, a 320 x 240
// textured picture and frames as beauty preprocessing leaves them (the image, one face, the event
// with the fitted mesh and the brows, eye and lips mask events).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/neuro_beauty/makeup.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"

namespace makeup_test {

using namespace vnt;
using neuro_beauty_lib::blend_t;
using neuro_beauty_lib::makeup;

constexpr int k_width = 320, k_height = 240;

// Copies from datastart to dataend, so the matrix must be continuous and own its whole buffer: a
// crop of a larger matrix would bring in the parent's bytes. The basis has to be that of the
// frame's image for the mask to line up with it.
inline transformed_mask<std::vector<uint8_t>> as_mask(const cv::Mat& m, const transformation& basis) {
    transformed_mask<std::vector<uint8_t>> mask(m.cols, m.rows, 0);
    mask.data.assign(m.datastart, m.dataend);
    mask.basis_transform = basis;
    return mask;
}

// T must match the matrix's depth, since the bytes are only reinterpreted: float for CV_32F,
// uint8_t for CV_8U. Like as_mask it needs a continuous matrix, and it sets no basis transform.
template <typename T>
transformed_mask<std::vector<T>> float_or_byte_mask(const cv::Mat& m) {
    transformed_mask<std::vector<T>> mask(m.cols, m.rows, m.channels());
    mask.data.assign(reinterpret_cast<const T*>(m.datastart), reinterpret_cast<const T*>(m.dataend));
    return mask;
}

// An empty string means that nothing was thrown. An exception not derived from std::exception
// passes through to the test runner.
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The length is compared first because the subtraction is unsigned and would wrap round for a text
// shorter than the tail.
inline bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class makeup_fixture : public test::gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        gl::load_functions();
        const auto folder = test::engine_head_resources();
        // GTEST_SKIP returns from SetUp, but TearDown still runs, with an empty engine and empty
        // resources. Resetting those does nothing.
        if (!folder) GTEST_SKIP() << "the head-model resources are absent";
        resources.emplace(*folder);
        load_morph_tables();
        engine = std::make_unique<makeup>();
        frx::Reproject model = features::load_head_model("MoMoFRX");
        // The camera has the same size and 5.0f as the image_format in make_frame, so the
        // projected face rectangle is in the picture's pixels.
        model.set_camera(k_width, k_height, 5.0f);
        latents.assign(36, 0.0f);
        latents[5] = 1.0f;
        mesh = model.mesh_from_latents(latents);
        // The face rectangle: the projected mesh's box.
        std::vector<Eigen::Vector4f> points;
        for (std::size_t i = 0; i + 2 < mesh.size(); i += 3) points.emplace_back(mesh[i], mesh[i + 1], mesh[i + 2], 1);
        const std::vector<float> p = model.project_vertices(latents, points);
        // The box starts inside out, so the first projected point sets both ends of each axis.
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
            x0 = std::min(x0, p[i]), x1 = std::max(x1, p[i]);
            y0 = std::min(y0, p[i + 1]), y1 = std::max(y1, p[i + 1]);
        }
        // The far corner of a cv::Rect is exclusive, hence the + 1: a largest x of 200.4 gives 201
        // and keeps column 200. The intersection then clips the box to the picture, so it can
        // serve as a crop.
        face = cv::Rect(cv::Point(int(x0), int(y0)), cv::Point(int(x1) + 1, int(y1) + 1)) &
               cv::Rect(0, 0, k_width, k_height);
        picture = cv::Mat(k_height, k_width, CV_8UC3);
        // The upper bound of randu is exclusive, so the bytes run from 60 to 199. Tests rely on
        // this to tell untouched pixels from darkened or replaced ones.
        cv::randu(picture, 60, 200); // texture for the smoothing to act on
    }
    void TearDown() override {
        // Engine first, context last: the engine has to go while the GL context it was created
        // under still exists.
        engine.reset();
        resources.reset();
        gl_test::TearDown();
    }

    // A frame as beauty preprocessing leaves it: the image, one face, the event and the masks.
    std::unique_ptr<frame_data> make_frame(bool with_smoothing_mask = true) const {
        auto frame = std::make_unique<frame_data>();
        // The frame gets its own copy of the picture. The array deleter is passed explicitly
        // because shared_ptr<unsigned char> would otherwise release a new[] block with plain
        // delete.
        auto* data = new unsigned char[std::size_t(k_width) * k_height * 3];
        std::memcpy(data, picture.data, std::size_t(k_width) * k_height * 3);
        frame->add_new_data<full_image_t>(full_image_t(bpc8_image_t(
            std::shared_ptr<unsigned char>(data, std::default_delete<unsigned char[]>()), interfaces::pixel_format::rgb,
            image_format(k_width, k_height, camera_orientation::deg_0, false, 0, 5.0f))));
        // Read back from the stored image, so that the masks below carry the same transform as the
        // image they belong to.
        const transformation basis = frame->get_data<full_image_t>().basis_transform;
        frx_recognition_result result;
        result.faces.front().landmarks.assign(136, 0.0f);
        auto& l = result.faces.front().landmarks;
        // The chin and nose points are 100 pixels apart, and one step of radius takes about 34.4
        // pixels: 100 / 34.4 = 2.9, cut to 2.
        l[2 * 8] = 160, l[2 * 8 + 1] = 200, l[2 * 27] = 160, l[2 * 27 + 1] = 100; // radius 2
        frame->add_new_data<frx_recognition_result>(std::move(result));

        auto e = make_unique_event<neuro_beauty_data>();
        e->face_rect = pixel_rect(face.x, face.y, face.width, face.height);
        e->eyes_rect = pixel_rect(eyes.x, eyes.y, eyes.width, eyes.height);
        e->brows_rect = pixel_rect(brows.x, brows.y, brows.width, brows.height);
        e->lips_rect = pixel_rect(lips.x, lips.y, lips.width, lips.height);
        e->latents = latents;
        // Three floats per mesh vertex become four, with w = 1, which gives the 4 x 3308 floats
        // that the parse checks for.
        for (std::size_t i = 0; i + 2 < mesh.size(); i += 3)
            e->vertices.insert(e->vertices.end(), {mesh[i], mesh[i + 1], mesh[i + 2], 1.0f});
        e->lash_points.assign(e->vertices.begin(), e->vertices.begin() + 4 * 700);
        e->target_filtered = float_or_byte_mask<uint8_t>(cv::Mat(eyes.size(), CV_8UC4, cv::Scalar(0, 0, 255, 255)));
        e->skin_segmentation_mask = float_or_byte_mask<float>(cv::Mat(60, 80, CV_32F, cv::Scalar(1.0f)));
        e->face_mask = float_or_byte_mask<float>(cv::Mat(face.size(), CV_32F, cv::Scalar(1.0f)));
        e->mean_lightness = 85.0f;
        // Without the flag mask_smoothing_tone is left unset, which is how a frame with nothing to
        // smooth is made.
        if (with_smoothing_mask) {
            cv::Mat smooth(k_height, k_width, CV_32F, cv::Scalar(0.0f));
            smooth(face).setTo(1.0f);
            e->mask_smoothing_tone.assign(smooth.ptr<float>(), smooth.ptr<float>() + smooth.total());
        }
        frame->add_data(std::move(e));

        // Draws a rectangle at 255 on a whole-frame mask. Where a mask has a left and a right
        // side, the left gets the real rectangle and the right a single pixel in the frame's
        // corner, away from the tested areas.
        const auto canvas = [&](const cv::Rect& r) {
            cv::Mat m = cv::Mat::zeros(k_height, k_width, CV_8U);
            m(r).setTo(255);
            return as_mask(m, basis);
        };
        brows_mask b;
        b.left = canvas(brows), b.right = canvas(cv::Rect(0, 0, 1, 1));
        frame->add_data(make_unique_event<brows_mask>(std::move(b)));
        eyes_corneosclera_mask sclera;
        sclera.left = canvas(eyes), sclera.right = canvas(cv::Rect(0, 0, 1, 1));
        frame->add_data(make_unique_event<eyes_corneosclera_mask>(std::move(sclera)));
        eyes_iris_mask iris;
        iris.left = canvas(cv::Rect(eyes.x, eyes.y, 20, eyes.height)), iris.right = canvas(cv::Rect(0, 0, 1, 1));
        frame->add_data(make_unique_event<eyes_iris_mask>(std::move(iris)));
        eyes_pupil_mask pupil;
        // The pupil covers the first 10 of the iris's 20 columns, so their sum passes 1 there and
        // the engine's cap is exercised.
        pupil.left = canvas(cv::Rect(eyes.x, eyes.y, 10, eyes.height)), pupil.right = canvas(cv::Rect(0, 0, 1, 1));
        frame->add_data(make_unique_event<eyes_pupil_mask>(std::move(pupil)));
        frame->add_new_data<byte_mask_event<463>>(canvas(lips));
        return frame;
    }

    // The three rectangles lie inside the frame and do not overlap, so the effect of one pass can
    // be read without another's on top.
    const cv::Rect eyes{120, 100, 80, 20}, brows{120, 85, 80, 10}, lips{140, 170, 40, 16};
    std::optional<test::resources_over> resources;
    std::unique_ptr<makeup> engine;
    std::vector<float> latents, mesh;
    cv::Rect face;
    cv::Mat picture;
};

} // namespace makeup_test
