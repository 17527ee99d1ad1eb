/*
 * Refines the 68 landmarks of a tracked face in stages, with later crops placed by landmarks that
 * earlier stages wrote. process_face runs the main network with the previous run's key points as
 * prior, stops there if the face is lost, then lets the lips, eye and optional ear networks fill
 * in their parts. The runners share one scratch image and one buffer of mapped points, so each
 * crop is prepared, run and read back before the next. The offline option selects the main network
 * and is checked again at each call.
 */
#include "vnt/recognizer/internal/features/face/landmark_detector_nn.hpp"

#include <array>
#include <span>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/features/face/landmark_groups.hpp"
#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

namespace {

using mode_t = nn::tflite_runner::mode;

// For the networks process_face cannot do without; the ears model is opened through
// open_optional_runner instead and may be absent.
std::unique_ptr<nn::tflite_runner> open_required(const char* resource, const char* name) {
    const std::string path = resource_manager::instance().get_absolute_url(resource, true, true).path();
    return std::make_unique<nn::tflite_runner>(path, name, mode_t::xnnpack, 1);
}

const std::vector<int> lips_crop_indices{8, 33, 48, 54};

// One side's use of the shared eye network. `eye` names the landmark that receives each of the
// network's six eye points, `brow_slot` is the first point (not float) to fill in face.brows, and
// `brow_base` is the first of the side's five brow landmarks.
struct eye_side {
    std::vector<int> crop;
    std::vector<int> eye;
    std::size_t brow_slot;
    bool mirrored;
    int brow_base;
};

const std::array<eye_side, 2>& eye_sides() {
    static const std::array<eye_side, 2> sides{
        eye_side{{17, 18, 19, 20, 21, 36, 39}, {36, 37, 38, 39, 40, 41}, 0, false, 17},
        eye_side{{22, 23, 24, 25, 26, 42, 45}, {45, 44, 43, 42, 47, 46}, 10, true, 22},
    };
    return sides;
}

struct ear_side {
    std::vector<int> crop;
    bool mirrored;
};

const std::array<ear_side, 2>& ear_sides() {
    static const std::array<ear_side, 2> sides{ear_side{{0, 3}, false}, ear_side{{13, 16}, true}};
    return sides;
}

} // namespace

// Owns the networks and their buffers. `current` points into `online` or `offline` and owns
// nothing; update_mode sets it together with the matching tensor sizes.
struct landmark_detector_nn<nn::tflite_runner>::impl {
    options_storage* options = nullptr;
    std::unique_ptr<nn::tflite_runner> offline;
    std::unique_ptr<nn::tflite_runner> online;
    std::unique_ptr<nn::tflite_runner> lips;
    std::unique_ptr<nn::tflite_runner> eyes;
    std::unique_ptr<nn::tflite_runner> ears;
    bool ears_opened = false;
    int mode = 0;
    nn::tflite_runner* current = nullptr;
    nn::tensor_dims main_in, prior_in, lips_in, eyes_in, ears_in;
    nn::tensor_dims main_out0, main_out1, lips_out, eyes_out, ears_out;
    std::vector<float> out_main0, out_main1, out_lips, out_eyes, out_ears;
    std::vector<uint8_t> scratch;

    void update_mode(bool force) {
        const int wanted = options->use_offline_mode ? 2 : 1;
        if (wanted == mode && !force) return;
        mode = wanted;
        // A main network stays open once loaded, so switching back and forth does not load it
        // again.
        if (mode == 1 && !online) online = open_required("flow/landmarks_contour_prior.tflite", "TFLLandmarksContour");
        if (mode == 2 && !offline) offline = open_required("flow/landmarks_224.tflite", "TFLLandmarks224");
        if (!lips) lips = open_required("flow/landmarks_lips_fast.tflite", "TFLLandmarksLips");
        if (!eyes) eyes = open_required("flow/landmarks_eyes.tflite", "TFLLandmarksEyes");
        // Marked before the attempt, so a missing ears model is looked for once and not at each
        // mode change.
        if (!ears_opened) {
            ears_opened = true;
            // An ear point (x, y) and its score.
            ears = nn::open_optional_runner("flow/landmarks_ears.tflite", "TFLLandmarksEars", mode_t::xnnpack, 1,
                                            nn::tensor_contract{{std::nullopt}, {3}});
        }
        current = mode == 1 ? online.get() : offline.get();

        main_in = current->input_tensor(0);
        prior_in = current->input_tensor(1);
        main_out0 = current->output_tensor(0);
        main_out1 = current->output_tensor(1);
        VNT_CHECK(main_in.channels == 3);
        VNT_CHECK(main_out0.total() >= 2 * int32_t(brows_landmark_indices.size()));
        // The second output is the next prior plus one value, the lost score: 64 prior values need
        // 65 outputs.
        VNT_CHECK(main_out1.total() == prior_in.total() + 1);
        VNT_CHECK(prior_in.total() >= 2 * int32_t(base_landmark_indices_without_brows.size()));
        // Sized for the main input alone, yet every network's crop is written here; hence the
        // checks that the other inputs are no larger than the main one.
        scratch.resize(std::size_t(7) * std::size_t(main_in.width) * std::size_t(main_in.height));
        out_main0.resize(std::size_t(main_out0.total()));
        out_main1.resize(std::size_t(main_out1.total()));

        lips_in = lips->input_tensor(0);
        VNT_CHECK(lips_in.total() <= main_in.total());
        VNT_CHECK(lips_in.channels == 3);
        lips_out = lips->output_tensor(0);
        VNT_CHECK(lips_out.total() >= 2 * int32_t(mouth_landmark_indices.size()));
        out_lips.resize(std::size_t(lips_out.total()));

        eyes_in = eyes->input_tensor(0);
        VNT_CHECK(eyes_in.total() <= main_in.total());
        VNT_CHECK(eyes_in.channels == 3);
        eyes_out = eyes->output_tensor(0);
        // Six eye points and ten brow points as x, y pairs: 12 + 20 values.
        VNT_CHECK(eyes_out.total() >= 32);
        out_eyes.resize(std::size_t(eyes_out.total()));

        if (ears) {
            ears_in = ears->input_tensor(0);
            VNT_CHECK(ears_in.total() <= main_in.total());
            VNT_CHECK(ears_in.channels == 3);
            ears_out = ears->output_tensor(0);
            out_ears.resize(std::size_t(ears_out.total()));
        }
    }

    // The crop of the listed landmarks (roll of the current landmarks undone) as RGB 0..255 straight
    // into the runner's first input; returns the transformation from the frame's basis into the crop.
    transformation prepare(const full_image_t& image, const std::vector<float>& landmarks, nn::tflite_runner& runner,
                           const nn::tensor_dims& dims, const cv::Vec4f& margins, const std::vector<int>& indices,
                           bool mirrored) {
        // Taken from the landmarks as they stand now, so the later crops follow the roll of the
        // points already refined.
        const float roll = utils::face_roll_angle(landmarks);
        const transformation t = nn::landmarks_roi_transformation(
            image, landmarks, unsigned(dims.width), unsigned(dims.height), roll, margins, indices, mirrored);
        const cv::Mat rgb = nn::transform_fullimg_rgb_into_buf(image, scratch.data(), dims.width, dims.height, t, 0, 2);
        VNT_CHECK(rgb.type() == CV_8UC3);
        // Wraps the runner's own input memory. convertTo writes in place only because size and
        // type already match; a mismatch would make it allocate a new image and leave the tensor
        // unfilled.
        cv::Mat tensor(dims.height, dims.width, CV_32FC3, runner.input_buffer(0, dims).data());
        rgb.convertTo(tensor, CV_32F);
        return t;
    }

    // The first `values` values of a network answer mapped back into the frame's basis, in `mapped`
    // (kept from run to run, so a tracked face allocates nothing here).
    std::span<const float> back(const std::vector<float>& answer, std::size_t values, const transformation& t,
                                int width) {
        // Works on a copy, so the raw answer keeps its crop coordinates. The returned span looks
        // into this shared buffer and is overwritten by the next call, so it must be used up
        // first.
        mapped.assign(answer.begin(), answer.begin() + long(values));
        utils::transform_landmarks(mapped, t.inverse(), float(width));
        return mapped;
    }
    std::vector<float> mapped;
};

landmark_detector_nn<nn::tflite_runner>::landmark_detector_nn(options_storage& options)
    : base("landmark_detector_nnTFL"), m_impl(std::make_unique<impl>()) {
    run_on_recognizer_scheduler();
    m_impl->options = &options;
    // Forced, so that the models are opened and their shapes checked at construction and not at
    // the first face.
    m_impl->update_mode(true);
}

landmark_detector_nn<nn::tflite_runner>::~landmark_detector_nn() = default;

// Returns true when the main network reports the face lost. False means the face was kept, but
// also that the main runner is not valid, in which case the face is left untouched.
bool landmark_detector_nn<nn::tflite_runner>::process_face(const frame_data& frame, face_state& face) {
    impl& d = *m_impl;
    d.update_mode(false);
    if (!d.current || !d.current->is_valid()) return false;
    VNT_CHECK(face.landmarks.size() == 136);
    VNT_CHECK(face.brows.size() == 40);
    VNT_CHECK(face.ears.size() == 6);
    // The prior is copied whole into the network's second input, so its length must match that
    // tensor exactly.
    VNT_CHECK(face.prior_points.size() == std::size_t(d.prior_in.total()));

    const full_image_t& image = frame.get_data<full_image_t>();
    const bool ears_marker = frame.try_get_data<ears_correction_event>() != nullptr;

    // Main network.
    const transformation t =
        d.prepare(image, face.landmarks, *d.current, d.main_in, cv::Vec4f(10.f, 10.f, 3.3333333f, 10.f),
                  base_landmark_indices_without_brows, false);
    const std::span<float> prior = d.current->input_buffer(1, d.prior_in);
    std::copy(face.prior_points.begin(), face.prior_points.end(), prior.begin());
    d.current->run().output(d.out_main0.data(), d.main_out0).output(d.out_main1.data(), d.main_out1);
    const std::size_t prior_count = face.prior_points.size();
    const float lost_score = d.out_main1[prior_count];
    face.lost_score = lost_score;
    // The key points are stored unmapped, in crop coordinates, because the network takes them back
    // that way. This happens before the lost test, so a lost face also gets a new prior and score
    // while its landmarks stay as they were.
    std::copy(d.out_main1.begin(), d.out_main1.begin() + long(prior_count), face.prior_points.begin());
    // A face that already has latents must score lower to be kept: -2.5 passes for a face without
    // them and counts as lost for one with them.
    const float threshold = face.latents.empty() ? -2.f : -3.f;
    if (lost_score > threshold) return true;

    const int main_width = d.main_in.width;
    // The first output holds the brows and the second the other base landmarks; both must be in
    // place before the lips and eye crops are cut around them.
    utils::scatter_landmarks(d.back(d.out_main0, 2 * brows_landmark_indices.size(), t, main_width), face.landmarks,
                             brows_landmark_indices);
    utils::scatter_landmarks(d.back(d.out_main1, 2 * base_landmark_indices_without_brows.size(), t, main_width),
                             face.landmarks, base_landmark_indices_without_brows);

    // Lips.
    const transformation t_lips = d.prepare(image, face.landmarks, *d.lips, d.lips_in,
                                            cv::Vec4f(20.f, 20.f, 20.f, 20.f), lips_crop_indices, false);
    d.lips->run().output(d.out_lips.data(), d.lips_out);
    utils::scatter_landmarks(d.back(d.out_lips, 2 * mouth_landmark_indices.size(), t_lips, d.lips_in.width),
                             face.landmarks, mouth_landmark_indices);

    // Eyes and detailed brows, one side at a time; the network answers in the first side's order.
    for (const eye_side& side : eye_sides()) {
        const transformation t_eye = d.prepare(image, face.landmarks, *d.eyes, d.eyes_in, cv::Vec4f(7.f, 7.f, 7.f, 7.f),
                                               side.crop, side.mirrored);
        d.eyes->run().output(d.out_eyes.data(), d.eyes_out);
        const std::span<const float> points = d.back(d.out_eyes, 32, t_eye, d.eyes_in.width);
        utils::scatter_landmarks(points.first(12), face.landmarks, side.eye);
        // Kept in the network's order on both sides, so the second side's points, floats 20 to 39,
        // are in mirrored order.
        for (std::size_t j = 0; j < 20; ++j) face.brows[2 * side.brow_slot + j] = points[12 + j];
        // Each brow landmark becomes the mean of two neighbouring detailed points, replacing the
        // main network's brow. On the mirrored side the pairs run backwards: landmark 17 takes
        // points 0 and 1, while 22 takes 8 and 9 and 26 takes 0 and 1.
        for (int i = 0; i < 5; ++i) {
            const int a = side.mirrored ? 8 - 2 * i : 2 * i;
            const int b = side.mirrored ? 9 - 2 * i : 2 * i + 1;
            const float* brow = points.data() + 12;
            const auto landmark = std::size_t(side.brow_base + i);
            face.landmarks[2 * landmark] = (brow[2 * a] + brow[2 * b]) / 2.f;
            face.landmarks[2 * landmark + 1] = (brow[2 * a + 1] + brow[2 * b + 1]) / 2.f;
        }
    }

    // Ears, while the ears correction asks for them and the model is there.
    if (ears_marker && d.ears) {
        for (std::size_t s = 0; s < ear_sides().size(); ++s) {
            const ear_side& side = ear_sides()[s];
            const transformation t_ear = d.prepare(image, face.landmarks, *d.ears, d.ears_in,
                                                   cv::Vec4f(7.f, 7.f, 7.f, 7.f), side.crop, side.mirrored);
            d.ears->run().output(d.out_ears.data(), d.ears_out);
            // Only the point is mapped to the frame; the third value is a score and is read from
            // the raw answer.
            const std::span<const float> point = d.back(d.out_ears, 2, t_ear, d.ears_in.width);
            face.ears[2 * s] = point[0];
            face.ears[2 * s + 1] = point[1];
            // The scores follow both points: side 0 fills floats 0, 1 and 4, side 1 fills 2, 3 and
            // 5.
            face.ears[4 + s] = d.out_ears[2];
        }
    }
    return false;
}

} // namespace vnt::features
