#pragma once
// The realtime processor: live camera frames go to the player's recognizer, which runs on the
// pushing thread (synchronous modes) or on its one worker thread (asynchronous modes); a pop moves
// the newest recognised frame out. The forwarding modes hand back the processor's copy of the last
// pushed frame (without results) from the moment a pop finds the recognizer's new feature set not
// yet processed until the first push that finds it processed; that push clears the recognizer's
// queued frames.
//
// Errors: a mode outside 0 to 3 makes setup raise std::runtime_error "unknown realtime processor
// mode" (after the base setup; the player keeps the processor attached) and every later pop raise it.
// Threads: as vnt::interfaces::frame_processor. Each push keeps a new copy of the pushed frame, so a
// forwarded frame data the host still draws is never changed under it.
#include <atomic>
#include <memory>
#include <mutex>

#include "vnt/effect_player/internal/processor/frame_processor.hpp"

namespace vnt {

class realtime_processor : public frame_processor {
public:
    realtime_processor(interfaces::realtime_processor_mode mode, const processor_configuration& configuration);
    ~realtime_processor() override;

    interfaces::processor_type get_type() override { return interfaces::processor_type::realtime; }
    void push(const std::shared_ptr<interfaces::frame_data>& frame_data) override;
    interfaces::processor_result pop() override;
    void setup(effect_player& player) override;
    void teardown(effect_player& player) override;

private:
    bool forwarding() const;

    interfaces::realtime_processor_mode m_mode;
    std::atomic<bool> m_recognition_ready{true};
    std::shared_ptr<interfaces::frame_data> m_last_input;
    // Guards m_last_input: a push replaces it while a pop hands it out.
    std::mutex m_last_input_mutex;
};

} // namespace vnt
