#pragma once
// What the application says about itself.
#include <string>
#include <string_view>

#include "glimmerly/services/build_settings.hpp"

namespace glimmerly {

inline constexpr std::string_view product_version = "2.0.44";
inline constexpr std::string_view product_name = "Glimmerly";
inline constexpr std::string_view company_name = "Orrin Works Inc.";

// "https://" + the web site host: the base of every page address and the only origin whose
// pages may connect to the preview server.
inline std::string websiteBaseAddress() { return "https://" + std::string(build_settings::website_host); }

} // namespace glimmerly
