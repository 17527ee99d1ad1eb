/*
 * Runs video frames through the recognizer one at a time: push hands a frame in, and pop moves the
 * result into a new frame data. Unlike the realtime processor it keeps no copy of the input, so
 * pop has nothing to forward and answers empty when no result waits. Push and pop hold m_mutex
 * shared; setup and teardown hold it exclusively.
 */
#include "vnt/effect_player/internal/processor/video_processor.hpp"

#include "vnt/recognizer/recognizer.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

using interfaces::processor_result;
using interfaces::processor_status;

video_processor::video_processor(const processor_configuration& configuration) : frame_processor(configuration) {}

video_processor::~video_processor() = default;

void video_processor::setup(effect_player& player) {
    std::unique_lock lock(m_mutex);
    frame_processor::setup(player);
    reset_current_effect();
    player_recognizer().set_mode(interfaces::recognizer_mode::SYNCHRONOUS);
}

void video_processor::teardown(effect_player& player) {
    std::unique_lock lock(m_mutex);
    frame_processor::teardown(player);
}

void video_processor::push(const std::shared_ptr<interfaces::frame_data>& frame_data) {
    std::shared_lock lock(m_mutex);
    if (!check_player()) return;
    if (!frame_data) {
        logger::print(severity_level::error, "video_processor", "Frame data is nullptr!");
        return;
    }
    auto& frame = engine_frame_data(frame_data, "frame_data");
    update_recognizer_features();
    add_feature_params(frame);
    player_recognizer().push(frame_data);
    calc_push_frame_fps();
}

processor_result video_processor::pop() {
    std::shared_lock lock(m_mutex);
    if (!check_player()) return {processor_status::detached, nullptr};
    // Each pop fills its own frame data, so a result the host still holds is not overwritten by a
    // later one.
    auto out = std::make_shared<vnt::frame_data>();
    if (!player_recognizer().pop(*out)) return {processor_status::empty, nullptr};
    report_recognized(*out);
    return {processor_status::processed, out};
}

} // namespace vnt
