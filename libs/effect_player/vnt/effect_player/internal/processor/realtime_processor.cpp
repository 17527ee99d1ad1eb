/*
 * Feeds live frames to the player's recognizer and returns either its results or, in the
 * forwarding modes, a copy of the last input. The pushing and popping sides meet in
 * m_recognition_ready: pop lowers it when the recognizer has not caught up, and push raises it
 * again once it has. Push and pop share m_mutex, while setup and teardown take it exclusively, so
 * the player is not attached or detached halfway through a frame.
 */
#include "vnt/effect_player/internal/processor/realtime_processor.hpp"

#include "vnt/recognizer/recognizer.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

using interfaces::processor_result;
using interfaces::processor_status;
using interfaces::realtime_processor_mode;

// The initial frame data is what a forwarding pop hands out when nothing has been pushed yet.
realtime_processor::realtime_processor(realtime_processor_mode mode, const processor_configuration& configuration)
    : frame_processor(configuration), m_mode(mode), m_last_input(interfaces::frame_data::create()) {}

realtime_processor::~realtime_processor() = default;

bool realtime_processor::forwarding() const {
    switch (m_mode) {
    case realtime_processor_mode::synchronous:
    case realtime_processor_mode::asynchronous:
        return false;
    case realtime_processor_mode::synchronous_forwarding:
    case realtime_processor_mode::asynchronous_forwarding:
        return true;
    }
    VNT_THROW("unknown realtime processor mode");
}

void realtime_processor::setup(effect_player& player) {
    std::unique_lock lock(m_mutex);
    frame_processor::setup(player);
    switch (m_mode) {
    case realtime_processor_mode::synchronous:
    case realtime_processor_mode::synchronous_forwarding:
        player_recognizer().set_mode(interfaces::recognizer_mode::SYNCHRONOUS);
        return;
    case realtime_processor_mode::asynchronous:
    case realtime_processor_mode::asynchronous_forwarding:
        player_recognizer().set_mode(interfaces::recognizer_mode::ASYNCHRONOUS);
        return;
    }
    VNT_THROW("unknown realtime processor mode");
}

void realtime_processor::teardown(effect_player& player) {
    std::unique_lock lock(m_mutex);
    frame_processor::teardown(player);
}

void realtime_processor::push(const std::shared_ptr<interfaces::frame_data>& frame_data) {
    std::shared_lock lock(m_mutex);
    if (!check_player()) return;
    if (!frame_data) {
        logger::print(severity_level::error, "realtime_processor", "Frame data is nullptr!");
        return;
    }
    auto& frame = engine_frame_data(frame_data, "frame_data");
    update_recognizer_features();
    // A new copy each time: the host may still be drawing the one forwarded before.
    auto last_input = std::make_shared<vnt::frame_data>();
    // Copied before add_feature_params and the recognizer get the frame, and outside
    // m_last_input_mutex, so a pop waits only for the pointer swap.
    copy_frame_data(frame, *last_input);
    {
        std::lock_guard last_lock(m_last_input_mutex);
        m_last_input = std::move(last_input);
    }
    auto& recognizer = player_recognizer();
    // Runs only after a forwarding pop lowered the flag; otherwise it stays true. Clearing comes
    // before the push below, so frames queued earlier are dropped but this one is kept.
    if (!m_recognition_ready && recognizer.is_frame_processed()) {
        recognizer.clear();
        m_recognition_ready = true;
    }
    add_feature_params(frame);
    recognizer.push(frame_data);
    calc_push_frame_fps();
}

processor_result realtime_processor::pop() {
    std::shared_lock lock(m_mutex);
    if (!check_player()) return {processor_status::detached, nullptr};
    auto& recognizer = player_recognizer();
    if (forwarding() && !recognizer.is_frame_processed()) m_recognition_ready = false;
    // In the modes that do not forward, the flag is never lowered, so this branch is always taken.
    if (m_recognition_ready) {
        auto out = std::make_shared<vnt::frame_data>();
        if (!recognizer.pop(*out)) return {processor_status::empty, nullptr};
        report_recognized(*out);
        return {processor_status::processed, out};
    }
    std::lock_guard last_lock(m_last_input_mutex);
    return {processor_status::forwarded, m_last_input};
}

} // namespace vnt
