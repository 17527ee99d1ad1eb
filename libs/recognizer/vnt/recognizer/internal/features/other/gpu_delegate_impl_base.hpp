#pragma once
// The base of the private record of the segmentation features whose network depends on the
// image's orientation (background, skin, hair, body): one runner per orientation ("vert": the
// upright image is higher than wide; "horiz": wider), opened on the first frame that asks for it
// and named base name + "_vert_xnnpack" / "_horiz_xnnpack"; the derived record gives the model of
// each orientation and its contract, and sizes its buffers from each new runner (`update_buffers`).
//
// A model that is missing or off its contract leaves its slot empty and marks it unavailable: one
// warning (segm_frame.hpp), no retry on later frames until `forget_unavailable` (the feature's
// clean). Every runner opening in the process, by any runner set, holds one mutex, so features that
// run side by side load their models one after the other. Not thread-safe otherwise: one frame task
// at a time.
#include <memory>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/features/other/segm_frame.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

class gpu_delegate_impl_base {
public:
    explicit gpu_delegate_impl_base(std::string base_name);
    virtual ~gpu_delegate_impl_base();

    // The runner of the orientation, opened first if it is not yet (and not marked unavailable).
    // The slot is empty when the model is not available.
    std::unique_ptr<nn::tflite_runner>& get_runner(bool landscape, nn::tflite_runner::mode mode);
    // The next get_runner tries the models marked unavailable again.
    void forget_unavailable();

    // Reads the new runner's shapes into dims_in / dims_out and grows the buffers.
    virtual void update_buffers(std::unique_ptr<nn::tflite_runner>& runner) = 0;
    virtual const char* model_path(bool landscape) const = 0;
    virtual segm::segm_contract model_contract(bool landscape) const = 0;

    nn::tensor_dims dims_in;
    nn::tensor_dims dims_out;
    std::vector<float> input;
    std::vector<uint8_t> crop;
    std::vector<float> output;
    std::string base_name;
    std::unique_ptr<nn::tflite_runner> xnnpack_vert_runner;
    std::unique_ptr<nn::tflite_runner> xnnpack_horiz_runner;

private:
    void create_runner_if_required(bool landscape, nn::tflite_runner::mode mode);

    bool m_vert_unavailable = false;
    bool m_horiz_unavailable = false;
};

} // namespace vnt::features
