/*
 * Builds mappings between rectangles and projections by chaining transformations with >>, whose
 * left operand applies first.
 */
#include "vnt/renderer_common/rect_transformations.hpp"

namespace vnt {

namespace {
using rot = transformation::rotate_t;
}

transformation make_fit_transformation(pixel_rect source, pixel_rect target, rect_fit_mode mode) {
    // Changes the by-value parameters in place, so the caller's rectangles keep their size;
    // make_ndc_transformation relies on this to map the unfitted surface afterwards.
    fit_rects_aspect_ratio(source, target, mode);
    return transformation(source, target, rot::deg_0, false, false);
}

transformation make_ndc_transformation(pixel_rect surface, pixel_rect content, rect_fit_mode mode) {
    const transformation fit = make_fit_transformation(content, surface, mode);
    const transformation to_ndc(surface, pixel_rect(-1, -1, 2, 2), rot::deg_0, false, true);
    return fit >> to_ndc;
}

transformation make_aspect_transformation(const glm::mat4& p1, const glm::mat4& p2, pixel_rect viewport,
                                          const transformation& t) {
    const transformation ndc = make_ndc_transformation(viewport, viewport, rect_fit_mode::by_height);
    const transformation g = ndc.inverse() >> t;
    const float a1 = p1[0][0] == 0.f ? 1.f : p1[1][1] / p1[0][0];
    const float a2 = p2[1][1] / p2[0][0];
    // s1 divides x by a1 and s2 multiplies it by a2: with a1 = 2 and a2 = 1.5, x = 1 enters g as
    // 0.5, and an x of 0.5 leaving g ends as 0.75.
    const transformation s1(1.f / a1, 1.f, 0.f, 0.f, rot::deg_0, false, false);
    const transformation s2(a2, 1.f, 0.f, 0.f, rot::deg_0, false, false);
    return s1 >> g >> s2;
}

glm::mat4 with_projection_terms(const glm::mat4& m, const glm::mat4& p) {
    glm::mat4 r = m;
    // glm indexes the column first, so [3][2] is column 3, row 2.
    r[0][0] = p[0][0];
    r[1][1] = p[1][1];
    r[2][2] = p[2][2];
    r[3][2] = p[3][2];
    r[2][3] = p[2][3];
    return r;
}

} // namespace vnt
