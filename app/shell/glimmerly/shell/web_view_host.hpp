#pragma once
// The web view host: configures the application's web view, puts the device list and the
// version into the page's local storage at the creation of every document, opens the control
// page, keeps the view on https addresses and hands the page's messages to the page commands.
// Everything here runs on the UI thread.
#include <string>
#include <vector>

#include "glimmerly/platform/web_view.hpp"
#include "glimmerly/shell/page_commands.hpp"

namespace glimmerly {

// The two scripts that run at every document's creation, before the page's own scripts.
struct page_scripts {
    std::string version;     // stores "glyWindowsVersion"
    std::string device_list; // stores "glyAvailableDevices"
};

// The device names as a JSON array without indentation (bytes that are not UTF-8 become
// U+FFFD), logged as "device names string: " + the text, and the scripts that store it and the
// application's version. Both values are inserted as escaped string literals, so the page reads
// exactly the JSON text and the version, whatever characters the names hold.
page_scripts makePageScripts(const std::vector<std::string>& device_names);

// The navigation guard: true (go on) only when the address begins with exactly "https".
bool onNavigationStarting(const std::string& uri);

// Applies the settings (scripts, default dialogs and web messages on, developer tools off),
// registers the version script and then the device-list script, navigates to
// `context.site_address` + "/controls2", and then registers the navigation guard and the page
// commands over `context`. `view` must outlive its handlers (it owns them).
void hostWebView(web_view& view, const page_scripts& scripts, page_command_context context);

} // namespace glimmerly
