#include "glimmerly/shell/frame_output.hpp"

#include "vnt/kpl/pixel_buffer_from_image.hpp"

namespace glimmerly {

std::atomic<bool>& mirrorFlag() {
    static std::atomic<bool> mirror{false};
    return mirror;
}

void onCameraFrame(vnt::full_image_t image, const frame_callback_state& state) {
    const auto player = state.player.lock();
    std::shared_ptr<vnt::render::renderer> renderer = state.renderer.lock();
    if (!player || !renderer) return;
    auto buffer = vnt::kpl::makePixelBufferFromImage(image);
    if (!buffer) return;
    player->process_image_async(
        std::move(buffer), 0, mirrorFlag().load(),
        [renderer = std::move(renderer),
         output = state.output](std::shared_ptr<vnt::kpl::interfaces::image_processing_result> result) {
            onFrameProcessed(result, output);
        },
        0);
}

std::function<void(vnt::full_image_t)> makeFrameCallback(frame_callback_state state) {
    return [state = std::move(state)](vnt::full_image_t image) { onCameraFrame(std::move(image), state); };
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
