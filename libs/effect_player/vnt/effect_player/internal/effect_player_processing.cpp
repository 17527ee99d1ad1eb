// The effect player's photo and video processing: frames recognised and drawn synchronously, one
// call per frame, into a caller's buffer, and the sounds of a video recording written as a WAV file.
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "vnt/audio_player/audio_mixer.hpp"
#include "vnt/audio_player/wav_writer.hpp"
#include "vnt/effect_player/internal/effect/effect_context.hpp"
#include "vnt/effect_player/internal/effect_player.hpp"
#include "vnt/effect_player/internal/processor/frame_processor.hpp"
#include "vnt/effect_player/internal/video_output.hpp"
#include "vnt/recognizer/heavy_features.hpp"
#include "vnt/types/engine_errors.hpp"
#include "vnt/types/not_owning_shared.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace {

using interfaces::pixel_format;

constexpr int default_video_passes = 3;
constexpr int photo_passes = 5;

// A quarter turn swaps the sides of an upright picture, so callers exchange width and height when
// this is true. A half turn keeps them and returns false.
bool turned(camera_orientation orientation) {
    return orientation == camera_orientation::deg_90 || orientation == camera_orientation::deg_270;
}

// Whether the pass found something to track: a fitted first face or a hand.
bool found_face_or_hand(const frame_data& frame) {
    if (frame.try_get_data<hand_skelet_result>()) return true;
    const auto* faces = frame.try_get_data<frx_recognition_result>();
    return faces && !faces->faces.empty() && faces->faces.front().face_rect.valid != 0;
}

// The trailing parentheses zero the bytes, so the buffer holds no leftover memory before a draw
// fills it. The deleter uses delete[] to match the array form of new.
data_t allocate(std::size_t size) {
    return data_t(data_t::uptr(new unsigned char[size](), [](unsigned char* p) { delete[] p; }), size);
}

} // namespace

void effect_player::start_video_processing(int64_t width, int64_t height, camera_orientation orientation,
                                           bool recording, bool offline) {
    // Both sides are later narrowed to uint32_t for resize and to int32_t for on_surface_changed,
    // so the smaller of the two ranges is the limit here.
    constexpr int64_t largest = std::numeric_limits<int32_t>::max();
    if (width <= 0 || height <= 0 || width > largest || height > largest)
        VNT_THROW_ARGUMENT("Video size " + std::to_string(width) + "x" + std::to_string(height) + " is not valid");
    auto expected = rendering_mode::live_input;
    // The exchange tests and claims the mode in one step, so of two starts racing each other just
    // one goes on and the other throws before it touches the recognizer or the effect.
    if (!m_rendering_mode.compare_exchange_strong(expected, rendering_mode::video_processing))
        VNT_THROW_LOGIC("Video processing was already started");
    {
        std::lock_guard lock(m_render_mutex);
        // Pending effect changes are applied before the effect is looked up, so the check below
        // sees the effect that is going to be drawn. A throw here comes after the mode has already
        // switched.
        m_effect_manager.update(true);
        auto fx = effect();
        if (!fx)
            VNT_THROW_AS(runtime_error, "\"Start video processing\" without active effect context attempt",
                         m_logger.tag());
        fx->update();
    }
    // From here on the sizes are those of the upright picture: 1920x1080 at deg_90 becomes
    // 1080x1920. draw_video_frame_core checks its buffer against these stored values, not against
    // the size of each frame.
    if (turned(orientation)) std::swap(width, height);
    m_video_width = static_cast<uint32_t>(width);
    m_video_height = static_cast<uint32_t>(height);
    // Zero doubles as the mark for "no time drawn yet", which gives the first drawn frame an extra
    // decode step.
    m_video_time = 0;
    // Not under the render mutex: the pass that stop waits for may report to listeners that take it.
    m_recognizer.stop();
    m_video_player.stop();
    {
        std::lock_guard lock(m_render_mutex);
        if (auto fx = effect()) {
            fx->reset(recording ? 1 : std::numeric_limits<uint64_t>::max());
            if (recording) fx->on_video_record_start(true, false);
            fx->resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
            fx->on_surface_changed(static_cast<int32_t>(width), static_cast<int32_t>(height));
        }
    }
    // The mode changes while the recognizer is stopped, between the stop above and the start
    // below, so no pass runs half in one mode and half in the other.
    m_recognizer.set_offline_mode(offline);
    m_recognizer.start();
}

void effect_player::stop_video_processing(bool recording) {
    auto expected = rendering_mode::video_processing;
    // The mode goes back to live input first, so from this point new calls to process or draw a
    // video frame are refused while the rest is being undone.
    if (!m_rendering_mode.compare_exchange_strong(expected, rendering_mode::live_input))
        VNT_THROW_LOGIC("`start_video_processing` was not called");
    {
        std::lock_guard lock(m_render_mutex);
        auto fx = effect();
        if (!fx) return;
        fx->update();
    }
    m_recognizer.stop();
    {
        std::lock_guard lock(m_render_mutex);
        if (auto fx = effect()) {
            if (recording) {
                fx->on_video_record_end();
                fx->reset(0);
            }
            // The effect was resized to the video at the start. The effect manager still has the
            // live effect and surface sizes, which may differ from each other, so each is handed
            // back to its own call.
            const auto fx_size = m_effect_manager.effect_size();
            const auto surface = m_effect_manager.surface_size();
            fx->resize(static_cast<uint32_t>(fx_size.width), static_cast<uint32_t>(fx_size.height));
            fx->on_surface_changed(surface.width, surface.height);
        }
    }
    // Offline mode is switched off whatever the start chose, again while the recognizer is
    // stopped.
    m_recognizer.set_offline_mode(false);
    m_recognizer.start();
    m_video_player.start();
}

std::shared_ptr<interfaces::frame_data>
effect_player::process_video_frame_data(const std::shared_ptr<interfaces::frame_data>& frame,
                                        std::optional<int> passes) {
    // A second call made while one is running is refused at once and does not wait. The lock is
    // held to the end because the passes below change the recognizer's feature set, which two
    // calls would overwrite for each other.
    std::unique_lock video_lock(m_video_mutex, std::try_to_lock);
    if (!video_lock.owns_lock()) VNT_THROW_LOGIC("`process_video_frame` doesn't support concurent invocations");
    if (m_rendering_mode != rendering_mode::video_processing)
        VNT_THROW_LOGIC("`start_video_processing` was not called");
    if (!frame) VNT_THROW_ARGUMENT("frame: the frame data must not be empty");
    const auto& input = engine_frame_data(frame, "frame");
    {
        // The lock covers just the check for an effect. The recognition passes run without the
        // render mutex, so drawing is not held up by them.
        std::lock_guard lock(m_render_mutex);
        if (!effect())
            VNT_THROW_AS(runtime_error, "'Process video frame' without active effect context attempt", m_logger.tag());
    }
    const int count = passes.value_or(default_video_passes);
    if (count < 1) VNT_THROW_ARGUMENT("passes: " + std::to_string(count) + " recognition passes are not possible");
    update_recognizer_features();
    // The full set is read after the update, so it holds what the effect needs now. The light set
    // is the same without the heavy features, and the two are equal when the effect uses none of
    // those.
    const auto all = m_recognizer.get_features();
    auto light = all;
    for (const auto id : features::heavy_feature_ids()) light.erase(id);
    // Runs on the normal way out and on a throw, so a call that ends during the light passes does
    // not leave the recognizer without its heavy features.
    const auto restore = [&] {
        if (m_recognizer.get_features() != all) m_recognizer.set_features(all);
    };
    // With a single pass there is no light stage: that one pass has to deliver every feature.
    if (count > 1 && m_recognizer.get_features() != light) m_recognizer.set_features(light);

    const auto* image = input.try_get_data<full_image_t>();
    const auto* faces = input.try_get_data<external_faces_data>();
    // Counts down the passes in a row without a face or hand; a find sets it back to 3 before the
    // decrement. With 10 passes and nothing found, i = 10, 9 and 8 bring it to 0, i jumps to 3,
    // and the loop goes on with the two full passes, 2 and 1: five passes in place of ten.
    int countdown = 3;
    frame_data out;
    try {
        for (int i = count; i >= 1; --i) {
            // The last two passes run every feature.
            if (i == 2 && m_recognizer.get_features() != all) m_recognizer.set_features(all);
            // Each pass starts from a fresh frame with its own number but the same time stamp,
            // image and external faces, so no result of an earlier pass is carried along as input.
            frame_data work;
            {
                std::lock_guard lock(m_frame_mutex);
                work.frame_number = static_cast<uint64_t>(++m_frame_number);
            }
            work.timestamp_us = input.timestamp_us;
            if (image) work.add_new_data<full_image_t>(*image);
            if (faces) work.add_new_data<external_faces_data>(*faces);
            add_feature_params_to_fd(work);
            // Recognised in place: a pass that fails is reported instead of being waited for forever.
            if (!m_recognizer.process(work)) VNT_THROW("Recognition of the video frame failed");
            // Each pass replaces the result of the one before, so the caller gets the last pass
            // alone, not a merge.
            out = std::move(work);
            if (found_face_or_hand(out)) countdown = 3;
            if (--countdown == 0) {
                // Light passes left over are skipped by setting i to 3, which the loop's decrement
                // turns into 2, where the full set is switched on. If the full set is already
                // active there is nothing more to gain, and the loop ends with the result it has.
                if (i >= 3 && m_recognizer.get_features() != all)
                    i = 3;
                else
                    break;
            }
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return std::make_shared<frame_data>(std::move(out));
}

std::shared_ptr<interfaces::frame_data> effect_player::process_video_frame(full_image_t image,
                                                                           std::optional<int> passes) {
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(std::move(image));
    return process_video_frame_data(frame, passes);
}

data_t effect_player::draw_video_frame_core(const std::shared_ptr<interfaces::frame_data>& frame, int64_t time_ns,
                                            pixel_format format, data_t buffer) {
    if (m_rendering_mode != rendering_mode::video_processing)
        VNT_THROW_LOGIC("`start_video_processing` was not called");
    // The format, the frame and its image are checked before the render mutex is taken, so a bad
    // argument fails without any decoding or drawing.
    check_video_output_format(format);
    if (!frame) VNT_THROW_ARGUMENT("frame: the frame data must not be empty");
    auto& fd = engine_frame_data(frame, "frame");
    const auto& image = fd.get_data<full_image_t>();
    const auto image_format = image.get_format();
    auto width = image_format.width;
    auto height = image_format.height;
    // These are the upright sizes of this frame's own image, which draw_to_buffer takes as its
    // input size. The output size comes from the start of video processing instead.
    if (turned(image_format.orientation)) std::swap(width, height);

    pixel_format produced;
    std::size_t pixels = 0;
    {
        std::lock_guard lock(m_render_mutex);
        auto fx = effect();
        if (!fx)
            VNT_THROW_AS(runtime_error, "\"Draw video frame\" without active effect context attempt", m_logger.tag());
        fx->update();
        // draw_to_buffer writes the effect size, which video processing set to the start's size.
        const auto fx_width = std::max<std::size_t>(m_video_width, 1);
        const auto fx_height = std::max<std::size_t>(m_video_height, 1);
        pixels = fx_width * fx_height;
        // A video started at 1280x720 needs 1280 * 720 * 4 = 3,686,400 bytes. A buffer made for a
        // 640x480 image has 1,228,800 and is refused here, before the draw could write past its
        // end.
        if (!buffer.data || buffer.size < pixels * 4)
            VNT_THROW_ARGUMENT("buffer: " + std::to_string(buffer.size) + " bytes cannot hold a " +
                               std::to_string(fx_width) + "x" + std::to_string(fx_height) + " RGBA frame");
        // Time since the last drawn frame in whole microseconds, so time_ns must not fall from one
        // frame to the next. While the stored time is 0 one step is added: a first frame at 0
        // gives 0 + 1 = 1 and still gets a decoded video picture, where 0 steps would skip the
        // decoder. A frame 40,000,000 ns after a nonzero time gives 40,000.
        auto steps = (time_ns - m_video_time) / 1000;
        if (m_video_time == 0) ++steps;
        if (steps != 0) m_video_player.decode_step(static_cast<uint64_t>(steps), true);
        produced = fx->draw_to_buffer(fd, width, height, buffer.data.get(), static_cast<uint64_t>(time_ns));
    }
    m_video_time = time_ns;
    // The effect reports which channel order it wrote; the pixels are then reordered in place to
    // the one asked for, so no second buffer is needed.
    convert_pixel_order(buffer.data.get(), pixels, format, produced);
    return buffer;
}

data_t effect_player::draw_video_frame(const std::shared_ptr<interfaces::frame_data>& frame, int64_t time_ns,
                                       pixel_format format) {
    if (!frame) VNT_THROW_ARGUMENT("frame: the frame data must not be empty");
    const auto image_format = engine_frame_data(frame, "frame").get_data<full_image_t>().get_format();
    // The sides need no swap for a turned image, since their product is the same. The buffer fits
    // as long as the frame has at least as many pixels as the video was started with.
    const std::size_t size = std::size_t{image_format.width} * image_format.height * 4;
    return draw_video_frame_core(frame, time_ns, format, allocate(size));
}

// The caller provides the memory here, and the returned data_t is the same buffer, handed through
// the draw.
data_t effect_player::draw_video_frame_allocated(const std::shared_ptr<interfaces::frame_data>& frame, int64_t time_ns,
                                                 pixel_format format, data_t buffer) {
    return draw_video_frame_core(frame, time_ns, format, std::move(buffer));
}

// Runs a whole video session for one picture: start in offline mode, recognise, draw at time 0,
// stop. It therefore cannot run while the host has its own video processing open.
void effect_player::process_image_frame_data(frame_data& frame, pixel_format format, data_t& buffer) {
    const auto* input_img = frame.try_get_data<full_image_t>();
    VNT_CHECK_MSG(input_img, "Input full image is null");
    check_video_output_format(format);
    const auto image_format = input_img->get_format();
    // Read before the start, because after a failed start the mode alone cannot tell whose session
    // is open.
    const bool was_live = m_rendering_mode == rendering_mode::live_input;
    try {
        start_video_processing(image_format.width, image_format.height, image_format.orientation, false, true);
    } catch (...) {
        // A start that switched to video processing and then failed (no effect) switches back; a
        // host's own video processing, which made the start fail at once, is left alone.
        if (was_live && m_rendering_mode == rendering_mode::video_processing) stop_video_processing(false);
        throw;
    }
    try {
        // The wrapper only lends the caller's frame to an interface that wants a shared pointer;
        // the frame outlives the call, and the result is a new frame.
        const auto recognised = process_video_frame_data(not_owning_shared(&frame), photo_passes);
        buffer = draw_video_frame_core(recognised, 0, format, std::move(buffer));
    } catch (...) {
        // A failure in recognition or drawing still has to close the session, or the player would
        // stay in video mode and refuse the next image.
        stop_video_processing(false);
        throw;
    }
    stop_video_processing(false);
}

data_t effect_player::process_image(full_image_t image, pixel_format format) {
    // The format is read before the image is moved into the frame, after which the image may no
    // longer be asked.
    const auto image_format = image.get_format();
    auto buffer =
        allocate(std::size_t{image_format.width} * image_format.height * bpc8_image_t::bytes_per_pixel(format));
    frame_data frame;
    frame.add_new_data<full_image_t>(std::move(image));
    process_image_frame_data(frame, format, buffer);
    return buffer;
}

data_t effect_player::process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame,
                                               pixel_format format) {
    if (!frame) VNT_THROW_ARGUMENT("frame: the frame data must not be empty");
    auto& fd = engine_frame_data(frame, "frame");
    const auto* input_image = fd.try_get_data<full_image_t>();
    VNT_CHECK_MSG(input_image, "Image is null in frame data");
    const auto image_format = input_image->get_format();
    auto buffer =
        allocate(std::size_t{image_format.width} * image_format.height * bpc8_image_t::bytes_per_pixel(format));
    process_image_frame_data(fd, format, buffer);
    return buffer;
}

std::vector<unsigned char> effect_player::process_image_data(const std::vector<unsigned char>& pixels, int width,
                                                             int height, camera_orientation orientation, bool mirroring,
                                                             pixel_format input_format, pixel_format output_format) {
    // Negative sides have to be refused before the casts below, which would turn them into huge
    // sizes.
    if (width <= 0 || height <= 0)
        VNT_THROW_ARGUMENT("Image size " + std::to_string(width) + "x" + std::to_string(height) + " is not valid");
    const std::size_t count = std::size_t(width) * std::size_t(height);
    const std::size_t input_size = count * bpc8_image_t::bytes_per_pixel(input_format);
    // A longer vector is accepted and its surplus ignored; only the first input_size bytes are
    // copied.
    if (pixels.size() < input_size)
        VNT_THROW_ARGUMENT("pixels: " + std::to_string(pixels.size()) + " bytes cannot hold a " +
                           std::to_string(width) + "x" + std::to_string(height) + " image");
    // The image gets its own copy of the pixels, so it does not depend on how long the caller's
    // vector lives. The array deleter has to be named because the pointer type is a plain unsigned
    // char.
    std::shared_ptr<unsigned char> plane(new unsigned char[input_size], std::default_delete<unsigned char[]>());
    std::memcpy(plane.get(), pixels.data(), input_size);
    const image_format format(static_cast<uint32_t>(width), static_cast<uint32_t>(height), orientation, mirroring, 0,
                              std::nullopt);
    frame_data frame;
    frame.add_new_data<full_image_t>(bpc8_image_t(std::move(plane), input_format, format));

    std::vector<unsigned char> output(count * bpc8_image_t::bytes_per_pixel(output_format));
    // The draw writes straight into the vector through this view, which spares a copy. The vector
    // must not be resized while the view is in use.
    auto buffer = data_t::create_non_owning(output.data(), output.size());
    process_image_frame_data(frame, output_format, buffer);
    return output;
}

void effect_player::write_recorded_audio(const std::string& path, int64_t length_ms) {
    std::vector<sound_event> events;
    {
        // Only fetching the events needs the lock. Mixing and writing the file can take long and
        // run outside it, so rendering goes on meanwhile.
        std::lock_guard lock(m_render_mutex);
        if (auto fx = effect()) events = fx->get_recorded_sound_events();
    }
    // A length of 0 asks for one worked out from the recorded events; any other value is used as
    // given. The events are then mixed onto silence of that length.
    if (length_ms == 0) length_ms = recorded_audio_length(events);
    auto sample = silent_recording(length_ms);
    audio_mixer mixer;
    mixer.mix(sample, std::move(events), 1.0f);
    write_wav(sample, path);
}

void effect_player::on_video_record_start(bool keep_sound) {
    std::lock_guard lock(m_render_mutex);
    // Without an effect the call does nothing. The host picks keep_sound here, while
    // start_video_processing passes false for it.
    if (auto fx = effect()) fx->on_video_record_start(true, keep_sound);
}

void effect_player::on_video_record_end() {
    std::lock_guard lock(m_render_mutex);
    if (auto fx = effect()) fx->on_video_record_end();
}

} // namespace vnt
