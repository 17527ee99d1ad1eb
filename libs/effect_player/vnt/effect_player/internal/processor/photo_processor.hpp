#pragma once
// The photo processor: one still image, recognised on demand. A push stores the frame data (and,
// attached, resets the effect and clears the recognizer); the next pop recognises it in three
// synchronous passes on the popping thread and returns the result as `processed`; later pops hand
// the same result back as `forwarded` until a push, a change of the effect's feature parameters or
// the effect's "recognizer_features_update" event makes the image dirty again.
//
// Errors: a pop passes on the frame data's error when the pushed frame holds no image.
// Threads: as vnt::interfaces::frame_processor; recognition runs inside pop.
#include <atomic>
#include <memory>
#include <mutex>

#include "vnt/effect_player/internal/processor/frame_processor.hpp"

namespace vnt::interfaces {
class effect_event_listener;
}

namespace vnt {

class photo_processor : public frame_processor {
public:
    explicit photo_processor(const processor_configuration& configuration);
    ~photo_processor() override;

    interfaces::processor_type get_type() override { return interfaces::processor_type::photo; }
    void push(const std::shared_ptr<interfaces::frame_data>& frame_data) override;
    interfaces::processor_result pop() override;
    void setup(effect_player& player) override;
    void teardown(effect_player& player) override;
    void on_feature_params_changed(const feature_params_map& params) override;

private:
    std::shared_ptr<interfaces::frame_data> m_input;
    std::shared_ptr<interfaces::frame_data> m_output;
    std::shared_ptr<interfaces::effect_event_listener> m_effect_event_listener;
    std::atomic<bool> m_dirty{false};
    // Guards m_input and m_output: a push replaces the input while a pop reads both.
    std::mutex m_io_mutex;
};

} // namespace vnt
