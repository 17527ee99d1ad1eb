#pragma once
// The scene's asset manager as far as the scene graph needs it: the render engine it hands to every
// asset it makes, the maps of its assets by name (making an existing name returns the asset kept
// under it), and the per-frame update of its images, then its materials. The scene gives it the
// render engine at construction; assets made before that fail with an engine error. Used on the
// scene's thread, except run_async, which any thread may call.
//
// It owns the loading pool: four worker threads on which file resources load. The pool is its last
// member, so it is shut down first on destruction: queued loads still run, then the threads are
// joined, before any asset is released.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fxr/render_command.hpp>

#include "vnt/async/scheduler.hpp"
#include "vnt/async/task.hpp"
#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"

namespace vnt {

class frame_data;
class fxr_resources_manager;

class asset_manager : public interfaces::asset_manager {
public:
    asset_manager() = default;

    void set_render_engine(render_engine* engine) { m_engine = engine; }
    render_engine* get_render_engine() const { return m_engine; }

    // Calls every image's update, then every material's.
    void update(const frame_data& frame);
    // The commands of the static-position pass when it is due; there is no such pass yet, so nothing
    // is appended.
    void encode_static_pos_commands(fxr_resources_manager& manager, std::vector<::fxr::render_command>& commands);

    std::shared_ptr<assets::texture> create_texture(const std::string& name);
    std::shared_ptr<assets::material> create_material(const std::string& name);
    std::shared_ptr<assets::mesh> create_static_mesh(const std::string& name);
    std::shared_ptr<assets::nail_mesh> create_nail_mesh(const std::string& name);
    std::shared_ptr<assets::face> create_face(const std::string& name);
    std::shared_ptr<assets::face> create_empty_face(const std::string& name);
    std::shared_ptr<assets::hand> create_hand(const std::string& name);
    std::shared_ptr<assets::morphing> create_morph(const std::string& name, interfaces::morphing_type type);
    std::shared_ptr<assets::render_target> create_render_target(const std::string& name);
    // Registers an image made elsewhere (the procedural textures' factory hands its textures in
    // here); an existing name keeps its first image.
    void add_image(const std::shared_ptr<assets::image>& image) { m_images.emplace(image->get_name(), image); }

    // A new file resource that starts loading at once (see assets::make_resource); not registered.
    std::shared_ptr<interfaces::resource> create_resource(const std::string& name);

    // Runs `load` on the loading pool.
    template <typename T>
    async::shared_task<T> run_async(std::function<T()> load) {
        return async::spawn(m_pool, std::move(load)).share();
    }

    const std::unordered_map<std::string, std::shared_ptr<assets::image>>& get_images() const { return m_images; }
    const std::unordered_map<std::string, std::shared_ptr<assets::material>>& get_materials() const {
        return m_materials;
    }
    const std::unordered_map<std::string, std::shared_ptr<assets::mesh>>& get_meshes() const { return m_meshes; }
    const std::unordered_map<std::string, std::shared_ptr<assets::morphing>>& get_morphs() const { return m_morphs; }
    const std::vector<std::shared_ptr<assets::render_target>>& get_render_targets() const { return m_targets; }

private:
    render_engine* engine() const;

    render_engine* m_engine = nullptr;
    std::unordered_map<std::string, std::shared_ptr<assets::image>> m_images;
    std::unordered_map<std::string, std::shared_ptr<assets::material>> m_materials;
    std::unordered_map<std::string, std::shared_ptr<assets::mesh>> m_meshes;
    std::unordered_map<std::string, std::shared_ptr<assets::face>> m_faces;
    std::unordered_map<std::string, std::shared_ptr<assets::hand>> m_hands;
    std::unordered_map<std::string, std::shared_ptr<assets::morphing>> m_morphs;
    std::vector<std::shared_ptr<assets::render_target>> m_targets;
    async::threadpool_scheduler m_pool{4}; // last: destroyed first
};

} // namespace vnt
