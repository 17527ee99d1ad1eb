#pragma once
// The application's use of the updater: its settings, the start and the clean-up.
#include <string>
#include <string_view>

#include "glimmerly/services/build_settings.hpp"
#include "glimmerly/services/updater.hpp"

namespace glimmerly {

inline constexpr int update_check_interval_seconds = 3600;

// "https://" + host + "/appcast.xml"; empty for an empty host.
std::string appcastAddress(std::string_view host = build_settings::update_host);

// The process-wide updater; it reports to the application log.
updater& applicationUpdater();

// Start-up: logs "Checking update...", configures and starts the updater (feed address, company,
// application and version, the interval, an immediate check, the periodic checks), then logs
// "Update check completed". Neither line depends on the outcome.
void startUpdateCheck(updater& target, std::string_view host = build_settings::update_host);

// Shutdown and failure paths: stops the process-wide updater.
void cleanupUpdater();

} // namespace glimmerly
