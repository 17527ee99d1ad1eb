#include "vnt/recognizer/internal/features/face/face_mask_network.hpp"

#include <algorithm>

#include "vnt/types/frame_events.hpp"

namespace vnt::features::segm {

const face_data* first_face(const frame_data& frame) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces.front().landmarks.empty()) return nullptr;
    return &result->faces.front();
}

bool face_mask_network::ready() {
    if (runner) return runner->is_valid();
    if (unavailable) return false;
    runner = open_segm_runner(resource, runner_name, contract);
    if (!runner) {
        unavailable = true;
        return false;
    }
    dims_in = runner->input_tensor(0);
    dims_out = runner->output_tensor(0);
    input.assign(std::size_t(dims_in.total()), 0.f);
    crop.assign(std::size_t(dims_in.width) * std::size_t(dims_in.height) * 7, 0);
    outputs.assign(output_count, std::vector<float>(std::size_t(dims_out.total()), 0.f));
    masks.assign(output_count, {});
    return runner->is_valid();
}

void face_mask_network::clean() {
    for (auto& output : outputs) std::fill(output.begin(), output.end(), 0.f);
    tracker.reset();
    unavailable = false;
}

cv::Mat face_mask_network::run(const std::vector<float>* extra) {
    runner->input(input.data(), dims_in);
    if (extra) runner->input(extra->data(), dims_out);
    runner->run();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        runner->output(outputs[i].data(), dims_out);
        to_mask_bytes(outputs[i].data(), outputs[i].size(), masks[i]);
    }
    return float_mat(outputs[0], dims_out);
}

std::string output_of_input_size(const nn::tflite_runner& runner, std::size_t index) {
    const auto in = runner.input_tensor(0);
    const auto out = runner.output_tensor(index);
    if (out.channels == 1 && out.width == in.width && out.height == in.height) return {};
    return "output " + std::to_string(index) + " is " + shape_text(out) + ", " + std::to_string(in.width) + "x" +
           std::to_string(in.height) + "x1 expected";
}

} // namespace vnt::features::segm
