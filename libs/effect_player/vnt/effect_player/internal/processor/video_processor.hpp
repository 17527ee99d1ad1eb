#pragma once
// The video processor: each pushed frame is recognised at once on the pushing thread (the
// recognizer is synchronous while it is attached) and the next pop moves it out; a second pop after
// one push returns `empty`.
//
// Threads: as vnt::interfaces::frame_processor.
#include <memory>

#include "vnt/effect_player/internal/processor/frame_processor.hpp"

namespace vnt {

class video_processor : public frame_processor {
public:
    explicit video_processor(const processor_configuration& configuration);
    ~video_processor() override;

    interfaces::processor_type get_type() override { return interfaces::processor_type::video; }
    void push(const std::shared_ptr<interfaces::frame_data>& frame_data) override;
    interfaces::processor_result pop() override;
    void setup(effect_player& player) override;
    void teardown(effect_player& player) override;
};

} // namespace vnt
