/*
 * Turns native input and recording events into calls of script handlers, and loads the effect's
 * script into the context those handlers live in. The setters only store state, apart from the
 * effect folder, which also becomes the module root at once; loading then reads that state, so the
 * setters have to come first. An event travels from its entry point, under the mutex and a time
 * limit on the context, to the registry's `emit`. Touches and gestures pass through the virtual
 * `raise_input` on the way, while recording events go through `raise`.
 */
#include "vnt/js_engine/scripting/js_script_engine.hpp"

#include <filesystem>
#include <variant>

#include "vnt/js_engine/scripting/require.hpp"
#include "vnt/js_engine/scripting/scripting_types.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::scripting {

namespace {

// The strings must match entries of `event_listener::accepted_events` letter for letter, since
// handlers are stored under those names and `emit` silently finds nothing under another spelling.
const char* touch_event_name(touch_event::event_type type) {
    switch (type) {
    case touch_event::event_type::touches_began:
        return "onTouchesBegan";
    case touch_event::event_type::touches_moved:
        return "onTouchesMoved";
    case touch_event::event_type::touches_ended:
        return "onTouchesEnded";
    case touch_event::event_type::touches_cancelled:
        return "onTouchesCancelled";
    }
    // Reached when the enum holds a value outside the four cases; `on_touches` takes null as the
    // sign to drop the event.
    return nullptr;
}

const std::string file_scheme = "file://";

// The range is half open and its length counts floats, not bytes; `end` must not lie before
// `begin`, or the cast wraps to a huge size.
js::value numbers(js::context& ctx, const float* begin, const float* end) {
    return js::value(ctx, begin, static_cast<std::size_t>(end - begin));
}

} // namespace

// The pointer leads into the frame's own result, so it is good only while the frame keeps that
// result unchanged. Only the front face is looked at: if its rectangle is not valid, the answer is
// null even when later faces exist.
const face_data* js_script_engine::first_face(const frame_data& frame) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (result == nullptr || result->faces.empty() || result->faces.front().face_rect.valid == 0) return nullptr;
    return &result->faces.front();
}

std::vector<js::value> js_script_engine::face_arguments(const face_data& face) {
    // Read in place: the frame's own vectors, no copies through the face interface.
    const float* landmarks = face.landmarks.data();
    const float* latents = face.latents.data();
    const std::size_t latent_count = face.latents.size();
    std::vector<js::value> args;
    args.reserve(2);
    args.push_back(numbers(m_context, landmarks, landmarks + face.landmarks.size()));
    // With 25 latents the script gets 6 numbers, from index 19 to 24; with 19 or fewer it gets an
    // empty array. Without the test, 10 latents would put the start pointer behind the end. The
    // second argument is thus present in both cases.
    args.push_back(latent_count > skipped_latents
                       ? numbers(m_context, latents + skipped_latents, latents + latent_count)
                       : js::value(m_context, std::vector<js::value>{}));
    return args;
}

// The module and the registry are built on `m_context`, which therefore has to be declared before
// them. Types are registered before the instances are exposed, because exposing an instance of an
// unregistered class throws.
js_script_engine::js_script_engine() : m_context(), m_module(m_context, "vnt"), m_event_listener(m_context) {
    std::lock_guard lock(m_mutex);
    register_js_require(m_context);
    register_js_scripting_types(m_module);
    expose_instance_to_js(m_module, "EventListener", &m_event_listener);
    expose_instance_to_js(m_module, "Ruler", &m_ruler);
    expose_instance_to_js(m_module, "HeartRateMonitor", &m_heart_rate_monitor);
}

// Members go in reverse order of declaration, so the registry releases its persistent handler
// functions while the context still exists.
js_script_engine::~js_script_engine() = default;

void js_script_engine::set_effect_folder(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    m_effect_folder = folder;
    m_context.set_module_root(folder);
}

void js_script_engine::set_entry_point(const std::string& entry_point) {
    std::lock_guard lock(m_mutex);
    m_entry_point = entry_point;
}

void js_script_engine::set_script_source(const std::string& source) {
    std::lock_guard lock(m_mutex);
    m_script_source = source;
}

void js_script_engine::set_script_type(const std::string& type) {
    std::lock_guard lock(m_mutex);
    m_script_type = type;
}

void js_script_engine::load_script() { load_script_value(); }

js::value js_script_engine::load_script_value() {
    std::lock_guard lock(m_mutex);
    // Without an entry point the source text is the whole script, and no module name is resolved.
    if (m_entry_point.empty()) return eval(m_script_source);
    std::string name = m_entry_point;
    if (m_effect_folder.empty()) {
        // Without an effect folder only an entry point given by its full path has a folder.
        std::string path = name.rfind(file_scheme, 0) == 0 ? name.substr(file_scheme.size()) : name;
        const std::filesystem::path entry = utf8_to_path(path);
        if (entry.is_absolute()) {
            m_context.set_module_root(path_to_utf8(entry.parent_path()));
            name = path_to_utf8(entry.filename());
        }
    }
    // The entry's folder stays the base of the script's relative names (never popped).
    const auto resolved = m_context.resolve_module(name);
    // The file is read before any script text is evaluated, so a failed read throws without the
    // source having run.
    const std::string text = resource_manager::instance().get_string_data(resolved.second, file_kind::script);
    if (m_script_source.empty()) return eval(text);
    // Two scripts in one entry: the entry file keeps its own lines and runs even when the text
    // before it failed.
    js::value result(m_context, nullptr);
    m_context.run(load_time_limit, [&] {
        eval(m_script_source);
        // A failure in the source text does not prevent this, but a stopped context does; `result`
        // then keeps its initial value.
        if (!m_context.stopped()) result = eval(text);
    });
    return result;
}

// Failure, null and undefined come back as an empty string, so a caller can't tell them from a
// script that yields an empty string.
std::string js_script_engine::eval_to_text(const std::string& code) {
    std::lock_guard lock(m_mutex);
    const js::value result = eval(code);
    if (result.is_exception()) return {};
    const js::val_type kind = result.type();
    if (kind == js::val_type::null || kind == js::val_type::undefined) return {};
    return result.as_string();
}

// Goes straight to the registry, so an override of `raise_input` does not see these events. The
// mutex is recursive, which lets code already holding it on this thread call in.
void js_script_engine::raise(const std::string& event, const std::vector<js::value>& args) {
    std::lock_guard lock(m_mutex);
    m_context.run(event_time_limit, [&] { m_event_listener.emit(event, args); });
}

// Takes neither the lock nor a time limit itself: `on_touches` and `on_gestures` call it inside
// their own `run`, with the mutex held.
void js_script_engine::raise_input(const std::string& event, const std::vector<js::value>& args) {
    m_event_listener.emit(event, args);
}

void js_script_engine::on_touches(const std::shared_ptr<const touch_event>& event) {
    if (!event) return;
    const char* name = touch_event_name(event->type);
    if (name == nullptr) return;
    std::lock_guard lock(m_mutex);
    m_context.run(event_time_limit, [&] {
        std::vector<touch> touches;
        touches.reserve(event->touches.size());
        // The id comes from the touch itself and not from the container's key; the order is that
        // of iterating the container.
        for (const auto& [id, t] : event->touches) touches.push_back({t.x, t.y, t.id});
        // Handlers receive a single argument, the list of touches, however many there are.
        raise_input(name, {js::bind::js_traits<std::vector<touch>>::to_js(m_context, touches)});
    });
}

void js_script_engine::on_gestures(const std::shared_ptr<const gesture_event>& event) {
    if (!event) return;
    using kind = gesture_event::event_type;
    std::lock_guard lock(m_mutex);
    m_context.run(event_time_limit, [&] {
        js::context& c = m_context;
        // A variant holds one alternative at a time, so at most one of these four pointers is
        // non-null. They point into `event->data`, and each case below tests the one it needs
        // before reading it.
        const auto* position = std::get_if<std::pair<float, float>>(&event->data);
        const auto* direction = std::get_if<std::pair<int64_t, int64_t>>(&event->data);
        const auto* number = std::get_if<float>(&event->data);
        const auto* text = std::get_if<std::string>(&event->data);
        // A payload of another alternative than its kind carries is dropped like an unknown kind.
        switch (event->type) {
        case kind::long_tap:
        case kind::double_tap:
            if (!position) return;
            // The two coordinates arrive as separate arguments, not as one object.
            raise_input(event->type == kind::long_tap ? "onLongTapGesture" : "onDoubleTapGesture",
                        {js::value(c, static_cast<double>(position->first)),
                         js::value(c, static_cast<double>(position->second))});
            return;
        case kind::swipe:
            if (!direction) return;
            raise_input("onSwipeGesture", {js::value(c, direction->first), js::value(c, direction->second)});
            return;
        case kind::scale:
        case kind::rotation:
            if (!number) return;
            raise_input(event->type == kind::scale ? "onScaleGesture" : "onRotationGesture",
                        {js::value(c, static_cast<double>(*number))});
            return;
        case kind::gesture_ended:
            if (!text) return;
            raise_input("onGestureEnded", {js::value(c, *text)});
            return;
        }
    });
}

void js_script_engine::on_hand_gesture(const hand_gesture_event& event) {
    const auto gesture = static_cast<int32_t>(event.value);
    // Both ends of the range are accepted; a value outside it returns before the lock is taken.
    if (gesture < static_cast<int32_t>(gestures_t::like) || gesture > static_cast<int32_t>(gestures_t::victory)) return;
    std::lock_guard lock(m_mutex);
    m_context.run(event_time_limit, [&] { m_event_listener.emit("onHandGesture", {js::value(m_context, gesture)}); });
}

void js_script_engine::on_video_record_start() { raise("onVideoRecordStart", {}); }

void js_script_engine::on_video_record_finish() { raise("onVideoRecordFinish", {}); }

} // namespace vnt::scripting
