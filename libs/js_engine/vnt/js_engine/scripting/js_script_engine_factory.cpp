/*
 * Builds the two kinds of script engine and returns them through their common base type. A scene
 * binding is built on the shared scene and given its folder; a mesh-effect binding is built on a
 * plain scene reference and then filled from the effect's lists.
 */
#include "vnt/js_engine/scripting/js_script_engine_factory.hpp"

#include "vnt/js_engine/scripting/meshfx_binding.hpp"
#include "vnt/js_engine/scripting/scene_js_binding.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::scripting {

std::unique_ptr<script_engine> js_script_engine_factory::make_scene_binding(const std::shared_ptr<vnt::scene>& scene,
                                                                            const std::string& effect_folder) {
    auto engine = std::make_unique<scene_js_binding>(scene);
    engine->set_effect_folder(effect_folder);
    return engine;
}

std::unique_ptr<script_engine> js_script_engine_factory::make_meshfx_binding(const std::shared_ptr<vnt::scene>& scene,
                                                                             const meshfx_lists& lists) {
    // Checked before the dereference below; the binding keeps a reference, so it does not keep the
    // scene alive.
    VNT_CHECK_MSG(scene != nullptr, "a mesh-effect binding needs the scene");
    auto engine = std::make_unique<meshfx_binding>(*scene);
    engine->set_effect_folder(lists.effect_path);
    engine->set_api_legacy_entities(lists.legacy_entities);
    engine->set_api_on_face_lists(lists.on_face_materials, lists.on_face_entities);
    engine->set_api_sampler_indices(lists.sampler_indices);
    engine->set_api_effect_path(lists.effect_path);
    return engine;
}

} // namespace vnt::scripting
