#pragma once
// KTX 1 texture files in memory, CPU only: the writer that turns raw texels into a complete file
// (vnt::convert_to_ktx), the cubemap assembler (vnt::convert_cubemap_to_ktx), the header reader
// (vnt::read_ktx_header), the format table (vnt::ktx_format_info) and the level size check that
// every reader of effect files applies before handing texels to GL (vnt::ktx_level_size_ok).
//
// Layout: the 64-byte header, bytesOfKeyValueData bytes, then for each mip level a 32-bit imageSize
// (one face for a cubemap, else the whole level) and the level's rows, each padded to 4 bytes.
// All numbers are 32-bit little-endian. Format codes are the plain u32 codes below (R8 0, RG8 1,
// RGBA8 3, RGBA16F 7, RGBA32F 9). Free functions without state; the caller owns every buffer;
// any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vnt {

// The description of raw texel data for the writer.
struct ktx_meta {
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;                    // 1 for 2-D textures
    std::uint32_t number_of_faces = 1;          // 1, or 6 for a cubemap
    std::uint32_t number_of_array_elements = 1; // 1 for a plain texture
    std::uint32_t number_of_mips_levels = 1;
};

inline constexpr std::array<std::uint8_t, 12> ktx_identifier{0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                                             0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint32_t ktx_endianness = 0x04030201;

// The 64-byte header; a fresh one holds the identifier and the endianness value.
struct ktx_header {
    std::array<std::uint8_t, 12> identifier = ktx_identifier;
    std::uint32_t endianness = ktx_endianness;
    std::uint32_t gl_type = 0;
    std::uint32_t gl_type_size = 0;
    std::uint32_t gl_format = 0;
    std::uint32_t gl_internal_format = 0;
    std::uint32_t gl_base_internal_format = 0;
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
    std::uint32_t pixel_depth = 0;
    std::uint32_t number_of_array_elements = 0;
    std::uint32_t number_of_faces = 0;
    std::uint32_t number_of_mipmap_levels = 0;
    std::uint32_t bytes_of_key_value_data = 0;
};

// One face picture for the cubemap assembler: unpadded rows of width x bytes per texel.
struct cubemap_side {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0;
    std::vector<std::uint8_t> pixels;
};

struct ktx_format {
    std::uint32_t gl_internal_format;
    std::uint32_t gl_format;
    std::uint32_t components;
};

// The format table's (glInternalFormat, glFormat, components) of a code. Throws std::runtime_error
// "unsupported image format: <code>" for a code outside the table.
ktx_format ktx_format_info(std::uint32_t format);

// A complete KTX 1 file from unpadded texels in file order (level, array element, face, depth
// slice, row). data_chunk_size must be the sum over the levels (each halving width, height and
// depth, at least 1) of width x height x depth x faces x array elements x bytes per texel.
// Throws std::logic_error for a bad description or size and std::runtime_error for an unknown
// format, before writing anything.
std::vector<std::uint8_t> convert_to_ktx(const void* data, std::size_t data_chunk_size, ktx_meta meta);

// A one-level cubemap file from six faces of side 0's size and format, rows padded to 4 bytes.
// Side 0 must hold width x height x bytes per texel, the others as many bytes. Consumes the sides'
// pixels (left empty, width and height 0). Throws as convert_to_ktx.
std::vector<std::uint8_t> convert_cubemap_to_ktx(std::array<cubemap_side, 6>& sides);

// Reads and checks the header of a file in memory: identifier ("Bad KTX id"), endianness ("Big
// endian KTX file not supported"), enough bytes for each number ("Bad KTX file") and key/value data
// smaller than the rest of the file ("Bad KTX file size"), all std::runtime_error. The mip level
// count is raised to at least 1. No other field is checked.
ktx_header read_ktx_header(const std::uint8_t* data, std::size_t size);

// Bytes per texel of a legal (glFormat, glType) pair of uncompressed texels; 0 when GL does not
// accept the pair.
std::uint32_t ktx_bytes_per_texel(std::uint32_t gl_format, std::uint32_t gl_type);

// Whether a level's imageSize is what GL reads for it, so that no upload reads past the file.
// Compressed levels (glFormat 0) hand imageSize to GL and always pass. For the others the expected
// size is computed in 64-bit arithmetic with rows padded to 4 bytes: one face of a cube map, every
// layer of an array, every slice of a 3-D texture; an illegal (glFormat, glType) pair fails.
bool ktx_level_size_ok(const ktx_header& header, std::uint32_t level, std::uint32_t image_size);

// The checks the GL upload applies, for readers that take a file before the upload runs: the
// header (read_ktx_header), 1 or 6 faces ("Bad numberOfFaces in KTX file"), then every mip level's
// imageSize inside the file, its data (six padded faces for a cube map) inside the file, and the
// size passing ktx_level_size_ok; else "Bad KTX file". All std::runtime_error.
void check_ktx_file(const std::uint8_t* data, std::size_t size);

} // namespace vnt
