#include "vnt/scene/internal/asset_manager/asset_manager.hpp"

#include "vnt/scene/internal/asset_manager/resource.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

render_engine* asset_manager::engine() const {
    VNT_CHECK_MSG(m_engine != nullptr, "the asset manager has no render engine yet");
    return m_engine;
}

void asset_manager::encode_static_pos_commands(fxr_resources_manager&, std::vector<::fxr::render_command>&) {}

void asset_manager::update(const frame_data& frame) {
    for (auto& [name, img] : m_images) img->update(frame);
    for (auto& [name, m] : m_materials) m->update();
}

namespace {
template <typename T, typename Map, typename Make>
std::shared_ptr<T> find_or_make(Map& map, const std::string& name, Make make) {
    auto it = map.find(name);
    if (it != map.end()) {
        auto found = std::dynamic_pointer_cast<T>(it->second);
        VNT_CHECK_MSG(found != nullptr, "an asset of another kind is kept under the name " + name);
        return found;
    }
    auto made = make();
    map.emplace(name, made);
    return made;
}
} // namespace

std::shared_ptr<assets::texture> asset_manager::create_texture(const std::string& name) {
    return find_or_make<assets::texture>(m_images, name,
                                         [&] { return std::make_shared<assets::texture>(name, engine()); });
}

std::shared_ptr<assets::material> asset_manager::create_material(const std::string& name) {
    return find_or_make<assets::material>(m_materials, name,
                                          [&] { return std::make_shared<assets::material>(name, engine()); });
}

std::shared_ptr<assets::mesh> asset_manager::create_static_mesh(const std::string& name) {
    return find_or_make<assets::mesh>(m_meshes, name, [&] { return std::make_shared<assets::mesh>(name, engine()); });
}

std::shared_ptr<assets::nail_mesh> asset_manager::create_nail_mesh(const std::string& name) {
    return find_or_make<assets::nail_mesh>(m_meshes, name,
                                           [&] { return std::make_shared<assets::nail_mesh>(name, engine()); });
}

std::shared_ptr<assets::face> asset_manager::create_face(const std::string& name) {
    return find_or_make<assets::face>(m_faces, name, [&] { return std::make_shared<assets::face>(name, engine()); });
}

std::shared_ptr<assets::face> asset_manager::create_empty_face(const std::string& name) {
    return find_or_make<assets::face>(
        m_faces, name, [&] { return std::shared_ptr<assets::face>(std::make_shared<assets::empty_face>(name)); });
}

std::shared_ptr<assets::hand> asset_manager::create_hand(const std::string& name) {
    return find_or_make<assets::hand>(m_hands, name, [&] { return std::make_shared<assets::hand>(name); });
}

std::shared_ptr<assets::morphing> asset_manager::create_morph(const std::string& name, interfaces::morphing_type type) {
    return find_or_make<assets::morphing>(m_morphs, name,
                                          [&] { return std::make_shared<assets::morphing>(name, type, engine()); });
}

std::shared_ptr<assets::render_target> asset_manager::create_render_target(const std::string& name) {
    auto target = std::make_shared<assets::render_target>(name, engine());
    m_targets.push_back(target);
    return target;
}

std::shared_ptr<interfaces::resource> asset_manager::create_resource(const std::string& name) {
    return assets::make_resource(*this, name);
}

} // namespace vnt
