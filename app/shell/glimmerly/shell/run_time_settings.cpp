/*
 * Starts from the hosts set in the build, lets environment variables override them and refuses
 * malformed host names. The overload taking a reader holds the rules, and the one without
 * arguments feeds it std::getenv, so another source can stand in for the process environment.
 */
#include "glimmerly/shell/run_time_settings.hpp"

#include "glimmerly/services/build_settings.hpp"
#include "vnt/utils/error.hpp"

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace glimmerly {

bool isValidHostSetting(const std::string& text) {
    // Accepts "a" and "a.b:80"; refuses "-a", "a." and "a:", as well as anything with a scheme or
    // path.
    static const std::regex host(R"(^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$)");
    return std::regex_match(text, host);
}

std::string run_time_settings::background_picture_address() const {
    return picture_host.empty() ? std::string() : "https://" + picture_host + "/background2.png";
}

std::string run_time_settings::picture_ca_file(const std::string& fallback) const {
    // The hosts are compared as text, port included, so "a" and "a:443" count as different and
    // give the fallback.
    return !website_certificate.empty() && picture_host == website_host ? website_certificate : fallback;
}

run_time_settings readRunTimeSettings(const environment_reader& environment) {
    run_time_settings settings;
    settings.website_host = std::string(build_settings::website_host);
    settings.picture_host = std::string(build_settings::picture_host);
    auto host_setting = [&](const std::string& name, std::string& value, bool may_be_empty) {
        if (const auto set = environment(name)) {
            // An empty picture host is allowed and makes background_picture_address() empty.
            if (!(set->empty() && may_be_empty) && !isValidHostSetting(*set))
                VNT_THROW_ARGUMENT(name + " must be a host name (with an optional :port), got '" + *set + "'");
            value = *set;
        }
    };
    host_setting("GLIMMERLY_WEBSITE_HOST", settings.website_host, false);
    host_setting("GLIMMERLY_PICTURE_HOST", settings.picture_host, true);
    if (const auto certificate = environment("GLIMMERLY_WEBSITE_CERTIFICATE"))
        settings.website_certificate = *certificate;
    return settings;
}

run_time_settings readRunTimeSettings() {
    return readRunTimeSettings([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        // Unset must stay distinct from empty: unset keeps the build's value, empty replaces it or
        // is refused.
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

} // namespace glimmerly
