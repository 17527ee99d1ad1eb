#include "vnt/js_engine/scripting/js_script_engine_factory.hpp"

#include "vnt/js_engine/scripting/scene_js_binding.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::scripting {

std::unique_ptr<script_engine> js_script_engine_factory::make_scene_binding(const std::shared_ptr<vnt::scene>& scene,
                                                                            const std::string& effect_folder) {
    auto engine = std::make_unique<scene_js_binding>(scene);
    engine->set_effect_folder(effect_folder);
    return engine;
}

std::unique_ptr<script_engine> js_script_engine_factory::make_meshfx_binding(const std::shared_ptr<vnt::scene>&,
                                                                             const meshfx_lists&) {
    VNT_THROW("Legacy mesh-effect scripts are not supported by this engine build");
}

} // namespace vnt::scripting
