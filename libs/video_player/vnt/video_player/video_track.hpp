#pragma once
// One playing video: a decoder behind `video_track::p_impl` (FFmpeg for files), a small queue of
// decoded frames, a playback clock, a playback range with an optional loop and the link to the
// video player's notifier. The player's decoding thread fills the queue through `decode`; the render
// thread takes the frame due now through `get_frame`. `video_track::frame` is a move-only handle to
// one decoded RGBA picture with the filtering it is to be shown with; whoever shows it uploads the
// pixels (the scene, through its render engine).
//
// Times are unsigned 64-bit microseconds, compared unsigned; `end_of_stream` (all bits set) is the
// timestamp of an end marker and, as a range end, stands for the end of the video.
//
// Threads: `decode`, `set_playback`, `pause`, `resume`, `stop` and `set_notifier` serialise on the
// track's state lock; `get_frame` takes only the queue lock and reads the clock, position and
// playback state as atomics, so the render thread never waits for a decoding step. Lock order:
// state lock, queue lock, notifier.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vnt/types/data.hpp"

namespace vnt {

// The steady clock the tracks read, in microseconds. Tests replace the source (a plain function) to
// step the clock themselves; null restores the steady clock. Any thread.
namespace video_clock {
using source = std::int64_t (*)();
void set_source(source now);
std::int64_t now_us();
} // namespace video_clock

class video_track final {
public:
    static constexpr std::uint64_t end_of_stream = ~std::uint64_t{0};

    // Implemented by the video player: tells its decoding thread which tracks want frames.
    class decoding_state_notifier {
    public:
        virtual ~decoding_state_notifier() = default;
        virtual void on_decoding_required(video_track* track) = 0;
        virtual void on_decoding_not_required(video_track* track) = 0;
    };

    // One decoded picture (or an end marker, or nothing).
    class frame {
    public:
        class p_impl {
        public:
            p_impl(std::uint64_t timestamp, int width, int height, int filtering)
                : timestamp(timestamp), width(width), height(height), filtering(filtering) {}
            virtual ~p_impl() = default;
            virtual std::pair<int, int> get_size() const { return {width, height}; }
            virtual data_t get_pixel_data() { return {}; }
            // Component order of the pixels: 0 RGBA, 1 BGRA.
            virtual int get_swizzle() const { return 0; }
            virtual bool is_empty() const = 0;
            // Bytes per row.
            virtual int get_stride() const = 0;
            virtual bool is_ready() const { return true; }

            std::uint64_t timestamp;
            int width;
            int height;
            int filtering; // 1 linear, anything else nearest
        };

        frame(); // an empty frame
        explicit frame(std::unique_ptr<p_impl> impl);
        frame(frame&&) noexcept = default;
        frame& operator=(frame&&) noexcept = default;
        frame(const frame&) = delete;
        frame& operator=(const frame&) = delete;
        ~frame();

        std::uint64_t get_timestamp() const { return m_p_impl->timestamp; }
        std::pair<int, int> get_size() const { return m_p_impl->get_size(); }
        data_t get_pixel_data() { return m_p_impl->get_pixel_data(); }
        int get_swizzle() const { return m_p_impl->get_swizzle(); }
        bool is_empty() const { return m_p_impl->is_empty(); }
        // The track's filtering: 1 linear, anything else nearest.
        int get_filtering() const { return m_p_impl->filtering; }
        int get_stride() const { return m_p_impl->get_stride(); }
        bool is_ready() const { return m_p_impl->is_ready(); }

    private:
        std::unique_ptr<p_impl> m_p_impl;
    };

    // The decoder. Its fields are fixed in its constructor (load state, sizes, rate, duration);
    // `decode_next_frame` and `seek` run under the owning track's state lock.
    class p_impl {
    public:
        static constexpr int ready = 0;
        static constexpr int loading = 1;
        static constexpr int failed = 2;

        p_impl(int filtering, std::function<void(bool)> loading_callback)
            : m_filtering(filtering), m_loading_callback(std::move(loading_callback)) {}
        virtual ~p_impl() = default;
        p_impl(const p_impl&) = delete;
        p_impl& operator=(const p_impl&) = delete;

        virtual std::pair<int, int> get_size() const { return {m_width, m_height}; }
        virtual void play(std::uint64_t position, bool /*loop*/) { seek(position); }
        virtual void on_pause() {}
        virtual void on_stop() {}
        virtual std::uint64_t get_duration() const { return m_duration; }
        virtual std::uint64_t get_frame_rate() const { return m_frame_rate; }
        // The next picture, an end marker, or an empty frame when there is nothing to give.
        virtual frame decode_next_frame() = 0;
        virtual float get_rotation() const = 0;
        virtual void seek(std::uint64_t position) = 0;

        // Stores the state, then calls the loading callback with (state == ready) when it has one.
        void set_load_state(int state);
        int get_load_state() const { return m_load_state.load(std::memory_order_acquire); }
        int get_filtering() const { return m_filtering; }

    protected:
        std::uint64_t m_duration = 0;
        std::uint64_t m_frame_rate = 0;
        int m_width = 0;
        int m_height = 0;
        int m_filtering;
        std::atomic<int> m_load_state{loading};
        std::function<void(bool)> m_loading_callback;
    };

    // Who named the file: an effect (scripts, configuration, backgrounds), whose names must be
    // relative, without a scheme and without "..", or the host (the camera mock), which may give
    // absolute paths.
    enum class name_origin { effect, host };

    // Opens the file (resolved through the resource manager) with FFmpeg; the callback has been
    // called with the load result before the constructor returns. A failed load still builds the
    // track, which then gives only empty frames. An empty callback is allowed.
    video_track(const std::string& path, std::function<void(bool)> loading_callback, int filtering,
                name_origin origin = name_origin::effect);
    // Always throws the engine error "only android supports loading resources by descriptor".
    video_track(int fd, std::function<void(bool)> loading_callback, int filtering);
    // A track over a decoder of the caller's (the path only names it in messages).
    video_track(std::unique_ptr<p_impl> impl, std::string path);
    ~video_track();
    video_track(const video_track&) = delete;
    video_track& operator=(const video_track&) = delete;

    virtual void set_notifier(const std::shared_ptr<decoding_state_notifier>& notifier);

    // Plays [start, end) (clamped to the duration) from its start; end_of_stream: to the end.
    void set_playback(std::uint64_t start, std::uint64_t end, bool loop);
    void pause();
    // Continues from the last frame taken (never before the range start).
    void resume();
    void stop();
    bool is_playing() const;
    // Whether decoded frames (or the end marker) still wait to be taken: a track that stopped at the
    // end of its range has not been shown to the end until this is false.
    bool has_queued_frames();

    // One decoding step (the player's thread): decodes a frame when playing or when `force` is set,
    // unless more than 3 wait; `force` first waits while the decoder is still loading.
    void decode(bool force);
    // The newest frame due now, or an empty frame. Render thread.
    frame get_frame();

    std::pair<int, int> get_size() const { return m_p_impl->get_size(); }
    std::uint64_t get_duration() const { return m_p_impl->get_duration(); }
    std::uint64_t get_frame_rate() const { return m_p_impl->get_frame_rate(); }
    float get_rotation() const { return m_p_impl->get_rotation(); }
    // The decoder's next frame, bypassing queue and clock.
    frame next_frame() { return m_p_impl->decode_next_frame(); }

    const std::string& get_path() const { return m_path; }
    // After a decoding step threw: the track decodes nothing more and leaves the notifier's set.
    void mark_broken();

    std::uint64_t get_position() const;

private:
    std::uint64_t get_end() const;
    std::uint64_t get_start() const;
    void decode_next();
    bool pop_frame(std::uint64_t t, frame& out, bool took_picture);
    void notify_decoding_required();
    void notify_decoding_not_required();

    static constexpr int playing = 0;
    static constexpr int paused = 1;
    static constexpr int stopped = 2;

    std::atomic<std::uint64_t> m_position{0};
    std::uint64_t m_last_taken = 0; // under the queue lock
    std::atomic<std::uint64_t> m_range_start{0};
    std::atomic<std::uint64_t> m_range_end{0};
    std::atomic<std::int64_t> m_clock_origin;
    std::mutex m_state_lock;
    std::atomic<int> m_state{stopped};
    std::mutex m_queue_lock;
    std::deque<frame> m_queue; // newest at the front
    std::unique_ptr<p_impl> m_p_impl;
    std::atomic<std::shared_ptr<decoding_state_notifier>> m_notifier;
    bool m_loop = false;
    std::atomic<bool> m_broken{false};
    std::string m_path;
};

} // namespace vnt
