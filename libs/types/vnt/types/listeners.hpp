#pragma once
// The listener interfaces through which hosts hear the engine, the record an effect-info listener
// receives, and the engine-internal listener of recognizer feature parameters. Each listener set of
// the effect player and the effect manager (vnt::smart_ptr_observable) holds shared pointers to one
// of these interfaces.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vnt/types/interfaces/feature_id.hpp"
#include "vnt/types/interfaces/frame_records.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class frame_data;

// What an effect needs.
struct effect_info {
    effect_info(std::string url, std::unordered_set<feature_id> recognizer_features, bool uses_audio, bool uses_video,
                bool uses_touches, bool uses_bg_separation)
        : url(std::move(url)), recognizer_features(std::move(recognizer_features)), uses_audio(uses_audio),
          uses_video(uses_video), uses_touches(uses_touches), uses_bg_separation(uses_bg_separation) {}

    std::string url;
    std::unordered_set<feature_id> recognizer_features;
    bool uses_audio;
    bool uses_video;
    bool uses_touches;
    bool uses_bg_separation;
};

// Durations in seconds: the last frame's and the running average.
class VNT_EXPORT frame_duration_listener {
public:
    virtual ~frame_duration_listener() = default;
    virtual void on_recognizer_frame_duration_changed(float instant, float averaged) = 0;
    virtual void on_camera_frame_duration_changed(float instant, float averaged) = 0;
    virtual void on_render_frame_duration_changed(float instant, float averaged) = 0;
};

class VNT_EXPORT face_number_listener {
public:
    virtual ~face_number_listener() = default;
    virtual void on_face_number_changed(int faces) = 0;
};

class VNT_EXPORT frame_data_listener {
public:
    virtual ~frame_data_listener() = default;
    virtual void on_frame_data_processed(std::shared_ptr<frame_data> frame_data) = 0;
};

// The point of interest in 0..1 of the frame.
class VNT_EXPORT camera_poi_listener {
public:
    virtual ~camera_poi_listener() = default;
    virtual void on_camera_poi_changed(float x, float y) = 0;
};

class VNT_EXPORT effect_info_listener {
public:
    virtual ~effect_info_listener() = default;
    virtual void on_effect_info_updated(effect_info info) = 0;
};

class VNT_EXPORT effect_activation_completion_listener {
public:
    virtual ~effect_activation_completion_listener() = default;
    virtual void on_effect_activation_completed(const std::string& url) = 0;
};

class VNT_EXPORT error_listener {
public:
    virtual ~error_listener() = default;
    virtual void on_error(const std::string& domain, const std::string& message) = 0;
};

class VNT_EXPORT hint_listener {
public:
    virtual ~hint_listener() = default;
    virtual void on_hint(const std::string& hint) = 0;
};

class VNT_EXPORT effect_event_listener {
public:
    virtual ~effect_event_listener() = default;
    virtual void on_effect_event(const std::string& name,
                                 const std::unordered_map<std::string, std::string>& params) = 0;
};

class VNT_EXPORT effect_activated_listener {
public:
    virtual ~effect_activated_listener() = default;
    virtual void on_effect_activated(const std::string& url) = 0;
};

} // namespace vnt::interfaces

namespace vnt {

using feature_params_map = std::unordered_map<interfaces::feature_id, std::vector<interfaces::feature_parameter>>;

// Hears every published set of recognizer feature parameters (the whole map each time).
class feature_params_listener {
public:
    using function = std::function<void(const feature_params_map&)>;

    explicit feature_params_listener(function on_changed) : m_on_changed(std::move(on_changed)) {}

    void on_params_changed(const feature_params_map& params) { m_on_changed(params); }

private:
    function m_on_changed;
};

} // namespace vnt
