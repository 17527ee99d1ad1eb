#pragma once
// The glasses feature: decides every frame whether the user wears glasses by counting, in a small
// square around each eye of the first face, the pixels where its occlusion feature's mask is zero
// (more than 10 in either square: glasses). It publishes one vnt::glasses_event on every frame;
// with the placeholder occlusion the mask is empty and the flag is always false.
#include <memory>

#include "vnt/recognizer/internal/features/other/occlusion.hpp"

namespace vnt::features {

class glasses : public base<glasses> {
public:
    using occlusion_t = occlusion<nn::dummy_runner>;

    explicit glasses(options_storage& options) : glasses(options, std::make_unique<occlusion_t>()) {}
    // Over another occlusion instance (for tests).
    glasses(options_storage&, std::unique_ptr<occlusion_t> occlusion_feature);

    void process_impl(frame_data& frame) override;
    void clean_impl() override;

private:
    std::unique_ptr<occlusion_t> occlusion_feature;
};

} // namespace vnt::features
