#pragma once
// The scene API's asset and image classes as effect scripts see them: "AssetManager", "Resource",
// "Cubemap", "Image", "NeuroBeautificationProcessedTexture", "ProceduralTexture", "CameraComposer",
// "TextTexture", "CameraTexture", "Texture", "SegmentationMask" and "WeightedLut". Each function
// registers one class on the namespace object, its methods in script order, each a bound call of
// the engine interface operation of the same name (vnt/scene/interfaces/).
//
// Paths that scripts pass ("load", "setFont", "setBackgroundImage", "createResource") go unchanged
// to the assets, which look them up inside the effect and engine folders only. Loading from a file
// descriptor is refused: "Texture.loadByFd", "CameraComposer.setBackgroundImageByFd" and
// "CameraComposer.setBackgroundVideoByFd" stay registered but fail without reaching the engine, so
// a script cannot read whatever file the process holds open.
//
// Called by register_js_scene_api, once per script context, on the thread that builds the script
// engine. Engine-internal: nothing here is exported from libarlume.so.
#include "vnt/js_engine/js_binder/js_binder.hpp"

namespace vnt::scripting {

void register_js_asset_manager(js::bind::module& module);
void register_js_resource(js::bind::module& module);
void register_js_cubemap(js::bind::module& module);
void register_js_image(js::bind::module& module);
void register_js_neuro_beautification_processed_texture(js::bind::module& module);
void register_js_procedural_texture(js::bind::module& module);
void register_js_camera_composer(js::bind::module& module);
void register_js_text_texture(js::bind::module& module);
void register_js_camera_texture(js::bind::module& module);
void register_js_texture(js::bind::module& module);
void register_js_segmentation_mask(js::bind::module& module);
void register_js_weighted_lut(js::bind::module& module);

// The bound function behind the refused descriptor loads (also "Video.loadByFd"): always the engine
// error "only android supports loading resources by descriptor"; its arguments are never read.
[[noreturn]] void refuse_loading_by_descriptor();

} // namespace vnt::scripting
