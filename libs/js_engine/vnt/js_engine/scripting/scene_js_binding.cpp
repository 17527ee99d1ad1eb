/*
 * Runs an effect's scripts against its scene. The constructor fills the module and publishes the
 * scene, eval runs script text that can register handlers, and process raises the frame events to
 * them. All three hold the same mutex while they work, so a frame and an evaluation on different
 * threads take turns.
 */
#include "vnt/js_engine/scripting/scene_js_binding.hpp"

#include <exception>

#include "vnt/js_engine/scripting/scene_api.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt::scripting {

scene_js_binding::scene_js_binding(const std::shared_ptr<vnt::scene>& scene) : logged_object("scene_js_binding") {
    std::lock_guard lock(m_mutex);
    register_js_scene_api(m_module);
    // Comes after the registration so that the "Scene" class is already there. Only the raw
    // pointer is passed on and the shared_ptr is not stored, so the binding does not keep the
    // scene alive.
    expose_instance_to_js<interfaces::scene>(m_module, "Scene", scene.get());
}

scene_js_binding::~scene_js_binding() = default;

void scene_js_binding::process(frame_data& frame, const glm::quat&, int64_t) {
    std::lock_guard lock(m_mutex);
    const face_data* face = first_face(frame);
    // The null test also guards the dereference of face below. Without a face, an effect that
    // listens only to "onFRXUpdate" does not enter the runtime at all.
    const bool frx_update = face != nullptr && m_event_listener.has_handlers("onFRXUpdate");
    // Entering the runtime costs more than the raise itself: a frame nobody listens to skips it.
    if (frx_update || m_event_listener.has_handlers("onUpdate")) {
        // One run covers both raises, so the handlers of the two events share a single
        // event_time_limit.
        m_context.run(event_time_limit, [&] {
            if (frx_update) m_event_listener.emit("onFRXUpdate", face_arguments(*face));
            m_event_listener.emit("onUpdate", {});
        });
    }
    // Outside the condition above, so the measurements advance even on frames without handlers.
    m_ruler.update(frame);
    m_heart_rate_monitor.update(frame);
}

js::value scene_js_binding::eval(const std::string& code) {
    std::lock_guard lock(m_mutex);
    if (code.empty()) return js::value(m_context, nullptr);
    try {
        return m_context.eval(code, "", true);
    } catch (const std::exception& e) {
        // The message is passed as an argument and not as the format, so a percent sign in it is
        // logged as it stands.
        m_logger.info("%s", e.what());
        return js::value(m_context, nullptr);
    }
}

} // namespace vnt::scripting
