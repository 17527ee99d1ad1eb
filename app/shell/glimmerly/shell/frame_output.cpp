#include "glimmerly/shell/frame_output.hpp"

namespace glimmerly {

std::atomic<bool>& mirrorFlag() {
    static std::atomic<bool> mirror{false};
    return mirror;
}

void onFrameProcessed(const std::shared_ptr<vnt::kpl::interfaces::image_processing_result>& result,
                      const frame_output_state& state) {
    if (!result) return;
    result->get_image(
        vnt::kpl::pixel_buffer_format::bpc8_bgr,
        [state](std::shared_ptr<vnt::kpl::interfaces::pixel_buffer> buffer) { outputProcessedFrame(buffer, state); });
}

void outputProcessedFrame(const std::shared_ptr<vnt::kpl::interfaces::pixel_buffer>& buffer,
                          const frame_output_state& state) {
    if (!buffer || buffer->plane_count() < 1) return;
    if (buffer->width(0) != state.width || buffer->height(0) != state.height || buffer->stride(0) != state.width * 3)
        return;
    const std::shared_ptr<std::uint8_t> data = buffer->data(0);
    if (!data) return;
    const cv::Mat picture(state.height, state.width, CV_8UC3, data.get());
    if (state.sinks && state.sinks->send_preview) state.sinks->send_preview(picture);
    if (state.sinks && state.sinks->camera) state.sinks->camera->send_frame(data.get());
}

} // namespace glimmerly
