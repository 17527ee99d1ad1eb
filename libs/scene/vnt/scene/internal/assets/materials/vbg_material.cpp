/*
 * Packs the placement of a background picture into three vec4 parameters for the shader pair. The
 * constructor creates the parameters, fills them from the member defaults and registers them with
 * the base material together with the background texture. After that each setter stores its value
 * in a float member and has the shared writer send the full vector again; the clear colour goes
 * straight to its parameter.
 */
#include "vnt/scene/internal/assets/materials/vbg_material.hpp"

#include "vnt/scene/interfaces/layer.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::assets {
namespace {

std::string shader_text(const char* name) {
    return resource_manager::instance().get_shader(std::string("vnt_shaders/vnt/lib/") + name);
}

} // namespace

vbg_material::vbg_material(std::string name, render_engine* engine)
    : material(name, engine, shader_text("vbg.vert"), shader_text("vbg.frag"), std::string(), std::string(),
               std::vector<std::string>()) {
    m_background = std::make_shared<texture>(name + "_bg_tex", engine);
    m_size = interfaces::parameter::create("vbg_tex_size_a");
    m_placement = interfaces::parameter::create("vbg_scale_rot_mode");
    m_clear_color = interfaces::parameter::create("vbg_clear_color");
    // The writers need the parameter objects to exist, so they run after the create calls; they
    // give the shader the member defaults before any setter is called.
    write_size();
    write_placement();
    m_clear_color->set_vector4({0.f, 0.f, 0.f, 1.f});
    add_parameter(m_size);
    add_parameter(m_placement);
    add_parameter(m_clear_color);
    add_image("s_bg_texture", m_background);
    set_state(interfaces::state(interfaces::blending_mode::OFF, false, false, true, true, false));
}

vbg_material::~vbg_material() = default;

// Size and transparency share this vector, so both are kept as members: changing one must resend
// the other unchanged.
void vbg_material::write_size() { m_size->set_vector4({m_width, m_height, 0.f, m_transparency}); }

void vbg_material::write_placement() { m_placement->set_vector4({m_scale_x, m_scale_y, m_rotation, m_content_mode}); }

void vbg_material::set_background_size(int32_t width, int32_t height) {
    m_width = static_cast<float>(width);
    m_height = static_cast<float>(height);
    write_size();
}

void vbg_material::set_transparency(float transparency) {
    m_transparency = transparency;
    write_size();
}

void vbg_material::set_rotation(float degrees) {
    m_rotation = degrees;
    write_placement();
}

void vbg_material::set_scale(float x, float y) {
    m_scale_x = x;
    m_scale_y = y;
    write_placement();
}

void vbg_material::set_content_mode(int32_t mode) {
    m_content_mode = static_cast<float>(mode);
    write_placement();
}

void vbg_material::set_clear_color(float red, float green, float blue, float alpha) {
    // No member copy is needed here, since one call supplies all four components.
    m_clear_color->set_vector4({red, green, blue, alpha});
}

} // namespace vnt::assets
