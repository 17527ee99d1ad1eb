/*
 * Answers the queries about the running platform, some with fixed values and some by asking the
 * system. gpu_name tries the current GL context first and then the DRM devices; a source that
 * fails yields an empty string, not an error.
 */
#include "vnt/utils/platform.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <xf86drm.h>

#include "vnt/utils/gl/loader.hpp"

namespace vnt::platform {

namespace {

constexpr unsigned gl_renderer = 0x1F01;

std::string gl_renderer_name() {
    using get_string_fn = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<get_string_fn>(gl::get_proc_address("glGetString"));
    if (!get_string) return {};
    const unsigned char* renderer = get_string(gl_renderer);
    return renderer ? reinterpret_cast<const char*>(renderer) : std::string();
}

std::string drm_device_names() {
    constexpr int max_devices = 16;
    drmDevicePtr devices[max_devices] = {};
    const int count = drmGetDevices2(0, devices, max_devices);
    if (count <= 0) return {};
    std::string names;
    for (int i = 0; i < count && i < max_devices; ++i) {
        const drmDevicePtr device = devices[i];
        const char* node = nullptr;
        // The render node comes first because using it needs no DRM authentication. A device with
        // neither node, or whose node cannot be opened, is skipped and the others still count.
        if (device->available_nodes & (1 << DRM_NODE_RENDER))
            node = device->nodes[DRM_NODE_RENDER];
        else if (device->available_nodes & (1 << DRM_NODE_PRIMARY))
            node = device->nodes[DRM_NODE_PRIMARY];
        if (!node) continue;
        const int fd = open(node, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (drmVersionPtr version = drmGetVersion(fd)) {
            std::string name;
            // The lengths are passed along, so the text need not end in a zero byte. The driver's
            // short name stands in for an empty description.
            if (version->desc && version->desc_len > 0)
                name.assign(version->desc, version->desc_len);
            else if (version->name && version->name_len > 0)
                name.assign(version->name, version->name_len);
            if (!name.empty()) {
                if (!names.empty()) names += ", ";
                names += name;
            }
            drmFreeVersion(version);
        }
        close(fd);
    }
    // Must follow the loop, because node points into these entries.
    drmFreeDevices(devices, count);
    return names;
}

} // namespace

cpu_env& cpu_env::get() {
    static cpu_env env;
    return env;
}

std::string cpu_env::as_json() const { return {}; }

interfaces::hardware_class get_hardware_class() { return interfaces::hardware_class::high; }

std::string os_name() { return "linux"; }

std::string os_version() {
    utsname names{};
    if (uname(&names) != 0) return {};
    return names.release;
}

std::string device_name() { return {}; }

std::string gpu_name() {
    if (gl::context_current()) {
        std::string renderer = gl_renderer_name();
        // An unresolved glGetString or a null result arrives here as an empty string and falls
        // through to DRM.
        if (!renderer.empty()) return renderer;
    }
    return drm_device_names();
}

} // namespace vnt::platform
