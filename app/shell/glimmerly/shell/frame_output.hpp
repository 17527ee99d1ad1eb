#pragma once
// The road of a processed frame out of the application: read back as packed 8-bit BGR, sent
// unmirrored to the virtual camera and, mirrored and JPEG-encoded, to the control page's preview.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <opencv2/core.hpp>

#include <vnt/types/full_image.hpp>

#include "glimmerly/platform/virtual_camera.hpp"
#include "vnt/kpl/interfaces/offscreen_effect_player.hpp"
#include "vnt/kpl/interfaces/image_processing_result.hpp"
#include "vnt/kpl/interfaces/pixel_buffer.hpp"
#include "vnt/kpl/renderer.hpp"

namespace glimmerly {

inline constexpr std::int32_t output_frame_width = 1920;
inline constexpr std::int32_t output_frame_height = 1080;

// Where processed frames go. Shared by every frame callback; set up once at start.
struct frame_sinks {
    // The camera other programs see; frames are dropped while it is empty.
    std::shared_ptr<virtual_camera> camera;
    // How a picture reaches the page's preview (sendPreviewFrame); not called while empty.
    std::function<void(const cv::Mat&)> send_preview;
};

// What the callbacks of one processed frame carry: the sinks, the background picture (not read
// here) and the frame size.
struct frame_output_state {
    std::shared_ptr<const frame_sinks> sinks;
    cv::Mat background;
    std::int32_t height = output_frame_height;
    std::int32_t width = output_frame_width;
};

// What every camera's frame callback holds: weak references to the offscreen effect player and
// the texture renderer (frames are dropped once either is gone) and the output state.
struct frame_callback_state {
    std::weak_ptr<vnt::kpl::interfaces::offscreen_effect_player> player;
    std::weak_ptr<vnt::render::renderer> renderer;
    frame_output_state output;
};

// The mirror flag: false at start, set by the page's "mirrorCamera", read for every camera frame.
std::atomic<bool>& mirrorFlag();

// The camera's frame callback: wraps the image's planes in a pixel buffer without copying and
// queues it on the player, upright, with the mirror flag's value as the mirroring request. The
// result callback keeps the renderer alive while the frame is processed.
void onCameraFrame(vnt::full_image_t image, const frame_callback_state& state);
std::function<void(vnt::full_image_t)> makeFrameCallback(frame_callback_state state);

// The result callback of one frame: nothing for an empty result, else the result's image as
// bpc8_bgr handed to outputProcessedFrame.
void onFrameProcessed(const std::shared_ptr<vnt::kpl::interfaces::image_processing_result>& result,
                      const frame_output_state& state);

// Sends one read-back frame: nothing unless the buffer is width x height with a row stride of
// width * 3 bytes; then the preview gets the mirrored picture and the virtual camera the frame
// as it is, while the buffer's data is kept alive.
void outputProcessedFrame(const std::shared_ptr<vnt::kpl::interfaces::pixel_buffer>& buffer,
                          const frame_output_state& state);

} // namespace glimmerly
