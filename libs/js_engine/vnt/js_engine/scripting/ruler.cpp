#include "vnt/js_engine/scripting/ruler.hpp"

#include "vnt/types/frame_events.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::scripting {

void ruler::update(frame_data& frame) {
    if (const auto* measured = frame.try_get_data<ruler_event>()) m_value = measured->value;
}

void heart_rate_monitor::update(frame_data& frame) {
    if (const auto* measured = frame.try_get_data<pulse_event>()) {
        // The progress is widened with its sign, then kept as the unsigned member it is.
        m_detection_progress = static_cast<uint32_t>(static_cast<int32_t>(measured->value.detection_progress));
        m_pulse = measured->value.pulse;
    }
}

} // namespace vnt::scripting

namespace vnt {

void scripting_log(const std::string& text) { logger::print(severity_level::info, "SceneApi", "%s", text.c_str()); }

} // namespace vnt
