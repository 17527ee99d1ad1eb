#pragma once
// What the face-bound segmentation features (face, face skin, lips and teeth, neck) share: a
// network over a crop of the first face, opened on the first frame that needs it (one warning when
// the model is missing or off the feature's contract, and no retry until clean), its buffers sized
// from the tensors, the input crop, the network call with byte masks of every output, and the
// border tracker for the features that skip steady frames.
//
// Not thread-safe: one frame task at a time (the recognizer's rule for a feature).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/algorithms/segm_tracker/segm_tracker.hpp"
#include "vnt/recognizer/internal/features/other/segm_frame.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt::features::segm {

// The first face of the frame's face result with landmarks, or none.
const face_data* first_face(const frame_data& frame);

struct face_mask_network {
    face_mask_network(std::string resource, std::string runner_name, segm_contract contract, std::size_t outputs)
        : resource(std::move(resource)), runner_name(std::move(runner_name)), contract(std::move(contract)),
          output_count(outputs) {}

    // The runner, opened on first use; false when it is not available.
    bool ready();
    // The next ready() tries a model that was not available again; outputs to 0, tracker reset.
    void clean();

    // The network on `input` (with `extra` as a second input tensor when given): every output into
    // its buffer and its mask bytes (the frame's byte rule); returns output 0 as a float matrix.
    cv::Mat run(const std::vector<float>* extra = nullptr);

    std::string resource;
    std::string runner_name;
    segm_contract contract;
    std::size_t output_count;
    bool unavailable = false;

    std::unique_ptr<nn::tflite_runner> runner;
    std::vector<float> input;
    std::vector<uint8_t> crop;
    std::vector<std::vector<float>> outputs;
    nn::tensor_dims dims_in;
    nn::tensor_dims dims_out;
    std::vector<std::vector<uint8_t>> masks;
    segm_tracker tracker;
    cv::Mat grey;
};

// Output `index` of the runner must have one channel and the input's width and height.
std::string output_of_input_size(const nn::tflite_runner& runner, std::size_t index);

} // namespace vnt::features::segm
