#include "vnt/types/image_loading.hpp"

#include <climits>
#include <stdexcept>

#include <stb_image.h>

#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

bool check_picture_header(const std::vector<uint8_t>& bytes, const std::string& name) {
    if (bytes.size() > std::size_t(INT_MAX)) VNT_THROW("Picture is too large to decode: " + name);
    int width = 0, height = 0, channels_in_file = 0;
    // A header stb cannot read is no picture to it (sizes far beyond the limit included).
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels_in_file)) return false;
    const auto w = std::uint64_t(width > 0 ? width : 0), h = std::uint64_t(height > 0 ? height : 0);
    if (w > max_picture_side || h > max_picture_side || w * h > max_picture_pixels)
        VNT_THROW("Picture " + name + " is too large: " + std::to_string(w) + "x" + std::to_string(h) +
                  " pixels, at most " + std::to_string(max_picture_side) + " a side and " +
                  std::to_string(max_picture_pixels) + " in all");
    return true;
}

full_image_t decode_image(const std::vector<uint8_t>& bytes, bool alpha, const std::string& name) {
    // Without a header the decoder knows there is nothing to decode: the image records' own error.
    if (!check_picture_header(bytes, name)) throw std::runtime_error("Image can not be zero size");
    int width = 0, height = 0, channels_in_file = 0;
    const int channels = alpha ? 4 : 3;
    unsigned char* decoded =
        stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels_in_file, channels);
    std::shared_ptr<unsigned char> pixels(decoded, [](unsigned char* p) { stbi_image_free(p); });
    if (!decoded) {
        // The decoder rejected the file. Without a size this is the image records' own error.
        if (width <= 0 || height <= 0) throw std::runtime_error("Image can not be zero size");
        VNT_THROW("Failed to decode picture " + name + ": " + (stbi_failure_reason() ? stbi_failure_reason() : ""));
    }
    const image_format format(uint32_t(width), uint32_t(height), camera_orientation::deg_0, false, 0, std::nullopt);
    return full_image_t(bpc8_image_t(std::move(pixels),
                                     alpha ? interfaces::pixel_format::rgba : interfaces::pixel_format::rgb, format));
}

full_image_t full_image_t::load(const std::string& path, bool alpha) {
    return decode_image(resource_manager::instance().get_data(path, file_kind::texture), alpha, path);
}

} // namespace vnt
