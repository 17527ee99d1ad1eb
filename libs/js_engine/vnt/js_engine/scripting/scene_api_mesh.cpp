/*
 * Lets scripts change what a mesh is drawn with: a mesh instance gives access to its mesh and its
 * materials, and a material to its parameters, samplers and images. Each function fills one class
 * by a chain of calls, and the order of the chain is the order of the members on the prototype, so
 * moving a line is visible to a script that enumerates them. The header only forward-declares the
 * module class, which is why js_binder.hpp is included here: add_class needs the full definition.
 */
#include "vnt/js_engine/scripting/scene_api_mesh.hpp"

#include "vnt/js_engine/js_binder/js_binder.hpp"
#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/layer.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"

namespace vnt::scripting {

namespace api = vnt::interfaces;

// Each value kind has its own setter and getter pair, so the script chooses the kind by the name
// it calls and not by the value it passes. "setX" to "setW" have no matching getters: a single
// component has to be read through a getter for the whole value.
void register_js_parameter(js::bind::module& module) {
    using api::parameter;
    module.add_class<parameter>("Parameter")
        .method<&parameter::create>("create")
        .method<&parameter::get_name>("getName")
        .method<&parameter::set_integer>("setInteger")
        .method<&parameter::get_integer>("getInteger")
        .method<&parameter::set_real>("setReal")
        .method<&parameter::get_real>("getReal")
        .method<&parameter::set_vector3>("setVector3")
        .method<&parameter::get_vector3>("getVector3")
        .method<&parameter::set_vector4>("setVector4")
        .method<&parameter::get_vector4>("getVector4")
        .method<&parameter::set_mat2x4>("setMat2x4")
        .method<&parameter::get_mat2x4>("getMat2x4")
        .method<&parameter::set_mat3x4>("setMat3x4")
        .method<&parameter::get_mat3x4>("getMat3x4")
        .method<&parameter::set_mat4x4>("setMat4x4")
        .method<&parameter::get_mat4x4>("getMat4x4")
        .method<&parameter::set_x>("setX")
        .method<&parameter::set_y>("setY")
        .method<&parameter::set_z>("setZ")
        .method<&parameter::set_w>("setW");
}

// Fifteen calls give fourteen members, because "setType" is registered twice. Redefining a
// JavaScript property keeps its original position, so the prototype order starts "asImage",
// "setType", "getAttachmentType", "setClearColor", with no second entry before "setClearColor".
// The format can be set but not read back here.
void register_js_attachment(js::bind::module& module) {
    using api::attachment;
    module.add_class<attachment>("Attachment")
        .method<&attachment::as_image>("asImage")
        .method<&attachment::set_type>("setType")
        .method<&attachment::get_attachment_type>("getAttachmentType")
        .method<&attachment::set_type>("setType") // replaces the first with the same function
        .method<&attachment::set_clear_color>("setClearColor")
        .method<&attachment::get_clear_color>("getClearColor")
        .method<&attachment::set_width>("setWidth")
        .method<&attachment::get_width>("getWidth")
        .method<&attachment::set_height>("setHeight")
        .method<&attachment::get_height>("getHeight")
        .method<&attachment::get_info>("getInfo")
        .method<&attachment::set_info>("setInfo")
        .method<&attachment::set_filtering_mode>("setFilteringMode")
        .method<&attachment::get_filtering_mode>("getFilteringMode")
        .method<&attachment::set_format>("setFormat");
}

void register_js_mesh(js::bind::module& module) {
    using api::mesh;
    module.add_class<mesh>("Mesh")
        .method<&mesh::get_name>("getName")
        .method<&mesh::get_sub_geometries>("getSubGeometries")
        .method<&mesh::get_animations>("getAnimations");
}

// Parameters can be added, found, listed and removed, whereas images can only be added and listed:
// no member here takes a single image off a material again.
void register_js_material(js::bind::module& module) {
    using api::material;
    module.add_class<material>("Material")
        .method<&material::get_name>("getName")
        .method<&material::add_parameter>("addParameter")
        .method<&material::get_parameters>("getParameters")
        .method<&material::find_parameter>("findParameter")
        .method<&material::remove_parameter>("removeParameter")
        .method<&material::get_state>("getState")
        .method<&material::set_state>("setState")
        .method<&material::add_image>("addImage")
        .method<&material::get_samplers>("getSamplers")
        .method<&material::get_images>("getImages");
}

// The time members end in a capital "NS" in scripts, so their names do not follow from the usual
// conversion of the C++ ones: get_animation_pos_ns becomes "getAnimationPosNS", not
// "getAnimationPosNs". "getPhysicsSimulator" is the way to a PhysicsSimulator, which has no
// "create" of its own.
void register_js_mesh_instance(js::bind::module& module) {
    using api::mesh_instance;
    module.add_class<mesh_instance>("MeshInstance")
        .method<&mesh_instance::create>("create")
        .method<&mesh_instance::set_visible>("setVisible")
        .method<&mesh_instance::is_visible>("isVisible")
        .method<&mesh_instance::set_sub_geometry_material>("setSubGeometryMaterial")
        .method<&mesh_instance::get_sub_geometry_material>("getSubGeometryMaterial")
        .method<&mesh_instance::get_materials>("getMaterials")
        .method<&mesh_instance::set_mesh>("setMesh")
        .method<&mesh_instance::get_mesh>("getMesh")
        .method<&mesh_instance::animation_change>("animationChange")
        .method<&mesh_instance::animation_play>("animationPlay")
        .method<&mesh_instance::animation_pause>("animationPause")
        .method<&mesh_instance::animation_seek>("animationSeek")
        .method<&mesh_instance::get_animation>("getAnimation")
        .method<&mesh_instance::get_animation_mode>("getAnimationMode")
        .method<&mesh_instance::get_animation_pos_ns>("getAnimationPosNS")
        .method<&mesh_instance::is_animation_playing>("isAnimationPlaying")
        .method<&mesh_instance::get_animation_duration_ns>("getAnimationDurationNS")
        .method<&mesh_instance::as_component>("asComponent")
        .method<&mesh_instance::get_animation_time_offset_ns>("getAnimationTimeOffsetNS")
        .method<&mesh_instance::set_animation_time_offset_ns>("setAnimationTimeOffsetNS")
        .method<&mesh_instance::get_physics_simulator>("getPhysicsSimulator");
}

} // namespace vnt::scripting
