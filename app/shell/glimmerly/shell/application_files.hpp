#pragma once
// The files the build puts beside the executable: the engine's resources folder and the
// no-camera picture.
#include <string>

namespace glimmerly {

// Where the files are looked for when the executable's folder cannot be found.
inline constexpr const char* installed_files_folder = "/usr/share/glimmerly";

struct application_files {
    std::string resources_folder;  // <folder>/resources
    std::string no_camera_picture; // <folder>/noCamerav3.png
};

// The files beside an executable in `executable_folder`; an empty folder gives the installed ones.
application_files applicationFiles(const std::string& executable_folder);

// The host part of a "host[:port]" setting.
std::string hostWithoutPort(const std::string& host_setting);

} // namespace glimmerly
