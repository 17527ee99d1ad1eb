#pragma once
// The material that draws the virtual background: the camera image (whose alpha is person coverage)
// over a background texture placed with a size, scale, rotation (degrees, clockwise, about the
// centre), content mode (0 stretch, 1 fit with the clear colour around, 2 fill and crop) and
// transparency. Three vec4 parameters carry the placement to "vbg.frag":
//   "vbg_tex_size_a"     (background width, height, 0, transparency)   initially (0, 0, 0, 1)
//   "vbg_scale_rot_mode" (scale x, scale y, rotation, content mode)     initially (1, 1, 0, 1)
//   "vbg_clear_color"    (red, green, blue, alpha)                      initially (0, 0, 0, 1)
// Each setter rewrites one whole parameter. Used on the render thread.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/material.hpp"

namespace vnt::assets {

class vbg_material : public material {
public:
    // Reads "vbg.vert" and "vbg.frag" through the resource manager (missing files throw its error);
    // makes the background texture `name` + "_bg_tex", bound as "s_bg_texture".
    vbg_material(std::string name, render_engine* engine);
    ~vbg_material() override;

    void set_background_size(int32_t width, int32_t height);
    void set_transparency(float transparency);
    void set_rotation(float degrees);
    void set_scale(float x, float y);
    void set_content_mode(int32_t mode);
    void set_clear_color(float red, float green, float blue, float alpha);

    const std::shared_ptr<texture>& get_background_texture() const { return m_background; }

private:
    void write_size();
    void write_placement();

    float m_width = 0.f;
    float m_height = 0.f;
    float m_transparency = 1.f;
    float m_rotation = 0.f;
    float m_scale_x = 1.f;
    float m_scale_y = 1.f;
    float m_content_mode = 1.f;
    std::shared_ptr<interfaces::parameter> m_size;
    std::shared_ptr<interfaces::parameter> m_placement;
    std::shared_ptr<interfaces::parameter> m_clear_color;
    std::shared_ptr<texture> m_background;
};

} // namespace vnt::assets
