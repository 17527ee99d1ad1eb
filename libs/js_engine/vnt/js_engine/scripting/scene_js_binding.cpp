#include "vnt/js_engine/scripting/scene_js_binding.hpp"

#include <exception>

#include "vnt/js_engine/scripting/scripting_types.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt::scripting {

namespace {

js::value numbers(js::context& ctx, const float* begin, const float* end) {
    std::vector<js::value> items;
    items.reserve(static_cast<std::size_t>(end - begin));
    for (const float* v = begin; v < end; ++v) items.emplace_back(ctx, static_cast<double>(*v));
    return js::value(ctx, items);
}

} // namespace

scene_js_binding::scene_js_binding(const std::shared_ptr<vnt::scene>& scene) : logged_object("scene_js_binding") {
    std::lock_guard lock(m_mutex);
    register_js_scene_api(m_module);
    expose_instance_to_js<interfaces::scene>(m_module, "Scene", scene.get());
}

scene_js_binding::~scene_js_binding() = default;

void scene_js_binding::process(frame_data& frame, const glm::quat&, int64_t) {
    std::lock_guard lock(m_mutex);
    const auto* result = frame.try_get_data<frx_recognition_result>();
    const bool face = result != nullptr && !result->faces.empty() && result->faces.front().face_rect.valid != 0;
    const bool frx_update = face && m_event_listener.has_handlers("onFRXUpdate");
    // Entering the runtime costs more than the raise itself: a frame nobody listens to skips it.
    if (frx_update || m_event_listener.has_handlers("onUpdate")) {
        m_context.run(event_time_limit, [&] {
            if (frx_update) {
                // Read in place: the frame's own vectors, no copies through the face interface.
                const face_data& first = result->faces.front();
                const float* landmarks = first.landmarks.data();
                const float* latents = first.latents.data();
                const std::size_t latent_count = first.latents.size();
                std::vector<js::value> args;
                args.reserve(2);
                args.push_back(numbers(m_context, landmarks, landmarks + first.landmarks.size()));
                args.push_back(latent_count > skipped_latents
                                   ? numbers(m_context, latents + skipped_latents, latents + latent_count)
                                   : js::value(m_context, std::vector<js::value>{}));
                m_event_listener.emit("onFRXUpdate", args);
            }
            m_event_listener.emit("onUpdate", {});
        });
    }
    m_ruler.update(frame);
    m_heart_rate_monitor.update(frame);
}

js::value scene_js_binding::eval(const std::string& code) {
    std::lock_guard lock(m_mutex);
    if (code.empty()) return js::value(m_context, nullptr);
    try {
        return m_context.eval(code, "", true);
    } catch (const std::exception& e) {
        m_logger.info("%s", e.what());
        return js::value(m_context, nullptr);
    }
}

} // namespace vnt::scripting
