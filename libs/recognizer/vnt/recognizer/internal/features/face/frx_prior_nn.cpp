/*
 * Gives a newly detected face its first landmark estimate by running one network on a square crop
 * around the detection box. The constructor loads the model and sizes the buffers from its tensor
 * shapes; predict then reuses them for each face, so calls on one instance must not overlap.
 */
#include "vnt/recognizer/internal/features/face/frx_prior_nn.hpp"

#include <optional>
#include <string>

#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

// Margins come from the original size, before any side moves. A box at 100, 100 of 100 x 120 grows
// to 120 x 172, then its width is evened out about the middle, giving 64, 60, 172 x 172. The
// result may reach outside the frame.
pixel_rect frx_prior_crop(const pixel_rect& face_box) {
    float left = float(face_box.x), top = float(face_box.y);
    float right = float(face_box.x + face_box.width), bottom = float(face_box.y + face_box.height);
    const float w = right - left, h = bottom - top;
    left -= w / 10.f;
    right += w / 10.f;
    top -= h / 3.f;
    bottom += h / 10.f;
    if (bottom - top > right - left) {
        const float d = (bottom - top) - (right - left);
        left -= d / 2.f;
        right = left + (bottom - top);
    } else {
        const float d = (right - left) - (bottom - top);
        top -= d / 2.f;
        bottom = top + (right - left);
    }
    return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
            static_cast<int32_t>(bottom - top)};
}

struct frx_prior_nn<nn::tflite_runner>::impl {
    std::unique_ptr<nn::tflite_runner> runner;
    nn::tensor_dims input_dims;
    nn::tensor_dims output_dims;
    std::vector<float> input;
    std::vector<uint8_t> scratch;
    std::vector<float> output;
};

frx_prior_nn<nn::tflite_runner>::frx_prior_nn(options_storage& options)
    : base("frx_prior_nnTFL"), m_options(&options), m_impl(std::make_unique<impl>()) {
    run_on_recognizer_scheduler();
    const std::string path = resource_manager::instance().get_absolute_url("flow/frx_prior.tflite", true, true).path();
    m_impl->runner = std::make_unique<nn::tflite_runner>(path, "TFLFRXPrior", nn::tflite_runner::mode::xnnpack, 1);
    m_impl->input_dims = m_impl->runner->input_tensor(0);
    m_impl->output_dims = m_impl->runner->output_tensor(0);
    // predict passes a fixed channel count of 3, so a model with another input is refused here.
    VNT_CHECK_MSG(m_impl->input_dims.channels == 3, "the face prior network reads an RGB input");
    m_impl->input.resize(std::size_t(m_impl->input_dims.total()));
    m_impl->scratch.resize(std::size_t(7) * std::size_t(m_impl->input_dims.width) *
                           std::size_t(m_impl->input_dims.height));
    m_impl->output.resize(std::size_t(m_impl->output_dims.total()));
}

frx_prior_nn<nn::tflite_runner>::~frx_prior_nn() = default;

frx_prior_result frx_prior_nn<nn::tflite_runner>::predict(const frame_data& frame, const pixel_rect& face_box) {
    impl& d = *m_impl;
    // The caller can tell this case by empty points and an input size of 0.
    if (!d.runner || !d.runner->is_valid()) return {};
    const int w = d.input_dims.width, h = d.input_dims.height;
    const transformation crop(frx_prior_crop(face_box), pixel_rect(0, 0, w, h), transformation::rotate_t::deg_0, false,
                              false);
    // The box is in the frame's basis, which the warp maps onto the stored pixels itself.
    const transformation& transform = crop;
    nn::preprocess_rgb_input(frame, d.input, d.scratch, std::nullopt, w, h, 3, 1.0, 0.0, transform, 0);
    d.runner->input(d.input.data(), d.input_dims).run().output(d.output.data(), d.output_dims);
    // The points are copied out of the shared output buffer, so a result outlives the next
    // predict.
    return {transform, face_box, d.output, w};
}

void frx_prior_nn<nn::tflite_runner>::clean_impl() {
    // Runs the network once without writing a new input or reading its answer.
    if (m_impl->runner) m_impl->runner->invoke();
}

} // namespace vnt::features
