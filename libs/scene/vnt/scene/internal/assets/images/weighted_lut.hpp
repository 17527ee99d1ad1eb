#pragma once
// The weighted LUT: a colour look-up table image, a three-dimensional N x N x N RGBA8 texture that
// a shader samples with a colour to get the graded colour. The table comes from a picture whose
// N x N tiles hold the N slices of the cube (N = 2, 4, 8, 16, 32 or 64: LUT strips and squares), read
// from a file resource or a file of the effect, and is blended with the identity ramp by the weight
// (1 the picture's grading, 0 the identity). Texel (r, g, b) is the 4 bytes at 4 x (r + N g + N^2 b).
//
// A new LUT is the 2 x 2 x 2 identity. Every accepted change (a new weight, path or resource)
// fetches the picture again, rebuilds the whole table and sends it; the texels are not kept between
// changes. A rebuild without a picture sends nothing. A picture that is not a LUT layout, or not 4
// bytes a pixel (a grey picture), fails the rebuild with an engine error naming its path and size;
// so do the resource manager's, the decoder's and the resource's own errors. The change stays
// stored and the texture keeps its last contents.
//
// Made by the asset manager for image type 6; used on the render thread (a rebuild from a resource
// waits for its load on the loading pool).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/renderer_common/internal/lut_image.hpp"
#include "vnt/scene/interfaces/weighted_lut.hpp"
#include "vnt/scene/internal/assets/image.hpp"

namespace vnt::assets {

class weighted_lut : public image, public interfaces::weighted_lut, public std::enable_shared_from_this<weighted_lut> {
public:
    // Registers the texture and sends the 2 x 2 x 2 identity.
    weighted_lut(std::string name, render_engine* engine);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::LUT; }
    std::shared_ptr<interfaces::weighted_lut> as_weighted_lut() override { return shared_from_this(); }
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }

    // The resource must hold decoded pixels ("The resource <path> does not hold decoded pixels"
    // otherwise, nothing stored). A path given later to `load` replaces the resource.
    void load_resource(const std::shared_ptr<interfaces::resource>& resource) override;
    void set_weight(float weight) override;
    float get_weight() const override { return m_weight; }
    void load(const std::string& path) override;

    std::string get_path() const { return m_path; }

private:
    void rebuild();
    void send();

    std::vector<uint8_t> m_table;
    float m_weight = 1.f;
    std::string m_path;
    uint32_t m_size = 2;
    std::shared_ptr<interfaces::resource> m_resource;
};

} // namespace vnt::assets
