#pragma once
// The engine version and the version of the resource set this engine expects.
//
// Exported: hosts read the versions.
#include <string>

#include "vnt/utils/export.hpp"

namespace vnt::utils {

VNT_EXPORT std::string get_vantor_sdk_version();           // "1.12.1-g8d30c23afd"
VNT_EXPORT std::string get_vantor_sdk_resources_version(); // "5.0.0"
VNT_EXPORT std::string sdk_version_string();
VNT_EXPORT std::string resources_version_string();

} // namespace vnt::utils
