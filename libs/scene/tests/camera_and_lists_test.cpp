/*
 * Checks the matrices a camera builds, how a parameter converts and stores its floats, and how
 * parameter lists, layers and render lists treat repeated, unknown and invalid input. The
 * parameter list tests run on a recording engine: a setter on a parameter reaches the lists that
 * hold it, these write the value to a slot, and the test reads that slot back. The camera and
 * parameter tests need no engine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/camera.hpp"
#include "vnt/scene/internal/layer.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/render_list.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;
namespace api = vnt::interfaces;

// Above 1 the tolerance is relative, below it a flat 1e-5: 2.561310 may be off by about 2.6e-5,
// which leaves room for the rounding of the expected constants.
void expect_near(float actual, float expected) {
    const float tolerance = std::fabs(expected) > 1.f ? 1e-5f * std::fabs(expected) : 1e-5f;
    EXPECT_NEAR(actual, expected, tolerance);
}

TEST(camera, projections_by_parameters) {
    struct projection_case {
        const char* what;
        api::camera_parameters params;
        int backend;
        float m00, m11, m22, m32;
    };
    using p = api::projection_type;
    // The 55 degrees span the longer side: 1 / tan(27.5 degrees) = 1.920982 is m00 for 640x480 and
    // m11 for 480x640, and the other side gets that times 640 / 480 = 2.561310. The depth terms
    // match planes at 1 and 1000, though both are passed as 0: -1001 / 999 = -1.002002 and -2000 /
    // 999 = -2.002002. Backend 1 maps depth to 0..1 instead of -1..1, so both terms become -1000 /
    // 999. Orthographic scales are 2 / width and 2 / height.
    const std::vector<projection_case> cases{
        {"default", {p::perspective, 0, 0, 55, 640, 480}, 0, 1.920982f, 2.561310f, -1.002002f, -2.002002f},
        {"portrait", {p::perspective, 0, 0, 55, 480, 640}, 0, 2.561310f, 1.920982f, -1.002002f, -2.002002f},
        {"orthographic", {p::orthographic, 0, 0, 55, 640, 480}, 0, 0.003125f, 0.0041667f, -0.002002f, -1.002002f},
        {"backend 1", {p::perspective, 0, 0, 55, 640, 480}, 1, 1.920982f, 2.561310f, -1.001001f, -1.001001f},
        {"width 0 as 1", {p::orthographic, 0, 0, 55, 0, 480}, 0, 2.f, 0.0041667f, -0.002002f, -1.002002f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera cam;
        cam.set_parameters(c.params);
        cam.apply_backend_depth_range(c.backend);
        // glm indexes the column first, so m[3][2] is the depth translation, not an entry of the w
        // row.
        const auto& m = cam.get_projection();
        expect_near(m[0][0], c.m00);
        expect_near(m[1][1], c.m11);
        expect_near(m[2][2], c.m22);
        expect_near(m[3][2], c.m32);
        const auto back = cam.get_parameters();
        // The size comes back as given: for width 0 the matrix is computed with 1, hence 2 / 1 =
        // 2, yet the getter still returns 0.
        EXPECT_EQ(back.frame_width, c.params.frame_width);
        EXPECT_EQ(back.frame_height, c.params.frame_height);
    }
}

TEST(camera, new_camera_and_values_that_keep_the_matrix) {
    camera cam;
    const auto params = cam.get_parameters();
    EXPECT_EQ(params.projection, api::projection_type::perspective);
    EXPECT_EQ(params.fov, 55.f);
    EXPECT_EQ(params.frame_width, 640);
    EXPECT_EQ(params.frame_height, 480);
    // This entry copies -z into w, which makes the matrix a perspective one; an orthographic
    // matrix has 0 here.
    EXPECT_EQ(cam.get_projection()[2][3], -1.f);
    const glm::mat4 before = cam.get_projection();
    // A zero, negative or non-finite angle keeps the previous matrix, while the other values are
    // still stored. The square 100x100 frame would change the matrix if it were rebuilt, so
    // equality shows that the rebuild was skipped.
    for (float fov : {0.f, -10.f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        cam.set_parameters({api::projection_type::perspective, 3, 7, fov, 100, 100});
        EXPECT_EQ(cam.get_projection(), before) << fov;
        EXPECT_EQ(cam.get_parameters().z_near, 3.f);
    }
    // Planes 5 and 50 give the same matrix as a new camera: the projection does not take its depth
    // range from the parameters.
    camera near_far;
    near_far.set_parameters({api::projection_type::perspective, 5, 50, 55, 640, 480});
    EXPECT_EQ(near_far.get_projection(), before);
}

TEST(parameter, getters_and_setters) {
    auto p = std::static_pointer_cast<parameter>(api::parameter::create("p"));
    EXPECT_EQ(p->get_type(), parameter_type::vec4);
    EXPECT_EQ(p->get_integer(), 0);
    struct integer_case {
        float real;
        int32_t integer;
    };
    // Reading as an integer drops the fraction toward zero, clamps at the int32_t limits and turns
    // NaN into 0. A plain cast of 1e30 or NaN is undefined in C++, so these rows need explicit
    // handling in the getter.
    const std::vector<integer_case> cases{{2.9f, 2},
                                          {-2.9f, -2},
                                          {1e30f, std::numeric_limits<int32_t>::max()},
                                          {-1e30f, std::numeric_limits<int32_t>::min()},
                                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) {
        p->set_real(c.real);
        EXPECT_EQ(p->get_integer(), c.integer) << c.real;
    }
    p->set_integer(7);
    EXPECT_EQ(p->get_real(), 7.f);

    api::mat4x4 m;
    float* f = &m.m11;
    // The values 1 to 16 make each leftover float recognisable in the checks below: m14 holds 4
    // and m21 holds 5.
    for (int i = 0; i < 16; ++i) f[i] = float(i + 1);
    p->set_mat4x4(m);
    // Setting x overwrites the first float and keeps the type, so this is still a matrix, with m11
    // changed from 1 to 5.
    p->set_x(5);
    EXPECT_EQ(p->get_type(), parameter_type::mat4x4);
    EXPECT_EQ(p->get_mat4x4().m11, 5.f);
    // Unlike set_x, a vector setter switches the type, and three components also give vec4.
    p->set_vector3({9, 9, 9});
    EXPECT_EQ(p->get_type(), parameter_type::vec4);
    EXPECT_EQ(p->get_vector4().w, 4.f); // the old m14 stays
    p->set_vector4({1, 2, 3, 4});
    EXPECT_EQ(p->get_mat4x4().m21, 5.f); // later floats keep their values
}

// Owns the engine its lists write to. Declare it first in a test: the lists receive a raw pointer
// to the engine and should be destroyed before it.
struct lists_fixture {
    test::recording_render_engine engine;
    std::shared_ptr<params_list> make_list(const std::string& name) {
        return std::make_shared<params_list>(name, &engine);
    }
    std::shared_ptr<parameter> make_parameter(const std::string& name, float x) {
        auto p = std::make_shared<parameter>(name);
        p->set_real(x);
        return p;
    }
};

TEST(params_list, slots_follow_the_list) {
    lists_fixture f;
    auto list = f.make_list("material");
    auto a = f.make_parameter("a", 1);
    auto b = f.make_parameter("b", 2);
    auto c = f.make_parameter("c", 3);
    list->add_parameter(a);
    // Adding the same object again takes no second slot, so a, b and c end up in slots 0 to 2.
    list->add_parameter(a);
    list->add_parameter(b);
    list->add_parameter(c);
    EXPECT_EQ(f.engine.find_list("material").slot_count(), 3u);
    EXPECT_EQ(f.engine.value("material", 2)[0], 3.f); // uploaded when added

    // Removing b closes the gap: c moves from slot 2 to slot 1, and its next write has to land
    // there.
    list->remove_parameter(b);
    ASSERT_EQ(f.engine.find_list("material").slot_count(), 2u);
    c->set_real(30);
    EXPECT_EQ(f.engine.value("material", 1)[0], 30.f);
    // Taken after the earlier uploads, so a rewrite of slot 0 by the next removal would show as a
    // higher count.
    const int writes = f.engine.find_list("material").at(0).writes;
    list->remove_parameter(f.make_parameter("stranger", 0)); // not there: no engine call
    EXPECT_EQ(f.engine.find_list("material").slot_count(), 2u);
    EXPECT_EQ(f.engine.find_list("material").at(0).writes, writes);

    // Duplicates are judged by object, not by name: the twin gets its own slot, and a lookup by
    // name returns the one added first.
    auto twin = f.make_parameter("a", 4);
    list->add_parameter(twin);
    EXPECT_EQ(list->find_parameter("a"), a);
    EXPECT_EQ(f.engine.find_list("material").slot_count(), 3u);
}

TEST(params_list, a_parameter_shared_by_two_lists_one_of_them_dead) {
    lists_fixture f;
    auto p = f.make_parameter("shared", 1);
    auto first = f.make_list("first");
    first->add_parameter(p);
    {
        // The inner scope destroys this list while the parameter lives on. The engine's record of
        // it can still be read afterwards, and the 2 left there shows that no later write arrived.
        auto second = f.make_list("second");
        second->add_parameter(p);
        p->set_real(2);
        EXPECT_EQ(f.engine.value("second", 0)[0], 2.f);
    }
    p->set_real(3); // the dead list is skipped
    EXPECT_EQ(f.engine.value("first", 0)[0], 3.f);
    EXPECT_EQ(f.engine.value("second", 0)[0], 2.f);
}

TEST(params_list, after_the_build_additions_are_refused_and_writes_land) {
    lists_fixture f;
    vnt::test::log_recording log;
    auto list = f.make_list("late");
    auto a = f.make_parameter("a", 1);
    list->add_parameter(a);
    f.engine.mark_built();
    auto b = f.make_parameter("b", 2);
    list->add_parameter(b);
    list->remove_parameter(a);
    list->add_parameter(f.make_parameter("c", 3));
    EXPECT_EQ(list->get_parameters(), std::vector<std::shared_ptr<parameter>>{a});
    EXPECT_EQ(f.engine.find_list("late").slot_count(), 1u);
    // The three refused calls, two additions and one removal, share a single warning.
    EXPECT_EQ(log.count("params_list",
                        "Parameters of list `late` cannot be added or removed after the effect was activated",
                        severity_level::warning),
              1);
    a->set_real(9);
    EXPECT_EQ(f.engine.value("late", 0)[0], 9.f);
    b->set_real(5); // not in the list: nothing
    EXPECT_EQ(f.engine.value("late", 0)[0], 9.f);
}

TEST(layer, new_layer_and_its_entities) {
    auto l = std::static_pointer_cast<layer>(api::layer::create("l"));
    EXPECT_TRUE(l->is_active());
    EXPECT_FALSE(l->is_morphing_enabled());
    EXPECT_EQ(l->get_morph_handler(), 0u);
    auto e = std::make_shared<entity>("e");
    l->add_entity(e);
    l->add_entity(e);
    EXPECT_EQ(l->get_entities().size(), 1u);
    l->remove_entity(std::make_shared<entity>("other"));
    EXPECT_EQ(l->get_entities().size(), 1u);
}

TEST(render_list, tasks_and_their_index_checks) {
    auto list = std::static_pointer_cast<render_list>(api::render_list::create("main"));
    auto l = api::layer::create("l");
    test::recording_render_engine engine;
    auto target = std::make_shared<assets::render_target>("screen", &engine);
    // The returned index is what the other task calls take. A missing list of sub-geometries and
    // an empty one read back the same.
    EXPECT_EQ(list->add_task(l, target, std::nullopt), 0);
    EXPECT_EQ(list->add_task(l, target, std::vector<std::string>{}), 1);
    EXPECT_TRUE(list->get_task_sub_geometries(0).empty());
    EXPECT_TRUE(list->get_task_sub_geometries(1).empty());
    list->set_task_blit(target, 1);
    EXPECT_EQ(list->get_tasks()[1].blit, target);
    EXPECT_EQ(list->get_task_layer(0), l);
    EXPECT_EQ(list->get_task_target(0), target);

    const std::vector<std::function<void(int32_t)>> operations{
        [&](int32_t i) { list->set_task_blit(target, i); },       [&](int32_t i) { list->get_task_layer(i); },
        [&](int32_t i) { list->get_task_sub_geometries(i); },     [&](int32_t i) { list->get_task_target(i); },
        [&](int32_t i) { list->set_task_serializable(i, true); },
    };
    // With two tasks the valid indices are 0 and 1, so these are the nearest misses on either
    // side.
    for (int32_t bad : {-1, 2}) {
        for (const auto& op : operations)
            vnt::test::expect_engine_error<std::logic_error>([&] { op(bad); }, "task_index < m_tasks.size()");
    }
    // Setting the serializable flag was among the rejected calls; flags that are still false show
    // that the index is checked before anything is written.
    EXPECT_EQ(list->get_tasks_count(), 2);
    for (const auto& task : list->get_tasks()) EXPECT_FALSE(task.serializable);

    // Implements the public interface without being the engine's own layer class, which add_task
    // refuses just as it refuses a null pointer.
    class host_layer : public api::layer {
    public:
        void set_name(const std::string&) override {}
        std::string get_name() const override { return ""; }
        void set_active(bool) override {}
        bool is_active() const override { return true; }
        void enable_morphing(bool) override {}
        bool is_morphing_enabled() const override { return false; }
    };
    for (auto [layer_arg, target_arg] :
         std::vector<std::pair<std::shared_ptr<api::layer>, std::shared_ptr<api::render_target>>>{
             {nullptr, target}, {l, nullptr}, {std::make_shared<host_layer>(), target}}) {
        // Bad arguments raise std::runtime_error, whereas a bad index raises std::logic_error.
        vnt::test::expect_engine_error<std::runtime_error>([&] { list->add_task(layer_arg, target_arg, std::nullopt); },
                                                           "A render task needs a layer and a render target");
    }
    list->clear();
    EXPECT_EQ(list->get_tasks_count(), 0);
    // Indices restart at 0 after clear, so an index kept from before may name a different task.
    EXPECT_EQ(list->add_task(l, target, std::nullopt), 0);
}

} // namespace
