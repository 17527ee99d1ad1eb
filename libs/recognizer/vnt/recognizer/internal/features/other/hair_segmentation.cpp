#include "vnt/recognizer/internal/features/other/hair_segmentation.hpp"

#include <algorithm>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/algorithms/segm_tracker/segm_tracker.hpp"
#include "vnt/recognizer/internal/features/other/gpu_delegate_impl_base.hpp"
#include "vnt/recognizer/internal/features/other/segm_frame.hpp"
#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

struct descriptor {
    const char* path;
    int angle;
    double scale;
    double offset;
};

constexpr descriptor vert_model{"flow/hair_vert.tflite", 270, 1.0 / 255.0, 0.0};
constexpr descriptor horiz_model{"flow/hair_horiz.tflite", 0, 1.0 / 255.0, 0.0};

const descriptor& descriptor_of(bool landscape) { return landscape ? horiz_model : vert_model; }

std::string hair_contract_mismatch(const nn::tflite_runner& runner) {
    const auto image = runner.input_tensor(1);
    const auto out = runner.output_tensor(0);
    if (image.channels != 3) return "input 1 is " + segm::shape_text(image) + ", 3 channels expected";
    if (out.channels != 1 || out.width != image.width || out.height != image.height)
        return "output 0 is " + segm::shape_text(out) + ", " + std::to_string(image.width) + "x" +
               std::to_string(image.height) + "x1 expected";
    return segm::fed_back_shape_mismatch(runner, 0, 0);
}

} // namespace

struct hair_segmentation<nn::tflite_runner>::impl : gpu_delegate_impl_base {
    impl() : gpu_delegate_impl_base("hair") {}

    const char* model_path(bool landscape) const override { return descriptor_of(landscape).path; }
    segm::segm_contract model_contract(bool) const override {
        return {{{std::nullopt, std::nullopt}, {std::nullopt}}, hair_contract_mismatch};
    }
    void update_buffers(std::unique_ptr<nn::tflite_runner>& runner) override {
        dims_in = runner->input_tensor(1);
        dims_out = runner->output_tensor(0);
        input.resize(std::size_t(dims_in.total()));
        crop.resize(std::max(crop.size(), std::size_t(dims_in.width) * std::size_t(dims_in.height) * 7));
        if (output.size() < std::size_t(dims_out.total())) output.resize(std::size_t(dims_out.total()), 0.f);
    }

    bool last_landscape = false;
    std::vector<uint8_t> mask;
    segm_tracker tracker;
};

hair_segmentation<nn::tflite_runner>::hair_segmentation()
    : base("hair_segmentationTFL"), m_impl(std::make_unique<impl>()) {}

hair_segmentation<nn::tflite_runner>::~hair_segmentation() = default;

void hair_segmentation<nn::tflite_runner>::process_impl(frame_data& frame) {
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    impl& s = *m_impl;
    const bool landscape = image->is_landscape();
    auto& runner = s.get_runner(landscape, nn::tflite_runner::mode::xnnpack);
    if (!runner || !runner->is_valid()) return;
    if (s.last_landscape != landscape) {
        s.last_landscape = landscape;
        clear_state();
        s.update_buffers(runner);
    }
    const descriptor& d = descriptor_of(landscape);
    const nn::input_roi roi =
        nn::frame_input_roi(*image, s.dims_in.width, s.dims_in.height, d.angle, rect_fit_mode::fit);
    const int w = s.dims_in.width, h = s.dims_in.height;
    const auto planes =
        nn::transform_fullimg_yuv_into_buf(*image, s.crop.data(), w, h, roi.transform, cv::BORDER_CONSTANT, 1);
    s.tracker.track(planes[0], [&] {
        cv::Mat yuv(h, w, CV_8UC3, s.crop.data() + 3 * std::size_t(w) * std::size_t(h));
        const cv::Mat parts[] = {planes[0], planes[1]};
        const int pairs[] = {0, 0, 1, 1, 2, 2};
        cv::mixChannels(parts, 2, &yuv, 1, pairs, 3);
        cv::Mat tensor(h, w, CV_32FC3, s.input.data());
        yuv.convertTo(tensor, CV_32F, d.scale, d.offset);
        runner->input(s.output.data(), s.dims_out).input(s.input.data(), s.dims_in).run();
        runner->output(s.output.data(), s.dims_out);
        segm::to_mask_bytes(s.output.data(), std::size_t(s.dims_out.width) * std::size_t(s.dims_out.height), s.mask);
        return segm::float_mat(s.output, s.dims_out);
    });
    segm::publish_mask<hair_mask_event>(frame, s.dims_out.width, s.dims_out.height, s.mask, roi.transform);
}

void hair_segmentation<nn::tflite_runner>::clear_state() {
    std::fill(m_impl->output.begin(), m_impl->output.end(), 0.f);
    m_impl->tracker.reset();
}

void hair_segmentation<nn::tflite_runner>::clean_impl() {
    clear_state();
    m_impl->forget_unavailable();
}

} // namespace vnt::features
