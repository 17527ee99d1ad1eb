#pragma once
// The algorithms of procedural textures, images an engine algorithm computes every frame (script
// enumeration "ProceduralAlgorithmType"), and their exported interface (script class
// "ProceduralTexture"). A cast to the interface of the other algorithm is the engine error "bad
// procedural texture cast". Standard library only; used on the scene's thread.
#include <cstdint>
#include <memory>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class image;
class camera_composer;
class neuro_beautification_processed_texture;

enum class procedural_algorithm_type : int32_t {
    CAMERA_COMPOSER = 0,
    NEURO_BEAUTIFICATION = 1,
};

class VNT_EXPORT procedural_texture {
public:
    virtual ~procedural_texture() = default;
    virtual procedural_algorithm_type get_algorithm_type() = 0;
    // Stored and returned only; an empty pointer clears it.
    virtual void set_src_image(const std::shared_ptr<image>& image) = 0;
    virtual std::shared_ptr<image> get_src_image() const = 0;
    virtual std::shared_ptr<image> as_image() = 0;
    virtual std::shared_ptr<neuro_beautification_processed_texture> as_neuro_beautification_processed_texture() = 0;
    virtual std::shared_ptr<camera_composer> as_camera_composer() = 0;
};

} // namespace vnt::interfaces
