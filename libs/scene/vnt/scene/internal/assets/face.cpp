/*
 * Builds the off-screen passes a full face needs for auto-morphing and hands them out by kind. The
 * face constructor creates two passes through one helper, which joins a render target, its colour
 * attachment and a material made from a shader pair, and files them in a three-entry table. A bare
 * face slot has none of this and refuses a mesh.
 */
#include "vnt/scene/internal/assets/face.hpp"

#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::assets {

namespace {

auto_morph_pass make_auto_morph_pass(render_engine* engine, const std::string& target_name,
                                     const std::string& attachment_name, const std::array<float, 4>& clear_color,
                                     interfaces::pixel_format_type format, const std::string& shader) {
    auto_morph_pass pass;
    pass.render_target =
        std::make_shared<assets::render_target>(target_name, engine, 1.f, 256, 256, size{256, 256}, size{256, 256});
    pass.attachment = std::make_shared<assets::attachment>(attachment_name, engine);
    pass.attachment->set_clear_color({clear_color[0], clear_color[1], clear_color[2], clear_color[3]});
    pass.attachment->set_format(format);
    pass.render_target->add_attachment(pass.attachment);
    resource_manager& resources = resource_manager::instance();
    std::string fragment = resources.get_shader(shader + ".frag");
    std::string vertex = resources.get_shader(shader + ".vert");
    pass.material = std::make_shared<assets::material>(shader, engine, std::move(vertex), std::move(fragment), "", "",
                                                       std::vector<std::string>{});
    // With blending off, a drawn texel replaces the clear colour instead of mixing with it, so the
    // encoded deformation is stored as the shader wrote it.
    pass.material->set_state(interfaces::state(interfaces::blending_mode::OFF, false, false, true, true, false));
    return pass;
}

} // namespace

void empty_face::set_face_mesh(const std::shared_ptr<interfaces::mesh>&) {
    VNT_CHECK_TEXT(false, "empty_face can't contain mesh");
}

face::face(std::string name, render_engine* engine) : empty_face(std::move(name)), m_render_engine(engine) {
    // Called from the body because the passes need m_render_engine, which is declared last and so
    // is initialised after the pass table.
    build_auto_morph_passes();
}

void face::build_auto_morph_passes() {
    m_auto_morphs[1] =
        make_auto_morph_pass(m_render_engine, "face auto morph rt", "face auto morph texture", {0.f, 0.f, 0.f, 1.f},
                             interfaces::pixel_format_type::RGBA16F, "vnt_shaders/vnt/lib/auto_morph");
    // RGBA8 holds only 0 to 1, hence the mid-grey zero: a deformation of 32 is stored as 0.75, and
    // -64 is the lowest that fits, at 0.
    m_auto_morphs[2] = make_auto_morph_pass(
        m_render_engine, "face auto morph fisheye rt", "face auto morph fisheye texture", {0.5f, 0.5f, 0.5f, 1.f},
        interfaces::pixel_format_type::RGBA8, "vnt_shaders/vnt/lib/auto_morph_fisheye");
    // Copies the shared pointers, so it must follow the filling of entry 2; a change made to an
    // object through either entry shows in both.
    m_auto_morphs[0] = m_auto_morphs[2];
}

const auto_morph_pass& face::get_auto_morph(unsigned kind) const {
    // The kind is unsigned, so a negative argument wraps to a huge value and fails here as well.
    VNT_CHECK(kind <= 2);
    return m_auto_morphs[kind];
}

} // namespace vnt::assets
