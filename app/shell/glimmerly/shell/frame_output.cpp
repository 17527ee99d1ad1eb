/*
 * Carries camera images through the effect player and hands the processed pictures to the preview
 * and the virtual camera. onCameraFrame queues an image on the player, whose result comes back to
 * onFrameProcessed; that either posts the picture to frame_output_worker or has it sent directly,
 * and both ways end in outputProcessedFrame. The worker's mutex guards its waiting slot, flags and
 * counts, and one condition variable wakes both its thread and callers of drain().
 */
#include "glimmerly/shell/frame_output.hpp"

#include "vnt/kpl/pixel_buffer_from_image.hpp"

#include <algorithm>

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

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
    // The mirror flag is read when the frame is queued, so a change applies from the next camera
    // frame on and frames already queued keep the old value.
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

struct frame_output_worker::pending {
    std::shared_ptr<vnt::kpl::interfaces::pixel_buffer> frame;
    frame_output_state state;
};

// The thread starts inside this initialiser and uses the other members at once, so m_thread has to
// stay the last member declared in the class.
frame_output_worker::frame_output_worker() : m_thread([this] { run(); }) {}

frame_output_worker::~frame_output_worker() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so run() cannot miss it between testing its condition and going to
        // sleep. A thread busy sending sees it at its next wait, and join() blocks until then.
        m_stop = true;
        m_waiting.reset();
    }
    m_changed.notify_all();
    m_thread.join();
}

void frame_output_worker::post(std::shared_ptr<vnt::kpl::interfaces::pixel_buffer> frame,
                               const frame_output_state& state) {
    std::unique_ptr<pending> older;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) return;
        older = std::move(m_waiting);
        // If B, C and D arrive while A is being sent, C replaces B and D replaces C: replaced
        // grows by 2, and only A and D count as sent.
        if (older) ++m_counts.replaced;
        m_waiting = std::make_unique<pending>(pending{std::move(frame), state});
        // The waiting frame never keeps the worker alive (nor ends it on its own thread).
        m_waiting->state.worker.reset();
    }
    // Both run() and drain() may be waiting here; waking just one could pick drain(), and the new
    // frame would go unnoticed.
    m_changed.notify_all();
    // The replaced frame's buffer goes back to its pool here, outside the lock.
}

void frame_output_worker::drain() {
    std::unique_lock lock(m_mutex);
    // A stop also ends the wait, whether or not a frame is still being sent.
    m_changed.wait(lock, [this] { return m_stop || (!m_waiting && !m_busy); });
}

frame_output_worker::counts frame_output_worker::statistics() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

void frame_output_worker::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_waiting; });
        if (m_stop) return;
        // Emptying the slot and setting m_busy happen under one lock, so drain() cannot find both
        // clear while a frame is in hand.
        std::unique_ptr<pending> next = std::move(m_waiting);
        m_busy = true;
        lock.unlock();
        outputProcessedFrame(next->frame, next->state);
        // The buffer is released before m_busy is cleared, so a finished drain() means the worker
        // no longer holds the frame it sent.
        next.reset();
        lock.lock();
        m_busy = false;
        ++m_counts.sent;
        m_changed.notify_all();
    }
}

namespace {

// The picture's size fitted into the page's shown size, aspect ratio kept, never larger than the
// picture; the picture's own size while the page's is unknown.
cv::Size previewSizeFor(cv::Size picture, const frame_sinks* sinks) {
    if (!sinks->preview_size) return picture;
    const auto [width, height] = sinks->preview_size();
    if (width <= 0 || height <= 0 || (width >= picture.width && height >= picture.height)) return picture;
    // At least one side of the page's area is smaller here, so the scale is below 1. A 1920x1080
    // picture in a 640x480 area takes min(0.333, 0.444) and becomes 640x360; the lower bound of 1
    // keeps a very thin picture from rounding to nothing.
    const double scale = std::min(double(width) / picture.width, double(height) / picture.height);
    return {std::max(1, int(picture.width * scale + 0.5)), std::max(1, int(picture.height * scale + 0.5))};
}

} // namespace

void onFrameProcessed(const std::shared_ptr<vnt::kpl::interfaces::image_processing_result>& result,
                      const frame_output_state& state) {
    if (!result) return;
    if (state.worker) {
        // The output thread flips the rows while it converts, if they come bottom first.
        result->get_image_as_stored(vnt::kpl::pixel_buffer_format::bpc8_bgra,
                                    [&state](std::shared_ptr<vnt::kpl::interfaces::pixel_buffer> buffer) {
                                        if (buffer) state.worker->post(std::move(buffer), state);
                                    });
        return;
    }
    result->get_image(
        vnt::kpl::pixel_buffer_format::bpc8_bgr,
        [state](std::shared_ptr<vnt::kpl::interfaces::pixel_buffer> buffer) { outputProcessedFrame(buffer, state); });
}

void outputProcessedFrame(const std::shared_ptr<vnt::kpl::interfaces::pixel_buffer>& buffer,
                          const frame_output_state& state) {
    if (!buffer || buffer->plane_count() < 1) return;
    const bool four = buffer->format() == vnt::kpl::pixel_buffer_format::bpc8_bgra;
    const int stride = buffer->stride(0);
    if (buffer->width(0) != state.width || buffer->height(0) != state.height) return;
    // Four-byte rows may carry padding because their stride is passed on. Three-byte rows must be
    // packed, 5760 bytes for a width of 1920, because send_frame gets a pointer and no stride.
    if (four ? stride < state.width * 4 : stride != state.width * 3) return;
    const std::shared_ptr<std::uint8_t> data = buffer->data(0);
    if (!data) return;
    const frame_sinks* sinks = state.sinks.get();
    if (!sinks) return;
    // The picture's top row and the step to the next row down: rows stored bottom first are read
    // backwards by libyuv, which flips them for free while it converts or scales.
    const bool bottom_first = four && buffer->rows_bottom_first();
    // For 1080 rows of 7680 bytes stored bottom first, top lies 1079 * 7680 = 8286720 bytes in and
    // step is -7680.
    const std::uint8_t* top = data.get() + (bottom_first ? static_cast<size_t>(state.height - 1) * stride : 0);
    const int step = bottom_first ? -stride : stride;
    if (sinks->send_preview && (!sinks->preview_wanted || sinks->preview_wanted())) {
        const cv::Size size(state.width, state.height);
        const cv::Size shown = four ? previewSizeFor(size, sinks) : size;
        // Three-byte frames always take this branch, as they are neither scaled nor flipped; that
        // is why the other branch can fix its picture at CV_8UC4.
        if (shown == size && !bottom_first) {
            // This Mat only points into the buffer, so a receiver that needs the picture after the
            // call has to copy it.
            sinks->send_preview(cv::Mat(size, four ? CV_8UC4 : CV_8UC3, data.get(), static_cast<size_t>(stride)));
        } else {
            // The output thread's own picture, kept for the next frame: no allocation per frame.
            thread_local cv::Mat scaled;
            scaled.create(shown, CV_8UC4);
            if (shown == size)
                libyuv::ARGBCopy(top, step, scaled.data, static_cast<int>(scaled.step), scaled.cols, scaled.rows);
            else
                libyuv::ARGBScale(top, step, state.width, state.height, scaled.data, static_cast<int>(scaled.step),
                                  scaled.cols, scaled.rows, libyuv::kFilterBox);
            // The next frame on this thread that needs scaling or flipping writes into the same
            // memory, so this picture too is good only during the call.
            sinks->send_preview(scaled);
        }
    }
    if (sinks->camera) {
        if (four)
            sinks->camera->send_frame_bgra(top, step);
        else
            sinks->camera->send_frame(data.get());
    }
}

} // namespace glimmerly
