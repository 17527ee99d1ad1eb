#include "vnt/recognizer/internal/features/face/face_attributes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/other/face_attribute_tables.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/nn/tensors.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

enum slot_index : std::size_t {
    gender_slot,
    beard_slot,
    earrings_slot,
    men_slot,
    women_slot,
    eyewear_slot,
    nose_slot,
    face_shape_slot,
    slot_count
};

struct model_kind {
    const char* resource;
    const char* runner_name;
    cv::Vec4f margins; // left, right, top, bottom divisors
    bool eyewear_points;
    double pixel_scale;
    int landmark_values; // of input 1; 0: no second input
    int image_channels;  // of input 0
    int output_values;   // exact total of output 0; 0: at least min_output_values
    int min_output_values;
};

constexpr double byte_scale = 0.00392156862745098; // 1 / 255

const std::array<model_kind, slot_count> kinds{{
    {"flow/gender.tflite", "GenderTFL", {10.f, 10.f, 10.f / 3.f, 10.f}, false, byte_scale, 136, 3, 2, 0},
    {"flow/beard.tflite", "BeardTFL", {8.f, 8.f, 8.f / 3.f, 8.f}, false, byte_scale, 136, 3, 5, 0},
    {"flow/earrings.tflite", "EarringsTFL", {6.f, 6.f, 6.f, 6.f}, false, byte_scale, 136, 3, 2, 0},
    {"flow/hairstyle_men.tflite", "HairStyleMenTFL", {3.5f, 3.5f, 7.f / 6.f, 3.5f}, false, byte_scale, 136, 3, 16, 0},
    {"flow/hairstyle_women.tflite",
     "HairStyleWomenTFL",
     {3.5f, 3.5f, 7.f / 6.f, 3.5f},
     false,
     byte_scale,
     136,
     3,
     13,
     0},
    {"flow/eyewear.tflite", "EyewearTFL", {8.f, 8.f, 8.f, 8.f}, true, byte_scale, 54, 3, 3, 0},
    {"flow/landmarks_nose.tflite", "NoseLandmarksTFL", {5.f, 5.f, 5.f, 5.f}, false, 1.0, 0, 3, 0, 24},
    {"flow/face_shape.tflite", "FaceShapeTFL", {10.f, 10.f, 5.f / 3.f, 20.f / 3.f}, false, byte_scale, 136, 1, 3, 0},
}};

const std::vector<int> eyewear_landmark_indices{0,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                                29, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
const std::vector<int> nose_landmark_indices{27, 28, 29, 30, 31, 32, 33, 34, 35};

struct model_slot {
    std::unique_ptr<nn::tflite_runner> runner;
    std::array<nn::tensor_dims, 2> dims_in;
    nn::tensor_dims dims_out;
    std::vector<float> input;
    std::vector<float> landmarks; // the second input, when the model has one
    std::vector<uint8_t> staging;
    std::vector<float> output;
    transformation crop; // of the last input: landmark space to input pixels
};

std::unique_ptr<nn::tflite_runner> open_model(const model_kind& kind) {
    nn::tensor_contract contract;
    contract.inputs = {std::nullopt};
    if (kind.landmark_values) contract.inputs.push_back(kind.landmark_values);
    contract.outputs = {kind.output_values ? std::optional<int32_t>(kind.output_values) : std::nullopt};
    return nn::open_optional_runner(kind.resource, kind.runner_name, nn::tflite_runner::mode::xnnpack, 1, contract,
                                    [&kind](const nn::tflite_runner& r) -> std::string {
                                        const auto in = r.input_tensor(0);
                                        if (in.channels != kind.image_channels)
                                            return "input 0 has " + std::to_string(in.channels) + " channels, " +
                                                   std::to_string(kind.image_channels) + " expected";
                                        const auto out = r.output_tensor(0).total();
                                        if (out < kind.min_output_values)
                                            return "output 0 holds " + std::to_string(out) + " values, at least " +
                                                   std::to_string(kind.min_output_values) + " expected";
                                        return {};
                                    });
}

// Mask names in the order of the features that make them.
struct mask_need {
    const char* name;
    bool (*present)(const frame_data&);
};
template <typename T>
bool has(const frame_data& frame) {
    return frame.try_get_data<T>() != nullptr;
}
const std::array<mask_need, 6> needed_masks{{
    {"iris", has<eyes_iris_mask>},
    {"hair", has<hair_mask_event>},
    {"face skin", has<face_skin_mask_event>},
    {"brows", has<brows_mask>},
    {"lips", has<lips_mask_event>},
    {"face", has<face_mask_event>},
}};

// The first and the last of n bytes above 127, -1 for none: 16 bytes at a time by their high bits.
int first_above_127(const uint8_t* row, int n) {
    int x = 0;
#ifdef __SSE2__
    const auto at = [row](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)); };
    // Most rows hold none: 64 bytes are tested together.
    while (x + 64 <= n &&
           !_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(at(x), at(x + 16)), _mm_or_si128(at(x + 32), at(x + 48)))))
        x += 64;
    for (; x + 16 <= n; x += 16)
        if (const int bits = _mm_movemask_epi8(at(x))) return x + __builtin_ctz(unsigned(bits));
#endif
    for (; x < n; ++x)
        if (row[x] > 127) return x;
    return -1;
}

int last_above_127(const uint8_t* row, int n) {
    int x = n;
#ifdef __SSE2__
    for (; x >= 16; x -= 16)
        if (const int bits = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 16))))
            return x - 16 + 31 - __builtin_clz(unsigned(bits));
#endif
    for (; x > 0; --x)
        if (row[x - 1] > 127) return x - 1;
    return -1;
}

// The part of the image where a mask can select pixels (value above 127): the box of its own
// values above 127, widened by one of its pixels for the interpolation, placed in image pixels and
// widened by two more, within the image. Empty when the mask selects nothing (no interpolation
// of values up to 127 exceeds 127). A mask whose bytes do not fill it gives the whole image (the
// mask fetch reports it).
cv::Rect reach(const transformed_mask<std::vector<uint8_t>>& mask, const full_image_t& image) {
    const auto format = image.get_format();
    const cv::Rect whole(0, 0, int(format.width), int(format.height));
    if (mask.width <= 0 || mask.height <= 0 || mask.data.size() != std::size_t(mask.width) * std::size_t(mask.height))
        return whole;
    // The box of the values above 127 (their high bit set).
    int left = mask.width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < mask.height; ++y) {
        const uint8_t* row = mask.data.data() + std::size_t(y) * std::size_t(mask.width);
        const int first = first_above_127(row, mask.width);
        if (first < 0) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last_above_127(row, mask.width));
    }
    if (top < 0) return {};
    const cv::Rect on(left, top, right - left + 1, bottom - top + 1);
    const transformation to_image = mask.basis_transform.inverse() >> image.basis_transform;
    const float l = float(on.x - 1), t = float(on.y - 1), r = float(on.x + on.width + 1),
                b = float(on.y + on.height + 1);
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const auto& corner : {point2d{l, t}, point2d{r, t}, point2d{l, b}, point2d{r, b}}) {
        const point2d p = to_image * corner;
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    if (!(x0 <= x1 && y0 <= y1)) return whole;
    const cv::Rect box(cv::Point(int(std::floor(std::max(x0, -1e6f))) - 2, int(std::floor(std::max(y0, -1e6f))) - 2),
                       cv::Point(int(std::ceil(std::min(x1, 1e6f))) + 3, int(std::ceil(std::min(y1, 1e6f))) + 3));
    return box & whole;
}

// The pixels of `whole` (the image) that a warp of it through `crop` onto width x height reads: the
// box of the destination's corners mapped back, widened by two pixels for the interpolation and the
// pixel centres. The whole image when the crop is not affine or not finite.
cv::Rect crop_reach(const transformation& crop, int width, int height, const cv::Rect& whole) {
    if (!crop.is_affine()) return whole;
    const transformation back = crop.inverse();
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const auto& corner : {point2d{0.f, 0.f}, point2d{float(width), 0.f}, point2d{0.f, float(height)},
                               point2d{float(width), float(height)}}) {
        const point2d p = back * corner;
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    if (!(x0 <= x1 && y0 <= y1) || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return whole;
    const cv::Rect box(cv::Point(int(std::floor(std::max(x0, -1e6f))) - 2, int(std::floor(std::max(y0, -1e6f))) - 2),
                       cv::Point(int(std::ceil(std::min(x1, 1e6f))) + 3, int(std::ceil(std::min(y1, 1e6f))) + 3));
    return box & whole;
}

template <typename T>
cv::Rect reach_of(const frame_data& frame, const full_image_t& image) {
    const T& result = frame.get_data<T>();
    if constexpr (requires { result.left, result.right; })
        return reach(result.left, image) | reach(result.right, image);
    else
        return reach(result, image);
}

// Whether a mask lies on the image's own pixel grid (the image's size and basis), where its warp
// onto a part of the image gives that part of its bytes as they are.
bool on_image_grid(const transformed_mask<std::vector<uint8_t>>& mask, const full_image_t& image) {
    const auto format = image.get_format();
    return mask.width == int(format.width) && mask.height == int(format.height) &&
           mask.data.size() == std::size_t(mask.width) * std::size_t(mask.height) &&
           mask.basis_transform == image.basis_transform;
}

cv::Mat view_of(const transformed_mask<std::vector<uint8_t>>& mask, const cv::Rect& r) {
    return cv::Mat(mask.height, mask.width, CV_8UC1, const_cast<uint8_t*>(mask.data.data()))(r);
}

// The mask over the part `r` of the image: the mask's own bytes there when it lies on the image's
// grid (no copy for a one-sided mask), its warp onto r otherwise.
template <typename T>
cv::Mat mask_over(const frame_data& frame, const full_image_t& image, const cv::Rect& r) {
    const T& result = frame.get_data<T>();
    if constexpr (requires { result.left, result.right; }) {
        if (on_image_grid(result.left, image) && on_image_grid(result.right, image)) {
            cv::Mat both;
            cv::max(view_of(result.left, r), view_of(result.right, r), both);
            return both;
        }
    } else {
        if (on_image_grid(result, image)) return view_of(result, r);
    }
    return nn::get_mask_from_fd<T>(frame, 1.f, 0.f, r);
}

// A sampler on the part `r` of the frame that its mask reaches (within `rgb`, which covers `area` of
// the image): the same pixels in the same order as over the whole frame, without walking the rest.
template <typename T>
rgb_color sample_under(rgb_color (*sampler)(const cv::Mat&, const cv::Mat&), const cv::Rect& r, const cv::Mat& rgb,
                       const cv::Rect& area, const frame_data& frame, const full_image_t& image) {
    if (r.empty()) return sampler(cv::Mat(), cv::Mat());
    return sampler(rgb(r - area.tl()), mask_over<T>(frame, image, r));
}

// Jobs 0 .. n - 1 on OpenCV's threads; the first job's exception (by index) is thrown here.
template <typename F>
void for_each_in_parallel(int n, F&& job) {
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(n));
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) try {
                job(i);
            } catch (...) {
                errors[std::size_t(i)] = std::current_exception();
            }
    });
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
}

// The five colours: the frame's RGB pixels over the part that the five masks reach, the masks
// looked through and sampled side by side.
face_colors sample_colors(const frame_data& frame, const full_image_t& image) {
    std::array<cv::Rect, 5> reaches;
    for_each_in_parallel(5, [&](int i) {
        switch (i) {
        case 0:
            reaches[0] = reach_of<face_skin_mask_event>(frame, image);
            break;
        case 1:
            reaches[1] = reach_of<hair_mask_event>(frame, image);
            break;
        case 2:
            reaches[2] = reach_of<eyes_iris_mask>(frame, image);
            break;
        case 3:
            reaches[3] = reach_of<brows_mask>(frame, image);
            break;
        default:
            reaches[4] = reach_of<lips_mask_event>(frame, image);
        }
    });
    const cv::Rect area = reaches[0] | reaches[1] | reaches[2] | reaches[3] | reaches[4];
    const cv::Mat rgb = area.empty() ? cv::Mat() : rgb_of_region(image, area);
    face_colors colors;
    for_each_in_parallel(5, [&](int i) {
        switch (i) {
        case 0:
            colors.skin = sample_under<face_skin_mask_event>(sample_skin_color, reaches[0], rgb, area, frame, image);
            break;
        case 1:
            colors.hair = sample_under<hair_mask_event>(sample_hair_color, reaches[1], rgb, area, frame, image);
            break;
        case 2:
            colors.eyes = sample_under<eyes_iris_mask>(sample_eyes_color, reaches[2], rgb, area, frame, image);
            break;
        case 3:
            colors.brows = sample_under<brows_mask>(sample_brows_color, reaches[3], rgb, area, frame, image);
            break;
        default:
            colors.lips = sample_under<lips_mask_event>(sample_lips_color, reaches[4], rgb, area, frame, image);
        }
    });
    return colors;
}

} // namespace

struct face_attributes<nn::tflite_runner>::impl {
    std::array<model_slot, slot_count> slots;
    std::optional<nlohmann::json> attributes;
    std::string text; // of attributes
    seed_source seed;
    bool waiting_warned = false;
    cv::Mat face_mask_in_image, face_mask_crop; // kept from frame to frame

    void open_missing() {
        for (std::size_t i = 0; i < slot_count; ++i) {
            model_slot& s = slots[i];
            if (s.runner) continue;
            s.runner = open_model(kinds[i]);
            if (!s.runner) continue;
            s.dims_in[0] = s.runner->input_tensor(0);
            if (kinds[i].landmark_values) s.dims_in[1] = s.runner->input_tensor(1);
            s.dims_out = s.runner->output_tensor(0);
            const auto& in = s.dims_in[0];
            s.staging.assign(std::size_t(in.width) * std::size_t(in.height) * 7, 0);
            s.input.assign(std::size_t(in.total()), 0.f);
            s.output.assign(std::size_t(s.dims_out.total()), 0.f);
        }
    }

    bool ready() const {
        for (const auto& s : slots)
            if (!s.runner || !s.runner->is_valid()) return false;
        return true;
    }

    attribute_scores scores() const {
        const auto view = [this](slot_index i) { return std::span<const float>(slots[i].output); };
        return {view(gender_slot), view(beard_slot),   view(earrings_slot), view(men_slot),
                view(women_slot),  view(eyewear_slot), view(nose_slot),     view(face_shape_slot)};
    }

    // Fills one model's inputs from the face (the crop, the landmarks in it) and keeps its crop.
    void prepare(slot_index index, const frame_data& frame, const full_image_t& image,
                 const frx_recognition_result& result, const face_data& face, float roll) {
        const model_kind& kind = kinds[index];
        model_slot& s = slots[index];
        const auto& in = s.dims_in[0];
        const transformation crop = nn::landmarks_roi_transformation(
            image, face.landmarks, unsigned(in.width), unsigned(in.height), roll, kind.margins,
            kind.eyewear_points ? eyewear_landmark_indices
                                : (index == nose_slot ? nose_landmark_indices : std::vector<int>{}),
            false);
        if (index == face_shape_slot) {
            // The face mask in image pixels, then the crop of it; only the part of the image that the
            // crop reads is filled in (the rest of the frame-sized buffer is never read).
            const auto format = image.get_format();
            const cv::Rect whole(0, 0, int(format.width), int(format.height));
            face_mask_in_image.create(whole.size(), CV_8UC1);
            const cv::Rect box = crop_reach(crop, in.width, in.height, whole);
            if (!box.empty()) {
                cv::Mat part = face_mask_in_image(box);
                nn::mask_to_roi_mat(frame.get_data<face_mask_event>(), image.basis_transform, box, part);
            }
            face_mask_crop.create(in.height, in.width, CV_8UC1);
            face_mask_crop.setTo(0);
            nn::transform_mat(face_mask_in_image, face_mask_crop, transformation(), crop, 0, cv::BORDER_CONSTANT);
            nn::mat_to_float_buffer(face_mask_crop, s.input.data(), kind.pixel_scale, 0.0);
        } else {
            nn::preprocess_rgb_input(frame, s.input, s.staging, std::nullopt, in.width, in.height, in.channels,
                                     kind.pixel_scale, 0.0, result.basis_transform >> crop, 0);
        }
        std::vector<float>& landmarks = s.landmarks;
        landmarks.clear();
        if (kind.landmark_values) {
            std::vector<float> mapped(face.landmarks.begin(), face.landmarks.begin() + 136);
            utils::transform_landmarks(mapped, crop, 1.f);
            const float w = float(in.width), h = float(in.height);
            if (kind.eyewear_points) {
                for (const int k : eyewear_landmark_indices) {
                    landmarks.push_back(mapped[std::size_t(2 * k)] / w);
                    landmarks.push_back(mapped[std::size_t(2 * k + 1)] / h);
                }
            } else {
                landmarks.assign(mapped.begin(), mapped.end());
                for (float& v : landmarks) v /= w;
            }
        }
        s.crop = crop;
    }

    // Runs one model on its prepared inputs.
    void invoke(slot_index index) {
        model_slot& s = slots[index];
        s.runner->input(s.input.data(), s.dims_in[0]);
        if (kinds[index].landmark_values) s.runner->input(s.landmarks.data(), s.dims_in[1]);
        s.runner->run().output(s.output.data(), s.dims_out);
    }
};

face_attributes<nn::tflite_runner>::face_attributes() : base("FaceAttributesTFL"), m_impl(std::make_unique<impl>()) {
    m_impl->open_missing();
}

face_attributes<nn::tflite_runner>::~face_attributes() = default;

void face_attributes<nn::tflite_runner>::set_seed_source(seed_source seed) { m_impl->seed = std::move(seed); }

attribute_scores face_attributes<nn::tflite_runner>::scores() const { return m_impl->scores(); }

void face_attributes<nn::tflite_runner>::process_impl(frame_data& frame) {
    impl& s = *m_impl;
    if (!s.ready()) return;
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces[0].landmarks.size() < 136 || !result->faces[0].tracker_flag) {
        s.attributes.reset();
        return;
    }
    const auto publish = [&frame, &s] {
        auto event = make_unique_event<face_attributes_result>();
        event->text = s.text;
        frame.add_data(std::move(event));
    };
    if (s.attributes) return publish();

    const face_data& face = result->faces[0];
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    std::string missing;
    for (const auto& need : needed_masks) {
        const bool brows_points_missing = std::string(need.name) == "brows" && face.brows_lms.size() < 40;
        if (need.present(frame) && !brows_points_missing) continue;
        if (!missing.empty()) missing += ", ";
        missing += need.name;
    }
    if (!missing.empty()) {
        if (!s.waiting_warned) m_logger.warning("Face attributes waiting for masks: %s", missing.c_str());
        s.waiting_warned = true;
        return;
    }

    // The networks run one after the other on one thread (each on one); beside them the other
    // thread prepares the inputs of the three that follow gender, then samples the colours (which
    // need no network output) and makes the default document. The pair after gender depends on its
    // scores.
    const float roll = utils::face_roll_angle(face.landmarks);
    const auto prepare = [&](slot_index i) { s.prepare(i, frame, *image, *result, face, roll); };
    for_each_in_parallel(2, [&](int job) {
        if (job == 0) {
            prepare(gender_slot);
            s.invoke(gender_slot);
        } else {
            for (const slot_index i : {face_shape_slot, eyewear_slot, nose_slot}) prepare(i);
        }
    });
    face_colors colors;
    nlohmann::json document;
    for_each_in_parallel(2, [&](int job) {
        if (job == 1) {
            colors = sample_colors(frame, *image);
            document = make_default_attributes();
            return;
        }
        for (const slot_index i : {face_shape_slot, eyewear_slot, nose_slot}) s.invoke(i);
        const auto& gender = s.slots[gender_slot].output;
        for (const slot_index i :
             gender[0] > gender[1] ? std::array{beard_slot, men_slot} : std::array{earrings_slot, women_slot}) {
            prepare(i);
            s.invoke(i);
        }
    });

    const transformation& nose_crop = s.slots[nose_slot].crop;
    const float nose_width = float(s.slots[nose_slot].dims_in[0].width);
    const auto in_nose_units = [&nose_crop, nose_width](const std::vector<float>& points) {
        std::vector<float> mapped = points;
        utils::transform_landmarks(mapped, nose_crop, 1.f);
        for (float& v : mapped) v /= nose_width;
        return mapped;
    };
    const std::vector<float> face_lms = in_nose_units(face.landmarks);
    const std::vector<float> brows_lms = in_nose_units(face.brows_lms);

    fill_attributes(s.scores(), document, face_lms, brows_lms, colors, s.seed);
    s.text = attributes_text(document);
    s.attributes = std::move(document);
    s.waiting_warned = false;
    publish();
}

void face_attributes<nn::tflite_runner>::clean_impl() {
    m_impl->attributes.reset();
    m_impl->open_missing();
}

} // namespace vnt::features
