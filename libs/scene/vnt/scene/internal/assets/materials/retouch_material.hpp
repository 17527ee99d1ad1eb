#pragma once
// The built-in retouching material for the face mesh ("retouch" shaders): it whitens teeth and eyes,
// softens skin and sharpens teeth and eyes in the camera picture bound to "tex_camera". Its render
// state draws without depth and with back faces; its parameters are six vec4 strengths
// (strength, 0, 0, 1), in this order: "teeth_whitening" 1.0, "eyes_whitening" 0.5, "skin_soft" 0.7,
// "teeth_sharpen" 0.2, "eyes_sharpen" 0.3, "psi" 0.1 (the brightness step that skin softening keeps
// as an edge). They are reached through find_parameter. Used on the render thread.
#include <memory>
#include <string>
#include <utility>

#include "vnt/scene/internal/assets/material.hpp"

namespace vnt::assets {

class retouch_material : public material {
public:
    // Reads the sources (fragment, then vertex) through the resource manager; a missing source
    // throws its error.
    retouch_material(std::string name, render_engine* engine);

private:
    retouch_material(std::string name, render_engine* engine, std::pair<std::string, std::string> sources);
};

// The built-in "materials/retouch"; the argument is not used.
std::shared_ptr<material> build_retouch_material(const std::string& name, const std::string& argument,
                                                 render_engine* engine);

} // namespace vnt::assets
