// A host of libarlume.so: sees the exported headers and the shared library only, built with hidden
// visibility like any host. Every exported scene factory and the render information must be reachable
// by name, and each object must answer one of its virtual operations.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/interfaces/layer.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/interfaces/scene.hpp"
#include "vnt/scene/interfaces/trackers.hpp"

namespace api = vnt::interfaces;

TEST(scene_host, every_factory_makes_a_working_object) {
    EXPECT_EQ(api::body_tracker::create()->get_index(), 0);
    EXPECT_TRUE(api::face_morphing::create(api::morphing_type::MESH)->is_visible());
    EXPECT_EQ(api::face_morphing::create(api::morphing_type::BEAUTY)->as_beauty_morphing()->get_face_weight(), 0.f);
    EXPECT_FALSE(api::face_tracker::create()->has_face());
    EXPECT_EQ(api::hand_tracker::create()->get_type(), api::hand_tracker_type::HAND_SKELET);
    EXPECT_EQ(api::layer::create("l")->get_name(), "l");
    EXPECT_FALSE(api::mesh_instance::create()->is_visible());
    EXPECT_EQ(api::parameter::create("p")->get_name(), "p");
    EXPECT_EQ(api::render_list::create("r")->get_tasks_count(), 0);
    EXPECT_EQ(api::transformation_3d::create()->get_scale().x, 1.f);
    EXPECT_EQ(api::render_info::get_frx_version(), 43);
    EXPECT_EQ(api::render_info::get_platform(), "win32");
    EXPECT_FALSE(api::render_info::get_engine_version().empty());
}

TEST(scene_host, engine_errors_reach_the_host_as_standard_exceptions) {
    EXPECT_THROW(api::face_morphing::create(api::morphing_type(3)), std::runtime_error);
    auto tracker = api::face_tracker::create();
    EXPECT_THROW(tracker->as_component()->as_mesh_instance(), std::logic_error);
}
