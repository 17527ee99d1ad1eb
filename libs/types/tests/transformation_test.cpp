/*
 * Pins down the behaviour of the 3x3 matrix transformation: how it is built from affine parts or
 * from a pair of rectangles, how it is composed, inverted and applied to points and rectangles,
 * and how scale, translation, quarter turn and flip are read back out of it. Many tests run a
 * table of rows through the same steps and print details of a failing row. Mapped points are
 * compared within near, because turns built from cos and sin aren't exact in float. The singular
 * case also listens to the logger through a recorder that is registered for as long as it lives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vnt/types/transformation.hpp"
#include "vnt/types/transformation_cv.hpp"
#include "vnt/utils/logger.hpp"

namespace {

using vnt::pixel_rect;
using vnt::point2d;
using vnt::transformation;
using rot = vnt::transformation::rotate_t;
using coeffs = vnt::transformation::affine_coeffs_t;

constexpr float near = 1e-4f;

transformation translate(float x, float y) { return transformation(1, 1, x, y, rot::deg_0, false, false); }
transformation scale(float x, float y) { return transformation(x, y, 0, 0, rot::deg_0, false, false); }

void expect_point(point2d got, float x, float y, const std::string& what = {}) {
    EXPECT_NEAR(got.x, x, near) << what;
    EXPECT_NEAR(got.y, y, near) << what;
}

std::string text(const pixel_rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// Records every log line at WARNING or above while it lives.
class warning_recorder {
public:
    // Registers the consumer once the members exist, and the destructor takes the same shared
    // pointer out again. The lambda holds this, so the recorder must stay at one address; a copy
    // or move would leave the consumer writing to the old object.
    warning_recorder() { vnt::logger::add_consumer(m_consumer); }
    ~warning_recorder() { vnt::logger::remove_consumer(m_consumer); }

    std::vector<std::string> lines;

private:
    vnt::log_consumer m_consumer =
        std::make_shared<vnt::log_consumer_fn>([this](vnt::severity_level level, const char*, const char* record) {
            if (level >= vnt::severity_level::warning) lines.emplace_back(record);
        });
};

TEST(transformation, affine_constructor_turns_the_translation_with_the_point) {
    // The translation is added before the turn: (0, 0) becomes (10, 0), and a turn of 90 takes (x,
    // y) to (-y, x), so it ends at (0, 10).
    expect_point(transformation(1, 1, 10, 0, rot::deg_90, false, false) * point2d{0, 0}, 0, 10);
    // Positive angles turn +x towards +y.
    expect_point(transformation(rot::deg_90) * point2d{1, 0}, 0, 1);
    expect_point(transformation(rot::deg_270) * point2d{1, 0}, 0, -1);
    // Scale and flip before the turn: (2 * -1 + 3, 4) turned by 180.
    expect_point(transformation(2, 1, 3, 0, rot::deg_180, true, false) * point2d{1, 4}, -1, -4);
    // 360 is a full turn.
    expect_point(transformation(rot(360)) * point2d{3, 4}, 3, 4);
    EXPECT_EQ(transformation(rot::deg_0), transformation());
}

TEST(transformation, rectangle_constructor_maps_source_onto_target) {
    struct row {
        pixel_rect source, target;
        rot angle;
        bool flip_x, flip_y;
        point2d in, out;
    };
    const row rows[] = {
        {{0, 0, 100, 50}, {0, 0, 200, 100}, rot::deg_0, false, false, {100, 50}, {200, 100}},
        {{0, 0, 100, 50}, {0, 0, 200, 100}, rot::deg_0, false, false, {50, 25}, {100, 50}},
        {{10, 20, 100, 50}, {-30, 0, 50, 100}, rot::deg_0, false, false, {10, 20}, {-30, 0}},
        // The integer centre 2: x goes to 4 - x.
        {{0, 0, 5, 5}, {0, 0, 5, 5}, rot::deg_0, true, false, {0, 3}, {4, 3}},
        {{0, 0, 5, 5}, {0, 0, 5, 5}, rot::deg_0, false, true, {1, 0}, {1, 4}},
        {{-240, -320, 480, 640}, {0, 0, 640, 480}, rot::deg_270, false, false, {240, 0}, {320, 0}},
        // A clockwise quarter turn: the source's top-left corner lands on the target's top-right.
        {{0, 0, 100, 50}, {0, 0, 50, 100}, rot::deg_90, false, false, {0, 0}, {50, 0}},
        {{0, 0, 100, 50}, {0, 0, 50, 100}, rot::deg_90, false, false, {100, 50}, {0, 100}},
        {{0, 0, 100, 50}, {0, 0, 100, 50}, rot::deg_180, false, false, {0, 0}, {100, 50}},
        {{0, 0, 100, 50}, {0, 0, 50, 100}, rot::deg_90, true, false, {0, 0}, {0, 0}},
    };
    // The source's centre goes to the target's centre, and the offset from it is turned and
    // scaled. In the 270 row the centres are (0, 0) and (320, 240); (240, 0) turns to (0, -240)
    // and lands on (320, 0). In the last row the flip acts along the target's x axis, unlike in
    // the affine constructor, which flips before it turns: (0, 0) would land on (50, 0) without
    // the flip and lands on (0, 0) with it.
    for (const row& r : rows) {
        transformation t(r.source, r.target, r.angle, r.flip_x, r.flip_y);
        expect_point(t * r.in, r.out.x, r.out.y,
                     text(r.source) + " -> " + text(r.target) + " at " + std::to_string(int(r.angle)));
    }
}

TEST(transformation, equal_rectangles_give_the_exact_identity) {
    EXPECT_EQ(transformation(pixel_rect(3, 5, 7, 9), pixel_rect(3, 5, 7, 9), rot::deg_0, false, false),
              transformation());
    EXPECT_NE(transformation(pixel_rect(3, 5, 7, 9), pixel_rect(3, 5, 7, 9), rot::deg_0, true, false),
              transformation());
}

TEST(transformation, composition_applies_the_left_operand_first) {
    transformation a = translate(10, 0);
    transformation b = scale(2, 3);
    // (1, 1) moves to (11, 1) and is then scaled to (22, 3); in the other order it is scaled to
    // (2, 3) and then moved to (12, 3).
    expect_point((a >> b) * point2d{1, 1}, 22, 3);
    expect_point((b >> a) * point2d{1, 1}, 12, 3);

    transformation turn(rot::deg_90);
    transformation moved(2, 1, -5, 7, rot::deg_270, false, true);
    for (point2d p : {point2d{0, 0}, point2d{3, -4}, point2d{100, 50}}) {
        expect_point((turn >> moved) * p, (moved * (turn * p)).x, (moved * (turn * p)).y);
        expect_point((moved >> turn >> a) * p, (a * (turn * (moved * p))).x, (a * (turn * (moved * p))).y);
    }
    // As matrices, a >> b is b * a.
    const std::array<float, 9> expected{2, 0, 20, 0, 3, 0, 0, 0, 1};
    // The scale reaches the translation as well, 10 * 2 = 20 in the first row; these whole numbers
    // are exact in float, so plain equality holds.
    EXPECT_EQ((a >> b).get_mat(), expected);
}

TEST(transformation, point_mapping_divides_by_w_of_a_projective_matrix) {
    transformation p(std::array<float, 9>{2, 0, 0, 0, 2, 0, 0.5f, 0, 1});
    // Here w is 0.5 * 2 + 1 = 2, so (4, 6) is halved to (2, 3); the next point has x = 0, hence w
    // = 1, and is only doubled.
    expect_point(p * point2d{2, 3}, 2, 3); // (4, 6, 2)
    expect_point(vnt::transform(point2d{0, 1}, p), 0, 2);
}

TEST(transformation, inverse) {
    // A scale by 2 inverts to exactly 0.5 with the last row exactly 0, 0, 1.
    const std::array<float, 9> half{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1};
    EXPECT_EQ(scale(2, 2).inverse().get_mat(), half);

    transformation t = transformation(3, 2, 5, -7, rot::deg_90, true, false) >> translate(4, 1);
    for (point2d p : {point2d{0, 0}, point2d{12, -3}}) {
        expect_point(t.inverse() * (t * p), p.x, p.y);
        expect_point((t >> t.inverse()) * p, p.x, p.y);
    }

    // Nearly affine input: the inverse is normalised to an exact last row.
    transformation almost(std::array<float, 9>{2, 0, 4, 0, 2, 6, 0, 0, 1 + 2e-7f});
    // The last value isn't exactly 1 in float, yet is_affine accepts it. The inverse then has to
    // come back with a last row of exactly 0, 0, 1, not merely close to it.
    ASSERT_TRUE(almost.is_affine());
    auto inv = almost.inverse().get_mat();
    EXPECT_EQ(inv[6], 0.f);
    EXPECT_EQ(inv[7], 0.f);
    EXPECT_EQ(inv[8], 1.f);

    // A projective matrix keeps its projective inverse.
    transformation proj(std::array<float, 9>{1, 0, 0, 0, 1, 0, 0.01f, 0, 1});
    // The inverse has -0.01 in its last row, so forcing that row to 0, 0, 1 would lose the
    // mapping. (10, 20) has w = 1.1 on the way out and has to come back unchanged.
    EXPECT_FALSE(proj.inverse().is_affine());
    expect_point(proj.inverse() * (proj * point2d{10, 20}), 10, 20);
}

TEST(transformation, singular_inverse_is_the_identity_with_one_warning) {
    // Two ways to be singular: all zeros, and a second row that is twice the first, which makes
    // the determinant 4 - 4 = 0.
    for (const std::array<float, 9>& values :
         {std::array<float, 9>{0, 0, 0, 0, 0, 0, 0, 0, 0}, std::array<float, 9>{1, 2, 3, 2, 4, 6, 0, 0, 1}}) {
        // Created anew for each matrix, so the count of one covers a single inverse call.
        warning_recorder warnings;
        EXPECT_EQ(transformation(values).inverse(), transformation());
        ASSERT_EQ(warnings.lines.size(), 1u);
        const std::string& line = warnings.lines[0];
        EXPECT_NE(line.find("|WARNING][transformation::inverse()] "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with("] The matrix is singular. Inverse matrix cannot be calculated. "
                                   "The identity matrix will be returned"))
            << line;
    }
    warning_recorder warnings;
    scale(2, 2).inverse();
    EXPECT_TRUE(warnings.lines.empty());
}

TEST(transformation, rectangle_mapping) {
    struct row {
        pixel_rect in;
        transformation t;
        pixel_rect out;
    };
    // The edges 0 and 5 of a 5 wide rectangle map to 4 and -1, because x goes to 4 - x about the
    // integer centre 2. Put in order they give x = -1 and width 5.
    const transformation flip_x_5(pixel_rect(5, 5), pixel_rect(5, 5), rot::deg_0, true, false);
    const row rows[] = {
        {{3, 4, 0, 5}, translate(0.4f, 0.6f), {3, 5, 0, 0}},     // invalid: the first corner only
        {{0, 0, 5, 5}, flip_x_5, {-1, 0, 5, 5}},                 // corners reordered
        {{0, 0, 2, 2}, translate(0.5f, 0.5f), {1, 1, 2, 2}},     // halves away from zero
        {{0, 0, 2, 2}, translate(-0.5f, -0.5f), {-1, -1, 3, 3}}, // each corner rounded on its own
        {{0, 0, 100, 50}, transformation(rot::deg_90), {-50, 0, 50, 100}},
        {{10, 20, 30, 40}, scale(2, 0.5f), {20, 10, 60, 20}},
    };
    // Corners are mapped, rounded and put in order, and the size is their difference. Moved by
    // 0.5, the edges 0 and 2 round to 1 and 3, width 2; moved by -0.5 they become -0.5 and 1.5,
    // which round to -1 and 2, width 3.
    for (const row& r : rows) {
        pixel_rect got = vnt::transform(r.in, r.t);
        EXPECT_EQ(got, r.out) << text(r.in) << " -> " << text(got);
    }
    cv::Rect_<int> cv_rect = vnt::transform(cv::Rect_<int>(10, 20, 30, 40), scale(2, 0.5f));
    EXPECT_EQ(cv_rect, cv::Rect_<int>(20, 10, 60, 20));
}

TEST(transformation, rectangle_constructor_then_rectangle_mapping_gives_the_target) {
    struct row {
        pixel_rect source, target;
        rot angle;
        bool flip_x, flip_y;
    };
    // All sides are even, so the integer centres are exact and the target comes back to the pixel;
    // rectangle_mapping shows a flipped 5 wide rectangle landing at x = -1 instead. In the second
    // row the corner (0, 0) lies (-320, -240) from its centre, turns to (240, -320) and lands on
    // (490, 20), the target's top-right corner.
    const row rows[] = {
        {{0, 0, 640, 480}, {0, 0, 320, 240}, rot::deg_0, false, false},
        {{0, 0, 640, 480}, {10, 20, 480, 640}, rot::deg_90, false, false},
        {{0, 0, 640, 480}, {0, 0, 480, 640}, rot::deg_270, true, false},
        {{-40, 8, 100, 60}, {0, 0, 200, 120}, rot::deg_180, false, true},
    };
    for (const row& r : rows) {
        transformation t(r.source, r.target, r.angle, r.flip_x, r.flip_y);
        EXPECT_EQ(vnt::transform(r.source, t), r.target) << text(vnt::transform(r.source, t));
    }
}

TEST(transformation, data_views_and_text) {
    transformation t(std::array<float, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Values are stored row by row, so index 5 is the third value of the second row.
    EXPECT_EQ(t.data()[5], 6.f);
    const std::array<float, 9> columns{1, 4, 7, 2, 5, 8, 3, 6, 9};
    EXPECT_EQ(t.transposed_data(), columns);
    EXPECT_EQ(t.clone(), t);
    const float raw[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(transformation(raw).get_mat()[0], 9.f);
    EXPECT_EQ(t.to_string(), "mat3x3((1.000000, 2.000000, 3.000000), (4.000000, 5.000000, 6.000000), "
                             "(7.000000, 8.000000, 9.000000))");
}

TEST(transformation, affinity_and_normalisation) {
    // The last row may stray a little from 0, 0, 1: 3e-7 still counts as affine, 4e-7 no longer
    // does. A last value of 2 is refused even though dividing by it would make the matrix affine.
    EXPECT_TRUE(transformation(std::array<float, 9>{2, 0, 1, 0, 2, 1, 3e-7f, -3e-7f, 1 + 2e-7f}).is_affine());
    EXPECT_FALSE(transformation(std::array<float, 9>{2, 0, 1, 0, 2, 1, 4e-7f, 0, 1}).is_affine());
    EXPECT_FALSE(transformation(std::array<float, 9>{2, 0, 1, 0, 2, 1, 0, 0, 2}).is_affine());

    transformation t(std::array<float, 9>{2, 4, 6, 8, 10, 12, 1, 1, 2});
    // Dividing by the last value, 2, gives the first two rows. The last row is set outright, as
    // division alone would leave 0.5, 0.5, 1 there.
    t.normalize_affine();
    const std::array<float, 9> expected{1, 2, 3, 4, 5, 6, 0, 0, 1};
    EXPECT_EQ(t.get_mat(), expected);
}

TEST(transformation, flip_instances) {
    // The flips mirror about the origin, not about an image centre, so (3, 4) becomes (-3, 4).
    // References are kept because asking twice for the same flags has to return the very same
    // object.
    const transformation& none = transformation::get_flip_instance(false, false);
    const transformation& x = transformation::get_flip_instance(true, false);
    const transformation& y = transformation::get_flip_instance(false, true);
    const transformation& both = transformation::get_flip_instance(true, true);
    EXPECT_EQ(none, transformation());
    expect_point(x * point2d{3, 4}, -3, 4);
    expect_point(y * point2d{3, 4}, 3, -4);
    expect_point(both * point2d{3, 4}, -3, -4);
    EXPECT_EQ(&transformation::get_flip_instance(true, false), &x);
}

TEST(affine_coeffs, equality_is_relative_for_values_and_exact_for_the_rest) {
    coeffs a{100.f, 1, 0, 0, rot::deg_0, false, false};
    coeffs b = a;
    // 100.09 is 0.09 percent off and still equal, 100.2 is 0.2 percent off and not, so the
    // relative limit lies between them.
    b.scale_x = 100.09f;
    EXPECT_TRUE(a == b);
    b.scale_x = 100.2f;
    EXPECT_FALSE(a == b);
    b = a;
    b.t_y = 1e-3f; // against 0: the tolerance is relative
    EXPECT_FALSE(a == b);
    b = a;
    b.rotation = rot::deg_90;
    EXPECT_FALSE(a == b);
    b = a;
    b.flip_y = true;
    EXPECT_FALSE(a == b);
}

TEST(affine_coeffs, extraction_from_simple_matrices) {
    struct row {
        const char* name;
        transformation t;
        std::optional<coeffs> expected;
    };
    // Extraction settles on one form: flip_x is false in every expected row, and a flip in x comes
    // back as a half turn with a flip in y, since turning (x, -y) by 180 gives (-x, y). The
    // translation is read from the matrix as it stands, after the turn: (5, 6) built with 90
    // degrees comes back as (-6, 5). Scales are positive, so the column holding -2 gives 2. The 45
    // degree turns and the projective matrix yield no value.
    const row rows[] = {
        {"scale and move", transformation(2, 3, 5, 6, rot::deg_0, false, false),
         coeffs{2, 3, 5, 6, rot::deg_0, false, false}},
        {"flip x", transformation(1, 1, 0, 0, rot::deg_0, true, false), coeffs{1, 1, 0, 0, rot::deg_180, false, true}},
        {"flip y", transformation(1, 1, 0, 0, rot::deg_0, false, true), coeffs{1, 1, 0, 0, rot::deg_0, false, true}},
        {"both flips", transformation(1, 1, 0, 0, rot::deg_0, true, true),
         coeffs{1, 1, 0, 0, rot::deg_180, false, false}},
        {"turn with translation", transformation(2, 3, 5, 6, rot::deg_90, false, false),
         coeffs{2, 3, -6, 5, rot::deg_90, false, false}},
        {"exact 90", transformation(std::array<float, 9>{0, -1, 0, 1, 0, 0, 0, 0, 1}),
         coeffs{1, 1, 0, 0, rot::deg_90, false, false}},
        {"exact 270", transformation(std::array<float, 9>{0, 1, 0, -1, 0, 0, 0, 0, 1}),
         coeffs{1, 1, 0, 0, rot::deg_270, false, false}},
        {"exact 90 flip y", transformation(std::array<float, 9>{0, 1, 0, 1, 0, 0, 0, 0, 1}),
         coeffs{1, 1, 0, 0, rot::deg_90, false, true}},
        {"exact 270 scaled", transformation(std::array<float, 9>{0, 3, 7, -2, 0, 8, 0, 0, 1}),
         coeffs{2, 3, 7, 8, rot::deg_270, false, false}},
        {"exact 180", transformation(std::array<float, 9>{-1, 0, 0, 0, -1, 0, 0, 0, 1}),
         coeffs{1, 1, 0, 0, rot::deg_180, false, false}},
        {"45 degrees",
         transformation(std::array<float, 9>{0.7071068f, -0.7071068f, 0, 0.7071068f, 0.7071068f, 0, 0, 0, 1}),
         std::nullopt},
        {"flipped 45 degrees",
         transformation(std::array<float, 9>{0.7071068f, 0.7071068f, 0, 0.7071068f, -0.7071068f, 0, 0, 0, 1}),
         std::nullopt},
        {"projective", transformation(std::array<float, 9>{1, 0, 0, 0, 1, 0, 0.1f, 0, 1}), std::nullopt},
    };
    for (const row& r : rows) {
        std::optional<coeffs> got = r.t.extract_affine_coeffs();
        ASSERT_EQ(got.has_value(), r.expected.has_value()) << r.name;
        if (!got) continue;
        EXPECT_TRUE(*got == *r.expected) << r.name << ": " << got->scale_x << " " << got->scale_y << " " << got->t_x
                                         << " " << got->t_y << " " << int(got->rotation) << " " << got->flip_x << " "
                                         << got->flip_y;
    }
}

// Every quarter turn with every flip, built by the constructor (single-precision cos and sin leave
// tiny non-zero values) and with those values rounded to exact zeros and ones: the coefficients
// rebuild the same linear part.
TEST(affine_coeffs, every_quarter_turn_and_flip_round_trips) {
    for (rot angle : {rot::deg_0, rot::deg_90, rot::deg_180, rot::deg_270}) {
        for (int flips = 0; flips < 4; ++flips) {
            // Bit 0 of flips asks for the x flip and bit 1 for the y flip, so 3 means both. The
            // translation is zero because extraction returns it already turned, and the
            // constructor would turn it again.
            transformation built(2, 3, 0, 0, angle, flips & 1, flips & 2);
            std::array<float, 9> exact = built.get_mat();
            // Works because the scales 2 and 3 are whole numbers: tiny leftovers go to zero and
            // the rest to its exact value. A scale such as 1.5 would be changed here.
            for (float& v : exact) v = std::round(v);
            const transformation forms[] = {built, transformation(exact)};
            for (int form = 0; form < 2; ++form) {
                const transformation& t = forms[form];
                std::string name = std::to_string(int(angle)) + " flips " + std::to_string(flips) +
                                   (form == 0 ? " built " : " exact ") + t.to_string();
                std::optional<coeffs> c = t.extract_affine_coeffs();
                ASSERT_TRUE(c.has_value()) << name;
                // Holds for inputs built with an x flip too, as those come back with a further
                // half turn and the y flip toggled.
                EXPECT_FALSE(c->flip_x) << name;
                EXPECT_NEAR(c->scale_x, 2, near) << name;
                EXPECT_NEAR(c->scale_y, 3, near) << name;
                std::array<float, 9> rebuilt = transformation(*c).get_mat();
                for (int i = 0; i < 9; ++i) EXPECT_NEAR(rebuilt[i], t.get_mat()[i], near) << name << " value " << i;
            }
        }
    }
}

TEST(affine_coeffs, rebuild_reproduces_an_unturned_matrix) {
    transformation t(1.5f, 0.25f, -20, 300, rot::deg_0, false, true);
    std::optional<coeffs> c = t.extract_affine_coeffs();
    ASSERT_TRUE(c.has_value());
    // Without a turn the translation means the same to the constructor and to the extraction, so
    // the whole matrix can be compared, not just its linear part.
    EXPECT_EQ(transformation(*c), t);
}

TEST(transformation, constructor_preconditions) {
    struct row {
        const char* ending;
        void (*build)();
    };
    // Each row builds a transformation that breaks a precondition and names the text the error has
    // to end with. The bound on the translation is strict: exactly 100000 is already refused.
    const row rows[] = {
        {". scale_x > 0 && scale_y > 0", [] { transformation(0, 1, 0, 0, rot::deg_0, false, false); }},
        {". scale_x > 0 && scale_y > 0", [] { transformation(1, -1, 0, 0, rot::deg_0, false, false); }},
        {". t_x < 100000 && t_y < 100000", [] { transformation(1, 1, 100000, 0, rot::deg_0, false, false); }},
        {". t_x < 100000 && t_y < 100000", [] { transformation(1, 1, 0, 1e6f, rot::deg_90, false, false); }},
        {". source_rect.is_valid()",
         [] { transformation(pixel_rect(0, 5), pixel_rect(5, 5), rot::deg_0, false, false); }},
        {". target_rect.is_valid()",
         [] { transformation(pixel_rect(5, 5), pixel_rect(5, -1), rot::deg_0, false, false); }},
    };
    for (const row& r : rows) {
        try {
            r.build();
            // Reached when the constructor accepts the values; without it a missing check would
            // pass silently.
            ADD_FAILURE() << "no error for " << r.ending;
        } catch (const std::logic_error& e) {
            EXPECT_TRUE(std::string(e.what()).ends_with(r.ending)) << e.what();
        }
    }
    // Only the upper bound of the translation is checked.
    EXPECT_NO_THROW(transformation(1, 1, -200000, -200000, rot::deg_0, false, false));
}

} // namespace
