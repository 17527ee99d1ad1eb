#include "vnt/scene/internal/io/texture_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <stb_image.h>

#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::io {
namespace {

bool starts_with(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool is_png(const std::vector<uint8_t>& bytes) {
    return starts_with(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
}

bool is_jpeg(const std::vector<uint8_t>& bytes) { return starts_with(bytes, {0xFF, 0xD8}); }

uint32_t big_endian(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | bytes[at + std::size_t(i)];
    return value;
}

// stb_image makes room for a PNG chunk's data at the size its length field states before it reads
// the data, so a few bytes claiming a chunk of 2 GB allocate 2 GB. The chunks are walked as the
// decoder walks them (length, type, data, checksum, up to IEND) and a chunk whose data runs past
// the end of the file refuses the file.
void check_png_chunks(const std::vector<uint8_t>& bytes) {
    std::size_t at = 8;
    bool image_data = false;
    while (bytes.size() - at >= 8) {
        const std::size_t length = big_endian(bytes, at, 4);
        const bool end = big_endian(bytes, at + 4, 4) == 0x49454E44u; // IEND
        if (length > bytes.size() - at - 8) VNT_THROW("Corrupt PNG: a chunk runs past the end of the file");
        // The decoder copies an empty first pixel-data chunk into a buffer it has not made yet.
        if (length == 0 && !image_data && big_endian(bytes, at + 4, 4) == 0x49444154u) // IDAT
            VNT_THROW("Corrupt PNG: an empty first image data chunk");
        if (big_endian(bytes, at + 4, 4) == 0x49444154u) image_data = true;
        if (end) return;
        at += 8 + length;
        at += std::min<std::size_t>(4, bytes.size() - at); // the checksum
    }
}

struct claimed_size {
    int64_t width = 0;
    int64_t height = 0;
};

// The size the file's header states, read without the decoder (which refuses large sizes as "no
// picture"), so that a too large picture is named as such. Zero when the header is not there.
claimed_size header_size(const std::vector<uint8_t>& bytes) {
    if (is_png(bytes)) {
        if (bytes.size() < 24 || big_endian(bytes, 12, 4) != 0x49484452u /* IHDR */) return {};
        return {big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
    }
    // JPEG: the segments up to the first frame header (SOF0 to SOF15 but DHT, JPG and DAC).
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) return {};
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return {};
        const std::size_t length = big_endian(bytes, at + 2, 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (at + 9 > bytes.size()) return {};
            return {big_endian(bytes, at + 7, 2), big_endian(bytes, at + 5, 2)};
        }
        if (length < 2) return {};
        at += 2 + length;
    }
    return {};
}

[[noreturn]] void decoder_failed() {
    const char* reason = stbi_failure_reason();
    VNT_THROW(reason && *reason ? reason : "the picture cannot be decoded");
}

// Sixteen-bit files decode through buffers of twice the size: they get half the pixels, so that no
// picture makes the decoder allocate more than an 8-bit four-channel picture of the limit would.
void check_size(int64_t width, int64_t height, bool sixteen_bit, bool decoder_read_it) {
    // Sides first: within them the product cannot overflow.
    if (width > max_texture_side || height > max_texture_side ||
        width * height * (sixteen_bit ? 2 : 1) > max_texture_pixels)
        VNT_THROW("Picture is too large: " + std::to_string(width) + " x " + std::to_string(height));
    if (decoder_read_it && (width <= 0 || height <= 0))
        VNT_THROW("Picture has no pixels: " + std::to_string(width) + " x " + std::to_string(height));
}

// The decoder's flip for this thread, back to "no flip" when the decode ends, so other stb_image
// users on the thread keep their rows as they are.
struct thread_flip {
    explicit thread_flip(bool flip) { stbi_set_flip_vertically_on_load_thread(flip ? 1 : 0); }
    ~thread_flip() { stbi_set_flip_vertically_on_load_thread(0); }
    thread_flip(const thread_flip&) = delete;
    thread_flip& operator=(const thread_flip&) = delete;
};

interfaces::pixel_format_type format_of(int channels) {
    if (channels == 1) return interfaces::pixel_format_type::R8;
    if (channels == 2) return interfaces::pixel_format_type::RG8;
    return interfaces::pixel_format_type::RGBA8;
}

// libjpeg reports errors through a callback that must not return: it jumps back into
// decode_jpeg with the message. Warnings (a picture cut short, say) are not errors.
struct jpeg_errors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

void jpeg_failed(j_common_ptr info) {
    auto* errors = reinterpret_cast<jpeg_errors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void jpeg_message(j_common_ptr, int) {}

// The outcome of decode_jpeg; the message is set when it failed.
struct jpeg_outcome {
    const char* message = nullptr;
    bool too_large = false;
};

// Decodes a JPEG with libjpeg-turbo into `data` (grey as R8, colour as RGBA8 with alpha 255). Only
// trivially destructible locals live here, since an error jumps out of libjpeg past them.
jpeg_outcome decode_jpeg(const std::vector<uint8_t>& bytes, bool flip, texture_data_t& data, jpeg_errors& errors) {
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_failed;
    errors.manager.emit_message = jpeg_message;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return {errors.message, false};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const int64_t width = info.image_width, height = info.image_height;
    if (width > max_texture_side || height > max_texture_side || width * height > max_texture_pixels) {
        data.width = int(width);
        data.height = int(height);
        jpeg_destroy_decompress(&info);
        return {nullptr, true};
    }
    const bool grey = info.num_components == 1;
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const int stored = grey ? 1 : 4;
    if (int(info.output_components) != stored || info.output_width != info.image_width ||
        info.output_height != info.image_height) {
        jpeg_destroy_decompress(&info);
        return {"unexpected JPEG output layout", false};
    }
    data.width = int(width);
    data.height = int(height);
    data.channels = grey ? 1 : 3;
    data.format = grey ? interfaces::pixel_format_type::R8 : interfaces::pixel_format_type::RGBA8;
    const std::size_t row = std::size_t(width) * std::size_t(stored);
    data.pixels = pixel_buffer(row * std::size_t(height));
    while (info.output_scanline < info.output_height) {
        const std::size_t y = info.output_scanline;
        JSAMPROW target = data.pixels.data() + row * (flip ? std::size_t(height) - 1 - y : y);
        jpeg_read_scanlines(&info, &target, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return {};
}

texture_data_t decode_jpeg_file(const std::vector<uint8_t>& bytes, bool flip) {
    texture_data_t data;
    jpeg_errors errors;
    const jpeg_outcome outcome = decode_jpeg(bytes, flip, data, errors);
    if (outcome.too_large)
        VNT_THROW("Picture is too large: " + std::to_string(data.width) + " x " + std::to_string(data.height));
    if (outcome.message) VNT_THROW(outcome.message);
    return data;
}

} // namespace

pixel_buffer::pixel_buffer(std::size_t size)
    : m_bytes(static_cast<uint8_t*>(size ? std::calloc(size, 1) : nullptr), &std::free), m_size(size) {
    if (size && !m_bytes) throw std::bad_alloc();
}

pixel_buffer::pixel_buffer(uint8_t* bytes, std::size_t size, void (*release)(void*))
    : m_bytes(bytes, release), m_size(bytes ? size : 0) {}

pixel_buffer::pixel_buffer(const pixel_buffer& other) : pixel_buffer(other.m_size) {
    if (m_size) std::memcpy(m_bytes.get(), other.data(), m_size);
}

pixel_buffer& pixel_buffer::operator=(const pixel_buffer& other) {
    if (this != &other) *this = pixel_buffer(other);
    return *this;
}

texture_data_t decode_texture_file(const std::vector<uint8_t>& bytes, bool flip) {
    if (!is_png(bytes) && !is_jpeg(bytes)) VNT_THROW("unknown image type");
    if (bytes.size() > std::size_t(INT_MAX)) VNT_THROW("Picture file is too large: " + std::to_string(bytes.size()));
    const int length = int(bytes.size());
    if (is_png(bytes)) check_png_chunks(bytes);
    const bool sixteen_bit = stbi_is_16_bit_from_memory(bytes.data(), length) != 0;
    const claimed_size claimed = header_size(bytes);
    check_size(claimed.width, claimed.height, sixteen_bit, false);
    if (is_jpeg(bytes)) return decode_jpeg_file(bytes, flip);

    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) decoder_failed();
    check_size(width, height, sixteen_bit, true);
    if (channels < 1 || channels > 4) VNT_THROW("Picture has " + std::to_string(channels) + " channels");
    const int requested = channels == 3 ? 4 : channels;

    const thread_flip flip_scope(flip);
    int decoded_width = 0, decoded_height = 0, file_channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
        stbi_load_from_memory(bytes.data(), length, &decoded_width, &decoded_height, &file_channels, requested),
        stbi_image_free);
    if (!decoded) decoder_failed();
    // The header was read once more: it must still be the one checked above.
    VNT_CHECK(decoded_width == width && decoded_height == height);

    texture_data_t data;
    data.width = width;
    data.height = height;
    data.channels = channels;
    data.format = format_of(channels);
    const std::size_t size = std::size_t(width) * std::size_t(height) * std::size_t(requested);
    data.pixels = pixel_buffer(decoded.release(), size, stbi_image_free);
    return data;
}

texture_data_t load_texture_file(const std::string& path, bool flip) {
    return decode_texture_file(resource_manager::instance().get_confined_data(path, file_kind::texture), flip);
}

texture_data_t load_texture_file(int fd, bool flip) { return decode_texture_file(read_descriptor_file(fd), flip); }

std::vector<uint8_t> read_descriptor_file(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) VNT_THROW("the descriptor is not a regular file");
    std::vector<uint8_t> bytes(std::size_t(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            VNT_THROW(std::string("error occured while reading texture file by descriptor: ") + std::strerror(errno));
        if (n == 0) break; // the file shrank meanwhile: what is there is all there is
        done += std::size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

} // namespace vnt::io
