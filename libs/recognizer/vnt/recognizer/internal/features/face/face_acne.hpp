#pragma once
// Acne of the first face: face_acne finds it with the acne network ("flow/acne.tflite": 1280 x 720 x
// 4 floats in, 1280 x 720 x 2 out, interleaved) on the frame warped so that the eye and mouth corners
// sit at fixed places (luma, U, V as byte / 255 and a feedback plane), and publishes the acne mask
// (event 481: 1280 x 720 bytes, clamp(lround((1 - o) x 255)) of output channel 0, 128 and more
// marking acne; its basis the crop transformation). The feedback is the first 1280 x 720 floats of
// the previous run's whole output buffer after 1 - v (buffer order, so interleaved values); it
// survives frames without a face and clean, which only zeroes the network input. The input is
// written straight into the interpreter's tensor and the output read there, with no float copies;
// the crop is warped band by band on OpenCV's threads with OpenCV's own sampling
// (face_acne_warp.hpp), each band converted and written while it is in the cache; the mask and
// feedback are made on the calling thread, which has the output in its cache from the run.
//
// face_acne_inpaint (public id 16) repaints the acne mask's holes (and the host's regions) with its
// own face reconstruction on every frame that carries the mask; without the mask it does nothing.
//
// A missing or misshapen acne model gives one warning per process and file and no runner: no mask,
// so the inpaint does nothing either. Threads: one call at a time per instance.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/face_reconstruction.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::features {

// The mask byte of one score: clamp(lround((1 - o) x 255), 0, 255); a non-finite score gives 0.
uint8_t acne_mask_byte(float score);

// One row of the network input: n pixels of Y, U, V bytes (`yuv` three a pixel, or the `luma` and
// interleaved `chroma` planes when yuv is null) as byte / 255, each followed by its feedback value.
void acne_input_row(const uint8_t* yuv, const uint8_t* luma, const uint8_t* chroma, const float* feedback, int n,
                    float* input);
// n mask bytes (acne_mask_byte of every second value of `scores`) and n feedback values (1 - v of
// `values`), several at a time.
void acne_mask_and_feedback(const float* scores, const float* values, std::size_t n, uint8_t* mask, float* feedback);

template <typename runner_t>
class face_acne;

template <>
class face_acne<nn::tflite_runner> : public base<face_acne<nn::tflite_runner>> {
public:
    face_acne();
    ~face_acne() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

    struct nn_state;

private:
    std::unique_ptr<nn_state> m_state;
};

template <>
class face_acne<nn::dummy_runner> : public base<face_acne<nn::dummy_runner>> {
public:
    face_acne() : base("FaceAcneDummy") {}
};

class face_acne_inpaint : public base<face_acne_inpaint> {
public:
    face_acne_inpaint();
    ~face_acne_inpaint() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

private:
    std::unique_ptr<face_reconstruction<nn::tflite_runner>> m_reconstruction;
};

} // namespace vnt::features
