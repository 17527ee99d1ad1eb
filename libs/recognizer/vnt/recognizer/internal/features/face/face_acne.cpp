#include "vnt/recognizer/internal/features/face/face_acne.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

constexpr int picture_width = 1280, picture_height = 720;
constexpr int input_channels = 4, output_channels = 2;
// Row bands of the per-pixel loops, spread over OpenCV's threads (each element stands alone).
constexpr int stripes = 8;

} // namespace

uint8_t acne_mask_byte(float score) {
    const float x = (1.0f - score) * 255.0f;
    if (!(x > 0.0f)) return 0; // also NaN
    if (x >= 255.0f) return 255;
    // lround for a positive float below 256: x + 0.5 is exact in double, so truncation rounds half
    // away from zero as lround does, without the library call.
    return static_cast<uint8_t>(double(x) + 0.5);
}

struct face_acne<nn::tflite_runner>::nn_state {
    std::unique_ptr<nn::tflite_runner> runner;
    std::vector<float> input;
    std::vector<uint8_t> scratch;
    std::vector<float> output;
    nn::tensor_dims input_dims;
    nn::tensor_dims output_dims;
    // 1 - v of the previous run's output, its first picture-sized run of values (zero at first).
    std::optional<std::vector<float>> feedback;
    // byte / 255 of every byte value.
    std::array<float, 256> unit{};
};

face_acne<nn::tflite_runner>::face_acne() : base("FaceAcne"), m_state(std::make_unique<nn_state>()) {
    const nn::tensor_dims in{picture_width, picture_height, input_channels};
    const nn::tensor_dims out{picture_width, picture_height, output_channels};
    m_state->runner =
        nn::open_optional_runner("flow/acne.tflite", "TFLFaceAcne", nn::tflite_runner::mode::gpu, 1,
                                 {{in.total()}, {out.total()}}, [in, out](const nn::tflite_runner& r) -> std::string {
                                     const auto i = r.input_tensor(0), o = r.output_tensor(0);
                                     if (i == in && o == out) return {};
                                     return "tensors " + std::to_string(i.width) + "x" + std::to_string(i.height) +
                                            "x" + std::to_string(i.channels) + " in, " + std::to_string(o.width) + "x" +
                                            std::to_string(o.height) + "x" + std::to_string(o.channels) +
                                            " out; 1280x720x4 in, 1280x720x2 out expected";
                                 });
    if (!m_state->runner) return;
    nn_state& s = *m_state;
    s.input_dims = s.runner->input_tensor(0);
    s.output_dims = s.runner->output_tensor(0);
    s.input.assign(std::size_t(s.input_dims.total()), 0.0f);
    s.scratch.assign(std::size_t(s.input_dims.width) * std::size_t(s.input_dims.height) * 7, 0);
    s.output.assign(std::size_t(s.output_dims.total()), 0.0f);
    s.feedback.emplace(std::size_t(picture_width) * std::size_t(picture_height), 0.0f);
    for (int b = 0; b < 256; ++b) s.unit[std::size_t(b)] = float(b) * (1.0f / 255.0f);
}

face_acne<nn::tflite_runner>::~face_acne() = default;

void face_acne<nn::tflite_runner>::process_impl(frame_data& frame) {
    nn_state& s = *m_state;
    if (!s.runner || !s.runner->is_valid()) return;
    const auto* found = frame.try_get_data<frx_recognition_result>();
    if (!found || found->faces.empty() || found->faces.front().landmarks.size() < 136) return;
    const auto& result = *found;
    const transformation crop = nn::eyes_aligned_transformation(result, picture_width, picture_height);

    const std::size_t area = s.feedback->size();
    // Luma and chroma of the crop as byte / 255 beside the feedback, interleaved in one pass. An 8-bit
    // frame is warped and converted to YUV in place (its three channels read directly); a YUV frame
    // is warped plane by plane.
    const full_image_t& image = frame.get_data<full_image_t>();
    const bool packed = image.has_data<bpc8_image_t>();
    cv::Mat yuv, luma, chroma;
    if (packed) {
        yuv = nn::transform_fullimg_rgb_into_buf(image, s.scratch.data(), picture_width, picture_height, crop,
                                                 cv::BORDER_CONSTANT, 1);
        cv::cvtColor(yuv, yuv, cv::COLOR_RGB2YUV);
    } else {
        const auto planes = nn::transform_fullimg_yuv_into_buf(image, s.scratch.data(), picture_width, picture_height,
                                                               crop, cv::BORDER_CONSTANT, 1);
        luma = planes[0];
        chroma = planes[1];
    }
    const float* fb = s.feedback->data();
    float* input = s.input.data();
    const float* unit = s.unit.data();
    cv::parallel_for_(
        cv::Range(0, picture_height),
        [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                float* in = input + std::size_t(r) * picture_width * 4;
                const float* f = fb + std::size_t(r) * picture_width;
                if (packed) {
                    const uint8_t* p = yuv.ptr<uint8_t>(r);
                    for (int c = 0; c < picture_width; ++c, in += 4, p += 3) {
                        in[0] = unit[p[0]];
                        in[1] = unit[p[1]];
                        in[2] = unit[p[2]];
                        in[3] = f[c];
                    }
                } else {
                    const uint8_t* y = luma.ptr<uint8_t>(r);
                    const uint8_t* uv = chroma.ptr<uint8_t>(r);
                    for (int c = 0; c < picture_width; ++c, in += 4) {
                        in[0] = unit[y[c]];
                        in[1] = unit[uv[2 * c]];
                        in[2] = unit[uv[2 * c + 1]];
                        in[3] = f[c];
                    }
                }
            }
        },
        stripes);
    s.runner->input(s.input.data(), s.input_dims).run().output(s.output.data(), s.output_dims);

    // The mask from channel 0; the next feedback is the first picture-sized run of 1 - v in buffer
    // order (the rest of the inverted buffer is never read, so it is not made).
    auto event = make_unique_event<acne_mask_event>(s.output_dims.width, s.output_dims.height, 0);
    event->data.resize(area);
    const float* out = s.output.data();
    float* feedback = s.feedback->data();
    uint8_t* bytes = event->data.data();
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range& parts) {
            const std::size_t begin = area * std::size_t(parts.start) / stripes;
            const std::size_t end = area * std::size_t(parts.end) / stripes;
            for (std::size_t i = begin; i < end; ++i) {
                bytes[i] = acne_mask_byte(out[2 * i]);
                feedback[i] = 1.0f - out[i];
            }
        },
        stripes);
    event->basis_transform = crop;
    frame.add_data(std::move(event));
}

void face_acne<nn::tflite_runner>::clean_impl() { std::fill(m_state->input.begin(), m_state->input.end(), 0.0f); }

face_acne_inpaint::face_acne_inpaint()
    : base("Face_Acne_Inpaint"), m_reconstruction(std::make_unique<face_reconstruction<nn::tflite_runner>>()) {}

face_acne_inpaint::~face_acne_inpaint() = default;

void face_acne_inpaint::process_impl(frame_data& frame) {
    const auto* mask = frame.try_get_data<acne_mask_event>();
    if (!mask) return;
    m_reconstruction->restore(frame, mask);
}

void face_acne_inpaint::clean_impl() { m_reconstruction->clean(); }

} // namespace vnt::features
