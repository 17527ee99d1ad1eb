#include "vnt/scene/internal/assets/face.hpp"

#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/check.hpp"

namespace vnt::assets {

namespace {
auto_morph make_auto_morph(const std::string& name, const std::string& texture_name, render_engine* engine,
                           interfaces::pixel_format_type format, const std::array<float, 4>& clear_color) {
    auto_morph m;
    m.target = std::make_shared<render_target>(name + " " + texture_name, engine, 1.f, 256, 256, size{256, 256},
                                               size{256, 256});
    m.texture = std::make_shared<attachment>(texture_name, engine);
    m.texture->set_pixel_format(format);
    m.texture->set_clear_color(clear_color);
    m.target->add_attachment(m.texture);
    m.material = std::make_shared<material>(name + " " + texture_name, engine);
    return m;
}
} // namespace

face::face(std::string name, render_engine* engine)
    : m_name(std::move(name)), m_regular(make_auto_morph(m_name, "face auto morph texture", engine,
                                                         interfaces::pixel_format_type::RGBA16F, {0.f, 0.f, 0.f, 1.f})),
      m_fisheye(make_auto_morph(m_name, "face auto morph fisheye texture", engine, interfaces::pixel_format_type::RGBA8,
                                {0.5f, 0.5f, 0.5f, 1.f})) {}

face::face(std::string name, empty_tag) : m_name(std::move(name)) {}

const auto_morph* face::find_auto_morph(int kind) const {
    switch (kind) {
    case 0:
    case 2:
        return &m_fisheye;
    case 1:
        return &m_regular;
    default:
        return nullptr;
    }
}

void empty_face::set_face_mesh(const std::shared_ptr<interfaces::mesh>&) {
    VNT_CHECK_TEXT(false, "empty_face can't contain mesh");
}

morphing::morphing(std::string name, interfaces::morphing_type type, render_engine* engine)
    : m_name(std::move(name)), m_type(type), m_material(std::make_shared<material>(m_name, engine)) {
    if (type == interfaces::morphing_type::MESH) {
        auto weight = std::make_shared<parameter>(m_name + "_weight");
        weight->set_vector4({1.f, 0.f, 0.f, 0.f});
        m_material->add_parameter(weight);
        m_material->add_image("vnt_UVMORPH", nullptr);
    }
}

} // namespace vnt::assets
