#pragma once
// 3x3 float transformations between pixel spaces (x to the right, y down).
//
// The matrix A is stored row by row: value 3*i + j is row i, column j. A point (x, y) maps to
// (x', y') by (x', y', w) = A * (x, y, 1), divided by w when w is not exactly 1. `a >> b` applies a
// first and b after it. A rotation by a positive angle turns the x axis towards +y (clockwise on
// the screen).
//
// Part of the exported interface: images hand their basis out as a `transformation` by value, so
// the class is exported whole (vtable and type information) for hosts that copy, assign or destroy
// it. The OpenCV rectangle overload lives in transformation_cv.hpp, outside the host headers.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnt/types/interfaces/transformation.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

class VNT_EXPORT transformation : public interfaces::transformation {
public:
    // The angle in degrees; any value works as an angle.
    enum class rotate_t : int32_t { deg_0 = 0, deg_90 = 90, deg_180 = 180, deg_270 = 270 };

    struct affine_coeffs_t {
        float scale_x = 1.f;
        float scale_y = 1.f;
        float t_x = 0.f;
        float t_y = 0.f;
        rotate_t rotation = rotate_t::deg_0;
        bool flip_x = false;
        bool flip_y = false;

        // Rotation and flips exactly, scales and translations within a relative 0.001.
        bool operator==(const affine_coeffs_t& other) const;
    };

    // The identity.
    transformation();
    explicit transformation(const std::array<float, 9>& values);
    explicit transformation(const float* values);
    explicit transformation(rotate_t rotation);
    // R(rotation) * [[sx, 0, t_x], [0, sy, t_y], [0, 0, 1]] with sx = -scale_x when flip_x (sy
    // likewise): the translation is applied before the rotation. Scales must be positive and
    // translations below 100000.
    transformation(float scale_x, float scale_y, float t_x, float t_y, rotate_t rotation, bool flip_x, bool flip_y);
    explicit transformation(const affine_coeffs_t& coeffs);
    // Maps source_rect, turned by `rotation` about its centre, onto target_rect centre to centre,
    // stretched in each axis to fill it and mirrored about the target centre as asked. Equal
    // rectangles without rotation or flips give exactly the identity. Both must be valid.
    transformation(pixel_rect source_rect, pixel_rect target_rect, rotate_t rotation, bool flip_x, bool flip_y);

    transformation(const transformation&) = default;
    transformation(transformation&&) = default;
    transformation& operator=(const transformation&) = default;
    transformation& operator=(transformation&&) = default;
    ~transformation() override = default;

    // This transformation first, then `next`.
    transformation operator>>(const transformation& next) const;
    point2d operator*(const point2d& point) const;
    bool operator==(const transformation& other) const;

    // The inverse; a singular matrix logs a warning and gives the identity.
    transformation inverse() const;
    transformation clone() const;
    const float* data() const { return m_data.data(); }
    std::array<float, 9> get_mat() const { return m_data; }
    // The values column by column.
    std::array<float, 9> transposed_data() const;
    // glm's text of the matrix; each parenthesised triple is one row.
    std::string to_string() const;

    // The last row is 0, 0, 1 within 3 * FLT_EPSILON.
    bool is_affine() const;
    // Divides the first two rows by a22 and sets the last row to 0, 0, 1.
    void normalize_affine();
    // Scales, translation column, a turn by a multiple of 90 degrees and a flip of y (a flip of x is
    // given as a flip of y and a half turn); no value for a projective matrix or another angle.
    std::optional<affine_coeffs_t> extract_affine_coeffs() const;

    // The identity or the flips of x, y or both, built once.
    static const transformation& get_flip_instance(bool flip_x, bool flip_y);

    // The exported interface.
    std::shared_ptr<interfaces::transformation>
    chain_right(const std::shared_ptr<interfaces::transformation>& next) override;
    interfaces::point2d transform_point(const interfaces::point2d& point) override;
    interfaces::pixel_rect transform_rect(const interfaces::pixel_rect& rect) override;
    bool equals(const std::shared_ptr<interfaces::transformation>& other) const override;
    std::shared_ptr<interfaces::transformation> inverse_j() override;
    std::shared_ptr<interfaces::transformation> clone_j() override;
    std::vector<float> get_mat_j() override;

private:
    std::array<float, 9> m_data;
};

point2d transform(const point2d& point, const transformation& t);
// The rectangle spanned by the two mapped corners (x, y) and (x + width, y + height), ordered and
// rounded half away from zero. Only the two corners are mapped. An invalid rectangle gives the
// rounded first corner with zero size.
pixel_rect transform(const pixel_rect& rect, const transformation& t);

} // namespace vnt
