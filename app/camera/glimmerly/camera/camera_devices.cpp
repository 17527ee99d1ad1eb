/*
 * Builds the list of capture devices offered to the user and tells whether one of them can be
 * opened now. `list_camera_devices` runs enumeration, unique naming and cleaning over a vector of
 * names kept parallel to the devices, then writes the names back by position. No state is kept
 * between calls: the availability check looks the stored node path up in a fresh enumeration,
 * because a position in the list and the engine's index can differ.
 */
#include "glimmerly/camera/camera_devices.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "vnt/spal/camera/v4l2_devices.hpp"

namespace glimmerly {

namespace {

// Equal strings match without touching the file system; otherwise the paths are resolved, so a
// symbolic link to /dev/video2 matches /dev/video2. A path that cannot be examined counts as a
// different node.
bool same_node(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += name + ", ";
    return text;
}

bool is_ascii_alphanumeric_or_space(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

} // namespace

std::vector<camera_device> enumerateVideoDevices(const std::string& own_output_node) {
    std::vector<camera_device> devices;
    try {
        for (auto& device : vnt::enumerate_video_capture_devices()) {
            if (!own_output_node.empty() && same_node(device.path, own_output_node)) continue;
            devices.push_back({std::move(device.name), std::move(device.path)});
        }
    } catch (const std::exception&) {
        // The names found so far.
    }
    return devices;
}

void make_names_unique(std::vector<std::string>& names) {
    std::map<std::string, int> counts;
    for (auto& name : names) {
        // The reference is taken under the original name and stays valid when `name` gets its
        // suffix below, so a third "N" finds count 2 and becomes "N_02".
        int& count = counts[name];
        if (count > 0) {
            std::string suffix = std::to_string(count);
            if (suffix.size() < 2) suffix.insert(0, "0");
            ++count;
            name += "_" + suffix;
        } else {
            count = 1;
        }
    }
}

std::vector<std::string> clean_names(std::vector<std::string> names) {
    for (auto& name : names) {
        // Serialising is the test for valid UTF-8: with its default error handler, dump() throws
        // on invalid bytes.
        try {
            (void)nlohmann::json(name).dump();
        } catch (const std::exception&) {
            for (auto& c : name)
                if (!is_ascii_alphanumeric_or_space(static_cast<unsigned char>(c))) c = ' ';
        }
    }
    return names;
}

std::vector<std::string> names_of(const std::vector<camera_device>& devices) {
    std::vector<std::string> names;
    names.reserve(devices.size());
    for (const auto& device : devices) names.push_back(device.name);
    return names;
}

std::vector<camera_device> list_camera_devices(const log_writer& log, const std::string& own_output_node) {
    try {
        log("finding video devices...");
        auto devices = enumerateVideoDevices(own_output_node);
        auto names = names_of(devices);
        make_names_unique(names);
        log("video devices found: " + std::to_string(names.size()));
        log("video devices found: " + joined(names));
        log("cleaning camera devices...");
        names = clean_names(std::move(names));
        log("clean video devices found: " + joined(names));
        log("camera devices cleaned");
        // None of the steps adds, drops or reorders names, so names[i] still belongs to
        // devices[i].
        for (size_t i = 0; i < devices.size(); ++i) devices[i].name = std::move(names[i]);
        return devices;
    } catch (const std::exception&) {
        log("video devices not found");
        throw std::runtime_error("videoDevices parsing failed");
    }
}

std::optional<unsigned int> engine_index_of(const std::string& path) {
    // Counts through the engine's full enumeration, including a node the list left out: with the
    // own output node at engine index 0, a webcam right after it has index 1.
    unsigned int index = 0;
    for (const auto& device : vnt::enumerate_video_capture_devices()) {
        if (device.path == path) return index;
        ++index;
    }
    return std::nullopt;
}

bool is_camera_available(const std::vector<camera_device>& devices, unsigned int index, const log_writer& log) {
    log("check cam access");
    log("checking camera: " + std::to_string(index));
    bool available = false;
    try {
        // A position past the end, such as index 0 of an empty list, is reported as unavailable.
        if (index < devices.size()) {
            if (auto engine_index = engine_index_of(devices[index].path))
                available = vnt::is_video_capture_device_free(*engine_index);
        }
    } catch (const std::exception&) {
        available = false;
    }
    log(available ? "camera opened" : "Error opening the camera!");
    log("releasing camera...");
    log("camera released");
    return available;
}

} // namespace glimmerly
