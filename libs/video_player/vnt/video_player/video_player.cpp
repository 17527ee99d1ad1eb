// The video player: one decoding thread serving every track of an effect player.
#include "vnt/video_player/video_player.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "vnt/utils/error.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

namespace {

// Tells the decoding thread which tracks want frames.
class video_player_notifier final : public video_track::decoding_state_notifier, public logged_object {
public:
    video_player_notifier() : logged_object("video_player_fame_notifier") {}

    void on_decoding_required(video_track* track) override {
        {
            std::lock_guard lock(m_mutex);
            m_tracks.insert(track);
        }
        m_condition.notify_all();
    }

    void on_decoding_not_required(video_track* track) override {
        std::lock_guard lock(m_mutex);
        m_tracks.erase(track);
    }

    void wake() {
        {
            std::lock_guard lock(m_mutex);
            // The flag outlasts the notification, so a wake-up sent before the thread reaches its
            // wait is not lost.
            m_wake = true;
        }
        m_condition.notify_all();
    }

    // Sleeps until a track wants frames or a wake-up comes.
    void wait_for_work() {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [this] { return !m_tracks.empty() || m_wake; });
        // A wake-up is spent here, and several sent before this point count as one. Tracks stay in
        // the set until they withdraw, so the next call returns at once while one still wants
        // frames.
        m_wake = false;
    }

private:
    std::mutex m_mutex;
    bool m_wake = false;
    std::unordered_set<video_track*> m_tracks;
    std::condition_variable m_condition;
};

} // namespace

struct video_player::p_impl : logged_object {
    p_impl() : logged_object("video_player"), notifier(std::make_shared<video_player_notifier>()) { start(); }

    ~p_impl() override {
        stop();
        // The tracks are destroyed here, on the destroying thread, after the thread was joined.
        pending_additions.clear();
        tracks.clear();
    }

    void start() {
        bool expected = false;
        // A second call while running returns here, without resuming tracks or replacing the
        // joinable thread.
        if (!running.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
        notifier->wake();
        // The new thread does not exist yet, so the list can be walked without the mutex.
        for (auto& track : tracks) track->resume();
        thread = std::thread([this] { decoding_loop(); });
    }

    void stop() {
        // Cleared before the flag below, so a thread that starts late and resets stop_requested
        // still sees running as false and leaves its loop.
        running.store(false, std::memory_order_release);
        {
            std::lock_guard lock(mutex);
            stop_requested = true;
        }
        condition.notify_all();
        // The thread can be asleep in either of two waits, so both are woken before the join.
        notifier->wake();
        if (thread.joinable()) thread.join();
        for (auto& track : tracks) track->pause();
    }

    void decoding_loop() {
        {
            std::lock_guard lock(mutex);
            stop_requested = false;
        }
        while (running.load(std::memory_order_acquire)) decode_pass();
    }

    // Registers the pending additions and destroys the pending removals; called with the mutex held.
    void apply_pending() {
        for (auto& track : pending_additions) tracks.push_back(std::move(track));
        // Moving leaves null pointers behind; without this the next pass would register them as
        // tracks.
        pending_additions.clear();
        // Removals come after additions, so a track added and removed between two passes is still
        // found and destroyed.
        for (video_track* removed : pending_removals)
            std::erase_if(tracks,
                          [removed](const std::unique_ptr<video_track>& track) { return track.get() == removed; });
        pending_removals.clear();
    }

    void decode_pass() {
        {
            std::unique_lock lock(mutex);
            // With no track registered, only an addition or a stop ends this wait. Otherwise the
            // thread sleeps in the notifier below, with the mutex released so that other threads
            // can add and remove tracks.
            if (tracks.empty() && pending_additions.empty())
                condition.wait(lock, [this] { return !pending_additions.empty() || stop_requested; });
            apply_pending();
            if (stop_requested) return;
        }
        notifier->wait_for_work();
        decode_all(false);
    }

    void decode_all(bool force) {
        for (auto& track : tracks) {
            // An exception leaving the thread function would end the process, so each track's
            // failure is caught inside the loop and the remaining tracks still get their step.
            try {
                track->decode(force);
            } catch (const std::exception& error) {
                m_logger.error("Decoding failed, the video stops: %s. For: %s", error.what(),
                               track->get_path().c_str());
                track->mark_broken();
            } catch (...) {
                m_logger.error("Decoding failed, the video stops. For: %s", track->get_path().c_str());
                track->mark_broken();
            }
        }
    }

    // Walked without the mutex: it belongs to the decoding thread while that runs, and to the
    // controlling thread before its start and after its join.
    std::vector<std::unique_ptr<video_track>> tracks;
    std::thread thread;
    std::mutex mutex;
    std::unordered_set<video_track*> pending_removals;
    std::vector<std::unique_ptr<video_track>> pending_additions;
    std::condition_variable condition;
    std::shared_ptr<video_player_notifier> notifier;
    std::atomic<bool> running{false};
    // Guarded by the mutex, as the wait in decode_pass tests it.
    bool stop_requested = false;
};

video_player::video_player() : m_p_impl(std::make_unique<p_impl>()) {}

// Defined here, where p_impl is complete, because unique_ptr needs the full type to delete it.
video_player::~video_player() = default;

video_track* video_player::add_track(std::unique_ptr<video_track> track) {
    // Read before the move below, which leaves the parameter null.
    video_track* pointer = track.get();
    if (!pointer) return nullptr;
    {
        std::lock_guard lock(m_p_impl->mutex);
        // Set before the track is queued, so the decoding thread never meets one without a
        // notifier.
        track->set_notifier(m_p_impl->notifier);
        m_p_impl->pending_additions.push_back(std::move(track));
    }
    m_p_impl->notifier->wake();
    m_p_impl->condition.notify_one();
    return pointer;
}

void video_player::remove_track(video_track* track) {
    if (!track) return;
    std::lock_guard lock(m_p_impl->mutex);
    // The pointer is only compared with owned tracks later, and repeated requests collapse into
    // one. No wake-up is sent, so the track lives until the next pass.
    m_p_impl->pending_removals.insert(track);
}

void video_player::start() { m_p_impl->start(); }

void video_player::stop() { m_p_impl->stop(); }

bool video_player::decode_step(std::uint64_t /*elapsed_ms*/, bool force) {
    // The decoding thread walks the track list unlocked, so a step here must not overlap with it.
    VNT_CHECK_MSG(!m_p_impl->running.load(std::memory_order_acquire),
                  "decode_step needs a stopped video player (its decoding thread runs)");
    {
        std::lock_guard lock(m_p_impl->mutex);
        m_p_impl->apply_pending();
    }
    m_p_impl->decode_all(force);
    return !m_p_impl->tracks.empty();
}

} // namespace vnt
