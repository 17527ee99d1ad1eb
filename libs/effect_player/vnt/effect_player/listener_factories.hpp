#pragma once
// Listener objects made from plain functions, for the effect player's and the effect manager's
// listener sets. Each listener keeps its own copy of the function(s) and calls them with the
// arguments unchanged, on whatever thread the engine notifies from; a listener made from an empty
// function throws std::bad_function_call when it is called.
//
// Exported: hosts call the factories.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "vnt/types/listeners.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

using duration_callback = std::function<void(float instant, float averaged)>;

VNT_EXPORT std::shared_ptr<interfaces::error_listener>
make_error_listener(const std::function<void(const std::string& domain, const std::string& message)>& callback);
VNT_EXPORT std::shared_ptr<interfaces::camera_poi_listener>
make_camera_poi_listener(const std::function<void(float x, float y)>& callback);
VNT_EXPORT std::shared_ptr<interfaces::effect_event_listener> make_effect_event_listener(
    const std::function<void(const std::string& name, const std::unordered_map<std::string, std::string>& params)>&
        callback);
VNT_EXPORT std::shared_ptr<interfaces::face_number_listener>
make_face_number_listener(const std::function<void(int faces)>& callback);
// The callbacks serve, in order, the recognizer, camera and render frame durations.
VNT_EXPORT std::shared_ptr<interfaces::frame_duration_listener>
make_frame_duration_listener(const duration_callback& recognizer, const duration_callback& camera,
                             const duration_callback& render);
VNT_EXPORT std::shared_ptr<interfaces::hint_listener>
make_hint_listener(const std::function<void(const std::string& hint)>& callback);
VNT_EXPORT std::shared_ptr<interfaces::frame_data_listener>
make_frame_data_listener(const std::function<void(std::shared_ptr<interfaces::frame_data>)>& callback);
VNT_EXPORT std::shared_ptr<interfaces::effect_activated_listener>
make_effect_activated_listener(const std::function<void(const std::string& url)>& callback);
VNT_EXPORT std::shared_ptr<interfaces::effect_info_listener>
make_effect_info_listener(const std::function<void(const interfaces::effect_info&)>& callback);

} // namespace vnt
