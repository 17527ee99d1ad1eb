#pragma once
// Image-space transformations between pixel rectangles, normalized device coordinates and the aspect
// ratios of two projections. Recognition results come in camera-image pixels; these give the scene
// the mapping from such a rectangle onto the render surface, fitted to the surface's aspect ratio,
// and on into the surface's normalized device coordinates (the rectangle (-1, -1, 2, 2), y upwards).
//
// Rectangles handed on must have a positive width and height, and the aspect ratios of
// make_aspect_transformation must be positive: the transformation constructors refuse anything else
// with their engine errors. Pure functions; any thread.
#include <glm/mat4x4.hpp>

#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"
#include "vnt/types/warp.hpp"

namespace vnt {

// Both rectangles are first fitted to a common ratio (fit_rects_aspect_ratio); the result maps the
// fitted source onto the fitted target, without rotation or flips.
transformation make_fit_transformation(pixel_rect source, pixel_rect target, rect_fit_mode mode);

// The content, fitted, onto the surface, fitted, followed by the whole surface onto the normalized
// rectangle with a vertical flip (the surface's top edge goes to y = +1).
transformation make_ndc_transformation(pixel_rect surface, pixel_rect content, rect_fit_mode mode);

// x divided by a1 = p1[1][1] / p1[0][0] (1 when p1[0][0] is 0), then the inverse of the viewport's
// own normalized mapping followed by t, then x multiplied by a2 = p2[1][1] / p2[0][0].
transformation make_aspect_transformation(const glm::mat4& p1, const glm::mat4& p2, pixel_rect viewport,
                                          const transformation& t);

// A copy of m whose entries [0][0], [1][1], [2][2], [3][2] and [2][3] come from p.
glm::mat4 with_projection_terms(const glm::mat4& m, const glm::mat4& p);

} // namespace vnt
