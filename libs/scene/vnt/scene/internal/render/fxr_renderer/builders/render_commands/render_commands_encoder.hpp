#pragma once
// The per-frame render command encoders: each turns part of the scene into framework render
// commands (begin a pass, draw a drawable with a pipeline, blit) appended to the frame's list, which
// the GPU device runs in order. preprocess runs once, in the render engine's build before the GPU
// device exists, so that the passes and shaders an encoder creates there become GPU objects;
// encode_commands runs every frame and only appends.
//
// The aggregate owns the other encoders and runs them in the order they were added (the OpenGL
// backend context adds morph draw, face, camera fusion, procedural textures, main: the face encoder
// asks the morph draw encoder which morphs read the face's deformation picture); before them it asks the asset
// manager for its static-position pass. Encoding allocates nothing beyond the growth of the caller's
// list. Handlers the resources manager does not hold fail in its lookups (std::logic_error).
// Everything runs on the render thread.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <fxr/render_command.hpp>

namespace vnt {

class scene;
class fxr_resources_manager;
struct pass_view;

namespace fxr {
class fx_gpu;
}

// The mask of draws that every pass view's mask selects; the morph chain draws with the low half.
inline constexpr uint64_t all_commands_mask = ~uint64_t(0);
inline constexpr uint64_t low_commands_mask = 0x00000000FFFFFFFFull;
inline constexpr uint32_t no_draw_id = ~uint32_t(0);

class render_commands_encoder {
public:
    explicit render_commands_encoder(fxr_resources_manager* manager) : m_manager(manager) {}
    virtual ~render_commands_encoder() = default;
    render_commands_encoder(const render_commands_encoder&) = delete;
    render_commands_encoder& operator=(const render_commands_encoder&) = delete;

    // `mask_bit` is a running bit number, `mask` a command mask; encoders advance or set them.
    virtual void preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) = 0;
    virtual void encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) = 0;
    // Hands the device the per-frame data the last encode_commands made (vertex streams); after it,
    // before the frame's commands run. Nothing by default.
    virtual void upload(vnt::fxr::fx_gpu& gpu) {}

    // A begin pass with the pass view's mask and framework pass index.
    void encode_begin_pass(uint32_t pass, std::vector<::fxr::render_command>& commands) const;
    static void encode_begin_pass(const pass_view& view, std::vector<::fxr::render_command>& commands);
    // One draw per drawable of the mesh view, in order.
    void encode_mesh_draws(uint32_t mesh, uint32_t pipeline, uint64_t mask, uint32_t draw_id,
                           std::vector<::fxr::render_command>& commands, uint32_t instances) const;
    static void encode_draw(uint32_t pipeline, uint64_t mask, uint32_t drawable, uint32_t draw_id,
                            std::vector<::fxr::render_command>& commands, uint32_t instances);

protected:
    fxr_resources_manager* m_manager;
};

class render_commands_encoders_aggregate : public render_commands_encoder {
public:
    explicit render_commands_encoders_aggregate(fxr_resources_manager* manager) : render_commands_encoder(manager) {}

    template <typename T, typename... Args>
    T& add_encoder(Args&&... args) {
        auto encoder = std::make_unique<T>(std::forward<Args>(args)...);
        T& added = *encoder;
        m_encoders.push_back(std::move(encoder));
        return added;
    }
    const std::vector<std::unique_ptr<render_commands_encoder>>& get_encoders() const { return m_encoders; }

    void preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) override;
    // The static-position pass when due, then every encoder in order.
    void encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) override;
    // Every encoder's upload, in order.
    void upload(vnt::fxr::fx_gpu& gpu) override;

private:
    std::vector<std::unique_ptr<render_commands_encoder>> m_encoders;
};

} // namespace vnt
