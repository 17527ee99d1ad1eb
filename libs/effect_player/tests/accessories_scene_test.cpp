// Nails, textured nails, ring and watch from the features to the scene: the features run on drawn
// pictures, scripted hand skeletons and generated networks, and the scene's hand updater and
// "nails" mask place what they published. Positions are checked where the user sees them: the
// render surface's pixels, the camera picture filling it (mirrored formats shown mirrored).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/features/hands/ring.hpp"
#include "vnt/recognizer/internal/features/hands/watch.hpp"
#include "vnt/recognizer/internal/features/nails/nail_pose.hpp"
#include "vnt/recognizer/internal/features/nails/nail_tables.hpp"
#include "vnt/recognizer/internal/features/nails/nails.hpp"
#include "vnt/recognizer/internal/features/nails/textured_nails.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/scene/internal/assets/hand.hpp"
#include "vnt/scene/internal/assets/meshes/landmark_meshes.hpp"
#include "vnt/scene/internal/assets/images/segmentation_masks/segmentation_mask.hpp"
#include "vnt/scene/internal/assets/meshes/builtin_meshes.hpp"
#include "vnt/scene/internal/camera.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/event_manager.hpp"

namespace {

using namespace vnt;
namespace api = vnt::interfaces;
using nails_feature = features::nails<nn::tflite_runner>;
using tex_nails_feature = features::textured_nails<nn::tflite_runner>;
using ring_feature = features::ring<nn::tflite_runner>;
using watch_feature = features::watch<nn::tflite_runner>;

struct format_case {
    int w, h;
    bool mirrored;
};

std::string name_of(const format_case& c) {
    return std::to_string(c.w) + "x" + std::to_string(c.h) + (c.mirrored ? " mirrored" : "");
}

// Where the user sees stored pixel p: the picture fills a surface of its own size, mirrored
// left-right for a mirrored format.
point2d shown_at(const format_case& c, point2d p) { return {c.mirrored ? float(c.w) - p.x : p.x, p.y}; }

// An RGB picture of grey with red rectangles (nails for the red-channel network).
struct blob {
    point2d centre;
    int w, h;
    bool contains(int x, int y) const {
        return std::abs(float(x) + 0.5f - centre.x) < float(w) / 2.f &&
               std::abs(float(y) + 0.5f - centre.y) < float(h) / 2.f;
    }
};

std::shared_ptr<frame_data> picture(const format_case& c, const std::vector<blob>& blobs = {}) {
    const std::size_t n = std::size_t(c.w) * std::size_t(c.h) * 3;
    std::shared_ptr<unsigned char> data(new unsigned char[n], std::default_delete<unsigned char[]>());
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            bool red = false;
            for (const auto& b : blobs) red = red || b.contains(x, y);
            unsigned char* px = data.get() + (std::size_t(y) * std::size_t(c.w) + std::size_t(x)) * 3;
            px[0] = red ? 255 : 0;
            px[1] = red ? 0 : 90;
            px[2] = red ? 0 : 90;
        }
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        data, api::pixel_format::rgb,
        image_format(uint32_t(c.w), uint32_t(c.h), camera_orientation::deg_0, c.mirrored, 0, std::nullopt))));
    return frame;
}

// A flat, upright hand in stored pixels: finger k along x = x0 + 60k, its joints 40 px apart up to
// the tip at y = tip_y.
struct hand_points {
    std::array<point2d, 21> p{};
    float x0, tip_y;
    hand_points(float x0_, float tip_y_) : x0(x0_), tip_y(tip_y_) {
        p[0] = {x0 + 120.f, tip_y + 220.f};
        for (int k = 0; k < 5; ++k)
            for (int i = 1; i <= 4; ++i)
                p[std::size_t(4 * k + i)] = {x0 + 60.f * float(k), tip_y + 160.f - 40.f * float(i)};
    }
    // Left of the middle, so that a mirror would move the fingers off the nails.
    explicit hand_points(const format_case& c) : hand_points(float(c.w) / 2.f - 220.f, float(c.h) / 2.f - 20.f) {}
    point2d tip(int k) const { return p[std::size_t(4 * k + 4)]; }
    pixel_rect rect() const { return {int32_t(x0) - 100, int32_t(tip_y) - 90, 500, 400}; }
};

// The skeleton as the hand skeleton feature publishes it: its basis is the camera image's own (the
// mirror included), so its landmarks are stored pixels.
void add_skeleton(frame_data& frame, const hand_points& hand) {
    const transformation basis = frame.try_get_data<full_image_t>()->basis_transform;
    hand_skelet_result s;
    s.basis_transform = basis;
    s.landmarks_2d = hand.p;
    s.roi = transform(hand.rect(), basis.inverse());
    frame.add_new_data<hand_skelet_result>(std::move(s));
}

// Identity nail rotations: the nails face the camera.
struct facing_rotations : features::nail_rotation_source {
    hand_model::nail_rotations rotations(const hand_model::landmark_matrix&, bool) const override {
        hand_model::nail_rotations r;
        r.fill(hand_model::rotation::Identity());
        return r;
    }
};

// Output = red / 255 of a w x h x 4 input.
std::vector<uint8_t> red_model(int w, int h) {
    tfl::test::model_builder b;
    const int in = b.input({1, h, w, 4});
    b.output(b.conv_2d(in, b.constant({1, 1, 1, 4}, {1.f, 0.f, 0.f, 0.f}), b.constant({1}, {0.f})));
    return b.finish();
}

// A model of input w x h x 3 whose output is `values` whatever it sees.
std::vector<uint8_t> constant_model(int w, int h, const std::vector<float>& values) {
    tfl::test::model_builder b;
    const int in = b.input({1, h, w, 3});
    const int mean = b.reshape(b.mean(in, {1, 2, 3}, false), {1, 1});
    const int n = int(values.size());
    b.output(b.fully_connected(mean, b.constant({n, 1}, std::vector<float>(std::size_t(n), 0.f)),
                               b.constant({n}, values), false));
    return b.finish();
}

const std::vector<float> ring_outline{0.1f, 0.05f, 0.11f, 0.45f, 0.36f, 0.45f, 0.35f, 0.05f};

void write_models(test::model_folder& models) {
    models.write("flow/nails.tflite", red_model(72, 128));
    for (const char* l : {"i", "m", "r", "s"})
        for (const char* stage : {"1", "2"})
            models.write(std::string("flow/fingers/") + l + "_closer" + stage + ".tflite",
                         test::linear_model({1, 48, 48, 3}, ring_outline));
    models.write("flow/watch/wrist_st1_mv2_a050_clean.h5.tflite",
                 constant_model(32, 32, {10.f, 12.f, 10.f, 18.f, 20.f, 18.f, 20.f, 12.f}));
    models.write("flow/watch/wrist_st2_256p_v2_norm.h5.tflite",
                 constant_model(256, 256, {-1.f, -1.f, 1.f, -1.f, 1.f, 1.f, -1.f, 1.f}));
    models.write("flow/watch/wrist_st4_a050.h5.tflite", constant_model(32, 32, {0.f, 1.f, 0.f, 1.f, 0.f, 1.f}));
}

// A scene over the recording engine with a render surface of the picture's size.
struct scene_fixture {
    explicit scene_fixture(const format_case& c) {
        auto recording = std::make_unique<test::recording_render_engine>(
            size{uint32_t(c.w), uint32_t(c.h)}, size{uint32_t(c.w), uint32_t(c.h)}, api::render_backend_type::opengl);
        engine = recording.get();
        assets = test::make_asset_manager();
        scene = std::make_shared<vnt::scene>("", events, assets, std::move(recording));
    }
    ~scene_fixture() {
        assets.reset();
        scene.reset();
    }
    scene_fixture(const scene_fixture&) = delete;
    scene_fixture& operator=(const scene_fixture&) = delete;

    std::shared_ptr<entity> make(const std::string& name, const std::shared_ptr<entity>& parent = nullptr) {
        auto e = std::static_pointer_cast<entity>(scene->create_entity(name));
        (parent ? parent : scene->get_root_entity())->add_child(e);
        return e;
    }
    std::shared_ptr<entity> hand(api::hand_tracker_type type) {
        auto e = make("hand");
        auto tracker = api::hand_tracker::create();
        tracker->set_type(type);
        tracker->set_hand(engine_asset<assets::hand>(assets->create_hand("hand asset")));
        e->add_component(tracker->as_component());
        return e;
    }
    // A textured-nails hand with five nail meshes below it.
    std::vector<std::shared_ptr<entity>> nail_hand() {
        auto h = hand(api::hand_tracker_type::TEX_NAILS);
        std::vector<std::shared_ptr<entity>> nails;
        for (int i = 0; i < 5; ++i) {
            auto child = make("nail" + std::to_string(i), h);
            auto instance = api::mesh_instance::create();
            instance->set_mesh(std::make_shared<assets::nail_mesh>("nail mesh " + std::to_string(i), engine));
            child->add_component(instance->as_component());
            nails.push_back(child);
        }
        return nails;
    }
    void update(frame_data& frame) { scene->update(frame, glm::quat(1, 0, 0, 0), 1000); }

    // The surface pixel (x right, y down) where entity e draws its local point p.
    point2d on_screen(const entity& e, const glm::vec3& p) const {
        const glm::mat4 world = e.get_component<components::transformation>()->get_world_matrix();
        const glm::vec4 clip = scene->get_engine_camera()->get_projection() * world * glm::vec4(p, 1.f);
        const size fx = engine->get_fx_size();
        return {(clip.x / clip.w + 1.f) / 2.f * float(fx.width), (1.f - clip.y / clip.w) / 2.f * float(fx.height)};
    }

    event_manager events;
    std::shared_ptr<asset_manager> assets;
    test::recording_render_engine* engine = nullptr;
    std::shared_ptr<vnt::scene> scene;
};

// The strip point that fitting puts on the nail's centroid: the middle of the part facing the camera
// (identity rotation).
glm::vec3 template_centre() {
    const auto& v = nail_pose::strip_vertices();
    const auto span = nail_pose::visible_span(v, features::nail_strip_indices);
    EXPECT_TRUE(span);
    const int mid = span ? (span->first + span->second) / 2 : 0;
    const Eigen::Vector3f q = (v.row(mid) + v.row(mid + 1)).transpose() / 2.f;
    return {q.x(), q.y(), q.z()};
}

std::vector<blob> nail_blobs(const hand_points& hand) {
    std::vector<blob> blobs;
    for (int k = 0; k < 5; ++k) blobs.push_back({hand.tip(k), 20, 30});
    return blobs;
}

// The nails feature and textured nails over drawn nails at a scripted hand's fingertips, then the
// scene: each shown nail mesh's middle lands on its nail's centroid as the user sees it.
TEST(accessories_scene, nail_meshes_land_on_their_nails) {
    const format_case cases[] = {{1280, 720, false}, {1280, 720, true}, {720, 1280, false}, {720, 1280, true}};
    test::model_folder models;
    write_models(models);
    for (const auto& c : cases) {
        SCOPED_TRACE(name_of(c));
        const hand_points hand(c);
        const auto blobs = nail_blobs(hand);
        auto frame = picture(c, blobs);
        frame->timestamp_us = 0;
        nails_feature nails;
        nails.process_impl(*frame);
        const auto* mask = frame->try_get_data<nails_segm_result>();
        ASSERT_NE(mask, nullptr);
        ASSERT_EQ(mask->centroids.size(), 6u);
        add_skeleton(*frame, hand);
        tex_nails_feature textured(std::make_unique<facing_rotations>());
        textured.process_impl(*frame);
        const auto* placed = frame->try_get_data<textured_nails_transforms>();
        ASSERT_NE(placed, nullptr);
        ASSERT_EQ(placed->finger_indices, (std::vector<uint32_t>{0, 1, 2, 3, 4}));

        scene_fixture f(c);
        const auto children = f.nail_hand();
        f.update(*frame);
        for (std::size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(children[i]->is_active());
            // The drawn nail's centroid: the component nearest to finger i's tip.
            point2d centroid = mask->centroids[1];
            for (std::size_t l = 1; l < mask->centroids.size(); ++l) {
                const point2d q = mask->centroids[l];
                if (std::hypot(q.x - hand.tip(int(i)).x, q.y - hand.tip(int(i)).y) <
                    std::hypot(centroid.x - hand.tip(int(i)).x, centroid.y - hand.tip(int(i)).y))
                    centroid = q;
            }
            EXPECT_NEAR(centroid.x, hand.tip(int(i)).x, 1.5f);
            EXPECT_NEAR(centroid.y, hand.tip(int(i)).y, 1.5f);
            const point2d shown = f.on_screen(*children[i], template_centre());
            const point2d expected = shown_at(c, centroid);
            EXPECT_NEAR(shown.x, expected.x, 1.f);
            EXPECT_NEAR(shown.y, expected.y, 1.f);
        }
    }
}

// The scene's "nails" mask over the nails feature's result: sampled as the shaders do (surface
// position to mask coordinates through "nails_nn_transform"), it covers the drawn nails where the
// user sees them (a mirrored picture shows them mirrored) and nothing between them.
TEST(accessories_scene, the_nails_mask_covers_the_drawn_nails) {
    const format_case cases[] = {{1280, 720, false}, {720, 1280, false}, {1280, 720, true}};
    test::model_folder models;
    write_models(models);
    for (const auto& c : cases) {
        SCOPED_TRACE(name_of(c));
        const hand_points hand(c);
        const auto blobs = nail_blobs(hand);
        auto frame = picture(c, blobs);
        nails_feature nails;
        nails.process_impl(*frame);
        const auto* result = frame->try_get_data<nails_segm_result>();
        ASSERT_NE(result, nullptr);

        scene_fixture f(c);
        auto mask = assets::segmentation_mask::create("nails", api::segmentation_mask_type::NAILS, f.engine);
        mask->update(*frame);
        const auto params = mask->get_params_list()->get_parameters();
        const api::mat4x4 t = params[0]->get_mat4x4();
        const api::vec4 meta = params[1]->get_vector4();
        ASSERT_EQ(meta.x, float(result->width));
        ASSERT_EQ(meta.y, float(result->height));
        // The mask's byte at surface pixel (x, y).
        const auto mask_at = [&](float x, float y) {
            const float px = 2.f * x / float(c.w) - 1.f, py = 1.f - 2.f * y / float(c.h);
            const float u = t.m11 * px + t.m12 * py + t.m13, v = t.m21 * px + t.m22 * py + t.m23;
            const int col = int(std::floor(u * meta.x)), row = int(std::floor(v * meta.y));
            if (col < 0 || row < 0 || col >= result->width || row >= result->height) return -1;
            return int(result->data[std::size_t(row) * std::size_t(result->width) + std::size_t(col)]);
        };
        for (const auto& b : blobs) {
            SCOPED_TRACE(b.centre.x);
            // The nail's middle and points a third of its size from it, and the grey beside it.
            for (const auto& [dx, dy] :
                 std::vector<std::pair<float, float>>{{0, 0}, {-6, 0}, {6, 0}, {0, -9}, {0, 9}}) {
                const point2d p = shown_at(c, {b.centre.x + dx, b.centre.y + dy});
                EXPECT_EQ(mask_at(p.x, p.y), 255) << dx << "," << dy;
            }
            const point2d between = shown_at(c, {b.centre.x + 30.f, b.centre.y});
            EXPECT_EQ(mask_at(between.x, between.y), 0);
            const point2d below = shown_at(c, {b.centre.x, b.centre.y + 45.f});
            EXPECT_EQ(mask_at(below.x, below.y), 0);
        }
    }
}

// Ring and watch over generated networks, then the scene: the ring sits at the middle of its two
// contact points, the watch at the centre of its key points, as the user sees them.
TEST(accessories_scene, ring_and_watch_land_where_their_results_put_them) {
    const format_case cases[] = {{1280, 720, false}, {1280, 720, true}, {720, 1280, false}, {720, 1280, true}};
    test::model_folder models;
    write_models(models);
    for (const auto& c : cases) {
        SCOPED_TRACE(name_of(c));
        const hand_points hand(c);
        ring_feature ring;
        watch_feature watch;
        std::vector<std::shared_ptr<frame_data>> frames;
        const ring_result* ring_out = nullptr;
        for (int i = 0; i < 4 && !ring_out; ++i) {
            frames.push_back(picture(c));
            add_skeleton(*frames.back(), hand);
            ring.process_impl(*frames.back());
            ring_out = frames.back()->try_get_data<ring_result>();
        }
        ASSERT_NE(ring_out, nullptr);
        auto& frame = *frames.back();
        watch.process_impl(frame);
        const auto* watch_out = frame.try_get_data<watch_result>();
        ASSERT_NE(watch_out, nullptr);

        scene_fixture f(c);
        auto ring_entity = f.hand(api::hand_tracker_type::RING);
        f.update(frame);
        // The contact points' midpoint: where the result's own 55-degree view puts the ring's
        // origin, in stored pixels. It lies between the finger's two edges.
        const glm::vec4 clip = glm::make_mat4(ring_out->projection.data()) *
                               glm::make_mat4(ring_out->model_view.data()) * glm::vec4(0.f, 0.f, 0.f, 1.f);
        const point2d contact{(clip.x / clip.w + 1.f) / 2.f * float(c.w), (1.f - clip.y / clip.w) / 2.f * float(c.h)};
        const auto& o = ring_out->contour;
        EXPECT_GT(contact.x, std::min(o[0], o[2]) - 1.f);
        EXPECT_LT(contact.x, std::max(o[4], o[6]) + 1.f);
        const point2d ring_shown = f.on_screen(*ring_entity, {0.f, 0.f, 0.f});
        const point2d ring_expected = shown_at(c, contact);
        EXPECT_NEAR(ring_shown.x, ring_expected.x, 1.f);
        EXPECT_NEAR(ring_shown.y, ring_expected.y, 1.f);

        scene_fixture g(c);
        auto watch_entity = g.hand(api::hand_tracker_type::WATCH);
        g.update(frame);
        const auto& k = watch_out->keypoints;
        ASSERT_EQ(k.size(), 8u);
        const point2d centre{(k[0] + k[2] + k[4] + k[6]) / 4.f, (k[1] + k[3] + k[5] + k[7]) / 4.f};
        const point2d watch_shown = g.on_screen(*watch_entity, {0.f, 0.f, 0.f});
        // The stages see the picture as it is shown (mirror included) and the key points keep
        // those upright coordinates (the basis without the mirror): the user sees the wrist there.
        const point2d watch_expected = centre;
        EXPECT_NEAR(watch_shown.x, watch_expected.x, 1.f);
        EXPECT_NEAR(watch_shown.y, watch_expected.y, 1.f);
    }
}

// Without networks the features publish nothing, and the scene hides the nail meshes and leaves the
// ring and watch entities where they were.
TEST(accessories_scene, without_models_nothing_is_shown_or_placed) {
    test::model_folder models; // empty
    test::log_recording log;
    const format_case c{1280, 720, false};
    const hand_points hand(c);
    nails_feature nails;
    tex_nails_feature textured(std::make_unique<facing_rotations>());
    ring_feature ring;
    watch_feature watch;
    scene_fixture f(c);
    const auto children = f.nail_hand();
    auto ring_entity = f.hand(api::hand_tracker_type::RING);
    auto watch_entity = f.hand(api::hand_tracker_type::WATCH);
    const glm::mat4 before = ring_entity->get_component<components::transformation>()->get_local_matrix();
    for (int i = 0; i < 5; ++i) {
        auto frame = picture(c, nail_blobs(hand));
        add_skeleton(*frame, hand);
        nails.process_impl(*frame);
        textured.process_impl(*frame);
        ring.process_impl(*frame);
        watch.process_impl(*frame);
        EXPECT_EQ(frame->try_get_data<nails_segm_result>(), nullptr);
        EXPECT_EQ(frame->try_get_data<textured_nails_transforms>(), nullptr);
        EXPECT_EQ(frame->try_get_data<ring_result>(), nullptr);
        EXPECT_EQ(frame->try_get_data<watch_result>(), nullptr);
        f.update(*frame);
        for (const auto& child : children) EXPECT_FALSE(child->is_active()) << i;
        EXPECT_EQ(ring_entity->get_component<components::transformation>()->get_local_matrix(), before);
        EXPECT_EQ(watch_entity->get_component<components::transformation>()->get_local_matrix(), before);
    }
    // One warning per missing file: the nail network, eight finger closers, three watch stages.
    int missing = 0;
    for (const auto& e : log.entries())
        if (e.level == severity_level::warning && e.line.find("Model not available: flow/") != std::string::npos)
            ++missing;
    EXPECT_EQ(missing, 12);
}

} // namespace
