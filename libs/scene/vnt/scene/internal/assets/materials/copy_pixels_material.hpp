#pragma once
// The built-in material that copies the image bound to "tex_src" pixel for pixel into the current
// pass, drawn with the full-screen triangle ("copy_pixels" shaders). It keeps the material's default
// render state and adds no parameters. Used on the render thread.
#include <memory>
#include <string>
#include <utility>

#include "vnt/scene/internal/assets/material.hpp"

namespace vnt::assets {

class copy_pixels_material : public material {
public:
    // Reads the sources (fragment, then vertex) through the resource manager; a missing source
    // throws its error.
    copy_pixels_material(std::string name, render_engine* engine);

private:
    copy_pixels_material(std::string name, render_engine* engine, std::pair<std::string, std::string> sources);
};

// The built-in "materials/copy_pixels"; the argument is not used.
std::shared_ptr<material> build_copy_pixels_material(const std::string& name, const std::string& argument,
                                                     render_engine* engine);

} // namespace vnt::assets
