/*
 * Covers the face result types from both sides: values go in through the host interface and are
 * read back there or in the engine's own fields, reached by a downcast. Refused input must throw,
 * log the same text to stderr and leave the previous state as it was. Views returned by a result
 * write through to it, whereas setting faces copies them. The last test deals with process-wide
 * mesh tables, so its steps depend on their order: it needs the tables to be absent at the start
 * and loads them near the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "vnt/test/capture.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/head_model/topology.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using vnt::interfaces::pixel_rect;

// Joins the four numbers as x,y,width,height so that a single comparison covers the whole
// rectangle and a failure prints it in full.
std::string rect_text(const pixel_rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// Expects an engine runtime error of the module in `folder` whose text ends with `ending`.
template <typename F>
void expect_engine_error(F call, const std::string& ending, const std::string& folder = "libs/types/") {
    // Capturing starts before the call because the error is already logged when the handler runs;
    // a fresh capture per call lets the check below demand exactly one logged message.
    vnt::test::capture_stderr err;
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << ending;
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // rfind with position 0 can match just at the start, which makes it a prefix test.
        EXPECT_EQ(text.rfind("At " + folder, 0), 0u) << text;
        // The fragment may stand anywhere in the text, so callers can pass a middle part of the
        // message.
        EXPECT_NE(text.find(ending), std::string::npos) << text;
        EXPECT_EQ(err.text(), "VantorSDK error: " + text + "\n");
    }
}

TEST(face_data, a_new_result_holds_one_empty_face) {
    auto result = vnt::interfaces::frx_recognition_result::create();
    const auto faces = result->get_faces();
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_FALSE(faces[0]->has_face());
    EXPECT_EQ(rect_text(faces[0]->get_face_rect()), "0,0,0,0");
    // The downcast reaches the engine's own fields; it is valid because create() returns the
    // engine's type.
    const auto& face = static_cast<vnt::frx_recognition_result&>(*result).faces[0];
    EXPECT_TRUE(face.tracker_flag);
    EXPECT_FALSE(face.landmarks_reused);
    EXPECT_EQ(face.face_rect.valid, 0);
}

TEST(face_data, has_face_needs_landmarks_and_latents) {
    auto face = vnt::interfaces::face_data::create();
    // Landmarks alone are not enough, and clearing them later undoes the result: has_face()
    // follows the current contents.
    face->set_landmarks({1, 2});
    EXPECT_FALSE(face->has_face());
    face->set_latents({0.5f});
    EXPECT_TRUE(face->has_face());
    face->set_landmarks({});
    EXPECT_FALSE(face->has_face());
    // The validity flag plays no part.
    auto other = vnt::interfaces::face_data::create();
    other->set_face_rect({0, 0, 10, 10});
    EXPECT_FALSE(other->has_face());
}

TEST(face_data, face_rect_round_trips_through_the_corners) {
    vnt::face_data face;
    face.set_face_rect({10, 20, 30, 40});
    EXPECT_EQ(rect_text(face.get_face_rect()), "10,20,30,40");
    EXPECT_EQ(face.face_rect.valid, 1);
    // Corners hold edges, not sizes: right is 10 + 30 = 40 and bottom is 20 + 40 = 60.
    EXPECT_EQ(face.face_rect.corners[1].x, 40.f);
    EXPECT_EQ(face.face_rect.corners[3].y, 60.f);
    // Corners 0 and 2 determine the result. Sizes are taken from the untruncated corners: 12.5 -
    // 1.9 = 10.6 gives 10, whereas truncating first would give 12 - 1 = 11.
    face.face_rect.corners = {vnt::point2d{1.9f, -2.7f}, {}, vnt::point2d{12.5f, 8.6f}, {}};
    EXPECT_EQ(rect_text(face.get_face_rect()), "1,-2,10,11"); // truncation toward zero of 10.6 and 11.3
}

TEST(face_data, vectors_and_camera_position_round_trip) {
    vnt::face_data face;
    face.set_vertices({1, 2, 3});
    face.set_ears_landmarks({4});
    face.set_ears_latents({5});
    face.set_brows_lms({6, 7});
    EXPECT_EQ(face.get_vertices(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(face.get_ears_landmarks(), (std::vector<float>{4}));
    EXPECT_EQ(face.get_ears_latents(), (std::vector<float>{5}));
    EXPECT_EQ(face.get_brows_lms(), (std::vector<float>{6, 7}));
    EXPECT_TRUE(face.get_embeddings().empty());

    // Consecutive values make the 32 entries distinct, so a swapped matrix or a reordered element
    // would show.
    std::vector<float> model_view(16), projection(16);
    std::iota(model_view.begin(), model_view.end(), 1.f);
    std::iota(projection.begin(), projection.end(), 100.f);
    face.set_camera_position({model_view, projection});
    const auto back = face.get_camera_position();
    EXPECT_EQ(back.model_view_m, model_view);
    EXPECT_EQ(back.projection_m, projection);
    // Storing a camera does not mark the face rectangle as valid; the two are independent.
    EXPECT_EQ(face.face_rect.valid, 0);

    expect_engine_error(
        [&] {
            // One value short in the first matrix; the next call leaves the second one empty. The
            // message gives both sizes, whichever is wrong.
            face.set_camera_position({std::vector<float>(15), projection});
        },
        "needs 16 values per matrix, got 15 and 16");
    expect_engine_error([&] { face.set_camera_position({model_view, {}}); }, "got 16 and 0");
    // Sizes must be checked before anything is stored: the 15-value matrix would otherwise have
    // replaced the good one.
    EXPECT_EQ(face.get_camera_position().model_view_m, model_view); // unchanged
}

TEST(frx_recognition_result, set_faces_copies_engine_faces_and_refuses_others) {
    auto source = vnt::interfaces::frx_recognition_result::create();
    // A reference into the result itself, so later edits act on the source and not on a copy.
    auto& source_faces = static_cast<vnt::frx_recognition_result&>(*source).faces;
    source_faces.resize(2);
    source_faces[0].set_landmarks({1});
    source_faces[1].set_landmarks({2});
    // Views change the result they come from.
    source->get_faces()[1]->set_latents({9});
    EXPECT_EQ(source_faces[1].latents, (std::vector<float>{9}));

    auto target = vnt::interfaces::frx_recognition_result::create();
    target->set_faces(source->get_faces());
    // Changed after set_faces(), so the 1 expected below proves that the target holds its own
    // copy.
    source_faces[0].set_landmarks({42});
    const auto copied = target->get_faces();
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0]->get_landmarks(), (std::vector<float>{1}));
    EXPECT_EQ(copied[1]->get_latents(), (std::vector<float>{9}));

    // An empty list is valid input and leaves no faces, not even the single empty one a new result
    // starts with.
    target->set_faces({});
    EXPECT_TRUE(target->get_faces().empty());

    // Implements the whole interface but is not the engine's class, so its type is the sole reason
    // to refuse it.
    struct other_face : vnt::interfaces::face_data {
        std::vector<float> get_landmarks() const override { return {}; }
        void set_landmarks(const std::vector<float>&) override {}
        std::vector<float> get_latents() const override { return {}; }
        void set_latents(const std::vector<float>&) override {}
        std::vector<float> get_vertices() const override { return {}; }
        void set_vertices(const std::vector<float>&) override {}
        std::vector<float> get_ears_landmarks() const override { return {}; }
        void set_ears_landmarks(const std::vector<float>&) override {}
        std::vector<float> get_ears_latents() const override { return {}; }
        void set_ears_latents(const std::vector<float>&) override {}
        std::vector<float> get_brows_lms() const override { return {}; }
        void set_brows_lms(const std::vector<float>&) override {}
        vnt::interfaces::camera_position get_camera_position() const override { return {{}, {}}; }
        void set_camera_position(const vnt::interfaces::camera_position&) override {}
        std::vector<float> get_embeddings() const override { return {}; }
        bool has_face() override { return false; }
        pixel_rect get_face_rect() override { return {0, 0, 0, 0}; }
        void set_face_rect(const pixel_rect&) override {}
    };
    auto good = vnt::interfaces::face_data::create();
    // The acceptable face comes first, so a loop that stored faces while checking them would leave
    // one behind in the emptied target.
    expect_engine_error([&] { target->set_faces({good, std::make_shared<other_face>()}); }, "not made by the engine");
    expect_engine_error([&] { target->set_faces({good, nullptr}); }, "empty face pointer");
    EXPECT_TRUE(target->get_faces().empty()); // a refused list changes nothing
}

TEST(frx_recognition_result, transform_round_trips_and_needs_nine_values) {
    auto result = vnt::interfaces::frx_recognition_result::create();
    // Read by rows, this maps (x, y) to (480 - y, x). The rectangle's negative origin must survive
    // as well.
    const std::vector<float> matrix = {0, -1, 480, 1, 0, 0, 0, 0, 1};
    result->set_transform({matrix, {-240, -320, 480, 640}});
    const auto back = result->get_transform();
    EXPECT_EQ(back.basis_transform, matrix);
    EXPECT_EQ(rect_text(back.rect), "-240,-320,480,640");
    // Three values are refused before the stored matrix is touched, as the comparison after it
    // shows.
    expect_engine_error([&] { result->set_transform({{1, 0, 0}, {0, 0, 1, 1}}); }, "needs 9 matrix values, got 3");
    EXPECT_EQ(result->get_transform().basis_transform, matrix);
}

TEST(frx_recognition_result, is_a_pooled_event_and_copies_every_face) {
    vnt::frx_recognition_result original;
    original.faces[0].set_latents({1, 2});
    original.rect = vnt::pixel_rect(1, 2, 3, 4);
    // Copy-constructs the event; changing the original afterwards must not reach it, which the
    // last check confirms.
    auto event = vnt::make_unique_event<vnt::frx_recognition_result>(original);
    EXPECT_EQ(event->faces[0].latents, (std::vector<float>{1, 2}));
    EXPECT_EQ(event->rect, original.rect);
    EXPECT_EQ(event->get_type_id(), vnt::frx_recognition_result::get_id());
    // The event must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(event.get()) % 16, 0u);
    original.faces[0].set_latents({});
    EXPECT_EQ(event->faces[0].latents.size(), 2u);
}

// Tables made for the test: not the engine's face mesh, only of its size.
std::vector<uint16_t> test_tex_coords() {
    // Two values per vertex: 2 * 3308 = 6616, the count the setter insists on.
    std::vector<uint16_t> uv(2 * vnt::face_mesh_topology::vertex_count);
    // Counting down from 65535 gives distinct values that do not wrap: the last is 65535 - 6615 =
    // 58920.
    for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<uint16_t>(65535 - i);
    return uv;
}
std::vector<uint8_t> test_colors() {
    std::vector<uint8_t> c(4 * vnt::face_mesh_topology::vertex_count);
    // The cast keeps the low byte: index 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i * 7);
    return c;
}
std::vector<uint16_t> test_triangles() {
    std::vector<uint16_t> t(3 * vnt::face_mesh_topology::triangle_count);
    // The remainder keeps the indices in range, and with 19434 entries it runs through the whole
    // of 0 to 3307.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint16_t>(i % vnt::face_mesh_topology::vertex_count);
    return t;
}

std::string le_bytes(const std::vector<uint16_t>& values) {
    std::string bytes;
    // Low byte first, whatever the machine's own byte order: 0x1234 becomes 34 12.
    for (uint16_t v : values) bytes += {char(v & 0xff), char(v >> 8)};
    return bytes;
}

// One test, because the tables are process-wide: missing first, then loaded from engine resources.
// The topology is the head model's: its errors name that module's files.
template <typename F>
void expect_topology_error(F call, const std::string& ending) {
    expect_engine_error(call, ending, "libs/head_model/");
}

TEST(face_mesh_topology, missing_tables_are_an_engine_error_then_loaded_tables_are_served) {
    auto result = vnt::interfaces::frx_recognition_result::create();
    // Must run before anything loads the tables, since they are shared by the process and would
    // then be served here.
    expect_topology_error([&] { result->get_tex_coords(); }, "The face mesh tables are not loaded");
    expect_topology_error([&] { result->get_triangles(); }, "The face mesh tables are not loaded");
    expect_topology_error([] { vnt::get_float_uvs(); }, "The face mesh tables are not loaded");

    // Wrong counts and indices are refused and leave the tables missing.
    const auto colors = test_colors();
    // One value short of 2 * 3308 and, next, one index short of the full triangle list; the other
    // arguments are good, so the message can only concern the changed one.
    expect_topology_error([&] { vnt::set_face_mesh_topology(std::vector<uint16_t>(6615), test_triangles(), colors); },
                          "expected 6616 values, got 6615");
    expect_topology_error([&] { vnt::set_face_mesh_topology(test_tex_coords(), std::vector<uint16_t>(19433), colors); },
                          "expected 19434 indices, got 19433");
    expect_topology_error(
        [] { vnt::set_face_mesh_topology(test_tex_coords(), test_triangles(), std::vector<uint8_t>(3)); },
        "region colours: expected 13232 bytes, got 3");
    auto bad = test_triangles();
    // The last valid index is 3307, so 3308 is the smallest one out of range.
    bad[100] = 3308;
    expect_topology_error([&] { vnt::set_face_mesh_topology(test_tex_coords(), bad, colors); },
                          "vertex index 3308 out of range");
    // 13231 bytes cannot be split into 16-bit values; this is reported ahead of the empty triangle
    // data.
    expect_topology_error([&] { vnt::load_face_mesh_topology(std::vector<uint8_t>(13231), {}, colors); },
                          "odd number of bytes");
    // Confirms that none of the refused sets was kept, not even its good parts.
    expect_topology_error([&] { result->get_triangles(); }, "not loaded");

    // The stored form in the engine resources: little-endian 16-bit values, colour bytes. Each missing
    // file is named.
    vnt::test::temp_dir dir;
    // The result is not handed this manager, so the lookup finds it through shared state, and it
    // has to stay alive during the calls below. The directory is declared earlier and so outlives
    // it.
    vnt::resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file://" + dir.path().string() + "/");
    dir.write("face_mesh/tex_coords.bin", le_bytes(test_tex_coords()));
    // Files are written in the order the loader reports them, so a failure names the next one
    // missing. A failed attempt is not final: the following call looks again.
    expect_topology_error([&] { result->get_triangles(); }, "(missing face_mesh/triangles.bin)");
    dir.write("face_mesh/triangles.bin", le_bytes(test_triangles()));
    expect_topology_error([&] { result->get_triangles(); }, "(missing face_mesh/region_colors.bin)");
    dir.write("face_mesh/region_colors.bin", std::string(colors.begin(), colors.end()));

    const auto uv = result->get_tex_coords();
    ASSERT_EQ(uv.size(), 6616u);
    // Stored values are divided by 65535, so 65535 becomes 1.0 and 65534 falls just under it.
    EXPECT_EQ(uv[0], 1.0f);
    EXPECT_EQ(uv[1], 65534.0f / 65535.0f);
    EXPECT_TRUE(std::all_of(uv.begin(), uv.end(), [](float v) { return v >= 0.f && v <= 1.f; }));
    EXPECT_EQ(vnt::get_float_uvs(), uv);
    const auto triangles = result->get_triangles();
    ASSERT_EQ(triangles.size(), 19434u);
    EXPECT_EQ(*std::max_element(triangles.begin(), triangles.end()), 3307);
    // Entry 3308 is the first to wrap: 3308 % 3308 = 0.
    EXPECT_EQ(triangles[3308], 0);
    EXPECT_EQ(vnt::get_face_mesh_topology()->region_colors, colors);
}

} // namespace
