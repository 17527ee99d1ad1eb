#pragma once
// The scene API's mesh, material and parameter classes as effect scripts see them: "Parameter",
// "Attachment", "Mesh", "Material" and "MeshInstance". Each function registers one class on the
// namespace object, its members in prototype order; every member calls the engine interface
// operation of the same name, so the engine's own class answers. register_js_scene_api calls them
// in the API's class order.
//
// Engine-internal: nothing here is exported from libarlume.so.

namespace vnt::js::bind {
class module;
}

namespace vnt::scripting {

void register_js_parameter(js::bind::module& module);
// "setType" is registered twice (the prototype keeps its first place).
void register_js_attachment(js::bind::module& module);
void register_js_mesh(js::bind::module& module);
void register_js_material(js::bind::module& module);
void register_js_mesh_instance(js::bind::module& module);

} // namespace vnt::scripting
