#pragma once
// Helpers of the effect player's tests: a player of a given effect size, small camera images and a
// list of values that a recognizer or listener thread fills and a test waits on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "vnt/effect_player/internal/effect_player.hpp"
#include "vnt/effect_player/internal/effect_player_configuration.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::test {

inline std::unique_ptr<effect_player> make_player(int32_t width = 64, int32_t height = 64) {
    effect_player_configuration configuration(width, height);
    configuration.set_audio_enabled(false);
    return std::make_unique<effect_player>(configuration);
}

// A grey rgba picture.
inline full_image_t rgba_image(uint32_t width = 8, uint32_t height = 8, bool mirrored = false) {
    std::shared_ptr<unsigned char> pixels(new unsigned char[width * height * 4],
                                          std::default_delete<unsigned char[]>());
    std::fill(pixels.get(), pixels.get() + width * height * 4, static_cast<unsigned char>(128));
    return full_image_t(
        bpc8_image_t(pixels, interfaces::pixel_format::rgba,
                     image_format(width, height, camera_orientation::deg_0, mirrored, 0, std::nullopt)));
}

// Values added from any thread; `wait_for` blocks until a value satisfies the predicate (the timeout
// is a failure guard only).
template <typename T>
class shared_list {
public:
    void add(T value) {
        {
            std::lock_guard lock(m_mutex);
            m_values.push_back(std::move(value));
        }
        m_cv.notify_all();
    }
    std::vector<T> values() const {
        std::lock_guard lock(m_mutex);
        return m_values;
    }
    bool wait_for(const std::function<bool(const T&)>& predicate) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& value : m_values)
                if (predicate(value)) return true;
            return false;
        });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<T> m_values;
};

} // namespace vnt::test
