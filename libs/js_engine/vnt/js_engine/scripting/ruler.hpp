#pragma once
// The script-side ruler, heart-rate monitor and log: `vnt.ruler.getValue()` and
// `vnt.heartRateMonitor.getPulse()` / `getDetectionProgress()` read the last measurement a frame
// carried (0 until one did); `vnt.log(text)` writes an INFO record under "SceneApi".
//
// Threads: updated and read on the thread that runs the owning script engine.
// Engine-internal: nothing here is exported from libarlume.so.
#include <cstdint>
#include <string>

#include "vnt/types/frame_data.hpp"

namespace vnt::scripting {

class ruler {
public:
    // Takes the frame's newest distance measurement, if it has one.
    void update(frame_data& frame);
    float get_value() const { return m_value; }

private:
    float m_value = 0.f;
};

class heart_rate_monitor {
public:
    // Takes the frame's newest pulse measurement, if it has one.
    void update(frame_data& frame);
    float get_pulse() const { return m_pulse; }
    int64_t get_detection_progress() const { return m_detection_progress; }

private:
    uint32_t m_detection_progress = 0;
    float m_pulse = 0.f;
};

} // namespace vnt::scripting

namespace vnt {

// One INFO record "%s" with the text under the tag "SceneApi".
void scripting_log(const std::string& text);

} // namespace vnt
