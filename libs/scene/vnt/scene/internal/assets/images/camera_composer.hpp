#pragma once
// The camera composer: the procedural texture that effects sample as their camera image. Each frame
// it draws the frame's camera image (YUV planes or an 8-bit picture) with the camera material's
// background-mask variant into a render target of its own, and on request puts the person in front
// of another background, separated by the recognizer's background mask. The mode says what it
// shows and which passes it encodes:
//   0 camera only        the camera attachment      camera pass               mask reset to 0
//   1 transparency       the camera attachment      camera pass               mask from the frame
//   2 blurred background the blur output            camera pass, blur passes  mask from the frame
//   3 picture, colour or the background attachment  camera pass, background   mask from the frame
//     video                                         pass
// Every mode change re-binds the composer in the materials that sample it, so they see the new
// texture. A background video applies once it holds a frame; settings given while it loads wait
// and are dropped if anything else is chosen first.
//
// It owns a small private scene (five camera textures, the background mask, a full-screen triangle,
// the camera and background materials, two attachments and render targets, a background texture
// and video, the blur pipeline), none of it registered with the asset manager; every asset is named
// after the composer plus a suffix. Everything runs on the render thread; it takes no lock. The
// render engine and the video player outlive it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vnt/scene/interfaces/camera_composer.hpp"
#include "vnt/scene/internal/assets/images/background_blur.hpp"
#include "vnt/scene/internal/assets/images/camera_texture.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/scene/internal/assets/images/segmentation_masks/segmentation_mask.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/images/video.hpp"
#include "vnt/scene/internal/assets/materials/camera_material.hpp"
#include "vnt/scene/internal/assets/materials/vbg_material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"

namespace vnt {
class video_player;
}

namespace vnt::assets {

class camera_composer_commands_encoder;

class camera_composer : public procedural_texture, public interfaces::camera_composer {
public:
    // Creates and wires the private assets; the shaders' resources must exist (their errors
    // propagate). The player is not owned.
    camera_composer(std::string name, render_engine* engine, video_player* player);
    ~camera_composer() override;

    // By mode: the camera attachment's texture (0, 1), the blur output (2), the background
    // attachment's (3).
    uint64_t get_texture_id() const override;
    void update(frame_data& frame) override;
    // Made on the first call that finds the composer's passes and mesh (the resources manager's
    // "cannot find pass." / "cannot find mesh." otherwise, and the next call tries again); kept.
    render_commands_encoder* get_commands_encoder(fxr_resources_manager* manager) override;
    std::shared_ptr<interfaces::camera_composer> as_camera_composer() override;

    void set_background_image(const std::string& path, bool play, bool loop) override;
    void set_background_image_by_fd(int fd) override;
    void set_background_video_by_fd(int fd, bool play, bool loop) override;
    std::shared_ptr<interfaces::image> get_background_image() const override;
    std::shared_ptr<interfaces::video> get_background_video() const override;
    void enable_blur(bool enable) override;
    void set_blur_radius(int radius) override;
    void set_transparency_factor(float factor) override;
    void set_rotation(float rotation) override;
    void set_scale(float x, float y) override;
    void set_content_mode(int mode) override;
    void set_background_color(float r, float g, float b, float a) override;
    void set_clear_color(float r, float g, float b, float a) override;

    int get_mode() const { return m_mode; }
    // The last frame's camera layout (`any` before the first frame or for an unknown one).
    camera_material::layout get_layout() const { return m_layout; }
    // The last YUV frame's colour conversion: yuv_conversion_index of its standard and range.
    std::size_t get_yuv_conversion() const { return m_yuv_conversion; }
    // Leaves the camera pass out while a draw that reads the camera planes itself stands in for it
    // (vnt/scene/internal/render/fxr_renderer/builders/render_commands/camera_fusion_encoder.hpp).
    void set_camera_pass_folded(bool folded);
    bool is_video_pending() const { return m_video_pending; }
    // The private assets, for the engine's own tests and tools.
    const std::shared_ptr<camera_material>& get_camera_material() const { return m_camera_material; }
    const std::shared_ptr<camera_material>& get_unmasked_camera_material() const { return m_unmasked_camera_material; }
    // The unmasked variant mode 0 draws for the last frame's layout.
    const std::shared_ptr<camera_material>& get_camera_variant() const {
        if (m_layout == camera_material::layout::nv12 || m_layout == camera_material::layout::i420)
            return m_yuv_variants[yuv_variant_index(m_layout, m_yuv_conversion)];
        return m_camera_variants[static_cast<std::size_t>(m_layout)];
    }
    // The place of a YUV layout's variant with a conversion (yuv_conversion_index): NV12 then I420.
    static std::size_t yuv_variant_index(camera_material::layout layout, std::size_t conversion) {
        return (layout == camera_material::layout::i420 ? camera_material::yuv_conversion_count : 0) + conversion;
    }
    const std::shared_ptr<vbg_material>& get_background_material() const { return m_background_material; }
    const std::shared_ptr<segmentation_mask>& get_background_mask() const { return m_background_mask; }
    const std::shared_ptr<attachment>& get_camera_attachment() const { return m_camera_attachment; }
    const std::shared_ptr<attachment>& get_background_attachment() const { return m_background_attachment; }
    const std::shared_ptr<render_target>& get_camera_target() const { return m_camera_target; }
    const std::shared_ptr<render_target>& get_background_target() const { return m_background_target; }
    const std::shared_ptr<mesh>& get_mesh() const { return m_mesh; }
    const background_blur::blur_pipeline& get_blur() const { return *m_blur; }
    // y, u, v, uv, rgba.
    std::array<std::shared_ptr<camera_texture>, 5> get_camera_textures() const;

    // The video listener's report: a failure of load `load` returns to the camera alone while that
    // load is still the pending one.
    void on_video_failed(uint64_t load);

private:
    void set_mode(int mode);
    std::array<uint32_t, camera_material::layout_count> variant_pipelines() const;
    std::array<uint32_t, 2 * camera_material::yuv_conversion_count> yuv_variant_pipelines() const;
    void apply_video_background();
    // Starts a video load: its number, the listener for it.
    uint64_t begin_video_load();

    std::shared_ptr<camera_texture> m_y_texture;
    std::shared_ptr<camera_texture> m_u_texture;
    std::shared_ptr<camera_texture> m_v_texture;
    std::shared_ptr<camera_texture> m_uv_texture;
    std::shared_ptr<camera_texture> m_rgba_texture;
    std::shared_ptr<segmentation_mask> m_background_mask;
    std::shared_ptr<mesh> m_mesh;
    std::shared_ptr<camera_material> m_camera_material;
    // The camera without the background mask, drawn in mode 0 where the mask is empty and the
    // masked material's alpha is 1 everywhere: the same picture without a texture read per pixel.
    std::shared_ptr<camera_material> m_unmasked_camera_material;
    // The unmasked camera specialised per layout (by camera_material::layout; `any` is the one
    // above): mode 0 draws the variant of the frame's layout.
    std::array<std::shared_ptr<camera_material>, camera_material::layout_count> m_camera_variants;
    // The YUV layouts' variants with the conversion as a constant, by yuv_variant_index; the
    // layouts' slots above hold the BT.601 full-range ones.
    std::array<std::shared_ptr<camera_material>, 2 * camera_material::yuv_conversion_count> m_yuv_variants;
    camera_material::layout m_layout = camera_material::layout::any;
    std::size_t m_yuv_conversion = 0;
    std::shared_ptr<attachment> m_camera_attachment;
    std::shared_ptr<render_target> m_camera_target;
    std::unique_ptr<camera_composer_commands_encoder> m_encoder;
    std::optional<background_blur::blur_pipeline> m_blur;
    std::shared_ptr<texture> m_background_texture;
    std::shared_ptr<video> m_background_video;
    std::shared_ptr<vbg_material> m_background_material;
    std::shared_ptr<attachment> m_background_attachment;
    std::shared_ptr<render_target> m_background_target;
    std::optional<float> m_pending_transparency;
    std::optional<float> m_pending_rotation;
    std::optional<std::array<float, 2>> m_pending_scale;
    std::optional<int> m_pending_content_mode;
    std::optional<std::array<float, 4>> m_pending_clear_color;
    int m_mode = 0;
    bool m_video_pending = false;
    bool m_camera_pass_folded = false;
    uint64_t m_video_loads = 0;  // loads started
    uint64_t m_pending_load = 0; // the load whose outcome still counts; 0 for none
};

// True for ".png", ".jpg", ".jpeg", ".ktx" and for the video extensions, compared as given (the
// composer lower-cases them first).
bool is_image_extension(const std::string& extension);
bool is_video_extension(const std::string& extension);

} // namespace vnt::assets
