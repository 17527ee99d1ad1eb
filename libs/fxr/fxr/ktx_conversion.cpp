/*
 * Builds KTX 1 file images in memory from raw pixels and checks existing ones, without calling
 * OpenGL. Both converters look the format up in one table, verify the input's byte count, write a
 * 64-byte header and then append a size word and rows padded to 4 bytes. check_ktx_file() goes the
 * other way: it reads the header, then steps from level to level, making sure each fits the file
 * and has the size its header implies. That size test, ktx_level_size_ok(), is shared with the GL
 * loader, so a change to it affects both.
 */
#include <fxr/ktx_conversion.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "vnt/utils/error.hpp"

namespace vnt {

namespace {

// GL enum values, spelled out: this file is CPU only.
constexpr std::uint32_t gl_red = 0x1903, gl_rg = 0x8227, gl_rgb = 0x1907, gl_rgba = 0x1908, gl_bgr = 0x80E0,
                        gl_bgra = 0x80E1, gl_red_integer = 0x8D94, gl_rg_integer = 0x8228, gl_rgb_integer = 0x8D98,
                        gl_rgba_integer = 0x8D99, gl_bgr_integer = 0x8D9A, gl_bgra_integer = 0x8D9B,
                        gl_depth_component = 0x1902, gl_depth_stencil = 0x84F9, gl_stencil_index = 0x1901;
constexpr std::uint32_t gl_byte = 0x1400, gl_unsigned_byte = 0x1401, gl_short = 0x1402, gl_unsigned_short = 0x1403,
                        gl_int = 0x1404, gl_unsigned_int = 0x1405, gl_float = 0x1406, gl_half_float = 0x140B;
// Packed types: one value of 2, 4 or 8 bytes holds a whole texel, so the size is not a product of
// components.
constexpr std::uint32_t gl_unsigned_short_5_6_5 = 0x8363, gl_unsigned_short_4_4_4_4 = 0x8033,
                        gl_unsigned_short_5_5_5_1 = 0x8034, gl_unsigned_int_2_10_10_10_rev = 0x8368,
                        gl_unsigned_int_10f_11f_11f_rev = 0x8C3B, gl_unsigned_int_5_9_9_9_rev = 0x8C3E,
                        gl_unsigned_int_24_8 = 0x84FA, gl_float_32_unsigned_int_24_8_rev = 0x8DAD;

// Joins a caller's format code to the header fields it produces. gl_type_size is the size of one
// component, so a texel takes format.components * gl_type_size bytes.
struct format_row {
    std::uint32_t code;
    ktx_format format;
    std::uint32_t gl_type;
    std::uint32_t gl_type_size;
};

// The codes the converters accept; their texels take 1, 2, 4, 8 and 16 bytes in this order. Code
// 7, for instance, has 4 components of 2 bytes.
constexpr format_row format_table[] = {
    {0, {0x8229, gl_red, 1}, gl_unsigned_byte, 1},  {1, {0x822B, gl_rg, 2}, gl_unsigned_byte, 1},
    {3, {0x8058, gl_rgba, 4}, gl_unsigned_byte, 1}, {7, {0x881A, gl_rgba, 4}, gl_half_float, 2},
    {9, {0x8814, gl_rgba, 4}, gl_float, 4},
};

const format_row& format_row_of(std::uint32_t code) {
    for (const auto& row : format_table)
        if (row.code == code) return row;
    VNT_THROW("unsupported image format: " + std::to_string(code));
}

std::uint32_t half_at_least_1(std::uint32_t v) { return std::max<std::uint32_t>(v / 2, 1); }
std::uint64_t padded_to_4(std::uint64_t n) { return (n + 3) / 4 * 4; }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 24));
}

// Writes 12 identifier bytes and 13 little-endian words, 64 bytes in all. The order of this list
// is the file layout and has to match the order in which read_ktx_header() fills the fields.
void put_header(std::vector<std::uint8_t>& out, const ktx_header& h) {
    out.insert(out.end(), h.identifier.begin(), h.identifier.end());
    for (std::uint32_t v :
         {h.endianness, h.gl_type, h.gl_type_size, h.gl_format, h.gl_internal_format, h.gl_base_internal_format,
          h.pixel_width, h.pixel_height, h.pixel_depth, h.number_of_array_elements, h.number_of_faces,
          h.number_of_mipmap_levels, h.bytes_of_key_value_data})
        put_u32(out, v);
}

ktx_header header_for(const format_row& row) {
    ktx_header h;
    h.gl_type = row.gl_type;
    h.gl_type_size = row.gl_type_size;
    h.gl_format = row.format.gl_format;
    h.gl_internal_format = row.format.gl_internal_format;
    h.gl_base_internal_format = row.format.gl_format;
    return h;
}

// Appends `rows` rows of `row_bytes` bytes from `src`, each padded with zeros to 4 bytes.
const std::uint8_t* put_rows(std::vector<std::uint8_t>& out, const std::uint8_t* src, std::uint64_t rows,
                             std::uint64_t row_bytes) {
    const std::uint64_t padding = padded_to_4(row_bytes) - row_bytes;
    for (std::uint64_t r = 0; r < rows; ++r) {
        out.insert(out.end(), src, src + row_bytes);
        out.insert(out.end(), padding, std::uint8_t{0});
        src += row_bytes;
    }
    // One past the last byte consumed, so the caller can go straight on with the next image.
    return src;
}

// Gives 0 for a format not listed, which ktx_bytes_per_texel() passes on as a refusal.
// gl_depth_stencil lands there too, since its sizes come from the packed types.
std::uint32_t components_of(std::uint32_t gl_format) {
    switch (gl_format) {
    case gl_red:
    case gl_red_integer:
    case gl_depth_component:
    case gl_stencil_index:
        return 1;
    case gl_rg:
    case gl_rg_integer:
        return 2;
    case gl_rgb:
    case gl_bgr:
    case gl_rgb_integer:
    case gl_bgr_integer:
        return 3;
    case gl_rgba:
    case gl_bgra:
    case gl_rgba_integer:
    case gl_bgra_integer:
        return 4;
    default:
        return 0;
    }
}

bool is_integer_format(std::uint32_t gl_format) {
    switch (gl_format) {
    case gl_red_integer:
    case gl_rg_integer:
    case gl_rgb_integer:
    case gl_bgr_integer:
    case gl_rgba_integer:
    case gl_bgra_integer:
        return true;
    default:
        return false;
    }
}

} // namespace

ktx_format ktx_format_info(std::uint32_t format) { return format_row_of(format).format; }

// Expects tightly packed pixels ordered by level, then layer, face, depth slice and row; the
// padding is added here.
std::vector<std::uint8_t> convert_to_ktx(const void* data, std::size_t data_chunk_size, ktx_meta meta) {
    VNT_CHECK_MSG(meta.number_of_faces == 1 || meta.number_of_faces == 6, "ktx_meta::number_of_faces must 1 or 6.");
    VNT_CHECK_MSG(meta.number_of_array_elements > 0, "ktx_meta::number_of_array_elements must be > 0.");
    VNT_CHECK_MSG(meta.number_of_mips_levels > 0, "ktx_meta::number_of_mips_levels must be > 0.");
    if (meta.number_of_faces == 6) {
        VNT_CHECK_MSG(meta.depth == 1, "ktx_meta::depth must be 1 for cubemaps.");
        VNT_CHECK_MSG(meta.number_of_array_elements == 1, "Array cubemaps unavailable.");
    }
    const format_row& row = format_row_of(meta.format);
    const std::uint64_t texel_bytes = std::uint64_t{row.format.components} * row.gl_type_size;

    ktx_header header = header_for(row);
    header.pixel_width = meta.width;
    header.pixel_height = meta.height;
    // A depth or layer count of 1 is stored as 0, which marks a texture that is not 3-D or not an
    // array; load_ktx() picks its target by testing these fields against 0.
    header.pixel_depth = meta.depth == 1 ? 0 : meta.depth;
    header.number_of_array_elements = meta.number_of_array_elements == 1 ? 0 : meta.number_of_array_elements;
    header.number_of_faces = meta.number_of_faces;
    header.number_of_mipmap_levels = meta.number_of_mips_levels;

    // Unpadded input and padded output of every level. Levels past the point where every side is
    // 1 all have one texel per slice; counting them stops the loop from running 2^32 times.
    std::uint64_t calculated = 0;
    std::uint64_t file_size = 64;
    {
        std::uint32_t w = meta.width, h = meta.height, d = meta.depth;
        const std::uint64_t images = std::uint64_t{meta.number_of_faces} * meta.number_of_array_elements;
        // For a 4 x 4 texture with 4-byte texels and 3 levels the input is 64 + 16 + 4 = 84 bytes
        // and the file 64 + 3 * 4 + 84 = 160.
        for (std::uint32_t level = 0; level < meta.number_of_mips_levels; ++level) {
            const std::uint64_t slice_rows = std::uint64_t{h} * d;
            calculated += std::uint64_t{w} * texel_bytes * slice_rows * images;
            file_size += 4 + padded_to_4(w * texel_bytes) * slice_rows * images;
            if (w == 1 && h == 1 && d == 1) {
                // With 5 levels in that example, two remain here and add 2 * 4 input bytes and 2 *
                // (4 + 4) file bytes.
                const std::uint64_t rest = meta.number_of_mips_levels - level - 1;
                calculated += rest * texel_bytes * images;
                file_size += rest * (4 + padded_to_4(texel_bytes) * images);
                break;
            }
            w = half_at_least_1(w);
            h = half_at_least_1(h);
            d = half_at_least_1(d);
        }
    }
    const std::uint64_t calculated_size = calculated;
    // put_rows() reads from data without a bound of its own, so the input has to match the
    // computed size exactly.
    VNT_CHECK(data_chunk_size == calculated_size);

    std::vector<std::uint8_t> out;
    out.reserve(file_size);
    put_header(out, header);
    const auto* src = static_cast<const std::uint8_t*>(data);
    std::uint32_t w = meta.width, h = meta.height, d = meta.depth;
    for (std::uint32_t level = 0; level < meta.number_of_mips_levels; ++level) {
        const std::uint64_t row_bytes = w * texel_bytes;
        const std::uint64_t face_bytes = padded_to_4(row_bytes) * h * d;
        // The size word counts the padded bytes of one face times the layers, not all six faces.
        // An image of one-byte texels, 5 wide and 3 high, counts 8 * 3 = 24, though its input has
        // 15.
        put_u32(out, static_cast<std::uint32_t>(face_bytes * meta.number_of_array_elements));
        for (std::uint32_t layer = 0; layer < meta.number_of_array_elements; ++layer)
            for (std::uint32_t face = 0; face < meta.number_of_faces; ++face)
                src = put_rows(out, src, std::uint64_t{h} * d, row_bytes);
        // Padded rows make every image a multiple of 4 bytes: cubePadding and mipPadding are empty.
        w = half_at_least_1(w);
        h = half_at_least_1(h);
        d = half_at_least_1(d);
    }
    return out;
}

// sides[0] supplies the format, width and height for all six, and sides[i] becomes face
// GL_TEXTURE_CUBE_MAP_POSITIVE_X + i when load_ktx() uploads it. The sides are consumed: each is
// emptied once copied.
std::vector<std::uint8_t> convert_cubemap_to_ktx(std::array<cubemap_side, 6>& sides) {
    const format_row& row = format_row_of(sides[0].format);
    const std::uint64_t row_bytes = std::uint64_t{sides[0].width} * row.format.components * row.gl_type_size;
    const std::uint64_t data_chunk_size = sides[0].pixels.size();
    const std::uint64_t calculated_size = row_bytes * sides[0].height;
    VNT_CHECK(data_chunk_size == calculated_size);
    const std::size_t batch_pixels_size = sides[0].pixels.size();
    for (const auto& side : sides)
        VNT_CHECK_MSG(batch_pixels_size == side.pixels.size(), "all pictures must have the same size and format.");

    ktx_header header = header_for(row);
    header.pixel_width = sides[0].width;
    header.pixel_height = sides[0].height;
    header.number_of_faces = 6;
    header.number_of_mipmap_levels = 1;
    const std::uint32_t height = sides[0].height;
    const std::uint64_t face_bytes = padded_to_4(row_bytes) * height;

    std::vector<std::uint8_t> out;
    out.reserve(64 + 4 + 6 * face_bytes);
    put_header(out, header);
    put_u32(out, static_cast<std::uint32_t>(face_bytes));
    for (auto& side : sides) {
        put_rows(out, side.pixels.data(), height, row_bytes);
        side.pixels = {};
        side.width = 0;
        side.height = 0;
    }
    return out;
}

// Returns a header whose level count is at least 1, so callers can loop over it directly. Faces,
// dimensions and formats are left for the caller to check.
ktx_header read_ktx_header(const std::uint8_t* data, std::size_t size) {
    if (size <= ktx_identifier.size() || std::memcmp(data, ktx_identifier.data(), ktx_identifier.size()) != 0)
        VNT_THROW("Bad KTX id");
    std::size_t at = ktx_identifier.size();
    auto next = [&]() {
        if (size - at < 4) VNT_THROW("Bad KTX file");
        std::uint32_t v = std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 |
                          std::uint32_t{data[at + 2]} << 16 | std::uint32_t{data[at + 3]} << 24;
        at += 4;
        return v;
    };
    ktx_header h;
    h.endianness = next();
    if (h.endianness != ktx_endianness) VNT_THROW("Big endian KTX file not supported");
    for (std::uint32_t* field :
         {&h.gl_type, &h.gl_type_size, &h.gl_format, &h.gl_internal_format, &h.gl_base_internal_format, &h.pixel_width,
          &h.pixel_height, &h.pixel_depth, &h.number_of_array_elements, &h.number_of_faces})
        *field = next();
    h.number_of_mipmap_levels = std::max<std::uint32_t>(next(), 1);
    h.bytes_of_key_value_data = next();
    // at is 64 here; requiring a byte beyond the key/value data lets check_ktx_file() compute size
    // - at without wrapping.
    if (h.bytes_of_key_value_data >= size - at) VNT_THROW("Bad KTX file size");
    return h;
}

// Returns 0 for a format and type that do not go together, which ktx_level_size_ok() treats as a
// bad size. Packed types are settled in the first switch; the rest multiply, as in gl_rgb with
// gl_half_float: 3 * 2 = 6.
std::uint32_t ktx_bytes_per_texel(std::uint32_t gl_format, std::uint32_t gl_type) {
    switch (gl_type) {
    case gl_unsigned_short_5_6_5:
        return gl_format == gl_rgb || gl_format == gl_bgr ? 2 : 0;
    case gl_unsigned_short_4_4_4_4:
    case gl_unsigned_short_5_5_5_1:
        return gl_format == gl_rgba || gl_format == gl_bgra ? 2 : 0;
    case gl_unsigned_int_2_10_10_10_rev:
        return gl_format == gl_rgba || gl_format == gl_bgra || gl_format == gl_rgba_integer ||
                       gl_format == gl_bgra_integer
                   ? 4
                   : 0;
    case gl_unsigned_int_10f_11f_11f_rev:
    case gl_unsigned_int_5_9_9_9_rev:
        return gl_format == gl_rgb ? 4 : 0;
    case gl_unsigned_int_24_8:
        return gl_format == gl_depth_stencil ? 4 : 0;
    case gl_float_32_unsigned_int_24_8_rev:
        return gl_format == gl_depth_stencil ? 8 : 0;
    default:
        break;
    }
    std::uint32_t type_size = 0;
    switch (gl_type) {
    case gl_byte:
    case gl_unsigned_byte:
        type_size = 1;
        break;
    case gl_short:
    case gl_unsigned_short:
    case gl_half_float:
        type_size = 2;
        break;
    case gl_int:
    case gl_unsigned_int:
    case gl_float:
        type_size = 4;
        break;
    default:
        return 0;
    }
    if (is_integer_format(gl_format) && (gl_type == gl_half_float || gl_type == gl_float)) return 0;
    if (gl_format == gl_depth_component && gl_type != gl_unsigned_short && gl_type != gl_unsigned_int &&
        gl_type != gl_float)
        return 0;
    if (gl_format == gl_stencil_index && gl_type != gl_unsigned_byte) return 0;
    return components_of(gl_format) * type_size;
}

// Recomputes the size of one uncompressed level and compares. With one-byte texels, 5 x 3 at level
// 0 needs 8 * 3 = 24 bytes; level 1 is 2 x 1 and needs 4. Compressed levels (gl_format 0) pass
// without a comparison.
bool ktx_level_size_ok(const ktx_header& header, std::uint32_t level, std::uint32_t image_size) {
    if (header.gl_format == 0) return true;
    const std::uint32_t texel_bytes = ktx_bytes_per_texel(header.gl_format, header.gl_type);
    if (texel_bytes == 0) return false;
    auto at_level = [level](std::uint32_t v) -> std::uint64_t {
        // Shifting a 32-bit value by 32 or more is undefined, so such levels count as 0 and are
        // raised to 1.
        return std::max<std::uint64_t>(level >= 32 ? 0 : v >> level, 1);
    };
    // Layers do not shrink with the level, 3-D depth does, and a cube map's imageSize covers one
    // face, so its depth stays 1.
    std::uint64_t depth = 1;
    if (header.number_of_array_elements != 0)
        depth = header.number_of_array_elements;
    else if (header.number_of_faces != 6 && header.pixel_depth != 0)
        depth = at_level(header.pixel_depth);
    // Each factor is checked against imageSize before the next multiplication, so no product
    // exceeds 2^64.
    const std::uint64_t row = padded_to_4(at_level(header.pixel_width) * texel_bytes);
    if (row > image_size) return false;
    const std::uint64_t slice = row * at_level(header.pixel_height);
    if (slice > image_size) return false;
    return slice * depth == image_size;
}

// Throws at the first level that does not fit; bytes left after the last one are accepted.
// load_ktx() has further demands, such as a non-zero width, so passing here does not mean a file
// will load.
void check_ktx_file(const std::uint8_t* data, std::size_t size) {
    const ktx_header h = read_ktx_header(data, size);
    if (h.number_of_faces != 1 && h.number_of_faces != 6) VNT_THROW("Bad numberOfFaces in KTX file");
    std::size_t at = 64 + std::size_t(h.bytes_of_key_value_data);
    // In a cube map that is not an array imageSize counts a single face, so six padded faces are
    // stepped over.
    const std::uint64_t faces = h.number_of_faces == 6 && h.number_of_array_elements == 0 ? 6 : 1;
    for (std::uint32_t level = 0; level < h.number_of_mipmap_levels; ++level) {
        if (size - at < 4) VNT_THROW("Bad KTX file");
        std::uint32_t image_size = 0;
        std::memcpy(&image_size, data + at, 4);
        at += 4;
        const std::uint64_t step = (std::uint64_t{image_size} + 3) / 4 * 4;
        // Checked before at moves, so at never exceeds size and the next subtraction cannot wrap.
        if (size - at < faces * step) VNT_THROW("Bad KTX file");
        if (!ktx_level_size_ok(h, level, image_size)) VNT_THROW("Bad KTX file");
        at += std::size_t(faces * step);
    }
}

} // namespace vnt
