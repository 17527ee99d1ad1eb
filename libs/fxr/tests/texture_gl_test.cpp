// Texel uploads, streamed pictures and KTX loading of the OpenGL device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>

#include <fxr/ktx_conversion.hpp>
#include <fxr/fxr_gl/texture.hpp>

#include "fxr_gl_support.hpp"
#include "vnt/test/capture.hpp"

namespace {

using namespace fxr_test;
using bytes = std::vector<std::uint8_t>;
using fxr::attachment_format;
using testing::HasSubstr;

// Shared steps for the tests below: build a device with device(), send texels through it, then
// read them back from GL with read_texture and compare bytes. Reading back shows skewed rows or a
// wrong level, which checking the call alone would miss.
class textures : public fxr_gl_test {
protected:
    // A device with `count` textures and nothing else.
    std::unique_ptr<vnt::fxr::fx_gpu_gl_impl> device(std::vector<fxr::texture_info> records = {{}}) {
        // The default argument holds one default-made record, so a plain device() has
        // textures()[0] to upload into.
        fxr::resources r;
        r.textures_ = std::move(records);
        return make_device(4, 4, r);
    }
    static bytes read_texture(GLenum target, GLuint name, GLint level, GLenum format, std::size_t size,
                              GLenum face_target = 0) {
        // The 0xEE fill makes bytes that GL did not write stand out from texels that are really
        // zero.
        bytes pixels(size, 0xEE);
        glBindTexture(target, name);
        // Rows must be packed without gaps, since size counts texel bytes only. Two RGB rows of 3
        // pixels take 18 bytes, but with alignment 4 the second row would start at byte 12 and end
        // at 21, past the vector. The GL default of 4 is put back afterwards.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // A cube map is bound as a whole but read one face at a time, so face_target names the
        // face; 0 means the bound target itself is read.
        glGetTexImage(face_target ? face_target : target, level, format, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return pixels;
    }
};

// Counts 1, 2, 3 and so on, so a shifted or swapped texel changes the result. The values wrap:
// byte 255 is 0 and byte 256 is 1 again.
bytes sequence(std::size_t n) {
    bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    return data;
}

// Builds a KTX file whose texels are one running sequence over all levels and layers. The loop
// adds up the level sizes, halving each side but never going below 1: 4x4 with two levels gives 64
// + 16 = 80 bytes, so level 1 starts at byte 64 of the sequence.
bytes ktx_rgba8(std::uint32_t w, std::uint32_t h, std::uint32_t layers = 1, std::uint32_t levels = 1) {
    std::size_t size = 0;
    for (std::uint32_t l = 0, lw = w, lh = h; l < levels; ++l, lw = std::max(lw / 2, 1u), lh = std::max(lh / 2, 1u))
        size += std::size_t{lw} * lh * 4 * layers;
    const bytes texels = sequence(size);
    return vnt::convert_to_ktx(texels.data(), texels.size(), {3, w, h, 1, 1, layers, levels});
}

// Overwrites four bytes in place, lowest byte first whatever the host's byte order. The file must
// already reach offset + 4, as nothing is grown or checked here.
void put_u32_at(bytes& file, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST_F(textures, rgb8_of_width_3_uploads_with_alignment_1_and_restores_4) {
    auto gpu = device();
    const bytes texels = sequence(3 * 2 * 3);
    // Each row is 3 * 3 = 9 bytes and the pitch is 0. If GL assumed alignment 4 it would step 12
    // bytes per row, and the second row would arrive shifted by 3 bytes.
    gpu->update_texture(0, attachment_format::rgb8, 3, 2, 1, 0, texels.data());
    EXPECT_EQ(gl_int(GL_UNPACK_ALIGNMENT), 4);
    EXPECT_EQ(gl_int(GL_UNPACK_ROW_LENGTH), 0);
    const auto& t = gpu->device().textures()[0];
    EXPECT_EQ(read_texture(GL_TEXTURE_2D, t.name, 0, GL_RGB, texels.size()), texels);
}

TEST_F(textures, a_row_pitch_sets_the_row_length_and_a_short_pitch_is_raised_to_the_width) {
    auto gpu = device();
    // The pitch is 4 * 2 + 16 = 24 bytes, which is 6 pixels of RGBA8. The rows hold 1 to 8 and 11
    // to 18 with zeros between them, so a row length that was ignored would bring padding into the
    // second row.
    const std::uint32_t w = 2, h = 2, pitch = 4 * w + 16;
    bytes padded(pitch * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t i = 0; i < 4 * w; ++i) padded[y * pitch + i] = static_cast<std::uint8_t>(10 * y + i + 1);
    gpu->update_texture(0, attachment_format::rgba8, w, h, 1, pitch, padded.data());
    bytes expected;
    for (std::uint32_t y = 0; y < h; ++y)
        expected.insert(expected.end(), padded.begin() + y * pitch, padded.begin() + y * pitch + 4 * w);
    const GLuint name = gpu->device().textures()[0].name;
    EXPECT_EQ(read_texture(GL_TEXTURE_2D, name, 0, GL_RGBA, expected.size()), expected);

    const bytes tight = sequence(4 * w * h);
    // A pitch of 4 bytes is shorter than the 8-byte row. Used as given it would make the rows
    // overlap; raised to the width it reads the tight data correctly.
    gpu->update_texture(0, attachment_format::rgba8, w, h, 1, 4, tight.data());
    EXPECT_EQ(read_texture(GL_TEXTURE_2D, name, 0, GL_RGBA, tight.size()), tight);
    EXPECT_EQ(gl_int(GL_UNPACK_ROW_LENGTH), 0);
}

TEST_F(textures, depth_above_one_switches_to_a_3d_texture_and_depth_one_back) {
    auto gpu = device();
    // A reference, not a copy: the checks below read the new target and name through it after each
    // upload, while created and three_d keep the old names.
    const auto& t = gpu->device().textures()[0];
    const GLuint created = t.name;
    const bytes texels = sequence(2 * 2 * 4 * 4);
    gpu->update_texture(0, attachment_format::rgba8, 2, 2, 4, 0, texels.data());
    EXPECT_EQ(t.target, static_cast<GLenum>(GL_TEXTURE_3D));
    // The replaced object must be deleted, not just dropped. This also fails if the new texture is
    // given the old name, because that name would then be a texture again.
    EXPECT_FALSE(glIsTexture(created));
    EXPECT_EQ(read_texture(GL_TEXTURE_3D, t.name, 0, GL_RGBA, texels.size()), texels);
    const GLuint three_d = t.name;
    gpu->update_texture(0, attachment_format::rgba8, 2, 2, 1, 0, texels.data());
    EXPECT_EQ(t.target, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsTexture(three_d));
    // Only the first slice, 2 * 2 * 4 = 16 bytes, belongs to the upload of depth 1.
    EXPECT_EQ(read_texture(GL_TEXTURE_2D, t.name, 0, GL_RGBA, 16), bytes(texels.begin(), texels.begin() + 16));
}

TEST_F(textures, refused_formats_throw_and_leave_the_unpack_state_unchanged) {
    auto gpu = device();
    struct refusal {
        std::uint32_t format;
        const char* text;
    };
    const refusal cases[] = {{9, "unsupported attachment_format"},  {4, "unsupported attachment_format"},
                             {10, "unsupported attachment_format"}, {11, "unsupported attachment_format"},
                             {12, "unsupported attachment_format"}, {7, "unknown attachment_format"},
                             {13, "unknown attachment_format"}};
    const bytes texels(64, 1);
    for (const auto& c : cases) {
        // Neither 2 nor 7 is GL's default, so a refusal that reset the state to 4 and 0 would be
        // noticed just like one that left its own values behind.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
        std::string text;
        {
            // The capture lives only in this inner block, so it has ended before the expectations
            // run; text is declared outside to outlast it.
            vnt::test::capture_stderr quiet;
            try {
                gpu->update_texture(0, static_cast<attachment_format>(c.format), 2, 2, 1, 0, texels.data());
            } catch (const std::runtime_error& e) {
                text = e.what();
            }
        }
        // If nothing is thrown, text stays empty and the match fails. Matching a substring leaves
        // room for whatever the message puts before the full stop.
        EXPECT_THAT(text, HasSubstr(std::string(". ") + c.text)) << c.format;
        EXPECT_EQ(gl_int(GL_UNPACK_ALIGNMENT), 2) << c.format;
        EXPECT_EQ(gl_int(GL_UNPACK_ROW_LENGTH), 7) << c.format;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

TEST_F(textures, each_malformed_ktx_file_fails_with_its_text_and_the_texture_keeps_its_contents) {
    const bytes good = ktx_rgba8(2, 2);
    // Changes one header field of the good file. The offsets follow the KTX 1 header: 12
    // endianness, 16 type, 36 width, 40 height, 44 depth, 48 array elements, 52 faces, 60
    // key/value size. The header ends at 64, where the first imageSize stands, and the texels
    // start at 68.
    auto with = [&](std::size_t offset, std::uint32_t v) {
        bytes f = good;
        put_u32_at(f, offset, v);
        return f;
    };
    // Changes several fields together, for shapes that one field cannot express: 2 array elements
    // with 6 faces make a cube map array. The bytes after the header stay those of the 2x2
    // picture.
    auto header_only = [&](std::vector<std::pair<std::size_t, std::uint32_t>> fields) {
        bytes f = good;
        for (auto [offset, v] : fields) put_u32_at(f, offset, v);
        return f;
    };
    bytes wrong_id = good;
    wrong_id[0] = 0;
    bytes short_level = good;
    short_level.pop_back();
    // imageSize 12 for 16 bytes of texels, and the file ends after those 12: without the level check
    // GL would read four bytes past the end (the sanitizer build sees it).
    bytes small_image(good.begin(), good.begin() + 64 + 4 + 12);
    put_u32_at(small_image, 64, 12);
    struct bad_file {
        bytes file;
        const char* text;
    };
    const bad_file cases[] = {
        {bytes(good.begin(), good.begin() + 12), "Bad KTX file"},
        {wrong_id, "Bad KTX file"},
        {bytes(good.begin(), good.begin() + 30), "Bad KTX file"},
        {with(12, 0x01020304), "Big endian KTX file not supported"},
        {with(36, 0), "Bad pixelWidth in KTX file"},
        {with(52, 2), "Bad numberOfFaces in KTX file"},
        {with(60, static_cast<std::uint32_t>(good.size() - 64)), "Bad KTX file"}, // key/value data to the end
        {header_only({{48, 2}, {52, 6}}), "Cubemap array KTX unsupported"},
        {header_only({{48, 2}, {44, 2}}), "3D array KTX unsupported"},
        {header_only({{48, 2}, {40, 0}}), "1D array KTX unsupported"},
        {header_only({{44, 2}, {40, 0}}), "Bad pixelHeight in 3D KTX file"},
        {with(40, 0), "1D KTX unsupported"},
        {short_level, "Bad KTX file"},  // the last level one byte short
        {with(64, 12), "Bad KTX file"}, // imageSize below the texels
        {small_image, "Bad KTX file"},
        {with(64, 20), "Bad KTX file"},     // imageSize above the texels
        {with(16, 0x8363), "Bad KTX file"}, // RGBA with a 5-6-5 type: no legal pair
    };
    auto gpu = device();
    const bytes texels = sequence(16);
    // Gives the texture known contents first, so that the read after the loop can tell whether a
    // refused file touched them.
    gpu->update_texture(0, attachment_format::rgba8, 2, 2, 1, 0, texels.data());
    const GLuint name = gpu->device().textures()[0].name;
    for (const auto& c : cases) {
        // A file that loads by mistake leaves this text in place, and the comparison below then
        // names the case that should have been refused.
        std::string text = "no exception";
        try {
            gpu->load_ktx_texture(0, c.file.data(), static_cast<std::uint32_t>(c.file.size()));
        } catch (const std::runtime_error& e) {
            text = e.what();
        }
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(gpu->device().textures()[0].name, name);
        EXPECT_TRUE(glIsTexture(name));
    }
    EXPECT_EQ(read_texture(GL_TEXTURE_2D, name, 0, GL_RGBA, 16), texels);
    // A refused file made at construction fails the whole device.
    fxr::texture_info bad;
    bad.data_ = short_level;
    EXPECT_THROW(device({bad}), std::runtime_error);
}

TEST_F(textures, a_loaded_file_replaces_the_texture_and_the_next_upload_respecifies) {
    auto gpu = device();
    const GLuint created = gpu->device().textures()[0].name;
    const bytes file = ktx_rgba8(2, 2);
    gpu->load_ktx_texture(0, file.data(), static_cast<std::uint32_t>(file.size()));
    const auto& t = gpu->device().textures()[0];
    EXPECT_FALSE(glIsTexture(created));
    EXPECT_EQ(read_texture(GL_TEXTURE_2D, t.name, 0, GL_RGBA, 16), sequence(16));
    // With no upload size on record, the next update_texture cannot take the storage made from the
    // file for its own. The 4x4 upload below would not fit into the file's 2x2 storage.
    EXPECT_EQ(t.upload_width, 0u);
    const bytes bigger = sequence(4 * 4 * 4);
    gpu->update_texture(0, attachment_format::rgba8, 4, 4, 1, 0, bigger.data());
    EXPECT_EQ(read_texture(GL_TEXTURE_2D, t.name, 0, GL_RGBA, bigger.size()), bigger);
}

TEST_F(textures, one_level_with_the_mipmap_flag_gets_a_chain_and_without_keeps_level_0_and_drops_the_mip_filter) {
    fxr::texture_info with_flag;
    with_flag.data_ = ktx_rgba8(4, 4);
    with_flag.mipmaps_ = true;
    with_flag.min_filter_ = with_flag.mip_filter_ = 1;
    // The three records differ only in the flag and the file. Both filters are set before the
    // copies are made, so every record asks for mip filtering.
    fxr::texture_info without_flag = with_flag;
    without_flag.mipmaps_ = false;
    fxr::texture_info two_levels = without_flag;
    two_levels.data_ = ktx_rgba8(4, 4, 1, 2);
    auto gpu = device({with_flag, without_flag, two_levels});
    const auto& t = gpu->device().textures();

    EXPECT_EQ(texture_parameter(GL_TEXTURE_2D, t[0].name, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    // The widths of a 4x4 chain are 4, 2 and 1. The file holds level 0 alone, so a width of 1 at
    // level 2 can only come from generation. The query reads whichever 2D texture is bound, so it
    // has to stay right after the lookup of t[0].
    GLint level2_width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &level2_width);
    EXPECT_EQ(level2_width, 1) << "generated chain";

    EXPECT_EQ(texture_parameter(GL_TEXTURE_2D, t[1].name, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(texture_parameter(GL_TEXTURE_2D, t[1].name, GL_TEXTURE_MAX_LEVEL), 0);

    // The file brings its own second level, so the mip filter stays although mipmaps_ is false,
    // and the last level is 1.
    EXPECT_EQ(texture_parameter(GL_TEXTURE_2D, t[2].name, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(texture_parameter(GL_TEXTURE_2D, t[2].name, GL_TEXTURE_MAX_LEVEL), 1);
    EXPECT_EQ(read_texture(GL_TEXTURE_2D, t[2].name, 1, GL_RGBA, 16), [] {
        bytes all = sequence(64 + 16);
        return bytes(all.begin() + 64, all.end());
    }()) << "the file's second level";
}

TEST_F(textures, cube_maps_from_the_assembler_and_2d_arrays_load_unskewed) {
    std::array<vnt::cubemap_side, 6> sides;
    std::array<bytes, 6> faces;
    for (std::size_t f = 0; f < 6; ++f) {
        faces[f] = bytes(3 * 3);
        // Texel i of face f is 16 * f + i, from 0 to 8 on the first face and 80 to 88 on the last.
        // No value occurs on two faces, so swapped faces show up as well as skewed rows.
        for (std::size_t i = 0; i < faces[f].size(); ++i) faces[f][i] = static_cast<std::uint8_t>(16 * f + i);
        sides[f] = {3, 3, 0, faces[f]}; // R8 rows of 3 bytes: padded to 4 in the file
    }
    fxr::texture_info cube;
    cube.data_ = vnt::convert_cubemap_to_ktx(sides);
    fxr::texture_info array;
    array.data_ = ktx_rgba8(2, 2, 4);
    auto gpu = device({cube, array});
    const auto& t = gpu->device().textures();
    // Stops the test here on a wrong target, since the reads below bind the name as a cube map.
    ASSERT_EQ(t[0].target, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
    for (GLenum f = 0; f < 6; ++f)
        EXPECT_EQ(read_texture(GL_TEXTURE_CUBE_MAP, t[0].name, 0, GL_RED, 9, GL_TEXTURE_CUBE_MAP_POSITIVE_X + f),
                  faces[f])
            << "face " << f;
    ASSERT_EQ(t[1].target, static_cast<GLenum>(GL_TEXTURE_2D_ARRAY));
    EXPECT_EQ(read_texture(GL_TEXTURE_2D_ARRAY, t[1].name, 0, GL_RGBA, 64), sequence(64));
}

// A video's pictures: the filter follows each upload (1 linear, others nearest), edges clamp, rows of
// 12 bytes arrive unpadded, the storage stays while the size does, and an external binding ends.
TEST_F(textures, streamed_pictures_take_their_filter_clamp_their_edges_and_keep_their_storage) {
    // The record carries its own wrap and mipmap settings, so the clamped edges and the last level
    // of 0 checked below show that the streamed upload sets its own.
    fxr::texture_info repeating;
    repeating.wrap_ = {1, 1, 1};
    repeating.mipmaps_ = true;
    auto gpu = device({repeating});
    const auto& t = gpu->device().textures()[0];
    const GLuint own = t.name;
    // Unbinds after each query so that it leaves no binding of its own behind.
    const auto parameter = [&](GLenum name) {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, t.name);
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    };
    const bytes pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10, 20};
    struct filter_case {
        std::uint32_t filtering;
        GLint expected;
    };
    for (const auto c : {filter_case{1, GL_LINEAR}, filter_case{0, GL_NEAREST}, filter_case{2, GL_NEAREST}}) {
        SCOPED_TRACE(c.filtering);
        gpu->update_streamed_texture(0, attachment_format::rgba8, 3, 2, 12, c.filtering, pixels.data());
        // From the second round on, read_texture has left this texture bound, so a 0 here shows
        // that the upload itself clears the binding.
        EXPECT_EQ(gl_int(GL_TEXTURE_BINDING_2D), 0) << "left unbound";
        EXPECT_EQ(t.name, own) << "the same texture and storage each time";
        EXPECT_EQ(parameter(GL_TEXTURE_MIN_FILTER), c.expected);
        EXPECT_EQ(parameter(GL_TEXTURE_MAG_FILTER), c.expected);
        EXPECT_EQ(parameter(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(parameter(GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(parameter(GL_TEXTURE_MAX_LEVEL), 0);
        EXPECT_EQ(read_texture(GL_TEXTURE_2D, t.name, 0, GL_RGBA, pixels.size()), pixels);
        EXPECT_EQ(gl_int(GL_UNPACK_ALIGNMENT), 4);
        EXPECT_EQ(gl_int(GL_UNPACK_ROW_LENGTH), 0);
    }
    // An arbitrary name that this test never creates. It only has to differ from the device's own
    // texture.
    gpu->set_external_texture(0, 12345);
    const bytes one = {1, 2, 3, 4};
    gpu->update_streamed_texture(0, attachment_format::rgba8, 1, 1, 0, 1, one.data());
    EXPECT_EQ(t.name, own) << "the picture goes to the device's texture, not the external one";
    EXPECT_EQ(read_texture(GL_TEXTURE_2D, t.name, 0, GL_RGBA, 4), one);
    // GL keeps an error until it is fetched, so this also reports one raised by an earlier call in
    // the test.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
