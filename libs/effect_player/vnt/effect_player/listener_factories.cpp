/*
 * Wraps plain std::function callbacks in objects that implement the listener interfaces, so a
 * caller can subscribe without writing a class. Each factory copies what it is given into a small
 * adapter and returns it as a shared pointer to the interface; the adapter forwards the event
 * arguments on the thread that raises the event. The adapters hold no lock and catch nothing, so
 * an exception from a callback reaches whoever raised the event.
 */
#include "vnt/effect_player/listener_factories.hpp"

#include <utility>

namespace vnt {

namespace {

// Shares its name with the interface it implements; the interfaces:: prefix tells the two apart,
// so it must stay in the base list and the return types below. The anonymous namespace keeps the
// adapter local.
class error_listener : public interfaces::error_listener {
public:
    using function = std::function<void(const std::string&, const std::string&)>;
    explicit error_listener(function f) : m_f(std::move(f)) {}
    // Calling an empty std::function throws std::bad_function_call, so the callback must hold a
    // target before the first event arrives. The same goes for the other adapters here.
    void on_error(const std::string& domain, const std::string& message) override { m_f(domain, message); }

private:
    function m_f;
};

class camera_poi_listener : public interfaces::camera_poi_listener {
public:
    using function = std::function<void(float, float)>;
    explicit camera_poi_listener(function f) : m_f(std::move(f)) {}
    void on_camera_poi_changed(float x, float y) override { m_f(x, y); }

private:
    function m_f;
};

class effect_event_listener : public interfaces::effect_event_listener {
public:
    using function = std::function<void(const std::string&, const std::unordered_map<std::string, std::string>&)>;
    explicit effect_event_listener(function f) : m_f(std::move(f)) {}
    // The callback gets references to the caller's name and map; it must copy what it wants to
    // keep after returning.
    void on_effect_event(const std::string& name, const std::unordered_map<std::string, std::string>& params) override {
        m_f(name, params);
    }

private:
    function m_f;
};

class face_number_listener : public interfaces::face_number_listener {
public:
    using function = std::function<void(int)>;
    explicit face_number_listener(function f) : m_f(std::move(f)) {}
    void on_face_number_changed(int faces) override { m_f(faces); }

private:
    function m_f;
};

// Combines three independent callbacks, one for each measured stage. Each event uses only its own
// callback, so an empty one matters only when that stage reports.
class frame_duration_listener : public interfaces::frame_duration_listener {
public:
    frame_duration_listener(duration_callback recognizer, duration_callback camera, duration_callback render)
        : m_recognizer(std::move(recognizer)), m_camera(std::move(camera)), m_render(std::move(render)) {}
    void on_recognizer_frame_duration_changed(float instant, float averaged) override {
        m_recognizer(instant, averaged);
    }
    void on_camera_frame_duration_changed(float instant, float averaged) override { m_camera(instant, averaged); }
    void on_render_frame_duration_changed(float instant, float averaged) override { m_render(instant, averaged); }

private:
    duration_callback m_recognizer;
    duration_callback m_camera;
    duration_callback m_render;
};

class hint_listener : public interfaces::hint_listener {
public:
    using function = std::function<void(const std::string&)>;
    explicit hint_listener(function f) : m_f(std::move(f)) {}
    void on_hint(const std::string& hint) override { m_f(hint); }

private:
    function m_f;
};

class frame_data_listener : public interfaces::frame_data_listener {
public:
    using function = std::function<void(std::shared_ptr<interfaces::frame_data>)>;
    explicit frame_data_listener(function f) : m_f(std::move(f)) {}
    // The pointer arrives by value and is moved on, so the callback can take over this reference
    // and keep the frame data alive without an extra count change.
    void on_frame_data_processed(std::shared_ptr<interfaces::frame_data> frame_data) override {
        m_f(std::move(frame_data));
    }

private:
    function m_f;
};

class effect_activated_listener : public interfaces::effect_activated_listener {
public:
    using function = std::function<void(const std::string&)>;
    explicit effect_activated_listener(function f) : m_f(std::move(f)) {}
    void on_effect_activated(const std::string& url) override { m_f(url); }

private:
    function m_f;
};

class effect_info_listener : public interfaces::effect_info_listener {
public:
    using function = std::function<void(const interfaces::effect_info&)>;
    explicit effect_info_listener(function f) : m_f(std::move(f)) {}
    // The record arrives by value, but the callback sees it by reference, and that object ends
    // with this call.
    void on_effect_info_updated(interfaces::effect_info info) override { m_f(info); }

private:
    function m_f;
};

} // namespace

// The adapter has its own copy of the callback, so the argument may be destroyed afterwards;
// objects the callback captured by reference must outlive its use.
std::shared_ptr<interfaces::error_listener>
make_error_listener(const std::function<void(const std::string&, const std::string&)>& callback) {
    return std::make_shared<error_listener>(callback);
}

std::shared_ptr<interfaces::camera_poi_listener>
make_camera_poi_listener(const std::function<void(float, float)>& callback) {
    return std::make_shared<camera_poi_listener>(callback);
}

std::shared_ptr<interfaces::effect_event_listener> make_effect_event_listener(
    const std::function<void(const std::string&, const std::unordered_map<std::string, std::string>&)>& callback) {
    return std::make_shared<effect_event_listener>(callback);
}

std::shared_ptr<interfaces::face_number_listener> make_face_number_listener(const std::function<void(int)>& callback) {
    return std::make_shared<face_number_listener>(callback);
}

// The three parameters have the same type, so swapping two of them compiles and sends durations to
// the wrong callback. The order is recognizer, camera, render, as in the adapter's constructor.
std::shared_ptr<interfaces::frame_duration_listener> make_frame_duration_listener(const duration_callback& recognizer,
                                                                                  const duration_callback& camera,
                                                                                  const duration_callback& render) {
    return std::make_shared<frame_duration_listener>(recognizer, camera, render);
}

std::shared_ptr<interfaces::hint_listener> make_hint_listener(const std::function<void(const std::string&)>& callback) {
    return std::make_shared<hint_listener>(callback);
}

std::shared_ptr<interfaces::frame_data_listener>
make_frame_data_listener(const std::function<void(std::shared_ptr<interfaces::frame_data>)>& callback) {
    return std::make_shared<frame_data_listener>(callback);
}

std::shared_ptr<interfaces::effect_activated_listener>
make_effect_activated_listener(const std::function<void(const std::string&)>& callback) {
    return std::make_shared<effect_activated_listener>(callback);
}

std::shared_ptr<interfaces::effect_info_listener>
make_effect_info_listener(const std::function<void(const interfaces::effect_info&)>& callback) {
    return std::make_shared<effect_info_listener>(callback);
}

} // namespace vnt
