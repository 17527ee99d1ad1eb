#pragma once
// The scene API's scene, entity and render classes as effect scripts see them: "Camera",
// "Component", "Entity", "Layer", "RenderList", "RenderTarget", "Scene", "Transformation3D" and
// "RenderInfo". Each function registers one class on the namespace object, its members in
// prototype order; every member calls the engine interface operation of the same name, so the
// engine's own class answers. register_js_scene_api calls them in the API's class order.
//
// Engine-internal: nothing here is exported from libarlume.so.

namespace vnt::js::bind {
class module;
}

namespace vnt::scripting {

void register_js_camera(js::bind::module& module);
void register_js_component(js::bind::module& module);
void register_js_entity(js::bind::module& module);
void register_js_layer(js::bind::module& module);
void register_js_render_list(js::bind::module& module);
void register_js_render_target(js::bind::module& module);
void register_js_scene(js::bind::module& module);
void register_js_transformation_3d(js::bind::module& module);
// Three statics and no instances.
void register_js_render_info(js::bind::module& module);

} // namespace vnt::scripting
