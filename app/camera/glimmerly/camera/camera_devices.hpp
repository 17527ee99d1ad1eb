#pragma once
// The cameras the control page offers: the computer's V4L2 capture devices in node order, their
// names made unique and cleaned for JSON, and the check whether one can be opened now.
//
// A device's position in the list is the camera index the page commands use. The list keeps each
// device's node path and finds the node's current engine index (the numbering of
// `vnt::enumerate_video_capture_devices`) when it is checked or opened, so a node that starts or
// stops reporting capture later (a v4l2loopback node once a writer holds it) cannot shift it.
// Everything here runs on the UI thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glimmerly {

// One line of the application's log file.
using log_writer = std::function<void(const std::string&)>;

struct camera_device {
    std::string name; // the driver's card name (bytes, not necessarily UTF-8), later made unique and cleaned
    std::string path; // "/dev/video2"
};

// The cameras in node order, leaving out `own_output_node`, the node the virtual camera writes to
// (empty: none). Never fails: nodes that cannot be opened or queried are left out.
std::vector<camera_device> enumerateVideoDevices(const std::string& own_output_node = {});

// Later entries with a name seen before get "_01", "_02", … "_10" (the count of that name so far,
// at least two digits); names are compared as given, before any suffix.
void make_names_unique(std::vector<std::string>& names);

// Each name that cannot be serialised as JSON (bytes that are not UTF-8) has every byte that is not
// an ASCII letter, digit or space replaced by a space; other names stay as they are.
std::vector<std::string> clean_names(std::vector<std::string> names);

std::vector<std::string> names_of(const std::vector<camera_device>& devices);

// The start-up's device step: enumerates, makes the names unique and cleans them, logging each stage.
// Throws std::runtime_error "videoDevices parsing failed" (after logging "video devices not found")
// when any of it fails.
std::vector<camera_device> list_camera_devices(const log_writer& log, const std::string& own_output_node = {});

// The node's engine index now, or nothing when it is no camera any more.
std::optional<unsigned int> engine_index_of(const std::string& path);

// Whether the device at that position of the list can be opened now (present and not held by
// another capture), with the check's log lines. Never throws.
bool is_camera_available(const std::vector<camera_device>& devices, unsigned int index, const log_writer& log);

} // namespace glimmerly
