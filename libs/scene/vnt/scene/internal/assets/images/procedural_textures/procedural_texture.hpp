#pragma once
// The base of the procedural textures, images whose pixels an engine algorithm computes each frame
// (the camera composer, the neural beautification texture), with the two-way table of algorithm
// names ("camera_composer", "neuro_beautification") and the factory the asset manager calls. A
// procedural texture has no texture of its own: each algorithm shows its own result. It may bring a
// render command encoder, which the scene's procedural-texture encoder runs in ascending order of
// the textures' signed sort keys (the smallest 64-bit value when none was set, so such textures come
// first).
//
// The name table is built once and only read afterwards (any thread); everything else runs on the
// render thread. Procedural textures live in std::shared_ptr.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "vnt/scene/interfaces/procedural_texture.hpp"
#include "vnt/scene/internal/assets/image.hpp"

namespace vnt {
class fxr_resources_manager;
class render_commands_encoder;
class video_player;
} // namespace vnt

namespace vnt::assets {

class procedural_texture : public image,
                           public interfaces::procedural_texture,
                           public std::enable_shared_from_this<procedural_texture> {
public:
    // The config names; an unknown name (letter case counts) or value is std::out_of_range.
    static std::string algorithm_to_name(interfaces::procedural_algorithm_type algorithm);
    static interfaces::procedural_algorithm_type name_to_algorithm(const std::string& name);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::PROCEDURAL_TEXTURE; }
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }
    std::shared_ptr<interfaces::procedural_texture> as_procedural_texture() override { return shared_from_this(); }

    interfaces::procedural_algorithm_type get_algorithm_type() override { return m_algorithm; }
    // Held weakly: the asset manager keeps every image, and a texture that names itself (or two that
    // name each other) as source would otherwise keep itself alive.
    void set_src_image(const std::shared_ptr<interfaces::image>& image) override { m_src_image = image; }
    std::shared_ptr<interfaces::image> get_src_image() const override { return m_src_image.lock(); }
    // The engine error "bad procedural texture cast" unless the algorithm's class answers it.
    std::shared_ptr<interfaces::neuro_beautification_processed_texture>
    as_neuro_beautification_processed_texture() override;
    std::shared_ptr<interfaces::camera_composer> as_camera_composer() override;

    // The texture's own encoder, kept by the texture, or null when it has no passes.
    virtual render_commands_encoder* get_commands_encoder(fxr_resources_manager* manager) = 0;
    int64_t get_sort_order() const { return m_sort_order; }
    void set_sort_order(int64_t order) { m_sort_order = order; }

protected:
    procedural_texture(std::string name, render_engine* engine, interfaces::procedural_algorithm_type algorithm);

private:
    std::weak_ptr<interfaces::image> m_src_image;
    interfaces::procedural_algorithm_type m_algorithm;
    int64_t m_sort_order = std::numeric_limits<int64_t>::min();
};

// A new procedural texture of the algorithm: the camera composer (with the video player for its
// background video) for 0, the neural beautification texture for 1; any other value the engine
// error "Bad procedural texture algorithm type.". Nothing is made on error.
std::shared_ptr<procedural_texture> make_procedural_texture(const std::string& name, render_engine* engine,
                                                            video_player* player,
                                                            interfaces::procedural_algorithm_type algorithm);

} // namespace vnt::assets
