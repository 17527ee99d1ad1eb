#pragma once
// The registrations of the script engines' own types on the namespace object "vnt": the touch
// record "Touch" (`new vnt.Touch(x, y, id)`), the classes "EventListener", "Ruler" and
// "HeartRateMonitor" of the instances every script engine exposes, the function "log", and the
// legacy mesh-effect class "MeshfxApi" with its 29 methods. The scene API is scene_api.hpp.
//
// Bound calls follow the binder's rules (js_binder.hpp): a failure, a receiver of another class
// included, is the ERROR "Exception: %s" under "js_binder" and an undefined result.
//
// Registration runs in the script engine's constructor, on the constructing thread; a class that
// cannot be created is logged and thrown from here. Engine-internal: nothing here is exported from
// libarlume.so.
#include <cstdint>

#include "vnt/js_engine/js_binder/js_binder.hpp"

namespace vnt::scripting {

// One touch point as scripts see it.
struct touch {
    float x = 0.f;
    float y = 0.f;
    int64_t id = 0;
};

void register_js_scripting_types(js::bind::module& module);
// Needs the scene API's records ("Mat4x4") registered first.
void register_js_meshfx_api(js::bind::module& module);

} // namespace vnt::scripting
