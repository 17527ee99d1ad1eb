/*
 * Registers a shader from an engine source pair and leaves the rest to the base material. The
 * public constructor reads the pair and delegates, so a missing source throws before a shader
 * exists.
 */
#include "vnt/scene/internal/assets/materials/copy_pixels_material.hpp"

#include "vnt/scene/internal/assets/materials/builtin_sources.hpp"

namespace vnt::assets {

copy_pixels_material::copy_pixels_material(std::string name, render_engine* engine)
    : copy_pixels_material(std::move(name), engine, read_engine_shaders("copy_pixels")) {}

// Takes the pair by value so that one read serves both moves; paths and defines stay empty.
copy_pixels_material::copy_pixels_material(std::string name, render_engine* engine,
                                           std::pair<std::string, std::string> sources)
    : material(std::move(name), engine, std::move(sources.first), std::move(sources.second), std::string(),
               std::string(), std::vector<std::string>()) {}

std::shared_ptr<material> build_copy_pixels_material(const std::string& name, const std::string& /*argument*/,
                                                     render_engine* engine) {
    return std::make_shared<copy_pixels_material>(name, engine);
}

} // namespace vnt::assets
