/*
 * Looks up the scale factor of one monitor through GDK and logs it. The choice falls from the
 * window's monitor to the primary one and then to the first in the list, and the factor stays 1.0
 * when none is found.
 */
#include "glimmerly/services/display_scaling.hpp"

#include "glimmerly/services/log_file.hpp"

#include <gdk/gdk.h>

#include <cstdio>
#include <string>

namespace glimmerly {

namespace {
std::string printed(const char* label, double factor) {
    char text[64];
    // "%f" prints six decimals, so a factor of 2 reads "2.000000".
    std::snprintf(text, sizeof text, "%s%f", label, factor);
    return text;
}
} // namespace

std::pair<double, double> queryDisplayScaling(GdkWindow* window) {
    double horizontal = 1.0;
    double vertical = 1.0;
    if (GdkDisplay* display = gdk_display_get_default()) {
        GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
        // A display need not have a primary monitor, so this may still leave the pointer null.
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            // Device pixels per application pixel, the same in both directions under GDK.
            int scale = gdk_monitor_get_scale_factor(monitor);
            if (scale > 0) horizontal = vertical = static_cast<double>(scale);
        }
    }
    writeLog(printed("Horizontal scaling: ", horizontal));
    writeLog(printed("Vertical scaling: ", vertical));
    return {horizontal, vertical};
}

} // namespace glimmerly
