// The video track: frame queue, playback clock and range around a decoder.
#include "vnt/video_player/video_track.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "vnt/utils/error.hpp"
#include "vnt/video_player/internal/video_track-ffmpeg.hpp"

namespace vnt {

namespace video_clock {
namespace {
// Plays a decoder's pictures against a clock. decode() fills a short queue, newest at the front,
// and get_frame() takes from the back whatever has fallen due, asking the notifier for more while
// the track plays. The position is not counted up but derived from the clock, an origin and the
// range start, so starting, resuming and looping all work by moving the origin. End markers travel
// through the queue like pictures and tell the taking side when to restart the clock. Where both
// locks are held, m_state_lock is taken before m_queue_lock, and that order must be kept.
std::int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Null selects the steady clock; a source set here replaces it for every track, including those
// already running.
std::atomic<source> g_source{nullptr};
} // namespace

void set_source(source now) { g_source.store(now, std::memory_order_release); }

std::int64_t now_us() {
    const source now = g_source.load(std::memory_order_acquire);
    return now ? now() : steady_now();
}
} // namespace video_clock

namespace {
// Stands in where there is no picture, so a newly built frame has an implementation to call even
// when it was given a null one.
class empty_impl final : public video_track::frame::p_impl {
public:
    empty_impl() : p_impl(0, 0, 0, 0) {}
    std::pair<int, int> get_size() const override { return {0, 0}; }
    bool is_empty() const override { return true; }
    int get_stride() const override { return 0; }
};
} // namespace

video_track::frame::frame() : m_p_impl(std::make_unique<empty_impl>()) {}
video_track::frame::frame(std::unique_ptr<p_impl> impl) : m_p_impl(std::move(impl)) {
    if (!m_p_impl) m_p_impl = std::make_unique<empty_impl>();
}
video_track::frame::~frame() = default;

void video_track::p_impl::set_load_state(int state) {
    // Stored before the callback runs, so a callback that reads the state sees the new value.
    m_load_state.store(state, std::memory_order_release);
    if (m_loading_callback) m_loading_callback(state == ready);
}

video_track::video_track(const std::string& path, std::function<void(bool)> loading_callback, int filtering,
                         name_origin origin)
    : m_clock_origin(video_clock::now_us()), m_path(path) {
    // The file is opened inside this call and the loading callback fires there, before m_p_impl is
    // set, so the callback must not use this track yet.
    m_p_impl = ffmpeg_video::open_file(path, std::move(loading_callback), filtering, origin == name_origin::host);
    VNT_CHECK(m_p_impl != nullptr);
}

video_track::video_track(int fd, std::function<void(bool)> /*loading_callback*/, int /*filtering*/)
    : m_clock_origin(video_clock::now_us()), m_path(std::to_string(fd)) {
    // Always throws, so no track is ever built from a descriptor here.
    ffmpeg_video::open_descriptor(fd);
}

video_track::video_track(std::unique_ptr<p_impl> impl, std::string path)
    : m_clock_origin(video_clock::now_us()), m_p_impl(std::move(impl)), m_path(std::move(path)) {
    VNT_CHECK(m_p_impl != nullptr);
}

video_track::~video_track() {
    // Has to come before the notifier is cleared, since the call reads m_notifier; the decoder is
    // released last.
    notify_decoding_not_required();
    m_notifier.store(nullptr);
    m_p_impl.reset();
}

void video_track::set_notifier(const std::shared_ptr<decoding_state_notifier>& notifier) {
    std::lock_guard lock(m_state_lock);
    m_notifier.store(notifier);
    // A notifier attached during playback missed the request sent by set_playback(), so it is
    // repeated. It is called with m_state_lock held.
    if (m_state.load() == playing) notify_decoding_required();
}

void video_track::notify_decoding_required() {
    if (m_broken.load(std::memory_order_acquire)) return;
    if (auto notifier = m_notifier.load()) notifier->on_decoding_required(this);
}

void video_track::notify_decoding_not_required() {
    if (auto notifier = m_notifier.load()) notifier->on_decoding_not_required(this);
}

std::uint64_t video_track::get_end() const {
    return std::min(m_range_end.load(std::memory_order_acquire), m_p_impl->get_duration());
}

// The start is limited by the end, which is itself limited by the duration: a start of 12 s in a
// 10 s file becomes 10 s.
std::uint64_t video_track::get_start() const {
    return std::min(m_range_start.load(std::memory_order_acquire), get_end());
}

// With the origin at 1000000, the clock at 3500000 and a start of 2000000, the position is
// 4500000. An origin ahead of the clock counts as no time elapsed. The result is not limited to
// the range end.
std::uint64_t video_track::get_position() const {
    const std::int64_t elapsed = video_clock::now_us() - m_clock_origin.load(std::memory_order_acquire);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)) + get_start();
}

// The range is stored first because get_start() reads it. The origin is taken after play()
// returns, so time spent there does not count as playback. Frames from the previous range stay
// queued; pop_frame() sorts them out.
void video_track::set_playback(std::uint64_t start, std::uint64_t end, bool loop) {
    std::lock_guard lock(m_state_lock);
    m_range_start.store(start, std::memory_order_release);
    m_range_end.store(end, std::memory_order_release);
    const std::uint64_t position = get_start();
    m_position.store(position, std::memory_order_release);
    m_loop = loop;
    m_p_impl->play(position, loop);
    m_clock_origin.store(video_clock::now_us(), std::memory_order_release);
    m_state.store(playing, std::memory_order_release);
    notify_decoding_required();
}

// The clock keeps running while paused; resume() makes up for it by moving the origin.
void video_track::pause() {
    std::lock_guard lock(m_state_lock);
    if (m_state.load() != playing) return;
    m_p_impl->on_pause();
    m_state.store(paused, std::memory_order_release);
    notify_decoding_not_required();
}

// Works only from a pause; a stopped track needs set_playback(). Decoding is not requested here
// but by the next get_frame().
void video_track::resume() {
    std::lock_guard lock(m_state_lock);
    if (m_state.load() != paused) return;
    // get_position() = now - origin + start must continue from the last frame taken; a position
    // before the range start (a seek lands on the key frame before it) continues from the start.
    const std::uint64_t start = get_start();
    const std::uint64_t from = std::max(m_position.load(std::memory_order_acquire), start);
    // With a start of 2000000, a last frame at 4500000 and the clock at 10000000, the origin
    // becomes 7500000, and get_position() gives 4500000 again.
    m_clock_origin.store(video_clock::now_us() - static_cast<std::int64_t>(from - start), std::memory_order_release);
    m_state.store(playing, std::memory_order_release);
}

void video_track::stop() {
    std::lock_guard lock(m_state_lock);
    if (m_state.load() != stopped) {
        m_p_impl->on_stop();
        m_state.store(stopped, std::memory_order_release);
        std::lock_guard queue(m_queue_lock);
        m_queue.clear();
    }
    notify_decoding_not_required();
}

bool video_track::is_playing() const { return m_state.load(std::memory_order_acquire) == playing; }

bool video_track::has_queued_frames() {
    std::lock_guard queue(m_queue_lock);
    return !m_queue.empty();
}

// Once set, the flag makes notify_decoding_required() and decode() refuse work, and nothing here
// clears it.
void video_track::mark_broken() {
    m_broken.store(true, std::memory_order_release);
    m_state.store(stopped, std::memory_order_release);
    notify_decoding_not_required();
}

// With `force` it waits for loading to finish and decodes one frame even when the track is not
// playing. m_state_lock is held throughout, so pausing or stopping waits for the decoder.
void video_track::decode(bool force) {
    std::lock_guard lock(m_state_lock);
    while (force && m_p_impl->get_load_state() == p_impl::loading) std::this_thread::yield();
    if (m_broken.load(std::memory_order_acquire) || m_p_impl->get_load_state() == p_impl::failed) {
        notify_decoding_not_required();
        return;
    }
    if (force || m_state.load() == playing) decode_next();
}

void video_track::decode_next() {
    {
        std::lock_guard queue(m_queue_lock);
        // At most four entries are held. The queue lock is released before decoding, so frames can
        // be taken meanwhile.
        if (m_queue.size() > 3) {
            notify_decoding_not_required();
            return;
        }
    }
    frame decoded = m_p_impl->decode_next_frame();
    const std::uint64_t ts = decoded.get_timestamp();
    // An empty frame without the end timestamp carries nothing to show and is not queued.
    if (decoded.is_empty() && ts != end_of_stream) return;

    const std::uint64_t end = get_end();
    // The end itself belongs to the range: with an end of 5000000, a picture at 5000000 is inside
    // and one at 5040000 is past it.
    const bool past_end = end > 0 && (ts > end || ts == end_of_stream);
    if (past_end && m_loop) {
        // The render thread restarts its clock when it takes the end marker, after the last frames
        // of this pass, so none of them is dropped; the picture past the range end is not shown.
        {
            std::lock_guard queue(m_queue_lock);
            m_queue.push_front(ts == end_of_stream ? std::move(decoded) : ffmpeg_video::make_end_marker());
        }
        m_p_impl->seek(get_start());
        return;
    }
    {
        std::lock_guard queue(m_queue_lock);
        m_queue.push_front(std::move(decoded));
    }
    if (past_end) {
        // Only the state changes; the queue is kept, so get_frame() can still deliver the last
        // pictures.
        m_state.store(stopped, std::memory_order_release);
        notify_decoding_not_required();
    }
}

// Takes the oldest entry if it is due at `t`; an end marker is due at any time, subject to
// `took_picture`. Returns false and leaves `out` alone when nothing can be taken.
bool video_track::pop_frame(std::uint64_t t, frame& out, bool took_picture) {
    std::lock_guard queue(m_queue_lock);
    if (m_last_taken > t) {
        // Time went back (a new range): frames queued for the later time are dropped.
        std::erase_if(m_queue, [t](const frame& f) { return f.get_timestamp() > t; });
    }
    if (m_queue.empty()) return false;
    const std::uint64_t ts = m_queue.back().get_timestamp();
    if (ts > t && ts != end_of_stream) return false;
    // An end marker waits for the next call when a picture was just taken, so the last picture of a
    // pass is shown before the clock restarts.
    if (ts == end_of_stream && took_picture) return false;
    out = std::move(m_queue.back());
    m_queue.pop_back();
    // Holds the time asked for, not the frame's own timestamp. After a marker it is reset to 0,
    // which is not above any `t`, so the jump back to the range start does not erase the new
    // pass's frames.
    m_last_taken = t;
    if (ts == end_of_stream) {
        // A new pass starts now: the frames behind the marker belong to it.
        m_last_taken = 0;
    }
    return true;
}

// Returns the newest picture that is due and drops older ones: with 0, 40000 and 80000 queued at
// time 90000, the last is returned. The result is empty when no new picture is due, so the caller
// keeps showing the previous one.
video_track::frame video_track::get_frame() {
    frame result;
    std::uint64_t t = get_position();
    frame taken;
    bool took_picture = false;
    while (pop_frame(t, taken, took_picture)) {
        if (taken.get_timestamp() == end_of_stream) {
            const std::uint64_t start = get_start();
            // The new pass starts when its marker is taken, not when the decoder reached the end.
            // `t` moves to the start too, so the rest of this loop judges frames by the new pass.
            m_clock_origin.store(video_clock::now_us(), std::memory_order_release);
            m_position.store(start, std::memory_order_release);
            t = start;
            continue;
        }
        m_position.store(taken.get_timestamp(), std::memory_order_release);
        result = std::move(taken);
        took_picture = true;
    }
    // Repeated on each call because decode_next() calls decoding off when the queue is full;
    // taking frames has to start it again.
    if (m_state.load(std::memory_order_acquire) == playing) notify_decoding_required();
    return result;
}

} // namespace vnt
