/*
 * Registers the retouch shader and declares one parameter per effect strength with its starting
 * value. As in the other built-in materials, the sources are read before the base constructor
 * runs.
 */
#include "vnt/scene/internal/assets/materials/retouch_material.hpp"

#include "vnt/scene/internal/assets/materials/builtin_sources.hpp"

namespace vnt::assets {

retouch_material::retouch_material(std::string name, render_engine* engine)
    : retouch_material(std::move(name), engine, read_engine_shaders("retouch")) {}

retouch_material::retouch_material(std::string name, render_engine* engine, std::pair<std::string, std::string> sources)
    : material(std::move(name), engine, std::move(sources.first), std::move(sources.second), std::string(),
               std::string(), std::vector<std::string>()) {
    set_state(interfaces::state(interfaces::blending_mode::OFF, false, false, true, true, false));
    static const std::pair<const char*, float> strengths[] = {{"teeth_whitening", 1.0f}, {"eyes_whitening", 0.5f},
                                                              {"skin_soft", 0.7f},       {"teeth_sharpen", 0.2f},
                                                              {"eyes_sharpen", 0.3f},    {"psi", 0.1f}};
    // The pointers are not kept as members, so later changes go through find_parameter with the
    // names in this table.
    for (const auto& [parameter_name, strength] : strengths) {
        auto p = interfaces::parameter::create(parameter_name);
        // The strength sits in the first component and the last is fixed at 1: "psi" starts as
        // (0.1, 0, 0, 1).
        p->set_vector4({strength, 0.f, 0.f, 1.f});
        add_parameter(p);
    }
}

std::shared_ptr<material> build_retouch_material(const std::string& name, const std::string& /*argument*/,
                                                 render_engine* engine) {
    return std::make_shared<retouch_material>(name, engine);
}

} // namespace vnt::assets
