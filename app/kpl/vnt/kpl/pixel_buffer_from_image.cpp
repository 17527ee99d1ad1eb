/*
 * Wraps the planes of a YUV engine image in a pixel buffer, choosing the buffer format by
 * arithmetic on the enum and giving each plane its row length.
 */
#include "vnt/kpl/pixel_buffer_from_image.hpp"

#include <iostream>

namespace vnt::kpl {

std::shared_ptr<interfaces::pixel_buffer> makePixelBufferFromImage(const vnt::full_image_t& image) {
    const vnt::image_format format = image.get_format();
    if (!image.has_data<vnt::yuv_image_t>()) {
        std::cout << "[ERROR] not yuv image" << std::endl;
        return {};
    }
    const vnt::yuv_image_t yuv = image.get_data<vnt::yuv_image_t>();
    const vnt::yuv_format_t& layout = yuv.get_yuv_format();
    const bool nv12 = layout.format == vnt::yuv_format::nv12;
    // A standard other than bt601 is handled as bt709, and a range other than full as video.
    const bool bt601 = layout.standard == vnt::color_std::bt601;
    const bool full = layout.range == vnt::color_range::full;
    // Within the nv12 and the i420 group: bt601 full, bt601 video, bt709 full, bt709 video.
    const int offset = (bt601 ? 0 : 2) + (full ? 0 : 1);
    const auto first = nv12 ? pixel_buffer_format::nv12_bt601_full : pixel_buffer_format::i420_bt601_full;
    // Relies on both groups listing their enumerators in the same order: nv12, bt709 and video
    // give 2 + 1 = 3, and nv12_bt601_full + 3 is nv12_bt709_video.
    const auto buffer_format = static_cast<pixel_buffer_format>(static_cast<std::int32_t>(first) + offset);

    const auto width = static_cast<std::int32_t>(format.width);
    const auto height = static_cast<std::int32_t>(format.height);
    std::vector<plane_data> planes;
    if (nv12) {
        // Interleaved chroma has half the samples per row at two bytes each, so its rows are as
        // long as the luma rows.
        planes = {{yuv.get_plane<0>(), 0, width}, {yuv.get_plane<1>(), 0, width}};
    } else {
        // The engine image keeps its chroma rows packed at half the width.
        planes = {
            {yuv.get_plane<0>(), 0, width}, {yuv.get_plane<1>(), 0, width / 2}, {yuv.get_plane<2>(), 0, width / 2}};
    }
    return interfaces::pixel_buffer::create(planes, buffer_format, width, height);
}

} // namespace vnt::kpl
