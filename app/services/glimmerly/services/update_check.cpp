/*
 * Sets up the process-wide updater, starts it and stops it, sending its findings to the
 * application log.
 */
#include "glimmerly/services/update_check.hpp"

#include "glimmerly/services/log_file.hpp"
#include "glimmerly/services/product.hpp"

namespace glimmerly {

std::string appcastAddress(std::string_view host) {
    if (host.empty()) return {};
    return "https://" + std::string(host) + "/appcast.xml";
}

updater& applicationUpdater() {
    static feed_updater instance([](const std::string& line) { writeLog(line); });
    return instance;
}

void startUpdateCheck(updater& target, std::string_view host) {
    writeLog("Checking update...");
    // Comes before the check is started: feed_updater tests the address on its first start and
    // stays off for good when it is empty.
    target.set_appcast_url(appcastAddress(host));
    target.set_app_details(std::string(company_name), std::string(product_name), std::string(product_version));
    target.set_update_check_interval(update_check_interval_seconds);
    target.check_update_with_ui_and_install();
    target.init();
    writeLog("Update check completed");
}

void cleanupUpdater() { applicationUpdater().cleanup(); }

} // namespace glimmerly
