#include "vnt/recognizer/internal/features/other/skin_segm.hpp"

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

std::string skin_contract_mismatch(const nn::tflite_runner& runner) {
    const auto in = runner.input_tensor(0);
    const auto out = runner.output_tensor(0);
    if (in.channels != 3) return "input 0 is " + segm::shape_text(in) + ", 3 channels expected";
    if (out.channels != 1 || out.width != in.width || out.height != in.height)
        return "output 0 is " + segm::shape_text(out) + ", " + std::to_string(in.width) + "x" +
               std::to_string(in.height) + "x1 expected";
    return segm::fed_back_shape_mismatch(runner, 1, 0);
}

} // namespace

void merge_face_skin(std::vector<uint8_t>& bytes, int width, int height, const transformation& skin_transform,
                     const transformed_mask<std::vector<uint8_t>>& face_skin) {
    if (face_skin.data.size() < std::size_t(face_skin.width) * std::size_t(face_skin.height) || face_skin.width <= 0 ||
        face_skin.height <= 0)
        return;
    const cv::Mat source(face_skin.height, face_skin.width, CV_8UC1, const_cast<uint8_t*>(face_skin.data.data()));
    cv::Mat warped(height, width, CV_8UC1);
    nn::transform_mat(source, warped, face_skin.basis_transform, skin_transform, 0, cv::BORDER_CONSTANT);
    cv::Mat core;
    cv::threshold(warped, core, 229, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(core, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat target(height, width, CV_8UC1, bytes.data());
    if (!contours.empty()) cv::fillPoly(target, std::vector<std::vector<cv::Point>>{contours.front()}, cv::Scalar(0));
    cv::add(target, warped, target);
}

struct skin_segm<nn::tflite_runner>::impl : gpu_delegate_impl_base {
    impl() : gpu_delegate_impl_base("skin") {}

    const char* model_path(bool landscape) const override {
        return landscape ? "flow/skin_segm_horiz.tflite" : "flow/skin_segm_vert.tflite";
    }
    segm::segm_contract model_contract(bool) const override {
        return {{{std::nullopt, std::nullopt}, {std::nullopt}}, skin_contract_mismatch};
    }
    void update_buffers(std::unique_ptr<nn::tflite_runner>& runner) override {
        dims_in = runner->input_tensor(0);
        second_input = runner->input_tensor(1);
        dims_out = runner->output_tensor(0);
        input.resize(std::size_t(dims_in.total()));
        crop.resize(std::max(crop.size(), std::size_t(dims_in.width) * std::size_t(dims_in.height) * 7));
        if (output.size() < std::size_t(dims_out.total())) output.resize(std::size_t(dims_out.total()), 0.f);
    }

    std::optional<bool> last_landscape;
    std::vector<uint8_t> mask;      // the network's bytes of its last run
    std::vector<uint8_t> published; // this frame's bytes, merged
    segm_tracker tracker;
    nn::tensor_dims second_input;
    cv::Mat grey;
};

skin_segm<nn::tflite_runner>::skin_segm() : base("SkinSegmentationTFL"), m_impl(std::make_unique<impl>()) {}

skin_segm<nn::tflite_runner>::~skin_segm() = default;

void skin_segm<nn::tflite_runner>::process_impl(frame_data& frame) {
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
    const nn::input_roi roi = nn::frame_input_roi(*image, s.dims_in.width, s.dims_in.height, 0, rect_fit_mode::fit);
    const cv::Mat rgb = nn::transform_fullimg_rgb_into_buf(*image, s.crop.data(), s.dims_in.width, s.dims_in.height,
                                                           roi.transform, cv::BORDER_REFLECT, 2);
    cv::cvtColor(rgb, s.grey, cv::COLOR_RGB2GRAY);
    s.tracker.track(s.grey, [&s, &runner, &rgb] {
        cv::Mat tensor(s.dims_in.height, s.dims_in.width, CV_32FC3, s.input.data());
        rgb.convertTo(tensor, CV_32F, double(0.0078431377f), -1.0);
        runner->input(s.input.data(), s.dims_in).input(s.output.data(), s.second_input).run();
        runner->output(s.output.data(), s.dims_out);
        segm::to_mask_bytes(s.output.data(), std::size_t(s.dims_out.width) * std::size_t(s.dims_out.height), s.mask);
        return segm::float_mat(s.output, s.dims_out);
    });
    s.published = s.mask;
    if (const auto* face_skin = frame.try_get_data<face_skin_mask_event>())
        merge_face_skin(s.published, s.dims_out.width, s.dims_out.height, roi.transform, *face_skin);
    segm::publish_mask<skin_mask_event>(frame, s.dims_out.width, s.dims_out.height, s.published, roi.transform);
}

void skin_segm<nn::tflite_runner>::clear_state() {
    std::fill(m_impl->output.begin(), m_impl->output.end(), 0.f);
    m_impl->tracker.reset();
}

void skin_segm<nn::tflite_runner>::clean_impl() {
    clear_state();
    m_impl->forget_unavailable();
}

} // namespace vnt::features
