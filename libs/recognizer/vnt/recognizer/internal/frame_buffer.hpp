#pragma once
// A named single-frame exchange buffer between two threads: a push replaces the frame held (the
// caller gets back what was there), a pop takes it out. Frames move by swapping, never by copying.
//
// Threads: push, pop and clear serialise on the buffer's mutex. The pop callback runs on the popping
// thread with the mutex held and must not use the same buffer; set it before frames flow.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "vnt/types/frame_data.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

// Storage of one frame that moves frames in and out by swapping.
class swapable_storage {
public:
    // Swaps the stored frame with `frame`.
    void put(frame_data& frame) noexcept { m_frame.swap(frame); }
    // Swaps the stored frame out into `frame`, then empties the storage.
    void take(frame_data& frame) {
        m_frame.swap(frame);
        m_frame = frame_data();
    }

private:
    frame_data m_frame;
};

template <typename storage_t>
class frame_buffer : public logged_object {
public:
    explicit frame_buffer(const char* name) : logged_object(name) {}
    ~frame_buffer() override = default;

    // `frame` afterwards holds what the buffer held: an empty frame or the replaced one.
    void push(frame_data& frame) {
        std::lock_guard lock(m_mutex);
        m_storage.put(frame);
        m_has_frame = true;
        m_pushed.notify_one();
    }

    // Moves the held frame into `frame` and calls the pop callback; false (frame untouched) when the
    // buffer is empty.
    bool pop(frame_data& frame) {
        std::lock_guard lock(m_mutex);
        if (!m_has_frame) return false;
        m_storage.take(frame);
        if (m_on_pop) m_on_pop();
        m_has_frame = false;
        return true;
    }

    // Discards the held frame.
    void clear() {
        frame_data discarded;
        std::lock_guard lock(m_mutex);
        m_has_frame = false;
        m_storage.put(discarded);
    }

    void set_on_pop_callback(std::function<void()> callback) { m_on_pop = std::move(callback); }

    bool has_frame() const { return m_has_frame; }

private:
    std::atomic<bool> m_has_frame{false};
    std::mutex m_mutex;
    std::condition_variable m_pushed;
    storage_t m_storage;
    std::function<void()> m_on_pop;
};

} // namespace vnt
