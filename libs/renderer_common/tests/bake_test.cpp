/*
 * Tests that baking folds the first frame of a skinned mesh's first animation into its vertices,
 * leaving one bone and one identity key. The helpers build a small four-bone mesh whose keys have
 * results that can be worked out by hand; the tests change parts of it, bake it in place and
 * compare. They cover the skinning arithmetic, independence from how vertices are grouped, packed
 * normals and tangents, refusal of bad meshes without side effects, a round trip through the file
 * format, and agreement of the two vertex loops. Since baking overwrites its argument, a test that
 * needs the earlier state copies it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include <glm/geometric.hpp>

#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using namespace vnt;

// A key is a 3x4 matrix stored row by row, so the translation sits at elements 3, 7 and 11.
skm::bone_key translation(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }
skm::bone_key scaled(float s, float x) { return {s, 0, 0, x, 0, s, 0, 0, 0, 0, s, 0}; }
// A quarter turn about z: x goes to y.
skm::bone_key turned() { return {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}; }

// The normal, the tangent with its sign and the uv are the same for the vertices built here, so
// the tests can tell what baking turned from what it must carry over unchanged.
skm::vertex vertex_at(float x, float y, float z, std::array<uint8_t, 4> bones, std::array<uint8_t, 4> weights) {
    skm::vertex v{};
    v.position_ = {x, y, z};
    v.normal_ = skm::pack_normal({1, 0, 0});
    v.tangent_ = skm::pack_tangent({0, 1, 0}, -1.f); // sign bits 11
    v.uv_ = {7, 9};
    v.bone_indices_ = bones;
    v.bone_weights_ = weights;
    return v;
}

// Four bones: translations by x 1, 10, 100 and a quarter turn; two frames, then a second animation.
skm::mesh_data mesh() {
    skm::geometry g;
    g.bones_size_ = 4;
    // The first two vertices carry a zero weight followed by nonzero ones: the influences must end
    // at that zero. If the first vertex went on past it, bones 2 and 3 would pull it away from x =
    // 2.
    g.vertices_ = {vertex_at(1, 0, 0, {0, 1, 2, 3}, {255, 0, 255, 255}),
                   vertex_at(1, 0, 0, {0, 1, 2, 3}, {128, 127, 0, 200}),
                   vertex_at(1, 0, 0, {3, 0, 0, 0}, {255, 0, 0, 0}), vertex_at(0, 0, 0, {0, 1, 2, 0}, {85, 85, 85, 0})};
    g.indices16_ = {0, 1, 2, 1, 2, 3};
    g.sub_geometries_ = {{0, 6, 0}};
    g.sub_geometry_names_ = {"body"};
    skm::animation a;
    a.duration_ = 2000;
    a.frame_duration_ = 1000;
    // Keys are stored frame by frame, one for each bone: 2 frames of 4 bones make 8. The second
    // frame moves every bone by (5, 5, 5), so reading the wrong frame shows up in the positions.
    a.frames_size_ = 2;
    a.keys_ = {translation(1, 0, 0), translation(10, 0, 0), translation(100, 0, 0), turned(),
               translation(5, 5, 5), translation(5, 5, 5),  translation(5, 5, 5),   translation(5, 5, 5)};
    // The second animation has the same keys; it is there to be dropped by the bake.
    skm::animation other = a;
    skm::hierarchy h;
    // The root is its own parent; the other bones form a single line below it.
    h.parent_indices_ = {0, 0, 1, 2};
    h.bone_matrices_.assign(4, glm::mat4(1.f));
    h.bone_names_ = {"a", "b", "c", "d"};
    return {g, {{"first", a}, {"second", other}}, h};
}

void expect_near(const std::array<float, 3>& p, const glm::vec3& e) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[std::size_t(k)], e[k], 1e-4f) << k;
}

TEST(bake_first_frame, skins_each_vertex_by_frame_zero) {
    auto m = mesh();
    // The hierarchy must come out as it went in, with its four bones, although the geometry is
    // reduced to one.
    const auto hierarchy_before = std::get<2>(m);
    skm::bake_first_frame(m);
    const auto& [g, animations, h] = m;
    // (255, 0, x, y): bone 0's key alone.
    expect_near(g.vertices_[0].position_, {2, 0, 0});
    // (128, 127, 0, 200): the first two keys only, the fourth weight ignored after a zero third.
    const float w0 = 128.f / 255.f, w1 = 127.f / 255.f;
    // Worked out, the key of bone 0 takes x = 1 to 2 and that of bone 1 takes it to 11, so the
    // result is (128 * 2 + 127 * 11) / 255, about 6.48.
    expect_near(g.vertices_[1].position_, {(w0 + w1) * 1.f + w0 * 1.f + w1 * 10.f, 0, 0});
    // The turn: x to y, and so are the normal (x) and the tangent (y to -x).
    expect_near(g.vertices_[2].position_, {0, 1, 0});
    // A component has ten bits, so one step over -1 to 1 is about 0.002; the tolerance allows for
    // that rounding.
    const glm::vec3 n = skm::unpack_xyz(g.vertices_[2].normal_), t = skm::unpack_xyz(g.vertices_[2].tangent_);
    EXPECT_NEAR(n.y, 1.f, 2e-3f);
    EXPECT_NEAR(t.x, -1.f, 2e-3f);
    // Three equal weights, unnormalised as they come: 85/255 of each translation.
    expect_near(g.vertices_[3].position_, {(1 + 10 + 100) / 3.f, 0, 0});
    // After the bake a vertex is bound to bone 0 at full weight, and that bone's key is the
    // identity, so skinning the baked mesh again leaves it where it is. The top two bits must
    // survive repacking: 0 for the normal, 3 for the tangent.
    for (const auto& v : g.vertices_) {
        EXPECT_EQ(v.normal_ >> 30, 0u);
        EXPECT_EQ(v.tangent_ >> 30, 3u);
        EXPECT_EQ(v.bone_indices_, (std::array<uint8_t, 4>{0, 0, 0, 0}));
        EXPECT_EQ(v.bone_weights_, (std::array<uint8_t, 4>{255, 0, 0, 0}));
        EXPECT_EQ(v.uv_, (std::array<uint16_t, 2>{7, 9}));
    }
    EXPECT_EQ(g.bones_size_, 1u);
    ASSERT_EQ(animations.size(), 1u);
    EXPECT_EQ(animations[0].first, "first");
    // The frame duration is kept, while the total duration drops to 0 because a single frame is
    // left.
    EXPECT_EQ(animations[0].second.frame_duration_, 1000u);
    EXPECT_EQ(animations[0].second.duration_, 0u);
    EXPECT_EQ(animations[0].second.frames_size_, 1u);
    ASSERT_EQ(animations[0].second.keys_.size(), 1u);
    EXPECT_EQ(animations[0].second.keys_[0], translation(0, 0, 0));
    EXPECT_EQ(h, hierarchy_before);
    EXPECT_EQ(g.indices16_, (std::vector<uint16_t>{0, 1, 2, 1, 2, 3}));
}

TEST(bake_first_frame, vertices_baked_together_match_each_baked_alone) {
    // Seven vertices (one full group of four and a tail of three) with different bones, weights,
    // normals and tangent signs: baking them together gives each vertex what baking it alone gives.
    skm::mesh_data together = mesh();
    auto& vertices = std::get<0>(together).vertices_;
    const std::array<uint8_t, 4> bones[] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
    // Each row adds up to 255, and the rows use one, two or four influences, so vertices in the
    // same group end their influences at different places.
    const std::array<uint8_t, 4> weights[] = {{255, 0, 0, 0}, {128, 127, 0, 0}, {100, 80, 50, 25}, {10, 20, 30, 195}};
    vertices.clear();
    for (int i = 0; i < 7; ++i) {
        // Stepping the weights by 3 while the bones step by 1 pairs them differently: the weight
        // rows come in the order 0, 3, 2, 1, 0, 3, 2.
        skm::vertex v = vertex_at(float(i), 1.f - float(i), 0.5f * float(i), bones[i % 4], weights[(i * 3) % 4]);
        v.normal_ = skm::pack_normal(glm::normalize(glm::vec3(1.f, float(i), -2.f)));
        v.tangent_ = skm::pack_tangent(glm::normalize(glm::vec3(float(i) - 3.f, 1.f, 1.f)), i % 2 ? 1.f : -1.f);
        vertices.push_back(v);
    }
    // Copied before the bake, because `vertices` refers into the mesh that is about to be
    // overwritten.
    const auto originals = vertices;
    skm::bake_first_frame(together);
    for (std::size_t i = 0; i < originals.size(); ++i) {
        skm::mesh_data alone = mesh();
        std::get<0>(alone).vertices_ = {originals[i]};
        // The mesh now has one vertex, so the indices and the sub-geometry must shrink with it;
        // the old indices reach 3 and the bake would refuse them.
        std::get<0>(alone).indices16_ = {0, 0, 0};
        std::get<0>(alone).sub_geometries_ = {{0, 3, 0}};
        skm::bake_first_frame(alone);
        // The comparison is exact, packed values included: a vertex may not depend on its
        // neighbours or on its place in the group.
        EXPECT_EQ(std::get<0>(alone).vertices_[0], vertices[i]) << i;
    }
}

TEST(bake_first_frame, normals_keep_their_direction_under_a_scaled_key) {
    // 1e-20 makes the turned normal's squared length a subnormal float.
    for (const float scale : {1000.f, 1e-3f, 1e-20f}) {
        auto m = mesh();
        auto& [g, animations, h] = m;
        // This vertex has its whole weight on the first influence, so pointing that at bone 0
        // makes the scaled key alone decide the result.
        g.vertices_[2].bone_indices_ = {0, 0, 0, 0};
        g.vertices_[2].normal_ = skm::pack_normal(glm::normalize(glm::vec3(1, 1, 0)));
        // A zero tangent has no direction to normalise, and the 01 set in its top bits shows
        // whether they are carried over in that case too.
        g.vertices_[2].tangent_ = skm::pack_normal({0, 0, 0}) | 0x40000000u;
        animations[0].second.keys_[0] = scaled(scale, 0.f);
        skm::bake_first_frame(m);
        const glm::vec3 n = skm::unpack_xyz(g.vertices_[2].normal_);
        // Uniform scaling must not change the direction: (1, 1, 0) normalised has x and y of about
        // 0.707 at every scale.
        EXPECT_NEAR(n.x, std::sqrt(0.5f), 3e-3f) << scale;
        EXPECT_NEAR(n.y, std::sqrt(0.5f), 3e-3f) << scale;
        EXPECT_EQ(skm::unpack_xyz(g.vertices_[2].tangent_), glm::vec3(0, 0, 0)) << scale; // zero stays zero
        EXPECT_EQ(g.vertices_[2].tangent_ >> 30, 1u) << scale;
    }
}

TEST(bake_first_frame, refuses_before_changing_anything) {
    struct {
        const char* name;
        // Breaks one aspect of a valid mesh; `reason` is a piece of the message that the resulting
        // error must contain.
        void (*spoil)(skm::mesh_data&);
        const char* reason;
    } cases[] = {
        {"bone without a key",
         [](skm::mesh_data& m) {
             auto& [g, a, h] = m;
             g.bones_size_ = 2;
             // Two frames of two bones need four keys, so the key count still fits. The hierarchy
             // is emptied because its four bones would no longer match.
             for (auto& [name, anim] : a) anim.keys_.resize(4);
             h = {};
             g.vertices_[3].bone_indices_ = {0, 1, 0, 0};
             g.vertices_[0].bone_indices_ = {0, 1, 2, 0}; // weight 0 on bone 2 still names it
         },
         "the mesh's values"},
        {"no frame",
         [](skm::mesh_data& m) {
             for (auto& [name, anim] : std::get<1>(m)) {
                 anim.frames_size_ = 0;
                 anim.keys_.clear();
             }
         },
         "no frame"},
        {"no bones",
         [](skm::mesh_data& m) {
             auto& [g, a, h] = m;
             // With no bones a frame holds no keys, so the keys are cleared as well; the error is
             // the same as for an animation without frames.
             g.bones_size_ = 0;
             h = {};
             for (auto& [name, anim] : a) anim.keys_.clear();
         },
         "no frame"},
        {"bad index", [](skm::mesh_data& m) { std::get<0>(m).indices16_[0] = 99; }, "the mesh's values"},
    };
    for (const auto& c : cases) {
        auto m = mesh();
        c.spoil(m);
        // Taken after the spoiling, so the comparison below shows what the refused bake did and
        // not what the case changed.
        const auto before = m;
        try {
            skm::bake_first_frame(m);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::invalid_argument& e) {
            const std::string text = e.what();
            // Searching backwards from position 0 can match only at the start, so this checks the
            // prefix.
            EXPECT_EQ(text.rfind("Cannot bake the first frame: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << ": " << text;
        }
        EXPECT_TRUE(m == before) << c.name;
    }

    // Without animations nothing changes and nothing is checked.
    auto m = mesh();
    std::get<1>(m).clear();
    std::get<0>(m).indices16_[0] = 99;
    const auto before = m;
    skm::bake_first_frame(m);
    EXPECT_TRUE(m == before);
}

TEST(bake_first_frame, a_baked_mesh_writes_and_reads_back) {
    auto m = mesh();
    skm::bake_first_frame(m);
    const auto& [g, animations, h] = m;
    vnt::test::temp_dir dir;
    const auto path = (dir / "baked.skm2").string();
    skm::write(path.c_str(), g, animations);
    // The baked geometry has one bone while the hierarchy in the mesh still has four, so a
    // matching one-bone hierarchy is appended to the file instead.
    skm::hierarchy one{{0}, {glm::mat4(1.f)}, {"a"}};
    skm::append_hierarchy(path.c_str(), one);
    const std::string bytes = [&] {
        std::string s;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
        std::fclose(f);
        return s;
    }();
    const auto back = skm::read(bytes.data(), bytes.size(), "baked.skm2");
    EXPECT_TRUE(std::get<0>(back) == g);
    EXPECT_TRUE(std::get<1>(back) == animations);
    EXPECT_TRUE(std::get<2>(back) == one);
    // There is no expectation around this call: an exception leaving it is what would fail the
    // test.
    skm::check_values(back, "baked.skm2");
}

// The eight-lane loop (where the processor has it) against the four-lane one every processor runs,
// on 37 vertices (a short last block for both) of turned, scaled and shifted keys.
TEST(bake_first_frame, both_vertex_loops_agree) {
    skm::geometry g;
    g.bones_size_ = 6;
    for (int i = 0; i < 37; ++i) {
        const float f = float(i);
        skm::vertex v{};
        v.position_ = {std::sin(f) * 3, std::cos(f * 0.7f) * 2, f * 0.1f - 1};
        v.normal_ = skm::pack_normal(glm::normalize(glm::vec3(std::sin(f * 1.3f), 0.5f, std::cos(f))));
        v.tangent_ = skm::pack_tangent(glm::normalize(glm::vec3(1, std::sin(f), 0.2f)), i % 2 ? 1.f : -1.f);
        // The offsets 0, 1, 3 and 4 stay distinct modulo 6, so a vertex names four different
        // bones.
        v.bone_indices_ = {uint8_t(i % 6), uint8_t((i + 1) % 6), uint8_t((i + 3) % 6), uint8_t((i + 4) % 6)};
        // Zeros fall at different places from vertex to vertex while the sum stays 255. Vertex 3,
        // for example, gets 195, 0, 40, 20, where a zero comes before nonzero weights.
        const uint8_t w1 = uint8_t(i % 3 == 0 ? 0 : 60), w2 = uint8_t(i % 4 == 0 ? 0 : 40),
                      w3 = uint8_t(i % 5 ? 20 : 0);
        v.bone_weights_ = {uint8_t(255 - w1 - w2 - w3), w1, w2, w3};
        g.vertices_.push_back(v);
    }
    g.indices16_ = {0, 1, 2};
    g.sub_geometries_ = {{0, 3, 0}};
    g.sub_geometry_names_ = {"body"};
    skm::animation a;
    a.frames_size_ = 1;
    a.frame_duration_ = 1;
    for (int b = 0; b < 6; ++b) {
        const float c = std::cos(0.4f * float(b)), s = std::sin(0.4f * float(b)), k = 1.f + 0.3f * float(b);
        // A turn about z by 0.4 * b radians with a uniform scale of 1 + 0.3 * b, and a shift of
        // (0.5 * b, -1, 2). Bone 5 turns by 2 radians, scales by 2.5 and moves 2.5 along x.
        a.keys_.push_back({c * k, -s * k, 0, 0.5f * float(b), s * k, c * k, 0, -1, 0, 0, k, 2});
    }
    skm::mesh_data best{g, {{"pose", a}}, {}};
    skm::mesh_data portable = best;
    skm::bake_first_frame(best);
    // The flag selects the four-lane loop even where the eight-lane one is available.
    skm::bake_first_frame(portable, true);
    const auto& vb = std::get<0>(best).vertices_;
    const auto& vp = std::get<0>(portable).vertices_;
    ASSERT_EQ(vb.size(), vp.size());
    for (std::size_t i = 0; i < vb.size(); ++i) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(vb[i].position_[std::size_t(c)], vp[i].position_[std::size_t(c)], 1e-5f) << i;
        for (const auto& [x, y] :
             {std::pair{vb[i].normal_, vp[i].normal_}, std::pair{vb[i].tangent_, vp[i].tangent_}}) {
            EXPECT_EQ(x >> 30, y >> 30) << i;
            for (int shift : {0, 10, 20}) {
                // Taken out as signed ints so that the difference can be negative. The loops may
                // round a value near a half to neighbouring steps, hence the allowance of one.
                const int qx = int((x >> shift) & 0x3FF), qy = int((y >> shift) & 0x3FF);
                EXPECT_LE(std::abs(qx - qy), 1) << i << " bits " << shift;
            }
        }
        EXPECT_EQ(vb[i].bone_weights_, vp[i].bone_weights_);
    }
}

} // namespace
