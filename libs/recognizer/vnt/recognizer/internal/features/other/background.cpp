#include "vnt/recognizer/internal/features/other/background.hpp"

#include <algorithm>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/algorithms/segm_tracker/segm_tracker.hpp"
#include "vnt/recognizer/internal/features/other/gpu_delegate_impl_base.hpp"
#include "vnt/recognizer/internal/features/other/segm_frame.hpp"
#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

struct model_record {
    const char* path;
    double scale;
    double offset;
    int rotation;
};

constexpr model_record horiz_model{"flow/bg_landscape_lite.tflite", 1.0 / 255.0, 0.0, 0};
constexpr model_record vert_model{"flow/bg_lite_vert.tflite", 1.0 / 255.0, 0.0, 0};

const model_record& record_of(bool landscape) { return landscape ? horiz_model : vert_model; }

// Three colour channels in, one channel of the input's size out, the second input shaped as the
// output.
std::string background_contract_mismatch(const nn::tflite_runner& runner) {
    const auto in = runner.input_tensor(0);
    const auto out = runner.output_tensor(0);
    if (in.channels != 3) return "input 0 is " + segm::shape_text(in) + ", 3 channels expected";
    if (out.channels != 1 || out.width != in.width || out.height != in.height)
        return "output 0 is " + segm::shape_text(out) + ", " + std::to_string(in.width) + "x" +
               std::to_string(in.height) + "x1 expected";
    return segm::fed_back_shape_mismatch(runner, 1, 0);
}

} // namespace

struct background<nn::tflite_runner>::impl : gpu_delegate_impl_base {
    impl() : gpu_delegate_impl_base("bg") {}

    const char* model_path(bool landscape) const override { return record_of(landscape).path; }

    segm::segm_contract model_contract(bool) const override {
        return {{{std::nullopt, std::nullopt}, {std::nullopt}}, background_contract_mismatch};
    }

    void update_buffers(std::unique_ptr<nn::tflite_runner>& runner) override {
        dims_in = runner->input_tensor(0);
        dims_out = runner->output_tensor(0);
        // The input is filled whole, so it takes the exact size (capacity stays); the scratch grows.
        input.resize(std::size_t(dims_in.total()));
        crop.resize(std::max(crop.size(), std::size_t(dims_in.width) * std::size_t(dims_in.height) * 7));
        if (output.size() < std::size_t(dims_out.total())) output.resize(std::size_t(dims_out.total()), 0.f);
    }

    std::optional<bool> last_landscape;
    std::vector<uint8_t> mask;
    segm_tracker tracker;
    cv::Mat grey;
};

background<nn::tflite_runner>::background() : base("BackgroundTFL"), m_impl(std::make_unique<impl>()) {}

background<nn::tflite_runner>::~background() = default;

void background<nn::tflite_runner>::process_impl(frame_data& frame) {
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    impl& s = *m_impl;
    const bool landscape = image->is_landscape();
    auto& runner = s.get_runner(landscape, nn::tflite_runner::mode::xnnpack);
    if (!runner || !runner->is_valid()) return;
    if (s.last_landscape.value_or(false) != landscape) {
        s.last_landscape = landscape;
        clear_state();
        s.update_buffers(runner);
    }
    const model_record& record = record_of(landscape);
    const nn::input_roi roi =
        nn::frame_input_roi(*image, s.dims_in.width, s.dims_in.height, record.rotation, rect_fit_mode::fit);
    // The RGB crop first: its grey copy decides whether the network runs, and only then is the crop
    // turned into the input tensor (RGB x scale + offset).
    const cv::Mat rgb = nn::transform_fullimg_rgb_into_buf(*image, s.crop.data(), s.dims_in.width, s.dims_in.height,
                                                           roi.transform, cv::BORDER_REFLECT, 2);
    cv::cvtColor(rgb, s.grey, cv::COLOR_RGB2GRAY);
    s.tracker.track(s.grey, [&s, &runner, &rgb, &record] {
        cv::Mat tensor(s.dims_in.height, s.dims_in.width, CV_32FC3, s.input.data());
        rgb.convertTo(tensor, CV_32F, record.scale, record.offset);
        runner->input(s.input.data(), s.dims_in).input(s.output.data(), s.dims_out).run();
        runner->output(s.output.data(), s.dims_out);
        segm::to_complement_bytes(s.output.data(), std::size_t(s.dims_out.width) * std::size_t(s.dims_out.height),
                                  s.mask);
        return segm::float_mat(s.output, s.dims_out);
    });
    segm::publish_mask<background_mask_event>(frame, s.dims_out.width, s.dims_out.height, s.mask, roi.transform);
}

void background<nn::tflite_runner>::clear_state() {
    std::fill(m_impl->output.begin(), m_impl->output.end(), 0.f);
    m_impl->tracker.reset();
}

void background<nn::tflite_runner>::clean_impl() {
    clear_state();
    m_impl->forget_unavailable();
}

} // namespace vnt::features
