#pragma once
// The settings the environment may change at start: the web site host (every page address and
// both origin checks), the background picture host, and a certificate the web view trusts for
// the site host.
#include <functional>
#include <optional>
#include <string>

namespace glimmerly {

struct run_time_settings {
    std::string website_host;        // never empty
    std::string picture_host;        // empty: the background picture download is skipped
    std::string website_certificate; // PEM file; empty: the system's trust only

    // "https://" + the web site host.
    std::string site_address() const { return "https://" + website_host; }
    // "https://" + the picture host + "/background2.png"; empty without a picture host.
    std::string background_picture_address() const;
    // The certificate bundle for the picture download: the site certificate when the picture
    // comes from the site host, else `fallback`.
    std::string picture_ca_file(const std::string& fallback) const;
};

// Whether the text is a host name with an optional ":port", as the build checks its hosts.
bool isValidHostSetting(const std::string& text);

// The build's hosts, overridden by GLIMMERLY_WEBSITE_HOST and GLIMMERLY_PICTURE_HOST when they
// are set, and GLIMMERLY_WEBSITE_CERTIFICATE. A bad host (or an empty site host) throws
// std::invalid_argument naming the variable and the value.
using environment_reader = std::function<std::optional<std::string>(const std::string&)>;
run_time_settings readRunTimeSettings(const environment_reader& environment);
run_time_settings readRunTimeSettings();

} // namespace glimmerly
