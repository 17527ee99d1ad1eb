#pragma once
// The two activators of the acne and eye-bag family that own a face reconstruction: they construct
// it (so the paint network is loaded, or its absence warned about, once per instance) and never run
// it. Public id 15 (eyebags_inpaint) and 25 (acne_eyebags, which pulls in the face acne network
// through its registry entry) switch their groups on; no frame event comes from them.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/face_reconstruction.hpp"

namespace vnt::features {

class eyebags_inpaint : public base<eyebags_inpaint> {
public:
    // Runs on the recognizer's scheduler when its reconstruction does.
    eyebags_inpaint();
    ~eyebags_inpaint() override;

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

private:
    std::unique_ptr<face_reconstruction<nn::tflite_runner>> m_reconstruction;
};

class acne_eyebags : public base<acne_eyebags> {
public:
    acne_eyebags();
    ~acne_eyebags() override;

    void process_impl(frame_data& frame) override;

private:
    std::unique_ptr<face_reconstruction<nn::tflite_runner>> m_reconstruction;
};

} // namespace vnt::features
