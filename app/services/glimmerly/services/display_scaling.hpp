#pragma once
// The display scaling of the monitor that shows the application.
#include <utility>

typedef struct _GdkWindow GdkWindow;

namespace glimmerly {

// The scale factor of the monitor of `window` (the primary monitor, or the first, without one),
// as horizontal and vertical factors; 1.0 and 1.0 when GDK has no display. Logs
// "Horizontal scaling: " and "Vertical scaling: " with the factors printed as "%f". UI thread.
std::pair<double, double> queryDisplayScaling(GdkWindow* window = nullptr);

} // namespace glimmerly
