#pragma once
// Values that describe the running platform in the engine's diagnostics report.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <cstdint>
#include <string>

#include "vnt/utils/interfaces/hardware_class.hpp"

namespace vnt::platform {

// CPU description; nothing of it is known on Linux, so its fields stay zero and empty.
class cpu_env {
public:
    // The process-wide record, created on first use.
    static cpu_env& get();
    // Empty on this platform.
    std::string as_json() const;

private:
    cpu_env() = default;

    std::uint16_t m_id_0 = 0;
    std::uint16_t m_id_1 = 0;
    std::string m_text;
};

// Always interfaces::hardware_class::high (2) on desktop Linux.
interfaces::hardware_class get_hardware_class();
// "linux".
std::string os_name();
// The kernel release as `uname` reports it (for example "6.1.0-18-amd64"); empty if unknown.
std::string os_version();
// Empty on this platform.
std::string device_name();
// GL_RENDERER of the GL context current on the calling thread; without one, the DRM devices'
// driver descriptions joined by ", "; empty when neither is available.
std::string gpu_name();

} // namespace vnt::platform
