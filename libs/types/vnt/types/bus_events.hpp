#pragma once
// The events that travel through the event manager, and the record in which the effect context
// notes the sounds started while a video is recorded. Publishers make bus events with
// std::make_shared and publish each once; receivers get them as shared pointers to const and
// downcast to the class whose type id they registered for.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vnt/types/interfaces/feature_id.hpp"
#include "vnt/types/interfaces/touch.hpp"
#include "vnt/utils/event.hpp"
#include "vnt/types/listeners.hpp"

namespace vnt {

struct touch_event : base_event<touch_event, 6> {
    enum class event_type : std::int16_t {
        touches_began = 1,
        touches_moved = 2,
        // Also sent for every still active touch when the input manager forces them to end.
        touches_ended = 3,
        touches_cancelled = 4,
    };
    using touch_map = std::unordered_map<std::int64_t, interfaces::touch>;

    touch_event(touch_map touches, event_type type) : type(type), touches(std::move(touches)) {}

    event_type type;
    touch_map touches; // keyed by touch id
};

struct gesture_event : base_event<gesture_event, 6> {
    enum class event_type : std::int16_t {
        long_tap = 1,      // position
        double_tap = 2,    // position
        swipe = 3,         // direction components
        scale = 4,         // scale
        rotation = 5,      // angle
        gesture_ended = 6, // name of the gesture that ended
    };
    using data_t = std::variant<std::pair<float, float>, std::pair<std::int64_t, std::int64_t>, float, std::string>;

    gesture_event(data_t data, event_type type) : type(type), data(std::move(data)) {}

    // The payload of a swipe: the direction components truncated toward zero. A NaN component
    // becomes 0 and one outside the 64-bit range the nearest end of it.
    static data_t swipe_data(float x, float y) {
        return std::pair<std::int64_t, std::int64_t>(swipe_component(x), swipe_component(y));
    }

    event_type type;
    data_t data;

private:
    static std::int64_t swipe_component(float value) {
        if (std::isnan(value)) return 0;
        // 2^63 is exactly representable as a float; every float below it converts.
        constexpr float limit = 9223372036854775808.0f;
        if (value >= limit) return std::numeric_limits<std::int64_t>::max();
        if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(value);
    }
};

struct effect_event : base_event<effect_event, 6> {
    using params_t = std::unordered_map<std::string, std::string>;

    // Published by the engine itself, with no parameters, right after a changed feature set.
    static constexpr const char* recognizer_features_update = "recognizer_features_update";

    effect_event(const std::string& name, const params_t& params) : name(name), params(params) {}

    std::string name;
    params_t params;
};

// A complete snapshot of the scene's feature parameters, not a delta.
struct feature_params_event : base_event<feature_params_event, 6> {
    explicit feature_params_event(const feature_params_map& params) : params(params) {}

    feature_params_map params;
};

struct recognition_features_event : base_event<recognition_features_event, 6> {
    recognition_features_event(std::set<interfaces::feature_id> features, std::optional<unsigned int> max_faces)
        : features(std::move(features)), max_faces(max_faces) {}

    std::set<interfaces::feature_id> features; // ascending id order
    // Absent when the effect tracks no face; the player then uses its own maximum.
    std::optional<unsigned int> max_faces;
};

// Not a bus event: one sound start noted while a video is recorded.
struct sound_event {
    std::string sound;          // file name of the track
    bool play = true;           // a start of playing
    bool loop = false;          // the track plays looped
    double start_ms = 0;        // where in the sound playing starts
    double end_ms = 0;          // where it ends; 0 is the end of the sound
    std::int64_t offset_ms = 0; // since the recording started
};

} // namespace vnt
