#pragma once
// Image records: how a camera or photo image travels through the engine.
//
// A full_image_t holds either an 8-bit interleaved image (bpc8_image_t) or a planar / biplanar YUV
// image (yuv_image_t); each carries an image_format. Planes are shared byte buffers: records never
// copy pixels, copies share them, and whoever made the shared pointer decided how the memory goes
// back. As a transformable event a full_image_t also carries its basis transformation (upright
// space -> stored pixels) and the upright picture's rectangle centred on the origin.
//
// These classes are part of the exported interface: hosts build camera images with their
// constructors and read them with their accessors.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "vnt/types/interfaces/pixel_format.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/types/event_transformable.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

// Value k: the buffer holds the upright picture turned k * 90 degrees counter-clockwise; turning the
// buffer k * 90 degrees clockwise makes it upright. 90 and 270 swap width and height.
enum class camera_orientation : int32_t { deg_0 = 0, deg_90 = 1, deg_180 = 2, deg_270 = 3 };

enum class color_std : int32_t { bt601 = 0, bt709 = 1 };
// Video range: Y 16..235, U and V 16..240; full range: 0..255.
enum class color_range : int32_t { video = 0, full = 1 };
// nv12: one interleaved UV plane, U byte first; i420: separate U and V planes.
enum class yuv_format : int32_t { nv12 = 0, i420 = 1 };

struct VNT_EXPORT image_format {
    image_format();
    image_format(uint32_t width, uint32_t height, camera_orientation orientation, bool require_mirroring,
                 int32_t face_orientation, std::optional<float> fov);

    uint32_t size() const;

    uint32_t width;
    uint32_t height;
    std::optional<float> fov;
    camera_orientation orientation;
    bool require_mirroring;
    int32_t face_orientation; // degrees
};

struct yuv_format_t {
    color_range range;
    color_std standard;
    yuv_format format;
};

class VNT_EXPORT base_image_t {
public:
    base_image_t();

    const image_format& get_format() const;
    void set_fov(float fov);

protected:
    // Throws std::runtime_error "Image can not be zero size" when width * height is 0.
    explicit base_image_t(const image_format& format);

    image_format m_format;
};

class VNT_EXPORT bpc8_image_t : public base_image_t {
public:
    bpc8_image_t();
    bpc8_image_t(std::shared_ptr<unsigned char> pixels, interfaces::pixel_format pixel_format,
                 const image_format& format);

    interfaces::pixel_format get_pixel_format() const;
    // Height rows of width pixels, no bytes between rows.
    unsigned char* get_data() const;

    // 3 or 4; std::invalid_argument for a value that is no pixel format.
    static unsigned char bytes_per_pixel(interfaces::pixel_format format);
    // Byte offsets of R, G and B inside a pixel.
    static std::tuple<int, int, int> rgb_offsets(interfaces::pixel_format format);

    // (R, G, B) of pixel (x, y); the caller keeps x < width and y < height.
    std::tuple<unsigned char, unsigned char, unsigned char> rgb_pixel_at(unsigned x, unsigned y) const;

    // Warps the pixels into a new buffer that holds the upright (and, if required, mirrored)
    // picture; basis maps the upright space onto this image's pixels and rect is the upright
    // picture's rectangle in that space. The format then says deg_0 without mirroring.
    void normalize_orientation(const transformation& basis, const pixel_rect& rect);

private:
    interfaces::pixel_format m_pixel_format{};
    std::shared_ptr<unsigned char> m_data;
};

// Plane 0 is Y (width * height bytes). nv12: plane 1 holds ((width+1)/2) * ((height+1)/2) U,V pairs
// and plane 2 is empty; i420: planes 1 and 2 are U and V of ((width+1)/2) * ((height+1)/2) bytes
// each. Chroma sample (cx, cy) covers luma pixels (2cx, 2cy) to (2cx + 1, 2cy + 1); an odd last
// column or row has samples of its own.
class VNT_EXPORT yuv_image_t : public base_image_t {
public:
    using matrix = std::array<float, 16>;

    yuv_image_t();
    // Two planes in the format {full, bt601, nv12}.
    yuv_image_t(std::shared_ptr<unsigned char> y, std::shared_ptr<unsigned char> uv, const image_format& format);
    yuv_image_t(std::shared_ptr<unsigned char> y, std::shared_ptr<unsigned char> uv, const image_format& format,
                const yuv_format_t& yuv);
    yuv_image_t(std::shared_ptr<unsigned char> y, std::shared_ptr<unsigned char> u, std::shared_ptr<unsigned char> v,
                const image_format& format, const yuv_format_t& yuv);

    uint32_t y_size() const;
    uint32_t uv_size() const;
    const yuv_format_t& get_yuv_format() const;

    // Plane N (0 Y, 1 UV or U, 2 V of i420); std::invalid_argument for a plane the format lacks.
    template <std::size_t N>
    std::shared_ptr<unsigned char> get_plane() const {
        return plane(N);
    }
    std::shared_ptr<unsigned char> plane(std::size_t index) const;

    // The sample covering pixel (x, y), 0 outside the plane.
    unsigned char y_pixel_at(unsigned x, unsigned y) const;
    // offset 0 for U, 1 for V.
    unsigned char uv_pixel_at(unsigned x, unsigned y, unsigned offset) const;
    unsigned char u_pixel_at(unsigned x, unsigned y) const;
    unsigned char v_pixel_at(unsigned x, unsigned y) const;

    // Row-major 4x4 matrices on normalised (0..1) column vectors for this image's standard and
    // range; a standard other than bt601 and bt709 throws std::invalid_argument.
    virtual matrix get_yuv_to_rgb_matrix();
    virtual matrix get_rgb_to_yuv_matrix();
    // The same tables: any standard other than bt601 selects BT.709, any range other than video
    // selects full range.
    static const matrix& get_yuv_to_rgb_matrix(color_std standard, color_range range);
    static const matrix& get_rgb_to_yuv_matrix(color_std standard, color_range range);

    // As bpc8_image_t::normalize_orientation; chroma_basis maps the upright space onto the pixels of
    // the chroma planes.
    void normalize_orientation(const transformation& basis, const transformation& chroma_basis, const pixel_rect& rect);

private:
    yuv_format_t m_yuv_format{};
    std::array<std::shared_ptr<unsigned char>, 3> m_planes;
};

class VNT_EXPORT full_image_t : public transformable_event<full_image_t> {
public:
    // A placeholder to be assigned to: identity basis, zero rect, a default YUV image.
    full_image_t();
    full_image_t(bpc8_image_t image);
    full_image_t(yuv_image_t image);
    full_image_t(const full_image_t& other);
    full_image_t(full_image_t&& other) noexcept;
    full_image_t& operator=(const full_image_t& other);
    full_image_t& operator=(full_image_t&& other) noexcept;
    ~full_image_t() override;

    image_format get_format() const;

    template <typename T>
    bool has_data() const {
        return std::holds_alternative<T>(m_image);
    }
    template <typename T>
    const T& get_data() const {
        VNT_CHECK(std::holds_alternative<T>(m_image));
        return std::get<T>(m_image);
    }

    void set_fov(float fov);

    // Whether the upright picture, turned by the face orientation, is wider than high.
    bool is_landscape() const;
    // The basis without the mirroring.
    transformation image_basis() const;
    // The basis followed by a scale of 1 / factor: with 2, onto a half-resolution chroma plane.
    transformation get_subchannel_basis_transform(float factor) const;

    // Turns the held image upright (and unmirrors it) and recomputes the basis.
    void normalize_orientation();

    // An 8-bit rgba (alpha) or rgb image decoded from a picture file read through the resource
    // manager.
    static full_image_t load(const std::string& path, bool alpha);

private:
    // Internal: not part of the exported interface.
    [[gnu::visibility("hidden")]] void update_basis_transform();

    std::variant<yuv_image_t, bpc8_image_t> m_image;
};

} // namespace vnt
