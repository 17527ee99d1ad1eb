/*
 * Pins the skinned-mesh file format from both sides: bit packing of normals and tangents, the byte
 * layout, and the errors for damaged input. small_mesh is the shared reference, holding one mesh
 * as records and also building the same mesh as bytes without using the writer, so a mistake made
 * alike in writer and reader still shows. The file tests write into a temporary directory, compare
 * with those bytes and read them back. Reading covers the layout and check_values covers the
 * values, so the two are tested with separate tables of bad cases. Each table row starts from a
 * fresh or unchanged mesh and breaks one thing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/test/exception_text.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using namespace vnt;

// The error text carries the mesh name handed to the reader, so every helper and lambda here
// passes "mesh.skm2" whatever the path on disk is.
const std::string bad = "Bad skinned mesh file: mesh.skm2";

// Little-endian bytes of a value, for files assembled by hand.
template <typename T>
std::string le(T value) {
    // The bytes are copied in the host's order, so the expected files come out little-endian on a
    // little-endian host.
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}
std::string u32(uint32_t v) { return le(v); }
// A string is a 32-bit length followed by its bytes with no terminator, so embedded zeros survive:
// "a\0b" with size 3 becomes 3, 0, 0, 0, 'a', 0, 'b'.
std::string str(const std::string& s) { return u32(static_cast<uint32_t>(s.size())) + s; }
// Six counts, 24 bytes, in this order: vertices, indices, sub-geometries, bones, sub-geometry
// names, animations.
std::string header(uint32_t n, uint32_t m, uint32_t s, uint32_t b, uint32_t k, uint32_t a) {
    return u32(n) + u32(m) + u32(s) + u32(b) + u32(k) + u32(a);
}

skm::mesh_data read(const std::string& bytes) { return skm::read(bytes.data(), bytes.size(), "mesh.skm2"); }

using vnt::test::exception_text;

// A 3x4 matrix stored row by row: identity rotation, with the translation in elements 3, 7 and 11.
// key(2) moves by (2, 4, 6), so swapped keys or a transposed matrix show up in a comparison.
skm::bone_key key(float t) { return {1, 0, 0, t, 0, 1, 0, 2 * t, 0, 0, 1, 3 * t}; }

// Three vertices over two bones, two sub-geometries, a two-frame and an empty animation, and a
// hierarchy: every field holds a distinct value.
struct small_mesh {
    small_mesh() {
        g.vertices_ = {{{1, 2, 3}, 0x1FF00000u, 0x400001FFu, {0, 65535}, {0, 1, 0, 0}, {255, 0, 0, 0}},
                       {{-1, 0.5f, 0}, 0x201u, 0xC0000100u, {100, 200}, {1, 0, 1, 0}, {128, 127, 0, 0}},
                       {{0, 0, -7}, 0u, 0x40000000u, {7, 8}, {1, 1, 1, 1}, {64, 64, 64, 63}}};
        g.indices16_ = {0, 1, 2, 2, 1};
        // The ranges follow one another: indices 0 to 2, then 3 and 4, which uses up all five
        // indices. Lengthening the second range by one therefore runs past the end.
        g.sub_geometries_ = {{0, 3, 77}, {3, 2, 0}};
        g.bones_size_ = 2;
        // The explicit size keeps the zero byte; built from the bare literal the name would end
        // after "a".
        g.sub_geometry_names_ = {"skin", std::string("a\0b", 3)};
        skm::animation walk;
        walk.duration_ = 66666666;
        walk.frame_duration_ = 33333333;
        walk.frames_size_ = 2;
        // Two frames times two bones gives four keys. The writer and check_values both hold the
        // key count to this product.
        walk.keys_ = {key(0), key(1), key(2), key(3)};
        skm::animation still;
        still.duration_ = 5;
        animations = {{"walk", walk}, {"", still}};
        h.parent_indices_ = {0, 0};
        glm::mat4 offset(1.f);
        offset[3] = glm::vec4(4, 5, 6, 1);
        h.bone_matrices_ = {glm::mat4(1.f), offset};
        h.bone_names_ = {"root", "arm"};
    }

    // The order fixes the std::get numbers used below: 0 is the geometry, 1 the animations, 2 the
    // hierarchy.
    skm::mesh_data data() const { return {g, animations, h}; }

    // The file, assembled byte by byte from the layout; `hierarchy` appends section 7.
    std::string bytes(bool with_hierarchy) const {
        // These counts are literals, so a change to the number of vertices, indices, ranges,
        // bones, names or animations in the constructor has to be repeated here.
        std::string f = header(3, 5, 2, 2, 2, 2);
        for (const auto& v : g.vertices_) {
            for (float p : v.position_) f += le(p);
            // A vertex takes 32 bytes: 12 for the position, 4 each for normal and tangent, 4 for
            // the two texture coordinates, then 4 bone indices and 4 weights of one byte each.
            f += u32(v.normal_) + u32(v.tangent_) + le(v.uv_[0]) + le(v.uv_[1]);
            for (uint8_t i : v.bone_indices_) f += static_cast<char>(i);
            for (uint8_t w : v.bone_weights_) f += static_cast<char>(w);
        }
        for (uint16_t i : g.indices16_) f += le(i);
        for (const auto& s : g.sub_geometries_) f += u32(s.first_index_) + u32(s.index_count_) + u32(s.reserved_);
        f += str("skin") + str(std::string("a\0b", 3));
        for (const auto& [name, a] : animations) {
            f += str(name) + le(a.duration_) + le(a.frame_duration_) + u32(a.frames_size_);
            for (const auto& k : a.keys_)
                for (float x : k) f += le(x);
        }
        if (with_hierarchy) {
            // The two zero bytes are the parent indices {0, 0}. The size must be given, since the
            // literal alone would make an empty string.
            f += std::string("\0\0", 2);
            // Matrices are stored column by column, so the translation (4, 5, 6) of the second one
            // lands in its floats 12 to 14.
            for (const auto& m : h.bone_matrices_)
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r) f += le(m[c][r]);
            f += str("root") + str("arm");
        }
        return f;
    }

    skm::geometry g;
    skm::animation_list animations;
    skm::hierarchy h;
};

TEST(skm_packing, components_pack_and_unpack_as_ten_bit_fractions) {
    struct row {
        float v;
        uint32_t bits;
    };
    // Components are clamped to [-1, 1], scaled by 511 and kept as ten-bit two's complement: -1
    // gives -511, which is 1024 - 511 = 0x201, and 0.5 gives 255.5, rounded to 256 = 0x100. NaN
    // packs as 0.
    const row rows[] = {{1.f, 0x1FF}, {-1.f, 0x201}, {0.5f, 0x100}, {0.f, 0},
                        {-0.f, 0},    {NAN, 0},      {3.f, 0x1FF},  {-1e30f, 0x201}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(skm::pack_normal({r.v, 0, 0}), r.bits);
        EXPECT_EQ(skm::pack_normal({0, 0, r.v}), r.bits << 20);
    }
    EXPECT_EQ(skm::pack_normal({0, 0, 1}), 511u << 20);
    EXPECT_EQ(skm::pack_tangent({1, 0, 0}, 1.f), 0x400001FFu);
    EXPECT_EQ(skm::pack_tangent({1, 0, 0}, -1.f), 0xC00001FFu);
    // The sign sits in the top two bits, 01 for positive and 11 for negative; a sign of zero packs
    // as negative.
    EXPECT_EQ(skm::pack_tangent({1, 0, 0}, 0.f), 0xC00001FFu);
    // Unpacking does not clamp: the bit pattern 0x200 is -512, which comes out slightly below -1.
    // The next check shows that the two sign bits do not leak into z.
    EXPECT_EQ(skm::unpack_xyz(0x200u | 0x1FFu << 10 | 0x100u << 20), glm::vec3(-512.f / 511, 1, 256.f / 511));
    EXPECT_EQ(skm::unpack_xyz(0xC0000000u), glm::vec3(0));
}

TEST(skm_file, writer_lays_out_every_section_and_reader_reads_it_back) {
    const small_mesh m;
    vnt::test::temp_dir dir;
    const auto path = (dir / "mesh.skm2").string();

    // The order matters: write makes a complete file without a hierarchy, and append_hierarchy
    // then adds the last section to that same file. The bytes are checked after each step.
    skm::write(path.c_str(), m.g, m.animations);
    const std::string without = vnt::test::read_file(path);
    EXPECT_EQ(without, m.bytes(false));
    const auto [g, animations, h] = read(without);
    EXPECT_EQ(g, m.g);
    EXPECT_EQ(animations, m.animations);
    EXPECT_EQ(h, skm::hierarchy{});

    skm::append_hierarchy(path.c_str(), m.h);
    const std::string with = vnt::test::read_file(path);
    EXPECT_EQ(with, m.bytes(true));
    EXPECT_EQ(read(with), m.data());
    EXPECT_NO_THROW(skm::check_values(read(with), "mesh.skm2"));

    // A second write truncates.
    skm::write(path.c_str(), m.g, m.animations);
    EXPECT_EQ(vnt::test::read_file(path), without);
}

TEST(skm_file, index_width_follows_the_vertex_count) {
    vnt::test::temp_dir dir;
    // 65536 vertices have 65535 as their highest index, the last that fits 16 bits; one vertex
    // more needs the 32-bit list. Both indices lists use the last vertex to reach that limit.
    for (const uint32_t n : {65536u, 65537u}) {
        SCOPED_TRACE(n);
        skm::geometry g;
        g.vertices_.resize(n);
        g.vertices_.back().position_ = {1, 2, 3};
        if (n <= 65536)
            g.indices16_ = {0, 65535, 1};
        else
            g.indices32_ = {0, 65536, 1};
        g.sub_geometries_ = {{0, 3, 0}};
        g.sub_geometry_names_ = {"all"};
        const auto path = (dir / "big.skm2").string();
        skm::write(path.c_str(), g, {});
        const std::string bytes = vnt::test::read_file(path);
        // Header, vertices, three indices, one 12-byte range, and the name as a 4-byte length plus
        // "all". For 65536 vertices that is 24 + 2097152 + 6 + 12 + 7 = 2097201.
        EXPECT_EQ(bytes.size(), 24 + 32 * size_t{n} + 3 * (n <= 65536 ? 2 : 4) + 12 + 4 + 3);
        const auto data = read(bytes);
        EXPECT_EQ(std::get<0>(data), g);
        EXPECT_NO_THROW(skm::check_values(data, "big.skm2"));
    }
}

TEST(skm_file, short_and_hostile_files_fail_with_the_mesh_name) {
    const small_mesh m;
    const std::string full = m.bytes(true);
    const std::string plain = m.bytes(false);

    // Every cut of the full file fails except the one just after the animations.
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string cut = full.substr(0, n);
        // A cut at this length is a complete file whose hierarchy is absent, so it has to read as
        // the same mesh with an empty one.
        if (n == plain.size())
            EXPECT_EQ(read(cut), skm::mesh_data(m.g, m.animations, {}));
        else
            EXPECT_EQ(exception_text<std::runtime_error>([&] { read(cut); }), bad);
    }

    const uint32_t huge = 0xFFFFFFFFu;
    // Exactly one zeroed key of 12 floats. In the row with 2^32 - 1 frames and as many bones the
    // product wraps to 1 in 32 bits, so a reader multiplying in that width would find its one key
    // here and accept the file.
    const std::string key_block(48, '\0');
    struct row {
        const char* what;
        std::string bytes;
    };
    // Counts are chosen so that narrow arithmetic would hide them: 2^31 vertices of 32 bytes and
    // 2^30 indices of 4 bytes both come to 0 modulo 2^32.
    const row rows[] = {
        {"2^31 vertices in 100 bytes", header(1u << 31, 0, 0, 0, 0, 0) + std::string(76, '\0')},
        {"too many indices", header(0, huge, 0, 0, 0, 0) + std::string(64, '\0')},
        {"too many 32-bit indices", header(65537, 1u << 30, 0, 0, 0, 0)},
        {"too many sub-geometries", header(0, 0, huge, 0, 0, 0) + std::string(12, '\0')},
        {"too many names", header(0, 0, 0, 0, huge, 0) + u32(0) + u32(0)},
        {"too many animations", header(0, 0, 0, 0, 0, huge) + std::string(48, '\0')},
        {"a name longer than the file", header(0, 0, 0, 0, 1, 0) + u32(huge) + "abc"},
        {"frames x bones past the end",
         header(0, 0, 0, huge, 0, 1) + str("a") + le(uint64_t{0}) + le(uint64_t{0}) + u32(huge) + key_block},
        {"a hierarchy of 2^32 - 1 bones", header(0, 0, 0, huge, 0, 0) + std::string(64, '\0')},
        {"one byte after the animations of a mesh with bones", plain + std::string(1, '\0')},
        {"a null buffer", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(exception_text<std::runtime_error>([&] { read(r.bytes); }), bad);
    }
    EXPECT_EQ(exception_text<std::runtime_error>([] { skm::read(nullptr, 8, "mesh.skm2"); }), bad);
}

TEST(skm_file, edge_files_that_read) {
    const small_mesh m;
    // 24 zero bytes: an empty mesh; one more byte with no bones reads as an empty hierarchy.
    EXPECT_EQ(read(std::string(24, '\0')), skm::mesh_data{});
    EXPECT_EQ(read(std::string(25, '\0')), skm::mesh_data{});
    // A complete hierarchy followed by extra bytes: they are ignored.
    EXPECT_EQ(read(m.bytes(true) + "tail"), m.data());
    // No bones: animations carry no keys, whatever their frame count.
    const auto data = read(header(0, 0, 0, 0, 0, 1) + str("idle") + le(uint64_t{9}) + le(uint64_t{3}) + u32(1000));
    const auto& animations = std::get<1>(data);
    ASSERT_EQ(animations.size(), 1u);
    EXPECT_EQ(animations[0].first, "idle");
    // The frame count is kept as read, although without bones it multiplies out to no keys.
    EXPECT_EQ(animations[0].second.frames_size_, 1000u);
    EXPECT_TRUE(animations[0].second.keys_.empty());
}

TEST(skm_values, values_their_counts_forbid_are_refused) {
    const small_mesh m;
    EXPECT_NO_THROW(skm::check_values(m.data(), "mesh.skm2"));
    struct row {
        const char* what;
        std::function<void(skm::mesh_data&)> change;
        bool refused;
    };
    // Each limit is hit at its first forbidden value: with three vertices index 3 is out, and the
    // second range grown to three ends at 6 of 5. A start of 0xFFFFFFFF plus a count of 2 wraps to
    // 1 in 32 bits, so the sum needs a wider type.
    const row rows[] = {
        {"index equal to the vertex count", [](auto& d) { std::get<0>(d).indices16_[1] = 3; }, true},
        {"range past the indices", [](auto& d) { std::get<0>(d).sub_geometries_[1].index_count_ = 3; }, true},
        {"range start overflowing", [](auto& d) { std::get<0>(d).sub_geometries_[1].first_index_ = 0xFFFFFFFFu; },
         true},
        {"bone index equal to the bone count", [](auto& d) { std::get<0>(d).vertices_[2].bone_indices_[3] = 2; }, true},
        {"any bone index without bones",
         [](auto& d) {
             // With no bones, the leftover keys and hierarchy would be refused for their own
             // counts. Both are removed so that the row tests just the bone index 200.
             std::get<0>(d).bones_size_ = 0;
             std::get<0>(d).vertices_[2].bone_indices_[3] = 200;
             std::get<1>(d).clear();
             std::get<2>(d) = {};
         },
         false},
        {"parent above its own index",
         [](auto& d) {
             // Bone 0 names bone 1 as its parent. A parent may not come after its child, since
             // bone matrices are built in one pass from the front.
             std::get<2>(d).parent_indices_ = {1, 1};
         },
         true},
        {"parent below its own index",
         [](auto& d) {
             std::get<2>(d).parent_indices_ = {0, 0};
         },
         false},
        {"hierarchy shorter than the bones", [](auto& d) { std::get<2>(d).bone_names_.pop_back(); }, true},
        {"no hierarchy", [](auto& d) { std::get<2>(d) = {}; }, false},
        {"fewer names than sub-geometries", [](auto& d) { std::get<0>(d).sub_geometry_names_.pop_back(); }, true},
        {"keys other than frames x bones", [](auto& d) { std::get<1>(d)[0].second.keys_.pop_back(); }, true},
        {"the wrong index list",
         [](auto& d) {
             auto& g = std::get<0>(d);
             // The values stay valid; only the list is wrong, because three vertices call for
             // 16-bit indices.
             g.indices32_.assign(g.indices16_.begin(), g.indices16_.end());
             g.indices16_.clear();
         },
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto data = m.data();
        r.change(data);
        // exception_text gives "no exception" when nothing is thrown, so one comparison serves
        // refused and accepted rows alike.
        EXPECT_EQ(exception_text<std::runtime_error>([&] { skm::check_values(data, "mesh.skm2"); }),
                  r.refused ? bad : "no exception");
    }
}

TEST(skm_file, writers_refuse_inconsistent_records_and_unwritable_paths) {
    const small_mesh m;
    vnt::test::temp_dir dir;
    const auto path = (dir / "mesh.skm2").string();
    struct row {
        const char* what;
        std::function<void(skm::geometry&, skm::animation_list&)> change;
        const char* condition;
    };
    // The expected text is the failed condition itself, so rewording a check in the writer means
    // changing it here. Five keys over two bones still divide to 2 frames, which is why the
    // remainder has a check of its own.
    const row rows[] = {
        {"a frame too few", [](auto&, auto& a) { a[0].second.frames_size_ = 1; },
         "a.keys_.size() / g.bones_size_ == a.frames_size_"},
        {"one key more", [](auto&, auto& a) { a[0].second.keys_.push_back(key(9)); },
         "a.keys_.size() % g.bones_size_ == 0"},
        {"keys without bones", [](auto& g, auto&) { g.bones_size_ = 0; }, "a.keys_.empty()"},
        {"the wrong index list", [](auto& g, auto&) { g.indices32_ = {0}; }, "g.indices32_.empty()"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto g = m.g;
        auto animations = m.animations;
        r.change(g, animations);
        try {
            skm::write(path.c_str(), g, animations);
            ADD_FAILURE() << "written";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.condition), std::string::npos) << e.what();
        }
        // The records must be checked before the file is opened, or a refused write would leave an
        // empty or partial file behind.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The directory "no" was never created, so opening fails, and the message has to name the
    // path.
    const auto missing = (dir / "no" / "mesh.skm2").string();
    EXPECT_NE(exception_text<std::runtime_error>([&] { skm::write(missing.c_str(), m.g, m.animations); }).find(missing),
              std::string::npos);
    EXPECT_NE(exception_text<std::runtime_error>([&] {
                  skm::append_hierarchy(dir.path().c_str(), m.h);
              }).find("Could not open"),
              std::string::npos);
}

} // namespace
