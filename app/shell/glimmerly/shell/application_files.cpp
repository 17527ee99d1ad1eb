#include "glimmerly/shell/application_files.hpp"

namespace glimmerly {

application_files applicationFiles(const std::string& executable_folder) {
    const std::string folder = executable_folder.empty() ? installed_files_folder : executable_folder;
    return {folder + "/resources", folder + "/noCamerav3.png"};
}

std::string hostWithoutPort(const std::string& host_setting) { return host_setting.substr(0, host_setting.find(':')); }

} // namespace glimmerly
