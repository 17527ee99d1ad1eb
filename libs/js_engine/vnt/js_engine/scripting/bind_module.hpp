#pragma once
// The exposure of engine-owned instances on the namespace object through which effect scripts
// reach an engine (`vnt::js::bind::module`, js_binder.hpp): `expose_instance_to_js(module,
// "EventListener", &listener)` puts a script object of the registered class "EventListener" at
// `vnt.eventListener`.
//
// An exposed object holds a heap std::shared_ptr to the instance that owns nothing; the class's
// finalizer (the binder's, as for every bound class) deletes that pointer, never the instance, so
// the instance must outlive the context.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <cctype>
#include <memory>
#include <string>

#include "vnt/js_engine/js_binder/js_binder.hpp"
#include "vnt/js_engine/js_engine.hpp"

namespace vnt {

// Exposes `instance` (kept alive by its owner) as a new object of the registered class
// `class_name`, stored on the namespace object under the class name with its first letter in
// lower case. An unregistered class throws `vnt::js::exception` "JSContext has no class".
template <typename T>
void expose_instance_to_js(js::bind::module& module, std::string class_name, T* instance) {
    auto data = std::make_unique<std::shared_ptr<T>>(instance, [](T*) {});
    js::context& ctx = module.get_context();
    js::class_t object = ctx.new_object_of_class(class_name, data.get());
    data.release(); // the object's finalizer owns it now
    if (!class_name.empty()) class_name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(class_name[0])));
    module.get_object().set_property(class_name, object.object().to_value());
}

} // namespace vnt
