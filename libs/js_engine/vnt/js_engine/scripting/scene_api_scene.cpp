/*
 * Exposes the scene graph and the render setup to scripts. A script starts from the Scene instance
 * that scene_js_binding publishes and goes on from there: through the root and "createEntity" to
 * entities, from entities to components and layers, and through the render list to the layers and
 * targets of its tasks. The functions only fill the module they are given and keep nothing
 * themselves, so the engine objects hold all the state. As in the mesh bindings, js_binder.hpp is
 * included because the header merely forward-declares the module class.
 */
#include "vnt/js_engine/scripting/scene_api_scene.hpp"

#include "vnt/js_engine/js_binder/js_binder.hpp"
#include "vnt/scene/interfaces/scene.hpp"
#include "vnt/scene/interfaces/trackers.hpp"

namespace vnt::scripting {

namespace api = vnt::interfaces;

void register_js_camera(js::bind::module& module) {
    using api::camera;
    module.add_class<camera>("Camera")
        .method<&camera::set_parameters>("setParameters")
        .method<&camera::get_parameters>("getParameters");
}

// The casts here are the way from a general component to the class with the useful members. The
// four classes they name, FaceTracker, MeshInstance, FaceMorphing and Transformation3D, each bind
// "asComponent" for the opposite direction. Another kind of component needs a new cast here before
// scripts can convert to it.
void register_js_component(js::bind::module& module) {
    using api::component;
    module.add_class<component>("Component")
        .method<&component::get_component_type>("getComponentType")
        .method<&component::as_face_tracker>("asFaceTracker")
        .method<&component::as_mesh_instance>("asMeshInstance")
        .method<&component::as_face_morphing>("asFaceMorphing")
        .method<&component::as_transformation>("asTransformation");
}

// No "create" is bound: scripts make entities with Scene's "createEntity". "setActive" has no
// getter here, unlike on Layer, so a script that toggles an entity has to track the state itself.
void register_js_entity(js::bind::module& module) {
    using api::entity;
    module.add_class<entity>("Entity")
        .method<&entity::set_name>("setName")
        .method<&entity::get_name>("getName")
        .method<&entity::add_child>("addChild")
        .method<&entity::remove_child>("removeChild")
        .method<&entity::get_children>("getChildren")
        .method<&entity::clear_children>("clearChildren")
        .method<&entity::find_child_by_name>("findChildByName")
        .method<&entity::get_parent>("getParent")
        .method<&entity::set_active>("setActive")
        .method<&entity::add_into_layer>("addIntoLayer")
        .method<&entity::remove_from_layer>("removeFromLayer")
        .method<&entity::get_layers>("getLayers")
        .method<&entity::add_component>("addComponent")
        .method<&entity::get_component>("getComponent")
        .method<&entity::remove_component>("removeComponent");
}

void register_js_layer(js::bind::module& module) {
    using api::layer;
    module.add_class<layer>("Layer")
        .method<&layer::create>("create")
        .method<&layer::set_name>("setName")
        .method<&layer::get_name>("getName")
        .method<&layer::set_active>("setActive")
        .method<&layer::is_active>("isActive")
        .method<&layer::enable_morphing>("enableMorphing")
        .method<&layer::is_morphing_enabled>("isMorphingEnabled");
}

// "addTask" and "clear" are the only members that change the tasks. To drop or reorder a single
// task, a script has to clear the list and add the remaining ones again in the wanted order.
void register_js_render_list(js::bind::module& module) {
    using api::render_list;
    module.add_class<render_list>("RenderList")
        .method<&render_list::create>("create")
        .method<&render_list::set_name>("setName")
        .method<&render_list::get_name>("getName")
        .method<&render_list::add_task>("addTask")
        .method<&render_list::get_task_layer>("getTaskLayer")
        .method<&render_list::get_task_target>("getTaskTarget")
        .method<&render_list::get_tasks_count>("getTasksCount")
        .method<&render_list::get_task_sub_geometries>("getTaskSubGeometries")
        .method<&render_list::clear>("clear");
}

// The size is set in one call, "setExtent", but read as separate width and height. "geScale" must
// keep its spelling: "getScale" is not registered on this class, and correcting the string would
// leave effects that call "geScale" with an undefined function.
void register_js_render_target(js::bind::module& module) {
    using api::render_target;
    module.add_class<render_target>("RenderTarget")
        .method<&render_target::get_name>("getName")
        .method<&render_target::set_samples_count>("setSamplesCount")
        .method<&render_target::get_samples_count>("getSamplesCount")
        .method<&render_target::set_extent>("setExtent")
        .method<&render_target::get_width>("getWidth")
        .method<&render_target::get_height>("getHeight")
        .method<&render_target::set_scale>("setScale")
        .method<&render_target::get_scale>("geScale") // the name effects use
        .method<&render_target::add_attachment>("addAttachment")
        .method<&render_target::remove_attachment>("removeAttachment")
        .method<&render_target::get_attachments>("getAttachments");
}

// Scripts cannot construct a scene, since neither a constructor nor a "create" is bound; they work
// on the instance they are given. The class is registered for api::scene, the interface type, so
// an instance has to be exposed as that type too, as scene_js_binding does.
void register_js_scene(js::bind::module& module) {
    using api::scene;
    module.add_class<scene>("Scene")
        .method<&scene::set_name>("setName")
        .method<&scene::get_name>("getName")
        .method<&scene::get_root>("getRoot")
        .method<&scene::get_asset_manager>("getAssetManager")
        .method<&scene::add_layer>("addLayer")
        .method<&scene::get_layers>("getLayers")
        .method<&scene::get_components>("getComponents")
        .method<&scene::get_layer>("getLayer")
        .method<&scene::set_render_list>("setRenderList")
        .method<&scene::get_render_list>("getRenderList")
        .method<&scene::remove_layer>("removeLayer")
        .method<&scene::clear_render_list>("clearRenderList")
        .method<&scene::get_camera>("getCamera")
        .method<&scene::enable_recognizer_feature>("enableRecognizerFeature")
        .method<&scene::disable_recognizer_feature>("disableRecognizerFeature")
        .method<&scene::add_feature_param>("addFeatureParam")
        .method<&scene::add_effect_event>("addEffectEvent")
        .method<&scene::create_entity>("createEntity")
        .method<&scene::get_trigger_status>("getTriggerStatus")
        .method<&scene::get_surface_width>("getSurfaceWidth")
        .method<&scene::get_surface_height>("getSurfaceHeight")
        .method<&scene::find_global_material_parameter>("findGlobalMaterialParameter");
}

// Translation, rotation and scale are separate setter and getter pairs; no member here takes or
// returns them combined. On Component the matching cast is called "asTransformation", without the
// "3D".
void register_js_transformation_3d(js::bind::module& module) {
    using api::transformation_3d;
    module.add_class<transformation_3d>("Transformation3D")
        .method<&transformation_3d::create>("create")
        .method<&transformation_3d::as_component>("asComponent")
        .method<&transformation_3d::set_translation>("setTranslation")
        .method<&transformation_3d::get_translation>("getTranslation")
        .method<&transformation_3d::set_rotation>("setRotation")
        .method<&transformation_3d::get_rotation>("getRotation")
        .method<&transformation_3d::set_scale>("setScale")
        .method<&transformation_3d::get_scale>("getScale");
}

// These are static functions, yet they go through the same method call as the instance members of
// the other classes.
void register_js_render_info(js::bind::module& module) {
    using api::render_info;
    module.add_class<render_info>("RenderInfo")
        .method<&render_info::get_frx_version>("getFrxVersion")
        .method<&render_info::get_platform>("getPlatform")
        .method<&render_info::get_engine_version>("getEngineVersion");
}

} // namespace vnt::scripting
