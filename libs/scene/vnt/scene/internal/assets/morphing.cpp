/*
 * Builds the material a morph is drawn with and, for mesh morphs, attaches the weight parameter
 * and the two samplers. The morph type picks the shader pair; the name matters to the shader only
 * for mesh morphs, where it is checked before any source is loaded.
 */
#include "vnt/scene/internal/assets/morphing.hpp"

#include <vector>

#include "vnt/scene/internal/parameter.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::assets {

namespace {

bool is_identifier(const std::string& name) {
    // Spelling out the ASCII ranges keeps the test independent of the locale.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (name.empty() || !letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::shared_ptr<material> make_material(const std::string& name, interfaces::morphing_type type,
                                        render_engine* engine) {
    const bool mesh = type == interfaces::morphing_type::MESH;
    if (mesh && !is_identifier(name))
        VNT_THROW("A mesh morph's name must be a plain identifier (letters, digits and '_', not starting with a "
                  "digit): `" +
                  name + "`");
    const std::string path = mesh ? "vnt_shaders/vnt/lib/mesh_morph" : "vnt_shaders/vnt/lib/beauty_morph";
    std::vector<std::string> defines;
    // A morph named "smile" yields "MORPH_WEIGHT smile_weight.x"; the constructor must add a
    // parameter with that same "_weight" name for the shader to read.
    if (mesh) defines.push_back("MORPH_WEIGHT " + name + "_weight.x");
    resource_manager& resources = resource_manager::instance();
    std::string fragment = resources.get_shader(path + ".frag");
    std::string vertex = resources.get_shader(path + ".vert");
    auto m = std::make_shared<material>(path, engine, std::move(vertex), std::move(fragment), path, path,
                                        std::move(defines));
    m->set_state(interfaces::state(interfaces::blending_mode::OFF, true, true, true, false, false));
    return m;
}

} // namespace

morphing::morphing(std::string name, interfaces::morphing_type type, std::shared_ptr<image> static_pos,
                   render_engine* engine)
    : logged_object(name), m_material(make_material(name, type, engine)), m_morphing_type(type),
      m_name(std::move(name)) {
    // Other types use neither the weight nor these samplers, so their material stays as built.
    if (type != interfaces::morphing_type::MESH) return;
    auto weight = std::make_shared<parameter>(m_name + "_weight");
    weight->set_vector4({1.f, 0.f, 0.f, 0.f});
    m_material->add_parameter(weight);
    m_material->add_image("vnt_UVMORPH", nullptr);
    m_material->add_image("vnt_STATICPOS", static_pos);
}

morphing::~morphing() = default;

} // namespace vnt::assets
