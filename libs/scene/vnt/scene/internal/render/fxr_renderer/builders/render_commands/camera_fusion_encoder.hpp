#pragma once
// The camera pass folded into the draws that read it. A camera composer draws the camera into a
// texture of its own, and an effect's full-screen pass (a colour table, say) reads that texture
// once per pixel: drawing both costs two full-frame passes where one does the same work. When every
// draw of the frame that reads the composer's texture is of a material whose shader reads it with a
// single texture() call, those draws run a variant of their material's shader that reads the camera
// planes itself (vnt_shaders/vnt/lib/camera_fused.glsl, one variant per camera layout and, for NV12
// and I420, one more per YUV conversion with the matrix as a constant) and the composer leaves its
// camera pass out. The picture is the same: the variant turns, mirrors, scales, converts and rounds
// to 8 bits as the camera pass and its attachment do. Several readers each convert the pixels they
// read (a face-mesh draw over the full-screen one converts its part of the frame once more), which
// costs less than the camera pass over the whole frame; a shader that reads the camera more than once
// would convert each read, so it keeps the camera pass. Where the material reads the camera at one
// of its inputs as it stands ("texture(<name>, <input>)" of an "in vec2 <input>;" named nowhere else,
// written by its vertex stage's "out vec2 <input>;"), a second set of variants does the turn, mirror
// and scale in the vertex stage and reads the planes at the interpolated result; those draw while
// the picture is not cropped, since they leave out the edge clamp.
//
// preprocess (at the build) finds the composers and, for each, the materials that sample it; a
// composer qualifies when every such material is drawn by the render list's entities, binds it to
// one sampler declared "uniform sampler2D <name>;" and names that sampler nowhere else than in one
// "texture(<name>, ...)" of its fragment stage. It makes the qualifying materials' variants, whose samplers are the
// material's (followed by the material's later sampler changes) and then the camera planes.
// encode_commands (each frame, before the composers' encoders) appends nothing: it finds the
// render list's active draws of each composer's materials and folds the camera pass when the
// composer shows the camera alone (mode 0) of a known layout and every such draw's material has its
// variant. The main encoder asks pipeline_for of each draw. Render thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vnt/scene/internal/assets/materials/camera_material.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"

namespace vnt {

class backend_context;

namespace assets {
class camera_composer;
class material;
} // namespace assets

class camera_fusion_encoder : public render_commands_encoder {
public:
    using variants = std::array<uint32_t, assets::camera_material::layout_count>;

    camera_fusion_encoder(fxr_resources_manager* manager, backend_context* context);

    void preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) override;
    void encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) override;

    // The pipeline that draws `m` this frame: its fused variant when its composer's camera pass is
    // folded into its draws, else `pipeline`.
    uint32_t pipeline_for(const assets::material& m, uint32_t pipeline) const;

private:
    struct user {
        const assets::material* material;
        std::string sampler; // the sampler that holds the composer
        variants pipelines;  // by layout; `any` has none
        // NV12 then I420, by YUV conversion: the variants with the conversion as a constant.
        std::array<uint32_t, 2 * assets::camera_material::yuv_conversion_count> converted;
        // The same two sets with the coordinate work in the vertex stage, for frames whose picture
        // is not cropped (none when the material's stages do not allow it).
        variants mapped;
        std::array<uint32_t, 2 * assets::camera_material::yuv_conversion_count> converted_mapped;
    };
    struct composer {
        assets::camera_composer* texture;
        std::vector<user> users;
        std::vector<const assets::material*> fused; // this frame's readers, each drawing its variant
        std::size_t layout = 0;
        std::size_t converted = 0; // this frame's index into user::converted, for a YUV layout
        bool mapped = false;       // this frame's picture is not cropped: the mapped variants may draw
    };

    // Leaves out the variants the device could not build (they draw as their material), with one
    // warning per material; the first frame after the build.
    void drop_unbuilt_variants();

    backend_context* m_context;
    std::vector<composer> m_composers;
    bool m_checked = false;
};

} // namespace vnt
