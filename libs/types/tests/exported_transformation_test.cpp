/*
 * Exercises the transformation interface that hosts see against the engine's own matrix class. The
 * factories are compared with engine objects built from the same arguments, and their refusals
 * with the expected message endings; the operations are then checked on results that are easy to
 * work out by hand. A small host-written implementation plays the foreign object: comparison
 * accepts it by its values, while chaining refuses it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/test/exception_text.hpp"
#include "vnt/types/interfaces/transformation.hpp"
#include "vnt/types/transformation.hpp"

namespace {

namespace api = vnt::interfaces;
using api_ptr = std::shared_ptr<api::transformation>;

const std::vector<float> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Copies the nine matrix values out, so they can be compared with what get_mat_j() returns.
std::vector<float> values_of(const vnt::transformation& t) { return {t.data(), t.data() + 9}; }

// A host's own implementation that reports fixed values.
class host_transformation : public api::transformation {
public:
    explicit host_transformation(std::vector<float> values) : m_values(std::move(values)) {}
    api_ptr chain_right(const api_ptr&) override { return nullptr; }
    api::point2d transform_point(const api::point2d& p) override { return p; }
    api::pixel_rect transform_rect(const api::pixel_rect& r) override { return r; }
    bool equals(const api_ptr&) const override { return false; }
    api_ptr inverse_j() override { return nullptr; }
    api_ptr clone_j() override { return nullptr; }
    std::vector<float> get_mat_j() override { return m_values; }

private:
    std::vector<float> m_values;
};

using vnt::test::exception_text;

TEST(exported_transformation, factories_build_the_engine_matrices) {
    using rot = vnt::transformation::rotate_t;
    EXPECT_EQ(api::transformation::make_identity()->get_mat_j(), identity);

    // Eleven values go in and the first nine are kept: surplus input is ignored, while fewer than
    // nine is an error, as the next test shows.
    std::vector<float> values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(api::transformation::make_data(values)->get_mat_j(),
              std::vector<float>(values.begin(), values.begin() + 9));

    struct row {
        api::rotation from;
        rot to;
    };
    // The last two rows lie outside the listed rotations; both 7 and -1 are treated as no rotation
    // instead of being refused.
    for (row r : {row{api::rotation::deg_0, rot::deg_0}, row{api::rotation::deg_90, rot::deg_90},
                  row{api::rotation::deg_180, rot::deg_180}, row{api::rotation::deg_270, rot::deg_270},
                  row{api::rotation(7), rot::deg_0}, row{api::rotation(-1), rot::deg_0}}) {
        EXPECT_EQ(api::transformation::make_rot(r.from)->get_mat_j(), values_of(vnt::transformation(r.to)))
            << int(r.from);
    }

    EXPECT_EQ(api::transformation::make_affine(2, 3, 4, 5, api::rotation::deg_270, true, false)->get_mat_j(),
              values_of(vnt::transformation(2, 3, 4, 5, rot::deg_270, true, false)));
    EXPECT_EQ(api::transformation::make_rects({0, 0, 100, 50}, {10, 10, 50, 100}, api::rotation::deg_90, false, true)
                  ->get_mat_j(),
              values_of(vnt::transformation(vnt::pixel_rect(0, 0, 100, 50), vnt::pixel_rect(10, 10, 50, 100),
                                            rot::deg_90, false, true)));
}

TEST(exported_transformation, factories_check_their_arguments) {
    struct row {
        std::string ending;
        void (*make)();
    };
    // The lambdas capture nothing, so they convert to the plain function pointers in the row. The
    // bound on the shift is strict: 1e5 itself is refused.
    const row rows[] = {
        {"A transformation needs nine values, 8 given: values.size() >= 9",
         [] { api::transformation::make_data(std::vector<float>(8, 1.f)); }},
        {"A transformation needs nine values, 0 given: values.size() >= 9", [] { api::transformation::make_data({}); }},
        {". scale_x > 0 && scale_y > 0",
         [] { api::transformation::make_affine(1, 0, 0, 0, api::rotation::deg_0, false, false); }},
        {". t_x < 100000 && t_y < 100000",
         [] { api::transformation::make_affine(1, 1, 1e5f, 0, api::rotation::deg_0, false, false); }},
        {". source_rect.is_valid()",
         [] {
             // A width of 0 already makes a rectangle invalid; the target row below does the same
             // with a negative height.
             api::transformation::make_rects({0, 0, 0, 10}, {0, 0, 10, 10}, api::rotation::deg_0, false, false);
         }},
        {". target_rect.is_valid()",
         [] {
             api::transformation::make_rects({0, 0, 10, 10}, {0, 0, 10, -10}, api::rotation::deg_0, false, false);
         }},
    };
    for (const row& r : rows) {
        std::string text = exception_text<std::logic_error>(r.make);
        // Just the start and the ending are compared; the text in between is left free.
        EXPECT_TRUE(text.starts_with("At libs/types/")) << text;
        EXPECT_TRUE(text.ends_with(r.ending)) << text;
    }
}

TEST(exported_transformation, operations) {
    api_ptr move = api::transformation::make_affine(1, 1, 10, 0, api::rotation::deg_0, false, false);
    api_ptr twice = api::transformation::make_affine(2, 2, 0, 0, api::rotation::deg_0, false, false);

    // chain_right: this first, then the argument.
    api::point2d p = move->chain_right(twice)->transform_point({1, 1});
    // Shift first, then scale: x = (1 + 10) * 2 = 22 and y = 1 * 2 = 2. The reverse order below
    // gives x = 1 * 2 + 10 = 12, so a swapped chain cannot pass.
    EXPECT_FLOAT_EQ(p.x, 22);
    EXPECT_FLOAT_EQ(p.y, 2);
    p = twice->chain_right(move)->transform_point({1, 1});
    EXPECT_FLOAT_EQ(p.x, 12);
    EXPECT_FLOAT_EQ(p.y, 2);

    api::pixel_rect r = twice->transform_rect({1, 2, 3, 4});
    EXPECT_EQ(vnt::pixel_rect(r), vnt::pixel_rect(2, 4, 6, 8));

    api_ptr inverse = twice->inverse_j();
    // 0.5 is exact in binary floating point, so the values can be compared without a tolerance.
    EXPECT_EQ(inverse->get_mat_j(), (std::vector<float>{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1}));

    api_ptr copy = move->clone_j();
    // The clone must be a separate object; equality below is then a matter of values, not of
    // pointers.
    EXPECT_NE(copy, move);
    EXPECT_TRUE(copy->equals(move));
    EXPECT_FALSE(copy->equals(twice));
    EXPECT_FALSE(copy->equals(nullptr));
    // The host object exposes its matrix through get_mat_j() alone, so equals() has to read it
    // there and does not need an engine object.
    EXPECT_TRUE(api::transformation::make_identity()->equals(std::make_shared<host_transformation>(identity)));
    // Eight values cannot form a matrix; the answer is false, not an exception.
    EXPECT_FALSE(api::transformation::make_identity()->equals(
        std::make_shared<host_transformation>(std::vector<float>(8, 0.f))));
}

TEST(exported_transformation, chain_right_needs_an_engine_transformation) {
    api_ptr t = api::transformation::make_identity();
    // A null pointer and a host object fail on the same condition, so the caller sees the same
    // ending for both.
    EXPECT_TRUE(
        exception_text<std::logic_error>([&] { t->chain_right(nullptr); }).ends_with(": engine_next != nullptr"));
    EXPECT_TRUE(exception_text<std::logic_error>([&] {
                    t->chain_right(std::make_shared<host_transformation>(identity));
                }).ends_with(": engine_next != nullptr"));
}

} // namespace
