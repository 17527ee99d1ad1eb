// The widening of the shipped form, the raw readers and the loading of the head model with its
// checks of malformed files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "committed_model.hpp"
#include "frx.reproject/include/FRXMorphableModel.h"
#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

// Checks loading from single numbers up to the whole head model. The scalar half_to_float is held
// against the compiler's _Float16 and then serves as the reference for the array form. The raw
// readers get a small handmade file, and the loaded basis and mesh are compared with a sum
// computed here from the same resources. The malformed_files fixture works on a temporary copy,
// damages it and looks for the file name and the offending number in the error text.
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TEST(widening, every_half_pattern_matches_the_compiler) {
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 after 65535 and the
    // loop would not end.
    for (uint32_t h = 0; h < 65536; ++h) {
        _Float16 half;
        const uint16_t pattern = uint16_t(h);
        std::memcpy(&half, &pattern, sizeof half);
        const float expected = float(half);
        const float got = frx::half_to_float(pattern);
        // A NaN's payload may differ between conversions, so only its being a NaN and its sign are
        // compared.
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(got)) << std::hex << h;
            ASSERT_EQ(std::signbit(got), std::signbit(expected)) << std::hex << h;
        } else {
            ASSERT_EQ(bits_of(got), bits_of(expected)) << std::hex << h;
        }
    }
    EXPECT_EQ(frx::half_to_float(0x7c00), INFINITY);
    EXPECT_EQ(frx::half_to_float(0xfc00), -INFINITY);
    EXPECT_TRUE(std::signbit(frx::half_to_float(0x8000)));
    // The smallest subnormal: a fraction of 1/1024 times 2^-14 is 2^-24.
    EXPECT_EQ(frx::half_to_float(0x0001), std::ldexp(1.0f, -24));
}

// The array widening (the processor's conversion where it has one, eight at a time, then the rest)
// against the bit conversion, over every pattern and a count that is not a multiple of eight.
TEST(widening, arrays_match_the_bit_conversion) {
    std::vector<uint8_t> bytes;
    // 65541 values are 8192 blocks of eight and a rest of five, so both the block path and the
    // remainder run. The bytes go in low first.
    for (uint32_t h = 0; h < 65536 + 5; ++h) {
        bytes.push_back(uint8_t(h & 0xff));
        bytes.push_back(uint8_t((h >> 8) & 0xff));
    }
    const std::vector<float> wide = frx::widen_half_array(bytes);
    ASSERT_EQ(wide.size(), 65536u + 5);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // The cast wraps as the bytes above did: value 65536 is pattern 0 again, and the last five
        // are patterns 0 to 4.
        const float expected = frx::half_to_float(uint16_t(i));
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(wide[i])) << std::hex << i;
            ASSERT_EQ(std::signbit(wide[i]), std::signbit(expected)) << std::hex << i;
        } else {
            ASSERT_EQ(bits_of(wide[i]), bits_of(expected)) << std::hex << i;
        }
    }
}

TEST(widening, int16_and_uint16) {
    // Four pairs with the low byte first and one byte left over, which must be dropped. The pair
    // 00 80 is 0x8000: -32768 when signed, 32768 when unsigned.
    const std::vector<uint8_t> bytes = {0xff, 0xff, 0x00, 0x80, 0xff, 0x7f, 0x05, 0x00, 0x01};
    EXPECT_EQ(frx::widen_int16_array(bytes), (std::vector<int32_t>{-1, -32768, 32767, 5}));
    EXPECT_EQ(frx::widen_uint16_array(bytes), (std::vector<int32_t>{65535, 32768, 32767, 5}));
    EXPECT_EQ(frx::widen_half_array(bytes).size(), 4u);
}

TEST(raw_readers, read_whole_elements_and_fail_on_a_missing_path) {
    vnt::test::temp_dir dir;
    // The explicit length of 9 is needed because the text contains zero bytes. The second element,
    // 00 00 80 3f, is 0x3f800000, the bits of 1.0f, and the ninth byte completes no element.
    const auto path = dir.write("a.bin", std::string("\x01\x00\x00\x00\x00\x00\x80\x3f\x07", 9));
    EXPECT_EQ(frx::read_int_array(path.string()), (std::vector<int32_t>{1, 0x3f800000}));
    EXPECT_EQ(frx::read_float_array(path.string())[1], 1.0f);
    try {
        frx::read_float_array((dir / "missing.bin").string());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.bin"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("in.good()"), std::string::npos) << e.what();
    }
}

// The model as loaded (halves widened straight into the basis, split by axis) against the sum the
// files describe: mean + Σ c_k · component k, component k being values k·3V … (k + 1)·3V − 1.
TEST(load_head_model, mesh_is_the_files_sum) {
    const frx::Reproject* model = frx::test::committed_model();
    const auto folder = vnt::test::engine_head_resources();
    if (!model || !folder) GTEST_SKIP() << "the head-model resources are absent";
    const auto read = [&](const char* name) {
        // The name is appended as text and not as a path component, so it has to bring its own
        // separator after the folder name.
        std::ifstream in(*folder / ("MoMoFRX" + std::string(name)), std::ios::binary);
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    const std::vector<float> blend = frx::widen_half_array(read(frx::model_files::blendshapes_half));
    // 9924 coordinates a component, hence 297720 values for all 30.
    const std::size_t n3 = 3 * 3308;
    ASSERT_EQ(blend.size(), 30 * n3);
    frx::ShapeVector c;
    // The coefficients cycle through -0.3 to 0.3 in steps of 0.1, so neighbouring components get
    // different weights and a mix-up in their order changes the sum.
    for (int k = 0; k < 30; ++k) c[k] = 0.1f * float(k % 7) - 0.3f;
    const std::vector<float> mesh = model->mesh_from_latents([&] {
        std::vector<float> l(36, 0.0f);
        // With the other pose values at 0 and this one at 1, the mesh must come out as the plain
        // sum compared below.
        l[5] = 1;
        for (int k = 0; k < 30; ++k) l[std::size_t(6 + k)] = c[k];
        return l;
    }());
    ASSERT_EQ(mesh.size(), n3);
    const frx::PointBasis& points = model->model().point_basis();
    for (std::size_t j = 0; j < n3; ++j) {
        // Summed in double, so that the reference adds hardly any rounding of its own to the
        // tolerance.
        double expected = model->model().mean_shape()[Eigen::Index(j)];
        for (std::size_t k = 0; k < 30; ++k) expected += double(c[Eigen::Index(k)]) * blend[k * n3 + j];
        ASSERT_NEAR(mesh[j], expected, 1e-3) << "value " << j;
        const auto v = Eigen::Index(j / 3);
        // Value j belongs to vertex j / 3 and axis j % 3: j = 7 is the y of vertex 2, found in BY.
        const auto* rows = j % 3 == 0 ? &points.BX : j % 3 == 1 ? &points.BY : &model->model().z_rows();
        // Exact equality is right here because the basis values are only widened and rearranged,
        // not computed.
        for (std::size_t k = 0; k < 30; ++k) ASSERT_EQ((*rows)(v, Eigen::Index(k)), blend[k * n3 + j]) << j;
    }
}

TEST(load_head_model, committed_data) {
    const frx::Reproject* model = frx::test::committed_model();
    if (!model) GTEST_SKIP() << "the head-model resources are absent";
    EXPECT_EQ(model->vertex_count(), 3308);
    EXPECT_EQ(model->model().component_count(), 30);
    EXPECT_EQ(model->triangles().size(), 6478u);
    EXPECT_EQ(model->uvs().size(), 3308u);
    EXPECT_EQ(model->model().landmark_vertices()[48], 2545);
    EXPECT_FALSE(model->edge_topology().compact_vertices().empty());
    EXPECT_FALSE(model->edge_topology().compact_edge_faces().empty());
    // Means are zero: the mean shape is the template; vertex 0 sits at (80.5, 27.36, −19.63).
    EXPECT_NEAR(model->model().mean_shape()[0], 80.5f, 0.01f);
    EXPECT_NEAR(model->model().mean_shape()[1], 27.36f, 0.01f);
    EXPECT_NEAR(model->model().mean_shape()[2], -19.63f, 0.01f);
}

// A copy of the engine's head-model resources in a temporary folder, with one file changed.
class malformed_files : public testing::Test {
protected:
    // A skip here also keeps the test body from running. Without the recursive option, copy takes
    // the files directly inside a folder and not its subfolders.
    void SetUp() override {
        source = vnt::test::engine_head_resources();
        if (!source) GTEST_SKIP() << "the head-model resources are absent";
        std::filesystem::copy(*source / "MoMoFRX", dir / "MoMoFRX");
        std::filesystem::copy(*source / "face_mesh", dir / "face_mesh");
    }
    std::vector<uint8_t> bytes(const std::string& name) {
        std::ifstream in(dir / ("MoMoFRX/" + name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write(const std::string& name, const std::vector<uint8_t>& data) {
        // Truncation matters for the shortened files: the old tail must not remain behind the new
        // data.
        std::ofstream out(dir / ("MoMoFRX/" + name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // Returns the message of the failed load, or an empty string when the model loads. The
    // resources object is declared outside the try block so that it lasts through the load.
    std::string load_error() {
        vnt::test::resources_over resources(dir.path());
        try {
            vnt::features::load_head_model("MoMoFRX");
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // i counts 16-bit elements and not bytes: element 5 occupies bytes 10 and 11, low byte first.
    static void set_u16(std::vector<uint8_t>& b, std::size_t i, uint16_t v) {
        b[2 * i] = uint8_t(v & 0xff);
        b[2 * i + 1] = uint8_t(v >> 8);
    }

    std::optional<std::filesystem::path> source;
    vnt::test::temp_dir dir;
};

TEST_F(malformed_files, fail_with_the_file_and_the_count) {
    const std::string means = "head.3308.DA.c30.tm.pca2.86.means.fp16";
    const std::string basis = "head.3308.DA.c30.tm.pca2.86.blendshapes.fp16";
    const std::string ef = "edgetopology1.ef.i16", ev = "edgetopology1.ev.i16";
    struct change {
        std::string name;
        std::string file;
        std::function<void(std::vector<uint8_t>&)> edit;
        std::string count;
    };
    // The expected numbers follow from the sizes: 9924 - 1 = 9923 means, 29 · 9924 = 287796 basis
    // values, and an edge list left with an odd 2745. The indices 3308 and 6478 equal the vertex
    // and face counts, so each is the first one out of range.
    const std::vector<change> changes = {
        {"means one value short", means, [](auto& b) { b.resize(b.size() - 2); }, "9923"},
        {"blendshapes of 29 columns", basis, [](auto& b) { b.resize(b.size() / 30 * 29); }, "287796"},
        {"odd edge list", ef, [](auto& b) { b.resize(b.size() - 2); }, "2745"},
        {"edge vertex 3308", ev, [](auto& b) { set_u16(b, 5, 3308); }, "3308"},
        {"face index 6478", ef, [](auto& b) { set_u16(b, 4, 6478); }, "6478"},
    };
    for (const auto& c : changes) {
        const std::vector<uint8_t> original = bytes(c.file);
        std::vector<uint8_t> edited = original;
        c.edit(edited);
        write(c.file, edited);
        const std::string error = load_error();
        EXPECT_NE(error.find(c.file), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.count), std::string::npos) << c.name << ": " << error;
        // Puts the file back so that the next change is the only fault in the folder.
        write(c.file, original);
    }
    // The restored copy must load, which shows that the errors above came from the edits and not
    // from the copying.
    EXPECT_EQ(load_error(), "");
}

TEST_F(malformed_files, a_missing_file_fails_with_the_resource_managers_error) {
    // The file needs no restoring, since each test has its own fixture object and so its own copy.
    std::filesystem::remove(dir / "MoMoFRX/edgetopology1.ev.i16");
    const std::string error = load_error();
    EXPECT_NE(error.find("edgetopology1.ev.i16"), std::string::npos) << error;
}

TEST(morphable_model, array_checks) {
    constexpr std::size_t v = 3308;
    const std::vector<float> vertices(3 * v, 0.0f), means(3 * v, 0.0f), basis(3 * v * 30, 0.0f), uvs(2 * v, 0.0f);
    // Arrays of the right lengths pass even when all values are zero; this is the baseline from
    // which each case below departs in one argument.
    EXPECT_NO_THROW(frx::MorphableModel(vertices, means, basis, false, {0, 1, 2}, uvs));
    try {
        // Valid indices end at 3307, so 3308 tests the boundary itself.
        frx::MorphableModel(vertices, means, basis, false, {0, 1, 3308}, uvs);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("head1.triangles"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("index 3308"), std::string::npos) << e.what();
    }
    // 4 texture values stand against the 6616 expected, and in the next case 8 means against 9924.
    EXPECT_THROW(frx::MorphableModel(vertices, means, basis, false, {0, 1, 2}, std::vector<float>(4)),
                 std::runtime_error);
    EXPECT_THROW(frx::MorphableModel(vertices, std::vector<float>(8), basis, false, {0, 1, 2}, uvs),
                 std::runtime_error);
}

} // namespace
