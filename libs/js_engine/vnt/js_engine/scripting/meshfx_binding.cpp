/*
 * Connects a mesh-effect script with the scene through one meshfx_api object, which the setters
 * fill with the effect's lists. For each frame, process copies the face states in, calls the
 * script and then starts the animations that are queued. Setters, process and eval share m_mutex,
 * so they do not overlap.
 */
#include "vnt/js_engine/scripting/meshfx_binding.hpp"

#include <exception>

#include "vnt/js_engine/scripting/scene_api.hpp"
#include "vnt/js_engine/scripting/scripting_types.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::scripting {

namespace {

template <typename E>
bool flag(const frame_data& frame) {
    // An event absent from the frame counts as false.
    const auto* event = frame.try_get_data<E>();
    return event != nullptr && event->value;
}

} // namespace

meshfx_binding::meshfx_binding(vnt::scene& scene)
    : logged_object("meshfx_binding"), m_api(std::make_shared<meshfx_api>(scene)) {
    std::lock_guard lock(m_mutex);
    register_js_scene_api(m_module);
    register_js_meshfx_api(m_module);
    // The script side gets plain pointers to the scene and the API object, so both have to outlive
    // the script's use of them.
    expose_instance_to_js<interfaces::scene>(m_module, "Scene", &scene);
    expose_instance_to_js(m_module, "MeshfxApi", m_api.get());
}

meshfx_binding::~meshfx_binding() {
    std::lock_guard lock(m_mutex);
    m_api.reset();
}

void meshfx_binding::set_api_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities) {
    std::lock_guard lock(m_mutex);
    m_api->set_legacy_entities(entities);
}

void meshfx_binding::set_api_on_face_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
                                           const std::vector<std::shared_ptr<interfaces::entity>>& entities) {
    std::lock_guard lock(m_mutex);
    m_api->set_on_face_lists(materials, entities);
}

void meshfx_binding::set_api_sampler_indices(
    const std::unordered_map<std::string, std::map<int32_t, std::string>>& indices) {
    std::lock_guard lock(m_mutex);
    m_api->set_sampler_indices(indices);
}

void meshfx_binding::set_api_effect_path(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_api->set_effect_path(path);
}

void meshfx_binding::process(frame_data& frame, const glm::quat& rotation, int64_t) {
    std::lock_guard lock(m_mutex);
    meshfx_api& api = *m_api;
    const face_data* face = first_face(frame);
    // Without a face the states keep their values from the last frame that had one. With a face
    // but no eye data both eyes count as open, whereas a missing event counts as false.
    if (face != nullptr) {
        const auto* eyes = frame.try_get_data<eye_state>();
        api.left_eye_open = eyes ? eyes->left_open : true;
        api.right_eye_open = eyes ? eyes->right_open : true;
        api.mouth_open = flag<mouth_open_event>(frame);
        api.smile = flag<smile_event>(frame);
        api.brows_up = flag<brows_raised_event>(frame);
        api.brows_down = flag<brows_shifted_event>(frame);
        api.glasses = flag<glasses_event>(frame);
    }
    m_context.run(event_time_limit, [&] {
        if (face != nullptr)
            m_context.call("onFRXUpdate", face_arguments(*face));
        else
            m_context.call("onUpdate", {});
    });
    // Mirroring and rotation are stored after the callback, so the callback itself reads the
    // values of the frame before. A frame without an image leaves the mirroring as it was.
    if (const auto* image = frame.try_get_data<full_image_t>()) api.mirrored = image->get_format().require_mirroring;
    api.rotation = {rotation[0], rotation[1], rotation[2], rotation[3]};
    // Comes last so that an animation queued in this frame's callback can start in the same frame.
    api.update_animations();
}

js::value meshfx_binding::eval(const std::string& code) {
    std::lock_guard lock(m_mutex);
    if (code.empty()) return js::value(m_context, nullptr);
    try {
        std::string text = code;
        // The frx_script text is put in front of the first code that is not empty. The flag
        // changes only after the text has loaded, so a failed load is tried again at the next
        // call, while an error in the script does not repeat it.
        if (m_first_eval) {
            text = resource_manager::instance().get_string_data(frx_script, file_kind::script) + text;
            m_first_eval = false;
        }
        return m_context.eval(text, "", true);
    } catch (const std::exception& e) {
        // A script error ends here: it is logged and the caller receives a null value.
        m_logger.info("%s", e.what());
        return js::value(m_context, nullptr);
    }
}

void meshfx_binding::raise_input(const std::string& event, const std::vector<js::value>& args) {
    m_context.call(event, args);
}

void meshfx_binding::on_video_record_start() {
    std::lock_guard lock(m_mutex);
    // Registered listeners are told first, then the script's global function, both within one
    // limited run.
    m_context.run(event_time_limit, [&] {
        m_event_listener.emit("onVideoRecordStart", {});
        m_context.call("onVideoRecordStart", {});
    });
}

void meshfx_binding::on_video_record_finish() {
    std::lock_guard lock(m_mutex);
    m_context.run(event_time_limit, [&] {
        m_event_listener.emit("onVideoRecordFinish", {});
        m_context.call("onVideoRecordFinish", {});
    });
}

} // namespace vnt::scripting
