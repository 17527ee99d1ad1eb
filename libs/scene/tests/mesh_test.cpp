// The mesh asset over the recording render engine: vertex layouts, the create-then-update rule of
// uploads (sub-geometry order kept, refused updates changing nothing), skinned meshes from ".skm2"
// files with their index width and bone-matrix textures, the errors of bad or outside files, and how
// far a bone-less skinned mesh moves the head model's face points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fxr/float_to_half.hpp>
#include <glm/geometric.hpp>

#include "scene_testing.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/scene/internal/assets/meshes/generator_tables.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {
namespace {

TEST(vertex_layout, attribute_sizes_and_strides) {
    struct row {
        uint32_t type;
        uint32_t count;
        uint32_t stride; // 0: refused
    };
    const row rows[] = {{0, 3, 12}, {1, 2, 8}, {2, 2, 4}, {3, 4, 4}, {4, 1, 4}, {5, 1, 4}, {6, 1, 0}};
    for (const row& r : rows) {
        vertex_layout layout;
        layout.add(attribute_type::float32, 1, "first");
        if (r.stride == 0) {
            test::expect_engine_error<std::logic_error>([&] { layout.add(attribute_type(r.type), r.count, "bad"); },
                                                        "Unsupported vertex attribute type");
            EXPECT_EQ(layout.attributes.size(), 1u);
            EXPECT_EQ(layout.stride, 4u);
            continue;
        }
        layout.add(attribute_type(r.type), r.count, "second", true);
        EXPECT_EQ(layout.stride, 4 + r.stride) << r.type;
        EXPECT_EQ(std::get<0>(layout.attributes[1]), attribute_type(r.type));
        EXPECT_TRUE(std::get<2>(layout.attributes[1]));
    }
    EXPECT_EQ(skinned_mesh_layout().stride, 32u);
}

// Six vertices of one float each and one range per material name, ranges (0, 3), (3, 3), ...
mesh_data quads(const std::vector<std::string>& materials, const std::string& source) {
    vertex_layout layout;
    layout.add(attribute_type::float32, 1, "attrib_x");
    std::vector<float> vertices(6, 0.f);
    index_data indices(std::vector<uint16_t>(3 * materials.size(), 0));
    for (uint32_t i = 0; i < materials.size(); ++i) indices.add_sub_geometry(3 * i, 3);
    return {vertex_data(std::move(layout), vertices), std::move(indices), materials, source};
}

TEST(mesh_upload, updates_keep_the_first_order_and_refused_updates_change_nothing) {
    test::recording_render_engine engine;
    assets::mesh mesh("m", &engine);
    EXPECT_EQ(mesh.get_render_handle(), no_handler);
    EXPECT_TRUE(mesh.get_animations().empty());
    EXPECT_EQ(mesh.get_physics_bones_texture(), nullptr);
    mesh.update_vertices(data_t{}); // nothing uploaded yet: nothing to update

    mesh.upload_geometry(quads({"a", "b", "c"}, "one"));
    ASSERT_EQ(engine.meshes().size(), 1u);
    EXPECT_EQ(engine.meshes()[0].ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {3, 3}, {6, 3}}));
    EXPECT_EQ(engine.meshes()[0].vertex_bytes, 24u);
    EXPECT_EQ(mesh.get_sub_geometries(), (std::vector<std::string>{"a", "b", "c"}));

    mesh.upload_geometry(quads({"c", "a", "b"}, "two"));
    EXPECT_EQ(engine.meshes()[0].updates, 1);
    EXPECT_EQ(engine.meshes()[0].ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 3}, {6, 3}, {0, 3}}));
    EXPECT_EQ(mesh.get_sub_geometries(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(mesh.get_file_name(), "two");

    test::expect_engine_error<std::runtime_error>(
        [&] {
            mesh.upload_geometry(quads({"a", "b"}, "three"));
        },
        "Trying to dynamically update static geometry with different number of materials");
    test::expect_engine_error<std::runtime_error>(
        [&] {
            mesh.upload_geometry(quads({"a", "b", "x"}, "four"));
        },
        "Can't find material \"c\" in dynamically updated static geometry four");
    EXPECT_EQ(engine.meshes()[0].updates, 1);
    EXPECT_EQ(mesh.get_file_name(), "two");

    mesh.upload_geometry(quads({"x", "y"}, "two")); // the current source: ignored whatever it holds
    EXPECT_EQ(engine.meshes()[0].updates, 1);
    EXPECT_EQ(engine.meshes().size(), 1u);
}

// A skinned mesh of `vertices` vertices over `bones` bones (one triangle, one sub-geometry "skin")
// with one animation per frame count; key k of an animation holds the values 100 a + k + i / 16.
skm::mesh_data skinned(uint32_t vertices, uint32_t bones, const std::vector<uint32_t>& frames) {
    skm::geometry g;
    g.vertices_.resize(vertices);
    if (vertices > skm::max_vertices_for_16bit_indices)
        g.indices32_ = {0, 1, 2};
    else
        g.indices16_ = {0, 1, 2};
    g.sub_geometries_ = {{0, 3, 0}};
    g.bones_size_ = bones;
    g.sub_geometry_names_ = {"skin"};
    skm::animation_list animations;
    for (std::size_t a = 0; a < frames.size(); ++a) {
        skm::animation animation;
        animation.frames_size_ = frames[a];
        for (uint32_t k = 0; k < frames[a] * bones; ++k) {
            skm::bone_key key;
            for (std::size_t i = 0; i < key.size(); ++i) key[i] = float(100 * a + k) + float(i) / 16.f;
            animation.keys_.push_back(key);
        }
        animations.emplace_back("anim" + std::to_string(a), animation);
    }
    return {g, animations, {}};
}

TEST(skinned_mesh, index_width_follows_the_vertex_count) {
    test::recording_render_engine engine;
    for (uint32_t vertices : {65536u, 65537u}) {
        assets::mesh mesh("m", &engine);
        mesh.load_skinned_mesh("file" + std::to_string(vertices), skinned(vertices, 1, {}));
        const auto& recorded = engine.meshes().back();
        EXPECT_EQ(recorded.index_type, vertices > 65536 ? 1u : 0u) << vertices;
        EXPECT_EQ(recorded.index_bytes, vertices > 65536 ? 12u : 6u) << vertices;
        EXPECT_EQ(recorded.vertex_bytes, vertices * 32u);
        EXPECT_EQ(recorded.static_attributes, skinned_mesh_layout().attributes);
    }
}

TEST(skinned_mesh, animations_bake_into_bone_textures_that_later_loads_reuse) {
    test::recording_render_engine engine;
    assets::mesh mesh("m", &engine);
    mesh.load_skinned_mesh("three", skinned(3, 2, {4, 1, 2}));
    ASSERT_EQ(mesh.get_animations(), (std::vector<std::string>{"anim0", "anim1", "anim2"}));
    EXPECT_EQ(mesh.get_bones_count(), 2u);
    const auto first = mesh.get_animation_track(0);
    const auto second = mesh.get_animation_track(1);
    EXPECT_EQ(first->get_name(), "m_anim_tex");
    EXPECT_EQ(mesh.get_physics_bones_texture()->get_name(), "m_hierarchy");
    EXPECT_TRUE(mesh.get_animations_data()[0].second.keys_.empty()) << "no hierarchy: keys freed";

    // Texel (3b + g, f) of the first animation's 6 x 4 texture is group g of bone b in frame f.
    const test::recording_render_engine::texture_upload* upload = nullptr;
    for (const auto& u : engine.texture_uploads())
        if (u.texture == first->get_texture_id() && !u.bytes.empty()) upload = &u;
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->width, 6u);
    EXPECT_EQ(upload->height, 4u);
    EXPECT_EQ(upload->format, interfaces::pixel_format_type::RGBA16F);
    EXPECT_EQ(upload->filtering, 0u);
    ASSERT_EQ(upload->bytes.size(), 6u * 4u * 4u * 2u);
    for (uint32_t f = 0; f < 4; ++f)
        for (uint32_t b = 0; b < 2; ++b)
            for (uint32_t g = 0; g < 3; ++g)
                for (uint32_t c = 0; c < 4; ++c) {
                    uint16_t half;
                    std::memcpy(&half, upload->bytes.data() + (((f * 6 + 3 * b + g) * 4 + c) * 2), 2);
                    EXPECT_EQ(half, float_to_half(float(f * 2 + b) + float(4 * g + c) / 16.f)) << f << b << g << c;
                }

    mesh.load_skinned_mesh("two", skinned(3, 2, {1, 1}));
    EXPECT_EQ(mesh.get_animations().size(), 2u);
    EXPECT_EQ(mesh.get_animation_track(0), first);
    EXPECT_EQ(mesh.get_animation_track(1), second);
    test::expect_engine_error<std::logic_error>([&] { mesh.get_animation_track(2); },
                                                "track < m_animation_textures.size(): invalid animation track.");
}

TEST(skinned_mesh, a_hierarchy_keeps_the_keys_and_a_mesh_without_bones_uploads_no_animation) {
    test::recording_render_engine engine;
    assets::mesh with_bones("bones", &engine);
    auto data = skinned(3, 1, {2});
    std::get<2>(data) = {{0}, {glm::mat4(1.f)}, {"root"}};
    with_bones.load_skinned_mesh("file", std::move(data));
    EXPECT_EQ(with_bones.get_animations_data()[0].second.keys_.size(), 2u);
    EXPECT_EQ(with_bones.get_hierarchy().bone_names_, std::vector<std::string>{"root"});

    assets::mesh no_bones("none", &engine);
    const std::size_t uploads = engine.texture_uploads().size();
    no_bones.load_skinned_mesh("file", skinned(3, 0, {0, 0}));
    EXPECT_EQ(no_bones.get_animations().size(), 2u);
    const auto track = no_bones.get_animation_track(1);
    for (std::size_t i = uploads; i < engine.texture_uploads().size(); ++i)
        EXPECT_TRUE(engine.texture_uploads()[i].bytes.empty()) << "nothing to store without bones";
    no_bones.load_skinned_mesh("again", skinned(3, 0, {0, 0}));
    EXPECT_EQ(no_bones.get_animation_track(1), track);
}

struct skinned_files : ::testing::Test {
    std::unique_ptr<resource_manager> resources = std::make_unique<resource_manager>();
    test::temp_dir dir;
    test::recording_render_engine engine;

    void SetUp() override {
        resources->add_url_scheme_handler("file");
        resources->add_base_url("file:///");
        resources->add_base_url("file://" + dir.path().string());
    }
    void write(const std::string& name, const skm::mesh_data& data) {
        skm::write((dir / name).c_str(), std::get<0>(data), std::get<1>(data));
    }
};

TEST_F(skinned_files, a_file_loads_once_and_bad_files_change_nothing) {
    write("good.skm2", skinned(3, 1, {2}));
    auto bad_index = skinned(3, 1, {});
    std::get<0>(bad_index).indices16_ = {0, 1, 3};
    write("bad_index.skm2", bad_index);
    dir.write("short.skm2", std::string(24, '\0').substr(0, 20));

    assets::mesh mesh("m", &engine);
    EXPECT_EQ(test::quiet_exception_text<std::runtime_error>([&] { mesh.load("bad_index.skm2"); }),
              "Bad skinned mesh file: bad_index.skm2");
    EXPECT_TRUE(engine.meshes().empty());

    mesh.load("good.skm2");
    ASSERT_EQ(engine.meshes().size(), 1u);
    EXPECT_EQ(mesh.get_animations(), std::vector<std::string>{"anim0"});
    EXPECT_EQ(mesh.get_file_name(), "good.skm2");
    const std::size_t textures = engine.texture_uploads().size();
    mesh.load("good.skm2");
    EXPECT_EQ(engine.texture_uploads().size(), textures) << "the same file again does nothing";

    EXPECT_EQ(test::quiet_exception_text<std::runtime_error>([&] { mesh.load("short.skm2"); }),
              "Bad skinned mesh file: short.skm2");
    EXPECT_NE(test::quiet_exception_text<std::runtime_error>([&] {
                  mesh.load("/etc/hosts");
              }).find("Resource outside the effect and engine folders: /etc/hosts"),
              std::string::npos);
    EXPECT_EQ(engine.meshes()[0].updates, 0);
    EXPECT_EQ(mesh.get_file_name(), "good.skm2");
    EXPECT_EQ(mesh.get_animations(), std::vector<std::string>{"anim0"});
}

// The installed head model's face mesh, the synthetic head's when the process has none yet.
struct installed_head {
    test::temp_dir dir;
    std::optional<test::resources_over> resources;
    assets::installed_face_mesh installed = install(dir, resources);

    static assets::installed_face_mesh install(test::temp_dir& dir, std::optional<test::resources_over>& resources) {
        if (!get_morph_tables()) {
            test::write_head_files(test::make_synthetic_head(), dir.path());
            resources.emplace(dir.path());
        }
        return assets::get_installed_face_mesh();
    }
};

// A skirt point beyond the face's outline: a bone-less sculpt's vertex whose normal carries the offset
// of its rest point from the face point at its texture coordinate (in units of 64 mm) moves from that
// rest point, not from the face point, and the mesh knows the farthest such offset.
TEST(skinned_mesh, a_sculpt_knows_how_far_its_skirt_reaches_beyond_the_face) {
    const installed_head head;
    const assets::face_mesh_record face = head.installed.record();
    skm::mesh_data data = skinned(3, 0, {});
    auto& vertices = std::get<0>(data).vertices_;
    // The face point itself, moved 1 mm up; a skirt point 16 mm beyond it along x, moved 2 mm down;
    // another face point, unmoved.
    const glm::vec3 offset = assets::mesh::face_offset_units * skm::unpack_xyz(skm::pack_normal({0.25f, 0, 0}));
    const std::array<glm::vec3, 3> moves = {glm::vec3(0, 1, 0), glm::vec3(0, -2, 0), glm::vec3(0)};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t point = i == 2 ? 207 : 107;
        const glm::vec3 rest =
            glm::vec3(face.positions[3 * point], face.positions[3 * point + 1], face.positions[3 * point + 2]) +
            (i == 1 ? offset : glm::vec3(0));
        const glm::vec3 at = rest + moves[i];
        vertices[i].position_ = {at.x, at.y, at.z};
        vertices[i].normal_ = i == 1 ? skm::pack_normal({0.25f, 0, 0}) : 0u;
        vertices[i].uv_ = {face.tex_coords[2 * point], face.tex_coords[2 * point + 1]};
    }
    test::recording_render_engine engine;
    assets::mesh mesh("m", &engine);
    mesh.load_skinned_mesh("skirt", std::move(data));
    ASSERT_TRUE(mesh.get_largest_face_move().has_value());
    EXPECT_NEAR(*mesh.get_largest_face_move(), 2.f, 1e-3f);
    ASSERT_TRUE(mesh.get_largest_face_offset().has_value());
    EXPECT_NEAR(*mesh.get_largest_face_offset(), glm::length(offset), 1e-3f);
    EXPECT_NEAR(glm::length(offset), 16.f, 0.1f);
    ASSERT_TRUE(mesh.get_largest_face_reach().has_value());
    EXPECT_NEAR(*mesh.get_largest_face_reach(), glm::length(offset) + 2.f, 1e-3f);
}

// A bone-less skinned mesh made of face points of the installed head model (the synthetic head
// when the process has none yet), each at its texture coordinate and moved from its rest point by
// the given vector; the largest of those moves is the mesh's face move. A vertex at a coordinate of
// no face point, bones, or a later load with bones leave it unknown.
TEST(skinned_mesh, a_bone_less_mesh_knows_the_farthest_it_moves_a_face_point) {
    const installed_head head;
    const assets::face_mesh_record face = head.installed.record();
    const auto sculpt = [&](const std::vector<std::array<float, 3>>& moves, uint32_t bones) {
        skm::mesh_data data = skinned(uint32_t(moves.size()), bones, {});
        auto& vertices = std::get<0>(data).vertices_;
        for (std::size_t i = 0; i < moves.size(); ++i) {
            const std::size_t point = 100 * i + 7;
            for (int k = 0; k < 3; ++k) vertices[i].position_[k] = face.positions[3 * point + k] + moves[i][k];
            vertices[i].uv_ = {face.tex_coords[2 * point], face.tex_coords[2 * point + 1]};
        }
        return data;
    };
    struct row {
        const char* name;
        std::vector<std::array<float, 3>> moves;
        uint32_t bones;
        std::optional<float> expected;
    };
    const row rows[] = {
        {"unmoved", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0, 0.f},
        {"one point moved 5 mm", {{0, 0, 0}, {3, -4, 0}, {0, 0, 1}}, 0, 5.f},
        {"the farthest of three", {{0, 2, 0}, {0, 0, -6}, {1, 1, 1}}, 0, 6.f},
        {"with bones", {{0, 0, 0}, {3, -4, 0}, {0, 0, 1}}, 1, std::nullopt},
    };
    test::recording_render_engine engine;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        assets::mesh mesh("m", &engine);
        mesh.load_skinned_mesh(r.name, sculpt(r.moves, r.bones));
        const std::optional<float> move = mesh.get_largest_face_move();
        ASSERT_EQ(move.has_value(), r.expected.has_value());
        if (move) {
            EXPECT_NEAR(*move, *r.expected, 1e-3f);
            EXPECT_EQ(mesh.get_largest_face_move(), move) << "kept";
        }
    }
    // A texture coordinate of no face point (one beyond every face point's u).
    uint16_t past = 0;
    for (std::size_t i = 0; i < face.tex_coords.size(); i += 2) past = std::max(past, face.tex_coords[i]);
    if (past < 65535) {
        skm::mesh_data data = sculpt({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0);
        std::get<0>(data).vertices_[1].uv_[0] = uint16_t(past + 1);
        assets::mesh mesh("m", &engine);
        mesh.load_skinned_mesh("elsewhere", std::move(data));
        EXPECT_EQ(mesh.get_largest_face_move(), std::nullopt);
    }
    // A mesh with bones loaded over a sculpt.
    assets::mesh mesh("m", &engine);
    mesh.load_skinned_mesh("sculpt", sculpt({{0, 0, 0}, {3, -4, 0}, {0, 0, 1}}, 0));
    mesh.load_skinned_mesh("skinned", sculpt({{0, 0, 0}, {3, -4, 0}, {0, 0, 1}}, 1));
    EXPECT_EQ(mesh.get_largest_face_move(), std::nullopt);
}

} // namespace
} // namespace vnt
