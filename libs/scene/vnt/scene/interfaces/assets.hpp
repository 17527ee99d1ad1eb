#pragma once
// The exported interfaces of the assets the scene graph uses, with the operations the scene calls:
// images, meshes, materials, faces, hands, morphs, render targets and file resources. The asset
// manager (asset_manager.hpp) makes and keeps them by name. Standard library only; used on the scene's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/camera_texture.hpp"
#include "vnt/scene/interfaces/face.hpp"
#include "vnt/scene/interfaces/hand.hpp"
#include "vnt/scene/interfaces/media.hpp"
#include "vnt/scene/interfaces/morphing.hpp"
#include "vnt/scene/interfaces/neuro_beautification_processed_texture.hpp"
#include "vnt/scene/interfaces/procedural_texture.hpp"
#include "vnt/scene/interfaces/segmentation_mask.hpp"
#include "vnt/scene/interfaces/video.hpp"
#include "vnt/scene/interfaces/weighted_lut.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class parameter;
class mesh;
class material;
class render_target;
class attachment;
class cubemap;
class texture;
class text_texture;

enum class image_type : int32_t {
    ATTACHMENT = 0,
    CUBEMAP = 1,
    SEGM_MASK = 2,
    TEXTURE = 3,
    CAMERA_TEXTURE = 4,
    VIDEO = 5,
    LUT = 6,
    TEXT_TEXTURE = 7,
    PROCEDURAL_TEXTURE = 8,
};

// Texel formats; code 2 has no name.
enum class pixel_format_type : int32_t {
    R8 = 0,
    RG8 = 1,
    RGBA8 = 3,
    BGRA8 = 4,
    R16F = 5,
    RG16F = 6,
    RGBA16F = 7,
    R32F = 8,
    RGBA32F = 9,
    RGB10A2 = 10,
    DEPTH16 = 11,
    DEPTH24 = 12,
    DEPTH32F = 13,
};

enum class texture_filtering_mode : int32_t { POINT = 0, LINEAR = 1, TRILINEAR = 2 };

// What a render pass does with an attachment when it begins and when it ends.
enum class attachment_load_op : int32_t { DONT_CARE = 0, CLEAR = 1, LOAD = 2 };
enum class attachment_store_op : int32_t { SAVE = 0, DISCARD = 1 };

// A material's blending.
enum class blending_mode : int32_t {
    OFF = 0,
    ALPHA = 1,
    PREMUL_ALPHA = 2,
    ALPHA_RGBA = 3,
    SCREEN = 4,
    ADD = 5,
    MULTIPLY = 6,
    MIN = 7,
    MAX = 8,
};

// A material's render state: blending, then "zWrite", "zTest", "colorWrite", "backFaces", "coverage".
struct state {
    state() = default;
    state(blending_mode blending, bool zwrite, bool ztest, bool color_write, bool back_faces, bool coverage)
        : blending(blending), zwrite(zwrite), ztest(ztest), color_write(color_write), back_faces(back_faces),
          coverage(coverage) {}

    blending_mode blending = blending_mode::OFF;
    bool zwrite = false;
    bool ztest = false;
    bool color_write = true;
    bool back_faces = false;
    bool coverage = false;
};

class VNT_EXPORT image {
public:
    virtual ~image() = default;
    virtual std::string get_name() const = 0;
    virtual image_type get_image_type() const = 0;
    // The image through the interface of its kind (scripts: "asAttachment" ... "asProceduralTexture").
    // An image answers only the cast of its own kind; every other is the engine error "Bad asset
    // cast" (std::logic_error).
    virtual std::shared_ptr<attachment> as_attachment() = 0;
    virtual std::shared_ptr<cubemap> as_cubemap() = 0;
    virtual std::shared_ptr<segmentation_mask> as_segmentation_mask() = 0;
    virtual std::shared_ptr<texture> as_texture() = 0;
    virtual std::shared_ptr<camera_texture> as_camera_texture() = 0;
    virtual std::shared_ptr<video> as_video() = 0;
    virtual std::shared_ptr<weighted_lut> as_weighted_lut() = 0;
    virtual std::shared_ptr<text_texture> as_text_texture() = 0;
    virtual std::shared_ptr<procedural_texture> as_procedural_texture() = 0;
};

// A file of the effect that loads in the background (script class "Resource"): `loaded` is true
// once the load finished, successfully or not; `path` is the path as it was given.
class VNT_EXPORT resource {
public:
    virtual ~resource() = default;
    virtual bool loaded() const = 0;
    virtual std::string path() const = 0;
};

} // namespace vnt::interfaces

// The kinds whose interfaces have headers of their own.
#include "vnt/scene/interfaces/attachment.hpp"
#include "vnt/scene/interfaces/material.hpp"
#include "vnt/scene/interfaces/mesh.hpp"
#include "vnt/scene/interfaces/render_target.hpp"
