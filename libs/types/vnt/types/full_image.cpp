/*
 * Builds image records over shared pixel buffers, reads single pixels from them and derives the
 * geometry that places a stored picture upright around the origin. The constructor of a full image
 * stores an interleaved or a YUV image in a variant and then computes its rectangle and basis from
 * that image's format. The later geometry queries combine this rectangle and basis with the
 * format, so the three have to stay in step. Colour conversion is separate from the geometry: it
 * picks one of eight constant matrices by standard and range.
 */
#include "vnt/types/full_image.hpp"

#include <stdexcept>
#include <string>

#include "vnt/utils/error.hpp"

namespace vnt {

namespace {

// Only the low byte of the value goes into the text.
std::string unexpected_pixel_format(interfaces::pixel_format format) {
    return "Unexpected pixel format value: " + std::to_string(static_cast<uint32_t>(format) & 0xffu);
}

using matrix = yuv_image_t::matrix;

// Rows 0 to 2 of each table, then 0 0 0 1. They act on (Y, U, V, 1) or (R, G, B, 1) with every
// component in 0..1.
constexpr matrix yuv_to_rgb_601_video = {1.164384f, 0.f,         1.596027f,   -0.8742022f, //
                                         1.164384f, -0.3917623f, -0.8129677f, 0.5316678f,  //
                                         1.164384f, 2.017232f,   0.f,         -1.085631f,  //
                                         0.f,       0.f,         0.f,         1.f};
// In the full range tables luma has weight 1 and the last column only cancels the chroma midpoint
// 128/255. With U = V = 128/255 the red row gives Y + 1.402 * 0.50196 - 0.703749 = Y, so greys
// pass through unchanged.
constexpr matrix yuv_to_rgb_601_full = {1.f, 0.f,         1.402f,      -0.703749f,  //
                                        1.f, -0.3441363f, -0.7141363f, 0.5312113f,  //
                                        1.f, 1.772f,      0.f,         -0.8894745f, //
                                        0.f, 0.f,         0.f,         1.f};
// The last column of a video range table also removes the luma foot. For black, Y = 16/255 and V =
// 128/255: 1.164384 * 0.062745 + 1.792741 * 0.50196 - 0.9729451 = 0.
constexpr matrix yuv_to_rgb_709_video = {1.164384f, 0.f,         1.792741f,   -0.9729451f, //
                                         1.164384f, -0.2132486f, -0.5329093f, 0.3014827f,  //
                                         1.164384f, 2.112402f,   0.f,         -1.133402f,  //
                                         0.f,       0.f,         0.f,         1.f};
constexpr matrix yuv_to_rgb_709_full = {1.f, 0.f,         1.5748f,     -0.7904878f, //
                                        1.f, -0.1873243f, -0.4681243f, 0.3290095f,  //
                                        1.f, 1.8556f,     0.f,         -0.9314384f, //
                                        0.f, 0.f,         0.f,         1.f};
// White sums the first row to 0.8588235, and adding 0.0627451 gives 0.9215686, which is 235/255.
// The chroma rows sum to 0, so every grey lands on 128/255.
constexpr matrix rgb_to_yuv_601_video = {0.2567882f,  0.5041294f,  0.09790588f,  0.0627451f, //
                                         -0.1482229f, -0.2909928f, 0.4392157f,   0.5019608f, //
                                         0.4392157f,  -0.3677883f, -0.07142738f, 0.5019608f, //
                                         0.f,         0.f,         0.f,          1.f};
constexpr matrix rgb_to_yuv_601_full = {0.299f,      0.587f,      0.114f,       0.f,        //
                                        -0.1687359f, -0.3312641f, 0.5f,         0.5019608f, //
                                        0.5f,        -0.4186876f, -0.08131241f, 0.5019608f, //
                                        0.f,         0.f,         0.f,          1.f};
constexpr matrix rgb_to_yuv_709_video = {0.1825859f,  0.6142306f,  0.06200706f,  0.0627451f, //
                                         -0.1006437f, -0.338572f,  0.4392157f,   0.5019608f, //
                                         0.4392157f,  -0.3989422f, -0.04027352f, 0.5019608f, //
                                         0.f,         0.f,         0.f,          1.f};
// Results are not confined to 0..1: pure blue gives U = 0.5 + 0.5019608 = 1.0019608, so code that
// stores bytes has to clamp.
constexpr matrix rgb_to_yuv_709_full = {0.2126f,     0.7152f,     0.0722f,      0.f,        //
                                        -0.1145721f, -0.3854279f, 0.5f,         0.5019608f, //
                                        0.5f,        -0.4541529f, -0.04584709f, 0.5019608f, //
                                        0.f,         0.f,         0.f,          1.f};

// The enum can hold other values through a cast. The member matrix getters use this test to refuse
// them before the static getters would fall back to BT.709.
bool is_known_standard(color_std standard) { return standard == color_std::bt601 || standard == color_std::bt709; }

// The left-right mirror about rect's true centre, so that column x of an odd width maps to
// width - 1 - x as well (the rectangle constructor mirrors about a whole-pixel centre).
transformation mirror_of(const pixel_rect& rect, bool mirror) {
    if (!mirror) return transformation();
    // Maps x to 2 * rect.x + width - x. For rect.x = -2 and width 5 that is 1 - x, which swaps the
    // edges -2 and 3. Applying it twice gives x back, and image_basis relies on that.
    return transformation(
        std::array<float, 9>{-1.f, 0.f, float(2 * rect.x + rect.width), 0.f, 1.f, 0.f, 0.f, 0.f, 1.f});
}

// Turns `upright` about its true centre onto `frame`, centre to centre, so that odd sizes lose no
// row or column (the rectangle constructor turns about whole-pixel centres).
transformation turn_onto(const pixel_rect& upright, const pixel_rect& frame, transformation::rotate_t rotation) {
    // The halves are taken in float. A 5 x 3 rectangle at (-2, -1) has its centre at (0.5, 0.5),
    // and the frame at (0, 0) has it at (2.5, 1.5), so without a turn the corner (-2, -1) lands
    // exactly on (0, 0).
    const float ux = float(upright.x) + float(upright.width) / 2.f, uy = float(upright.y) + float(upright.height) / 2.f;
    const float fx = float(frame.x) + float(frame.width) / 2.f, fy = float(frame.y) + float(frame.height) / 2.f;
    const transformation to_origin(std::array<float, 9>{1.f, 0.f, -ux, 0.f, 1.f, -uy, 0.f, 0.f, 1.f});
    const transformation to_frame(std::array<float, 9>{1.f, 0.f, fx, 0.f, 1.f, fy, 0.f, 0.f, 1.f});
    // The operator applies its left side first: move the centre to the origin, turn there, then
    // move to the frame's centre. In another order the turn would swing the picture away from the
    // frame.
    return to_origin >> transformation(rotation) >> to_frame;
}

} // namespace

// image_format

image_format::image_format()
    : width(0), height(0), fov(), orientation(camera_orientation::deg_270), require_mirroring(false),
      face_orientation(0) {}

// Nothing is checked here; a zero size is refused only when an image is built from the format.
image_format::image_format(uint32_t width, uint32_t height, camera_orientation orientation, bool require_mirroring,
                           int32_t face_orientation, std::optional<float> fov)
    : width(width), height(height), fov(fov), orientation(orientation), require_mirroring(require_mirroring),
      face_orientation(face_orientation) {}

uint32_t image_format::size() const { return width * height; }

// base_image_t

base_image_t::base_image_t() = default;

base_image_t::base_image_t(const image_format& format) : m_format(format) {
    // The product is widened to 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and be
    // refused as empty. The default constructor skips this check, so a default image has size 0 x
    // 0.
    if (uint64_t(format.width) * format.height == 0) throw std::runtime_error("Image can not be zero size");
}

const image_format& base_image_t::get_format() const { return m_format; }

void base_image_t::set_fov(float fov) { m_format.fov = fov; }

// bpc8_image_t

bpc8_image_t::bpc8_image_t() = default;

// The pixel format is stored unchecked; an unknown value shows up only when bytes_per_pixel or
// rgb_offsets throws.
bpc8_image_t::bpc8_image_t(std::shared_ptr<unsigned char> pixels, interfaces::pixel_format pixel_format,
                           const image_format& format)
    : base_image_t(format), m_pixel_format(pixel_format), m_data(std::move(pixels)) {}

interfaces::pixel_format bpc8_image_t::get_pixel_format() const { return m_pixel_format; }

// The raw pointer does not keep the buffer alive, so some owner of it must outlive the use. Writes
// through it are seen by all copies of the image, since they share the buffer.
unsigned char* bpc8_image_t::get_data() const { return m_data.get(); }

unsigned char bpc8_image_t::bytes_per_pixel(interfaces::pixel_format format) {
    switch (format) {
    case interfaces::pixel_format::rgb:
    case interfaces::pixel_format::bgr:
        return 3;
    case interfaces::pixel_format::rgba:
    case interfaces::pixel_format::bgra:
    case interfaces::pixel_format::argb:
        return 4;
    }
    throw std::invalid_argument(unexpected_pixel_format(format));
}

std::tuple<int, int, int> bpc8_image_t::rgb_offsets(interfaces::pixel_format format) {
    switch (format) {
    case interfaces::pixel_format::rgb:
    case interfaces::pixel_format::rgba:
        return {0, 1, 2};
    case interfaces::pixel_format::bgr:
    case interfaces::pixel_format::bgra:
        return {2, 1, 0};
    // Alpha comes first here, so the colours start at byte 1.
    case interfaces::pixel_format::argb:
        return {1, 2, 3};
    }
    throw std::invalid_argument(unexpected_pixel_format(format) + ". In: vnt::bpc8_image_t::rgb_offsets");
}

std::tuple<unsigned char, unsigned char, unsigned char> bpc8_image_t::rgb_pixel_at(unsigned x, unsigned y) const {
    const auto [r, g, b] = rgb_offsets(m_pixel_format);
    // With rgba, width 4 and pixel (1, 2) the offset is 4 * (1 + 2 * 4) = 36. The size_t casts
    // keep the row offset from being computed in 32 bits where size_t is wider.
    const unsigned char* pixel =
        m_data.get() + std::size_t(bytes_per_pixel(m_pixel_format)) * (x + std::size_t(y) * m_format.width);
    return {pixel[r], pixel[g], pixel[b]};
}

// yuv_image_t

yuv_image_t::yuv_image_t() = default;

yuv_image_t::yuv_image_t(std::shared_ptr<unsigned char> y, std::shared_ptr<unsigned char> uv,
                         const image_format& format)
    : yuv_image_t(std::move(y), std::move(uv), format, {color_range::full, color_std::bt601, yuv_format::nv12}) {}

// Plane 2 stays null, so this suits nv12. An i420 image needs the constructor with three planes,
// because uv_pixel_at reads V from plane 2.
yuv_image_t::yuv_image_t(std::shared_ptr<unsigned char> y, std::shared_ptr<unsigned char> uv,
                         const image_format& format, const yuv_format_t& yuv)
    : base_image_t(format), m_yuv_format(yuv), m_planes{std::move(y), std::move(uv), nullptr} {}

yuv_image_t::yuv_image_t(std::shared_ptr<unsigned char> y, std::shared_ptr<unsigned char> u,
                         std::shared_ptr<unsigned char> v, const image_format& format, const yuv_format_t& yuv)
    : base_image_t(format), m_yuv_format(yuv), m_planes{std::move(y), std::move(u), std::move(v)} {}

uint32_t yuv_image_t::y_size() const { return m_format.width * m_format.height; }

uint32_t yuv_image_t::uv_size() const { return (m_format.width * m_format.height) >> 1; }

const yuv_format_t& yuv_image_t::get_yuv_format() const { return m_yuv_format; }

// The returned pointer shares ownership, so the plane outlives the image if need be. Planes 0 and
// 1 are returned whatever the format; only plane 2 depends on it.
std::shared_ptr<unsigned char> yuv_image_t::plane(std::size_t index) const {
    if (index < 2) return m_planes[index];
    if (index > 2) VNT_THROW_ARGUMENT("Incorrect index of plane");
    switch (m_yuv_format.format) {
    case yuv_format::i420:
        return m_planes[2];
    case yuv_format::nv12:
        VNT_THROW_ARGUMENT("yuv nv12 format has only 2 planes");
    }
    VNT_THROW_ARGUMENT("Incorrect yuv format");
}

unsigned char yuv_image_t::y_pixel_at(unsigned x, unsigned y) const {
    // The index is 64 bits wide so that a large y cannot wrap round to a position inside the
    // plane.
    const uint64_t i = x + uint64_t(y) * m_format.width;
    if (i >= uint64_t(m_format.width) * m_format.height) return 0;
    return m_planes[0].get()[i];
}

unsigned char yuv_image_t::uv_pixel_at(unsigned x, unsigned y, unsigned offset) const {
    VNT_CHECK(offset == 0 || offset == 1);
    // Halves are rounded up to count the samples of an odd last column or row. A 5 x 3 image has 3
    // * 2 = 6 samples, and pixel (4, 2) uses sample 3 * 1 + 2 = 5: bytes 10 and 11 of the nv12
    // plane, or byte 5 of each i420 plane.
    const uint64_t half_width = (uint64_t(m_format.width) + 1) / 2;
    const uint64_t chroma_samples = half_width * ((uint64_t(m_format.height) + 1) / 2);
    const uint64_t sample = half_width * (y / 2) + x / 2;
    switch (m_yuv_format.format) {
    case yuv_format::nv12: {
        const uint64_t i = offset + 2 * sample;
        return i < 2 * chroma_samples ? m_planes[1].get()[i] : 0;
    }
    case yuv_format::i420:
        return sample < chroma_samples ? m_planes[1 + offset].get()[sample] : 0;
    }
    return 0;
}

unsigned char yuv_image_t::u_pixel_at(unsigned x, unsigned y) const { return uv_pixel_at(x, y, 0); }

unsigned char yuv_image_t::v_pixel_at(unsigned x, unsigned y) const { return uv_pixel_at(x, y, 1); }

yuv_image_t::matrix yuv_image_t::get_yuv_to_rgb_matrix() {
    if (!is_known_standard(m_yuv_format.standard)) VNT_THROW_ARGUMENT("Can't get yuv standard");
    return get_yuv_to_rgb_matrix(m_yuv_format.standard, m_yuv_format.range);
}

yuv_image_t::matrix yuv_image_t::get_rgb_to_yuv_matrix() {
    if (!is_known_standard(m_yuv_format.standard)) VNT_THROW_ARGUMENT("Can't get yuv standard");
    return get_rgb_to_yuv_matrix(m_yuv_format.standard, m_yuv_format.range);
}

// The reference points to a constant with static storage, so it stays valid for the whole run.
const yuv_image_t::matrix& yuv_image_t::get_yuv_to_rgb_matrix(color_std standard, color_range range) {
    const bool video = range == color_range::video;
    if (standard == color_std::bt601) return video ? yuv_to_rgb_601_video : yuv_to_rgb_601_full;
    return video ? yuv_to_rgb_709_video : yuv_to_rgb_709_full;
}

const yuv_image_t::matrix& yuv_image_t::get_rgb_to_yuv_matrix(color_std standard, color_range range) {
    const bool video = range == color_range::video;
    if (standard == color_std::bt601) return video ? rgb_to_yuv_601_video : rgb_to_yuv_601_full;
    return video ? rgb_to_yuv_709_video : rgb_to_yuv_709_full;
}

// full_image_t

full_image_t::full_image_t() = default;

// The basis is computed in the body because it reads the format back from m_image, which must be
// set by then.
full_image_t::full_image_t(bpc8_image_t image) : m_image(std::move(image)) { update_basis_transform(); }

full_image_t::full_image_t(yuv_image_t image) : m_image(std::move(image)) { update_basis_transform(); }

// Copies share the pixel buffers, but each has its own format, so set_fov on one does not change
// the other.
full_image_t::full_image_t(const full_image_t& other) = default;
full_image_t::full_image_t(full_image_t&& other) noexcept = default;
full_image_t& full_image_t::operator=(const full_image_t& other) = default;
full_image_t& full_image_t::operator=(full_image_t&& other) noexcept = default;
full_image_t::~full_image_t() = default;

image_format full_image_t::get_format() const {
    return std::visit([](const auto& image) { return image.get_format(); }, m_image);
}

// The basis does not depend on the field of view, so it needs no update here.
void full_image_t::set_fov(float fov) {
    std::visit([fov](auto& image) { image.set_fov(fov); }, m_image);
}

bool full_image_t::is_landscape() const {
    const int32_t f = get_format().face_orientation;
    // Counts whole quarter turns, and an odd count swaps width and height. Comparing with 0 also
    // covers negative angles: -90 / 90 % 2 is -1.
    const bool odd = (f / 90) % 2 != 0;
    return rect.width > rect.height ? !odd : odd;
}

transformation full_image_t::image_basis() const {
    // The basis begins with the same mirror, so putting the mirror in front cancels it and leaves
    // the turn alone. This holds only while rect is the one the basis was built from.
    return mirror_of(rect, get_format().require_mirroring) >> basis_transform;
}

// The scale acts after the basis, on stored pixels: with factor 2, pixel (6, 4) becomes (3, 2).
// The factor must not be 0.
transformation full_image_t::get_subchannel_basis_transform(float factor) const {
    return basis_transform >>
           transformation(1.f / factor, 1.f / factor, 0.f, 0.f, transformation::rotate_t::deg_0, false, false);
}

void full_image_t::update_basis_transform() {
    const image_format format = get_format();
    const auto w = static_cast<int32_t>(format.width);
    const auto h = static_cast<int32_t>(format.height);
    const int32_t k = static_cast<int32_t>(format.orientation);

    const pixel_rect frame(0, 0, w, h);
    rect = pixel_rect(-(w / 2), -(h / 2), w, h);
    // Must come before the mirror is built, because the mirror needs the width of the upright
    // picture, not of the buffer.
    if (k == 1 || k == 3) rect.transpose();

    const transformation mirror = mirror_of(rect, format.require_mirroring);
    // For k = 0 this is a full turn, not the exact identity path of the rectangle constructor.
    const transformation to_buffer = turn_onto(rect, frame, static_cast<transformation::rotate_t>(360 - 90 * k));
    // Mirroring comes first, in upright space, so it stays left to right whatever the buffer's
    // turn. For an unturned 5 x 3 image, the left edge -2 goes to 3 and then to buffer edge 5.
    basis_transform = mirror >> to_buffer;
}

} // namespace vnt
