#pragma once
// The script engine factory the effect context hands to the configuration reader: scene bindings
// for "scene" and "latest" scripts, mesh-effect bindings for "meshfx" and "legacy" ones. Each
// engine gets its effect folder before anything else.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <memory>
#include <string>

#include "vnt/scene/scripting/script_engine.hpp"

namespace vnt::scripting {

class js_script_engine_factory : public script_engine_factory {
public:
    std::unique_ptr<script_engine> make_scene_binding(const std::shared_ptr<vnt::scene>& scene,
                                                      const std::string& effect_folder) override;
    std::unique_ptr<script_engine> make_meshfx_binding(const std::shared_ptr<vnt::scene>& scene,
                                                       const meshfx_lists& lists) override;
};

} // namespace vnt::scripting
