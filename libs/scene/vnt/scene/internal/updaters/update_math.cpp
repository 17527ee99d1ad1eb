/*
 * Matrix arithmetic for fitting face projections to the render surface; apart from the screen
 * mapping, which reads the scene and the frame, results depend on the arguments alone.
 */
#include "vnt/scene/internal/updaters/update_math.hpp"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>

#include "vnt/renderer_common/rect_transformations.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt::update_math {

// Undoes the depth terms that perspective() writes: near 1 and far 3 give P[2][2] = -2 and P[3][2]
// = -3, and back come -3 / -3 = 1 and -3 / -1 = 3.
std::pair<float, float> planes(const glm::mat4& p) { return {p[3][2] / (p[2][2] - 1.f), p[3][2] / (p[2][2] + 1.f)}; }

std::optional<transformation> screen_mapping(const scene& scene, const frame_data& frame) {
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return std::nullopt;
    const size fx = scene.get_render_engine()->get_fx_size();
    const pixel_rect screen(0, 0, int32_t(fx.width), int32_t(fx.height));
    if (!screen.is_valid() || !image->rect.is_valid()) return std::nullopt;
    return make_ndc_transformation(screen, image->rect, rect_fit_mode::by_height);
}

glm::mat4 lift(const transformation& a) {
    const auto t = a.transposed_data();
    const glm::mat3 m3 = glm::make_mat3(t.data());
    glm::mat4 f(m3);
    // The 2-D translation sits in the third column after widening; the three swaps move it to the
    // fourth and leave z and w as identity.
    std::swap(f[2], f[3]);
    std::swap(f[2][2], f[2][3]);
    std::swap(f[3][2], f[3][3]);
    return f;
}

glm::mat4 perspective(float fovy, float width, float height, float near, float far) {
    const float h = std::cos(0.5f * fovy) / std::sin(0.5f * fovy);
    const float w = h * height / width;
    glm::mat4 r(0.f);
    r[0][0] = w;
    r[1][1] = h;
    r[2][2] = -(far + near) / (far - near);
    r[2][3] = -1.f;
    r[3][2] = -(2.f * far * near) / (far - near);
    return r;
}

void scale_split(glm::mat4& f, glm::mat4& p) {
    // The columns must have non-zero length. A column (2, 0, 0, 0) becomes (1, 0, 0, 0) and
    // doubles p's column.
    for (int k = 0; k < 3; ++k) {
        const float s = glm::length(f[k]);
        f[k] /= s;
        p[k] *= s;
    }
}

glm::mat4 to_mat4(const float* column_major) { return glm::make_mat4(column_major); }

} // namespace vnt::update_math
