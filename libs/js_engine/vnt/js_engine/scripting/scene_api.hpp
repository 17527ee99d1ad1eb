#pragma once
// The scene API as effect scripts see it on the namespace object "vnt": the 18 enumerations of the
// engine interface, its 37 classes and its 11 value records, registered in that order (scripts
// that enumerate the namespace see them so). Each class family declares its registrations in its
// own scene_api_<family>.hpp; the records' and enumerations' live in scene_api.cpp.
//
// Registration runs in the script engine's constructor, on the constructing thread; a class that
// cannot be created is logged under "js_binder" and thrown from here, so the engine fails.
// Engine-internal: nothing here is exported from libarlume.so.
#include "vnt/js_engine/js_binder/js_binder.hpp"

namespace vnt::scripting {

void register_js_scene_api(js::bind::module& module);

} // namespace vnt::scripting
