#pragma once
// The script engine of legacy "meshfx" and "legacy" effects: the basic script API, the scene at
// `vnt.scene` and the mesh-effect API object at `vnt.meshfxApi`. The engine resource "frx/frx.js"
// runs ahead of the first non-empty evaluation (so ahead of the effect's script). Frames and input
// events call the script's global functions named after the events ("onFRXUpdate" for a frame
// with a face, "onUpdate" without one, "onTouchesBegan" and the rest), not the event registry;
// recording events reach both.
//
// The scene outlives the binding. Threads and limits as js_script_engine.
// Engine-internal: nothing here is exported from libarlume.so.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vnt/js_engine/scripting/js_script_engine.hpp"
#include "vnt/js_engine/scripting/meshfx_api.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt::scripting {

class meshfx_binding : public js_script_engine, public logged_object {
public:
    static constexpr const char* frx_script = "frx/frx.js";

    explicit meshfx_binding(vnt::scene& scene);
    ~meshfx_binding() override;

    void set_api_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities);
    void set_api_on_face_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
                               const std::vector<std::shared_ptr<interfaces::entity>>& entities);
    void set_api_sampler_indices(const std::unordered_map<std::string, std::map<int32_t, std::string>>& indices);
    void set_api_effect_path(const std::string& path);

    void process(frame_data& frame, const glm::quat& rotation, int64_t time_ns) override;
    // Null for empty text; script errors give null, a C++ exception is logged at INFO and gives null.
    js::value eval(const std::string& code) override;
    void on_video_record_start() override;
    void on_video_record_finish() override;

    meshfx_api& get_api() { return *m_api; }

private:
    // Touches and gestures go to the global function of the event's name.
    void raise_input(const std::string& event, const std::vector<js::value>& args) override;

    std::shared_ptr<meshfx_api> m_api;
    bool m_first_eval = true;
};

} // namespace vnt::scripting
