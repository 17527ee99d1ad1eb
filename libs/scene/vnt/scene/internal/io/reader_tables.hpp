#pragma once
// The name tables through which the configuration reader's later sections find what its earlier
// sections made, and through which the glTF model loader registers what a model brings. One table
// per kind, each an unordered map from name to shared pointer; a name is registered once (a later
// object of that name is used but not stored) unless a section says otherwise.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/component.hpp"
#include "vnt/scene/interfaces/entity.hpp"
#include "vnt/scene/interfaces/layer.hpp"

namespace vnt::io {

template <typename T>
using name_table = std::unordered_map<std::string, std::shared_ptr<T>>;

using image_table = name_table<interfaces::image>;
using render_target_table = name_table<interfaces::render_target>;
using layer_table = name_table<interfaces::layer>;
using mesh_table = name_table<interfaces::mesh>;
using face_table = name_table<interfaces::face>;
using hand_table = name_table<interfaces::hand>;
using morph_table = name_table<interfaces::morphing>;
using material_table = name_table<interfaces::material>;
using component_table = name_table<interfaces::component>;
using entity_table = name_table<interfaces::entity>;
// The configuration's material descriptions by name, for the materials of glTF models.
using material_descriptions = std::map<std::string, nlohmann::json>;

} // namespace vnt::io
