#pragma once
// The asset manager of one loaded effect: it creates, names and keeps the effect's assets, hands
// every asset the scene's render engine, lets its images and then its materials follow each frame,
// and loads file resources on a pool of four worker threads. The effect context makes it with
// itself as the delegate, its video player and its audio manager; the scene's constructor gives it
// the render engine, and assets made before that fail with an engine error.
//
// Creating a name that is already kept returns the kept asset and does nothing else (a mask or a
// procedural texture must find an image of its own kind). Render targets are never looked up: each
// call makes a new one, kept in creation order. An asset stays kept until the manager is destroyed.
//
// Names that begin with "$builtin$" name engine-made meshes and materials (builtin_name); shader
// arguments name the sources' base path (shader_base_path).
//
// Used on one thread at a time (the effect's loading, then the render thread), except run_async,
// which any thread may call. The pool is the last member, so it is shut down first on destruction:
// queued loads still run, then the threads are joined, before any asset is released.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fxr/render_command.hpp>

#include "vnt/async/scheduler.hpp"
#include "vnt/async/task.hpp"
#include "vnt/scene/interfaces/asset_manager.hpp"
#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager_delegate.hpp"
#include "vnt/scene/internal/assets/audio_track.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/hand.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class frame_data;
class fxr_resources_manager;
class video_player;
class audio_manager;

// The built-in name of a reference: the text after "$builtin$" without its extension ("$builtin$
// meshes/face.x" gives "meshes/face"); nothing for a name that does not begin with "$builtin$".
std::optional<std::string> builtin_name(const std::string& name);
// The base path of a material's shader sources (".vert" and ".frag" are added): the material's
// name for an empty argument, the text after the first "$resources$" (one leading "/" dropped) for
// an argument naming engine resources, else the argument itself.
std::string shader_base_path(const std::string& argument, const std::string& material_name);

// The engine's own class behind an interface pointer the manager returned; null stays null, and a
// pointer to another class is the engine error "Bad asset cast" (std::logic_error).
template <typename T, typename I>
std::shared_ptr<T> engine_asset(const std::shared_ptr<I>& given) {
    if (!given) return nullptr;
    auto found = std::dynamic_pointer_cast<T>(given);
    if (!found) VNT_THROW_LOGIC("Bad asset cast");
    return found;
}

class asset_manager : public interfaces::asset_manager, public logged_object {
public:
    using audio_play_callback = std::function<void(const std::string&, bool, int64_t, int64_t)>;
    using builtin_mesh_generator = std::function<mesh_data(const std::string&, bool)>;
    using builtin_mesh_creator = std::function<std::shared_ptr<assets::mesh>(const std::string&)>;
    using builtin_material_builder =
        std::function<std::shared_ptr<assets::material>(const std::string&, const std::string&)>;

    asset_manager(asset_manager_delegate& delegate, video_player& video, audio_manager& audio);
    ~asset_manager() override;
    asset_manager(const asset_manager&) = delete;
    asset_manager& operator=(const asset_manager&) = delete;

    std::shared_ptr<interfaces::image> create_image(const std::string& name, interfaces::image_type type) override;
    std::shared_ptr<interfaces::resource> create_resource(const std::string& name) override;
    std::shared_ptr<interfaces::image> create_segmentation_mask(const std::string& name,
                                                                interfaces::segmentation_mask_type type) override;
    std::shared_ptr<interfaces::image> create_procedural_texture(const std::string& name,
                                                                 interfaces::procedural_algorithm_type type) override;
    std::shared_ptr<interfaces::render_target> create_render_target(const std::string& name) override;
    std::shared_ptr<interfaces::audio_track> create_audio_track(const std::string& name) override;
    std::shared_ptr<interfaces::face> create_face(const std::string& name) override;
    std::shared_ptr<interfaces::morphing> create_morph(const std::string& name,
                                                       interfaces::morphing_type type) override;
    std::shared_ptr<interfaces::mesh> create_static_mesh(const std::string& name) override;
    std::shared_ptr<interfaces::mesh> create_dynamic_mesh(const std::string& name, const std::string& builtin) override;
    std::shared_ptr<interfaces::hand> create_hand(const std::string& name) override;
    void upload_mesh_data(const std::shared_ptr<interfaces::mesh>& mesh, const std::string& source) override;
    std::shared_ptr<interfaces::material> create_material(const std::string& name, const std::string& shader) override;
    std::shared_ptr<interfaces::material> create_material_ext(const std::string& name, const std::string& vertex_shader,
                                                              const std::string& fragment_shader, int instance_count,
                                                              const std::vector<std::string>& defines) override;

    std::shared_ptr<interfaces::image> find_image(const std::string& name) const override;
    std::shared_ptr<interfaces::render_target> find_render_target(const std::string& name) const override;
    std::shared_ptr<interfaces::audio_track> find_audio_track(const std::string& name) const override;
    std::shared_ptr<interfaces::face> find_face(const std::string& name) const override;
    std::shared_ptr<interfaces::hand> find_hand(const std::string& name) const override;
    std::shared_ptr<interfaces::morphing> find_morph(const std::string& name) const override;
    std::shared_ptr<interfaces::mesh> find_mesh(const std::string& name) const override;
    std::shared_ptr<interfaces::material> find_material(const std::string& name) const override;

    // Faces and empty faces share one registry: either operation returns what the other made.
    std::shared_ptr<interfaces::face> create_empty_face(const std::string& name);

    void set_render_engine(render_engine* engine) { m_render_engine = engine; }
    render_engine* get_render_engine() const { return m_render_engine; }

    // Every image's update, then every material's, each in creation order.
    void update(frame_data& frame);

    // Registers an image made elsewhere (the procedural textures' factory hands its textures in
    // here); an existing name keeps its first image.
    void add_image(const std::shared_ptr<assets::image>& image);

    const std::unordered_map<std::string, std::shared_ptr<assets::mesh>>& get_meshes() const { return m_meshes; }
    const std::unordered_map<std::string, std::shared_ptr<assets::material>>& get_materials() const {
        return m_materials;
    }
    const std::unordered_map<std::string, std::shared_ptr<assets::image>>& get_images() const { return m_images; }
    const std::unordered_map<std::string, std::shared_ptr<assets::audio_track>>& get_audio_tracks() const {
        return m_audio_tracks;
    }
    const std::unordered_map<std::string, std::shared_ptr<assets::empty_face>>& get_faces() const { return m_faces; }
    const std::unordered_map<std::string, std::shared_ptr<assets::morphing>>& get_morphs() const { return m_morphs; }
    const std::vector<std::shared_ptr<assets::render_target>>& get_render_targets() const { return m_render_targets; }

    void set_effect_volume(float volume) { m_effect_volume = volume; }
    float get_effect_volume() const { return m_effect_volume; }
    void set_audio_play_callback(audio_play_callback callback) { m_audio_play_callback = std::move(callback); }
    // Hands the four values to the audio-play callback; nothing without one.
    void notify_audio_play(const std::string& file, bool looped, int64_t time1, int64_t time2);

    // The mesh data of a built-in generator; the engine error "Unknown built-in mesh `<name>`"
    // (std::runtime_error) when none has that name.
    mesh_data get_builtin_mesh_data(const std::string& source, const std::string& builtin, bool flag);
    // The static-position texture: 512 x 512 RGBA16F, cleared to (0, 0, 0, 1), holding per face
    // texture coordinate the head model's rest position (RGB). The first call builds its pass (the
    // mesh "!vnt_satic_pos_mesh", kept with the meshes, from "$builtin$meshes/static_pos"; the render
    // target "face static pos rt", its attachment "static pos texture" and the material
    // "vnt_shaders/vnt/lib/static_pos", kept by no registry) and marks it due; later calls return the
    // same texture. A failure (head-model tables or shader sources missing) propagates, keeps
    // nothing but the mesh, and the next call builds again. Before the render engine's build: the
    // pass must exist when the engine builds.
    const std::shared_ptr<assets::attachment>& get_static_pos_texture();
    // At the start of each frame's encoding: while the pass is due, appends its begin pass and its
    // one draw (no end pass) and marks it drawn, so that it is drawn once. A pass or mesh the store
    // does not hold fails there ("cannot find pass." / "cannot find mesh.") before anything is
    // appended, and the pass stays due.
    void encode_static_pos_commands(fxr_resources_manager& manager, std::vector<::fxr::render_command>& commands);

    // Runs `load` on the loading pool.
    template <typename T>
    async::shared_task<T> run_async(std::function<T()> load) {
        return async::spawn(m_pool, std::move(load)).share();
    }

private:
    struct static_pos_pass {
        std::shared_ptr<assets::attachment> texture;
        std::shared_ptr<assets::render_target> target;
        std::shared_ptr<assets::material> material;
        std::shared_ptr<assets::mesh> mesh;
        bool pending = false;
    };

    render_engine* engine() const;
    // Registers the creator of a dynamic built-in mesh class, made with (name, render engine).
    template <typename Mesh>
    void reg_builtin_mesh_creator(const std::string& builtin) {
        m_builtin_mesh_creators.emplace(builtin, [this](const std::string& name) -> std::shared_ptr<assets::mesh> {
            return std::make_shared<Mesh>(name, engine());
        });
    }
    std::shared_ptr<assets::image> make_image(const std::string& name, interfaces::image_type type);
    void keep_image(const std::string& name, const std::shared_ptr<assets::image>& image);
    void keep_material(const std::string& name, const std::shared_ptr<assets::material>& material);

    asset_manager_delegate& m_delegate;
    std::unordered_map<std::string, std::shared_ptr<assets::mesh>> m_meshes;
    std::unordered_map<std::string, std::shared_ptr<assets::material>> m_materials;
    std::unordered_map<std::string, std::shared_ptr<assets::image>> m_images;
    std::unordered_map<std::string, std::shared_ptr<assets::audio_track>> m_audio_tracks;
    std::unordered_map<std::string, std::shared_ptr<assets::empty_face>> m_faces;
    static_pos_pass m_static_pos;
    std::unordered_map<std::string, std::shared_ptr<assets::hand>> m_hands;
    std::unordered_map<std::string, std::shared_ptr<assets::morphing>> m_morphs;
    std::vector<std::shared_ptr<assets::render_target>> m_render_targets;
    std::unordered_map<std::string, builtin_mesh_generator> m_builtin_mesh_generators;
    std::unordered_map<std::string, builtin_mesh_creator> m_builtin_mesh_creators;
    std::unordered_map<std::string, builtin_material_builder> m_builtin_materials_builders;
    video_player* m_video_player;
    audio_manager* m_audio_manager;
    render_engine* m_render_engine = nullptr;
    audio_play_callback m_audio_play_callback;
    float m_effect_volume = 1.f;
    // The images and materials in creation order, for the per-frame update (the maps above own them).
    std::vector<assets::image*> m_image_order;
    std::vector<assets::material*> m_material_order;
    async::threadpool_scheduler m_pool{4}; // last: destroyed first
};

} // namespace vnt
