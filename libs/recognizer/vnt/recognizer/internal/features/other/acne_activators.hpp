#pragma once
// Activators of the acne and eye-bag family: features that do no work and publish nothing. They
// exist so that one public feature id pulls a group of features into the recognizer, and so that
// other features can name them as dependencies (the registry holds what each one brings in):
// acne_detector brings the face tracking in and is what the face reconstruction injector waits
// for; eyebags<dummy_runner> brings the face tracking in for the eye-bag features. acne_inpaint
// has no registry entry, so the recognizer never makes one.
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/nn/dummy_runner.hpp"

namespace vnt::features {

class acne_detector : public base<acne_detector> {
public:
    acne_detector() : base("ACNE_DETECTOR") {}
    void process_impl(frame_data&) override {}
};

class acne_inpaint : public base<acne_inpaint> {
public:
    acne_inpaint() : base("ACNE_INPAINT") {}
    void process_impl(frame_data&) override {}
};

template <typename runner_t>
class eyebags;

// Over the placeholder runner: its runner stays empty.
template <>
class eyebags<nn::dummy_runner> : public base<eyebags<nn::dummy_runner>> {
public:
    eyebags() : base("EyeBagsDummy") {}
    void process_impl(frame_data&) override {}
    void clean_impl() override {}

private:
    std::unique_ptr<nn::dummy_runner> m_runner;
};

} // namespace vnt::features
