/*
 * Builds, composes, inverts and applies 3x3 float matrices that carry points and rectangles from
 * one pixel space to another. The constructors reduce scales, flips, turns or a pair of rectangles
 * to one row-major matrix, and composition and inversion go through glm on the transposed form.
 * The free transform functions then apply that matrix, to a point directly and to a rectangle by
 * way of two of its corners. The virtual methods wrap the same value operations in new shared
 * objects, and the factories at the end create engine objects behind the interface type. Apart
 * from assignment, normalize_affine is the one operation that changes an existing matrix.
 */
#include "vnt/types/transformation.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/string_cast.hpp>
#include <glm/mat3x3.hpp>
#include <glm/trigonometric.hpp>

#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

namespace {

using matrix = std::array<float, 9>;
using rotate_t = transformation::rotate_t;

constexpr matrix identity_matrix{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f};

// glm reads nine values column by column, so the glm matrix of our row-major values is the
// transpose of A. Determinants are equal, inverses and products are taken on the transposes.
glm::mat3 transposed_glm(const matrix& a) { return glm::make_mat3(a.data()); }

// Undoes transposed_glm: glm's columns lie one after another in memory, so copied straight they
// become the rows of a. multiply depends on this, since B^T * A^T is (A * B)^T, which reads back
// as A * B.
matrix from_transposed_glm(const glm::mat3& g) {
    matrix a;
    std::memcpy(a.data(), glm::value_ptr(g), sizeof(a));
    return a;
}

// a * b
matrix multiply(const matrix& a, const matrix& b) { return from_transposed_glm(transposed_glm(b) * transposed_glm(a)); }

matrix translation_matrix(float x, float y) { return {1.f, 0.f, x, 0.f, 1.f, y, 0.f, 0.f, 1.f}; }

matrix scale_matrix(float x, float y) { return {x, 0.f, 0.f, 0.f, y, 0.f, 0.f, 0.f, 1.f}; }

// R(angle), evaluated in single precision; the angle is read as an unsigned number of degrees.
matrix rotation_matrix(rotate_t angle) {
    float radians = glm::radians(static_cast<float>(static_cast<uint32_t>(angle)));
    // In single precision the cosine of 90 degrees is about -4.4e-8, not 0, so matrices of quarter
    // turns carry this noise. Code that looks for whole turns has to round or allow a tolerance.
    float c = std::cos(radians);
    float s = std::sin(radians);
    return {c, -s, 0.f, s, c, 0.f, 0.f, 0.f, 1.f};
}

// Values without a case of their own, deg_0 among them, mean no turn.
rotate_t to_rotate(interfaces::rotation rot) {
    switch (rot) {
    case interfaces::rotation::deg_90:
        return rotate_t::deg_90;
    case interfaces::rotation::deg_180:
        return rotate_t::deg_180;
    case interfaces::rotation::deg_270:
        return rotate_t::deg_270;
    default:
        return rotate_t::deg_0;
    }
}

// The tolerance is 0.001 of the mean magnitude: 100 and 100.05 are equal (tolerance about 0.1),
// but 0 and 0.001 are not (tolerance 0.0000005). FLT_MIN stands in when that product is zero, as
// for two zeros.
bool fuzzy_equals(float a, float b) {
    constexpr float epsilon = 0.001f;
    float tolerance = (std::fabs(a) + std::fabs(b)) / 2.f * epsilon;
    if (tolerance == 0.f) tolerance = FLT_MIN;
    return std::fabs(a - b) <= tolerance;
}

} // namespace

// Compares the description, not the matrix: a flip of x and a flip of y with a half turn give the
// same matrix without translation, yet are unequal here.
bool transformation::affine_coeffs_t::operator==(const affine_coeffs_t& other) const {
    return flip_x == other.flip_x && flip_y == other.flip_y && rotation == other.rotation &&
           fuzzy_equals(scale_x, other.scale_x) && fuzzy_equals(scale_y, other.scale_y) &&
           fuzzy_equals(t_x, other.t_x) && fuzzy_equals(t_y, other.t_y);
}

transformation::transformation() : m_data(identity_matrix) {}

transformation::transformation(const std::array<float, 9>& values) : m_data(values) {}

// Reads nine floats without knowing the length, so the caller must guarantee them; make_data
// checks its vector first.
transformation::transformation(const float* values) { std::copy_n(values, 9, m_data.begin()); }

transformation::transformation(rotate_t rotation) : transformation(1.f, 1.f, 0.f, 0.f, rotation, false, false) {}

transformation::transformation(float scale_x, float scale_y, float t_x, float t_y, rotate_t rotation, bool flip_x,
                               bool flip_y) {
    // A zero scale would make the matrix singular. Mirroring is asked for by the flip flags, so a
    // negative scale is refused; NaN fails the comparison too.
    VNT_CHECK(scale_x > 0 && scale_y > 0);
    VNT_CHECK(t_x < 100000 && t_y < 100000);
    float sx = flip_x ? -scale_x : scale_x;
    float sy = flip_y ? -scale_y : scale_y;
    m_data = {sx, 0.f, t_x, 0.f, sy, t_y, 0.f, 0.f, 1.f};
    // The rotation is multiplied on the left and so turns the translation as well: t = (10, 0)
    // with 90 degrees ends up as the column (0, 10). Without a turn the entries stay exactly as
    // given.
    if (rotation != rotate_t::deg_0) m_data = multiply(rotation_matrix(rotation), m_data);
}

transformation::transformation(const affine_coeffs_t& c)
    : transformation(c.scale_x, c.scale_y, c.t_x, c.t_y, c.rotation, c.flip_x, c.flip_y) {}

transformation::transformation(pixel_rect source_rect, pixel_rect target_rect, rotate_t rotation, bool flip_x,
                               bool flip_y) {
    // Positive sizes keep the reciprocals of the sides below finite for quarter turns.
    VNT_CHECK(source_rect.is_valid());
    VNT_CHECK(target_rect.is_valid());
    // The products below could leave rounding noise, for example in 3 * (1 / 3). Exact identity
    // values let the image warp recognise this case by operator== and copy the pixels.
    if (source_rect == target_rect && rotation == rotate_t::deg_0 && !flip_x && !flip_y) {
        m_data = identity_matrix;
        return;
    }
    // Centres are whole pixels by integer division: a width of 5 at x = 0 has its centre at 2.
    // fit_rects_aspect_ratio keeps centres by the same halving.
    float sc_x = static_cast<float>(source_rect.x + source_rect.width / 2);
    float sc_y = static_cast<float>(source_rect.y + source_rect.height / 2);
    float tc_x = static_cast<float>(target_rect.x + target_rect.width / 2);
    float tc_y = static_cast<float>(target_rect.y + target_rect.height / 2);

    // The source centred on the origin, turned so that its sides line up with the target's.
    pixel_rect r(-(source_rect.width / 2), -(source_rect.height / 2), source_rect.width, source_rect.height);
    // Just the turned width and height are used later. A 640 x 480 source at 90 degrees becomes
    // 480 x 640, so the stretch compares sides that lie along the same axis.
    if (rotation != rotate_t::deg_0) r = transform(r, transformation(rotation));

    // The product is written from the last step to the first: a point is moved to the source
    // centre, turned, scaled to unit size, scaled to the target, flipped and moved to the target
    // centre. Flipping after the turn mirrors along the target's axes, not the source's.
    matrix a = translation_matrix(tc_x, tc_y);
    if (flip_x || flip_y) a = multiply(a, scale_matrix(flip_x ? -1.f : 1.f, flip_y ? -1.f : 1.f));
    a = multiply(a, scale_matrix(static_cast<float>(target_rect.width), static_cast<float>(target_rect.height)));
    a = multiply(a, scale_matrix(1.f / static_cast<float>(r.width), 1.f / static_cast<float>(r.height)));
    if (rotation != rotate_t::deg_0) a = multiply(a, rotation_matrix(rotation));
    m_data = multiply(a, translation_matrix(-sc_x, -sc_y));
}

// Points are columns, so the step applied first stands on the right. Scaling by 2 and then moving
// by 3 gives 2x + 3; the other order gives 2x + 6.
transformation transformation::operator>>(const transformation& next) const {
    return transformation(multiply(next.m_data, m_data));
}

point2d transformation::operator*(const point2d& point) const { return transform(point, *this); }

// Exact comparison of the nine values: a product that is the identity up to rounding is not equal
// to the identity.
bool transformation::operator==(const transformation& other) const { return m_data == other.m_data; }

transformation transformation::inverse() const {
    glm::mat3 g = transposed_glm(m_data);
    // Only a determinant of exactly zero counts as singular; a nearly singular matrix is still
    // inverted and can give very large values.
    if (glm::determinant(g) != 0.f) {
        transformation result(from_transposed_glm(glm::inverse(g)));
        // Rounding in the inversion can disturb the last row. Restoring exactly 0, 0, 1 lets point
        // mapping skip the division by w.
        if (is_affine()) result.normalize_affine();
        return result;
    }
    static const logger log("transformation::inverse()");
    log.warning("The matrix is singular. Inverse matrix cannot be calculated. The identity matrix will be returned");
    return transformation();
}

transformation transformation::clone() const { return transformation(m_data); }

std::array<float, 9> transformation::transposed_data() const {
    matrix t = m_data;
    std::swap(t[1], t[3]);
    std::swap(t[2], t[6]);
    std::swap(t[5], t[7]);
    return t;
}

// Each column of the glm matrix is one row of A, so each printed triple is a row.
std::string transformation::to_string() const { return glm::to_string(transposed_glm(m_data)); }

// The test is on the values as stored, not up to a common factor: the identity multiplied by 2
// describes the same map but has a22 = 2 and is not affine here.
bool transformation::is_affine() const {
    constexpr float epsilon = 3 * FLT_EPSILON;
    return std::fabs(m_data[6]) <= epsilon && std::fabs(m_data[7]) <= epsilon && std::fabs(m_data[8] - 1.f) <= epsilon;
}

// a22 must not be zero, and a20 and a21 are dropped whatever they hold, so this is meant for
// matrices that pass is_affine, as in inverse().
void transformation::normalize_affine() {
    float w = m_data[8];
    for (int i = 0; i < 6; ++i) m_data[i] /= w;
    m_data[6] = 0.f;
    m_data[7] = 0.f;
    m_data[8] = 1.f;
}

std::optional<transformation::affine_coeffs_t> transformation::extract_affine_coeffs() const {
    if (!is_affine()) return std::nullopt;
    const float a00 = m_data[0], a01 = m_data[1], a02 = m_data[2];
    const float a10 = m_data[3], a11 = m_data[4], a12 = m_data[5];

    // The linear part is R(angle) * diag(scale_x, +-scale_y): the first column points along the
    // turned x axis, and a negative determinant means a mirror, given as a flip of y. This holds
    // for exact zeros (a00 == 0 at 90 and 270 degrees) as well as for the rounding noise of
    // single-precision cos and sin.
    float degrees = glm::degrees(std::atan2(a10, a00));
    // A flip of x alone, diag(-1, 1), has its first column at 180 degrees and determinant -1. It
    // comes out as a half turn with flip_y, which multiplies back to diag(-1, 1).
    bool flip_y = a00 * a11 - a01 * a10 < 0.f;
    while (degrees < 0.f) degrees += 360.f;
    // Rounding to whole degrees accepts 89.6 as 90 and rejects 89.4 as 89. 359.7 rounds to 360, so
    // the wrap to 0 has to follow the rounding.
    long n = std::lround(degrees);
    while (n >= 360) n -= 360;
    if (n % 90 != 0) return std::nullopt;

    affine_coeffs_t c;
    c.scale_x = std::sqrt(a00 * a00 + a10 * a10);
    c.scale_y = std::sqrt(a01 * a01 + a11 * a11);
    // The last column is the offset after the turn, while the constructor's t_x and t_y apply
    // before it; without a turn the two agree.
    c.t_x = a02;
    c.t_y = a12;
    c.rotation = static_cast<rotate_t>(n);
    c.flip_x = false;
    c.flip_y = flip_y;
    return c;
}

const transformation& transformation::get_flip_instance(bool flip_x, bool flip_y) {
    static const std::array<transformation, 4> instances{
        transformation(1.f, 1.f, 0.f, 0.f, rotate_t::deg_0, false, false),
        transformation(1.f, 1.f, 0.f, 0.f, rotate_t::deg_0, true, false),
        transformation(1.f, 1.f, 0.f, 0.f, rotate_t::deg_0, false, true),
        transformation(1.f, 1.f, 0.f, 0.f, rotate_t::deg_0, true, true),
    };
    // The index adds 1 for x and 2 for y, so the order of the four instances above must stay as it
    // is.
    return instances[(flip_x ? 1 : 0) + (flip_y ? 2 : 0)];
}

std::shared_ptr<interfaces::transformation>
transformation::chain_right(const std::shared_ptr<interfaces::transformation>& next) {
    // A null pointer also casts to null, so the check covers it together with foreign
    // implementations of the interface.
    const auto* engine_next = dynamic_cast<const transformation*>(next.get());
    VNT_CHECK_MSG(engine_next != nullptr, "The next transformation must be made by the engine");
    return std::make_shared<transformation>(*this >> *engine_next);
}

interfaces::point2d transformation::transform_point(const interfaces::point2d& point) {
    point2d p = transform(point2d{point.x, point.y}, *this);
    return {p.x, p.y};
}

interfaces::pixel_rect transformation::transform_rect(const interfaces::pixel_rect& rect) {
    return transform(pixel_rect(rect), *this).get_iface();
}

// Null is unequal. Another implementation is compared through its nine values, row by row and
// exactly; any other count of values is unequal.
bool transformation::equals(const std::shared_ptr<interfaces::transformation>& other) const {
    if (!other) return false;
    if (const auto* engine_other = dynamic_cast<const transformation*>(other.get())) return *this == *engine_other;
    std::vector<float> values = other->get_mat_j();
    return values.size() == 9 && std::equal(values.begin(), values.end(), m_data.begin());
}

std::shared_ptr<interfaces::transformation> transformation::inverse_j() {
    return std::make_shared<transformation>(inverse());
}

std::shared_ptr<interfaces::transformation> transformation::clone_j() {
    return std::make_shared<transformation>(clone());
}

std::vector<float> transformation::get_mat_j() { return {m_data.begin(), m_data.end()}; }

point2d transform(const point2d& point, const transformation& t) {
    const float* a = t.data();
    float x = a[0] * point.x + a[1] * point.y + a[2];
    float y = a[3] * point.x + a[4] * point.y + a[5];
    float w = a[6] * point.x + a[7] * point.y + a[8];
    // For a last row of exactly 0, 0, 1 w is exactly 1, and the coordinates pass without a further
    // rounding.
    if (w != 1.f) {
        x /= w;
        y /= w;
    }
    return {x, y};
}

pixel_rect transform(const pixel_rect& rect, const transformation& t) {
    point2d p1 = transform(point2d{static_cast<float>(rect.x), static_cast<float>(rect.y)}, t);
    if (!rect.is_valid())
        return {static_cast<int32_t>(std::lround(p1.x)), static_cast<int32_t>(std::lround(p1.y)), 0, 0};
    // The sums are taken in float, where x + width cannot overflow an int32.
    point2d p2 = transform(point2d{static_cast<float>(rect.x) + static_cast<float>(rect.width),
                                   static_cast<float>(rect.y) + static_cast<float>(rect.height)},
                           t);
    // A turn or flip can exchange the corners; ordering each axis keeps the size from going
    // negative.
    if (p1.x > p2.x) std::swap(p1.x, p2.x);
    if (p1.y > p2.y) std::swap(p1.y, p2.y);
    // Edges are rounded before the size is taken: 0.4 to 2.6 becomes 0 to 3, width 3, though 2.2
    // alone would round to 2. Rectangles that share a mapped edge therefore still share it.
    long left = std::lround(p1.x), top = std::lround(p1.y);
    long right = std::lround(p2.x), bottom = std::lround(p2.y);
    return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
            static_cast<int32_t>(bottom - top)};
}

} // namespace vnt

namespace vnt::interfaces {

// Inside this namespace the plain name is the interface, so the factories name the engine class as
// vnt::transformation.
std::shared_ptr<transformation> transformation::make_identity() { return std::make_shared<vnt::transformation>(); }

std::shared_ptr<transformation> transformation::make_data(const std::vector<float>& values) {
    // Values beyond the ninth are ignored; the first nine are read row by row.
    VNT_CHECK_MSG(values.size() >= 9,
                  "A transformation needs nine values, " + std::to_string(values.size()) + " given");
    return std::make_shared<vnt::transformation>(values.data());
}

std::shared_ptr<transformation> transformation::make_rot(rotation rot) {
    return std::make_shared<vnt::transformation>(to_rotate(rot));
}

std::shared_ptr<transformation> transformation::make_affine(float scale_x, float scale_y, float t_x, float t_y,
                                                            rotation rot, bool flip_x, bool flip_y) {
    return std::make_shared<vnt::transformation>(scale_x, scale_y, t_x, t_y, to_rotate(rot), flip_x, flip_y);
}

std::shared_ptr<transformation> transformation::make_rects(const pixel_rect& source, const pixel_rect& target,
                                                           rotation rot, bool flip_x, bool flip_y) {
    return std::make_shared<vnt::transformation>(vnt::pixel_rect(source), vnt::pixel_rect(target), to_rotate(rot),
                                                 flip_x, flip_y);
}

} // namespace vnt::interfaces
