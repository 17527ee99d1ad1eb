#pragma once
// The files the build puts beside the executable (the engine's resources folder and the
// no-camera picture), and the folder of the network models scripts/fetch-models fetches and
// derives.
#include <cstdlib>
#include <functional>
#include <string>

namespace glimmerly {

// Where the files are looked for when the executable's folder cannot be found.
inline constexpr const char* installed_files_folder = "/usr/share/glimmerly";

struct application_files {
    std::string resources_folder;  // <folder>/resources
    std::string no_camera_picture; // <folder>/noCamerav3.png
    // VNT_MODEL_DIR when set, else ${XDG_CACHE_HOME:-$HOME/.cache}/glimmerly/models (what
    // `scripts/fetch-models --print` prints); empty when neither a cache folder nor a home is known.
    // The engine finds "flow/..." networks in it as a resource path after the resources folder.
    std::string models_folder;
};

using environment_lookup = std::function<const char*(const char*)>;

// The files beside an executable in `executable_folder`; an empty folder gives the installed ones.
application_files applicationFiles(
    const std::string& executable_folder, const environment_lookup& environment = [](const char* name) {
        return static_cast<const char*>(std::getenv(name));
    });

// The host part of a "host[:port]" setting.
std::string hostWithoutPort(const std::string& host_setting);

} // namespace glimmerly
