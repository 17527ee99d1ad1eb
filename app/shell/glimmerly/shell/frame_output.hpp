#pragma once
// The road of a processed frame out of the application: read back once (four bytes a pixel when
// an output thread takes it, else packed 8-bit BGR), sent unmirrored to the virtual camera and,
// mirrored and JPEG-encoded, to the control page's preview when the page is ready for a picture.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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
    // Whether the page wants a picture now (connected, and it took the last one); a preview is
    // made only then. Unset: always.
    std::function<bool()> preview_wanted;
    // The size the page shows the preview at (width, height; {0, 0}: not known): the picture is
    // scaled down to fit it, keeping its aspect ratio, before it is sent. Unset: the frame's size.
    std::function<std::pair<int, int>()> preview_size;
};

struct frame_output_state;

// The output thread of the frame road: the GL worker hands it each read-back frame and goes on
// with the next. At most one frame waits; a newer one takes its place and the older goes back to
// its pool unsent.
class frame_output_worker {
public:
    frame_output_worker();
    // The waiting frame is dropped; the one being sent is finished first.
    ~frame_output_worker();
    frame_output_worker(const frame_output_worker&) = delete;
    frame_output_worker& operator=(const frame_output_worker&) = delete;

    void post(std::shared_ptr<vnt::kpl::interfaces::pixel_buffer> frame, const frame_output_state& state);
    // Blocks until no frame waits and none is being sent.
    void drain();

    struct counts {
        std::uint64_t sent = 0;     // frames given to outputProcessedFrame
        std::uint64_t replaced = 0; // waiting frames a newer one took the place of
    };
    counts statistics() const;

private:
    void run();

    struct pending;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unique_ptr<pending> m_waiting;
    bool m_busy = false;
    bool m_stop = false;
    counts m_counts;
    std::thread m_thread;
};

// What the callbacks of one processed frame carry: the sinks, the output thread (none: the
// frame is sent on the GL worker), the background picture (not read here) and the frame size.
struct frame_output_state {
    std::shared_ptr<const frame_sinks> sinks;
    std::shared_ptr<frame_output_worker> worker;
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

// The result callback of one frame: nothing for an empty result; else, with an output thread, the
// result's image as bpc8_bgra posted to it, without one, as bpc8_bgr handed to
// outputProcessedFrame.
void onFrameProcessed(const std::shared_ptr<vnt::kpl::interfaces::image_processing_result>& result,
                      const frame_output_state& state);

// Sends one read-back frame: nothing unless the buffer is width x height, bpc8_bgr with a row
// stride of width * 3 bytes or bpc8_bgra with one of at least width * 4; then the preview gets
// the picture (to be mirrored; scaled down to the page's size when it is known and smaller, for
// four-byte frames) when it is wanted, and the virtual camera the frame as it is,
// while the buffer's data is kept alive.
void outputProcessedFrame(const std::shared_ptr<vnt::kpl::interfaces::pixel_buffer>& buffer,
                          const frame_output_state& state);

} // namespace glimmerly
