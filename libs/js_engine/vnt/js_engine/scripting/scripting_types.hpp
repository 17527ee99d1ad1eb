#pragma once
// The basic script API every engine registers on its namespace object: the classes "Touch",
// "EventListener", "Ruler" and "HeartRateMonitor" with their methods, the function "log", and the
// scene API's class "Scene" (an opaque handle to the effect's scene: it has no members yet), and
// the legacy mesh-effect API's class "MeshfxApi".
//
// Bound methods convert missing arguments to undefined and a C++ exception to the ERROR
// "Exception: %s" under "js_binder" and an undefined result. Calling a method on an object that is
// not an instance of its class is a script TypeError.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <cstdint>
#include <memory>
#include <vector>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/js_engine/scripting/bind_module.hpp"

namespace vnt::scripting {

// One touch point as scripts see it (class "Touch", constructor `new vnt.Touch(x, y, id)`).
struct touch {
    float x = 0.f;
    float y = 0.f;
    int64_t id = 0;
};

void register_js_scripting_types(js::bind::module& module);
void register_js_scene_api(js::bind::module& module);
// The class "MeshfxApi" of the legacy mesh-effect API object with its 29 methods.
void register_js_meshfx_api(js::bind::module& module);

// A new "Touch" object holding its own copy of the record.
js::value to_js(js::context& ctx, const touch& record);
// One script array of "Touch" objects.
js::value to_js(js::context& ctx, const std::vector<touch>& records);

} // namespace vnt::scripting
