#pragma once
// Image-space transformations as hosts and scripts see them: plain point and rectangle records and
// the abstract 3x3 transformation with its factories. Matrices cross this interface as nine floats,
// row by row.
#include <cstdint>
#include <memory>
#include <vector>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

struct point2d {
    point2d(float x, float y) : x(x), y(y) {}

    float x;
    float y;
};

struct pixel_rect {
    pixel_rect(int32_t x, int32_t y, int32_t width, int32_t height) : x(x), y(y), width(width), height(height) {}

    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

enum class rotation : int32_t { deg_0 = 0, deg_90 = 1, deg_180 = 2, deg_270 = 3 };

class VNT_EXPORT transformation {
public:
    virtual ~transformation() = default;

    // A new transformation that applies this one first and `next` after it.
    virtual std::shared_ptr<transformation> chain_right(const std::shared_ptr<transformation>& next) = 0;
    virtual point2d transform_point(const point2d& point) = 0;
    virtual pixel_rect transform_rect(const pixel_rect& rect) = 0;
    // Exact equality of the nine values; false for a null pointer.
    virtual bool equals(const std::shared_ptr<transformation>& other) const = 0;
    virtual std::shared_ptr<transformation> inverse_j() = 0;
    virtual std::shared_ptr<transformation> clone_j() = 0;
    // The nine values, row by row.
    virtual std::vector<float> get_mat_j() = 0;

    static std::shared_ptr<transformation> make_identity();
    // The first nine values of `values`, row by row; fewer than nine is an error.
    static std::shared_ptr<transformation> make_data(const std::vector<float>& values);
    static std::shared_ptr<transformation> make_rot(rotation rot);
    static std::shared_ptr<transformation> make_affine(float scale_x, float scale_y, float t_x, float t_y, rotation rot,
                                                       bool flip_x, bool flip_y);
    // Maps `source` onto `target` (both must have a positive size), turned and mirrored as asked.
    static std::shared_ptr<transformation> make_rects(const pixel_rect& source, const pixel_rect& target, rotation rot,
                                                      bool flip_x, bool flip_y);

protected:
    transformation() = default;
    transformation(const transformation&) = default;
    transformation& operator=(const transformation&) = default;
};

} // namespace vnt::interfaces
