#pragma once
#include <string>

namespace glimmerly {

// Opens a web address in the user's default browser: starts "xdg-open" with the address as its
// only argument (no shell) and does not wait for it. An empty address, or one that begins with
// "-" (which the opener would read as an option), is not opened. When the opener cannot be
// started (not installed), one line in the log says so.
void openUrlInDefaultBrowser(const std::string& address);

} // namespace glimmerly
