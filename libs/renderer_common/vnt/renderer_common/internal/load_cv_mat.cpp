/*
 * Fetches an image resource, checks its header, decodes it with stb_image and wraps the pixels in
 * a matrix returned beside their owner.
 */
#include "vnt/renderer_common/internal/load_cv_mat.hpp"

#include <stdexcept>

#include <stb_image.h>

#include "vnt/types/image_loading.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

std::pair<cv::Mat, image_owner> load_cv_mat(const std::string& name) {
    int width = 0, height = 0, channels = 0;
    uint8_t* pixels = nullptr;
    {
        const std::vector<uint8_t> bytes =
            scoped_singleton<resource_manager>::instance().get_data(name, file_kind::texture);
        check_picture_header(bytes, name); // the size limit, before anything is allocated
        // stb takes an int length; a larger resource leaves pixels null and ends in the throw
        // below.
        if (bytes.size() <= size_t(INT32_MAX))
            pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 0);
    }
    // Taken before the matrix is built, so an exception there still frees the pixels.
    image_owner owner(pixels, [](uint8_t* p) { stbi_image_free(p); });
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        VNT_THROW("Cannot decode image " + name + ": " + (reason ? reason : "unknown reason"));
    }
    cv::Mat matrix(height, width, CV_8UC(channels), pixels);
    return {matrix, std::move(owner)};
}

} // namespace vnt
