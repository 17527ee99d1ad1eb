#pragma once
// The script engine of "scene" and "latest" effects: the basic script API plus the scene API, with
// the effect's scene at `vnt.scene`. Each frame raises "onFRXUpdate" (the first face's landmarks
// and its latents from index 19 on, as two arrays of numbers) when a face is present, then
// "onUpdate", and then takes the frame's ruler and pulse measurements, so handlers read the
// previous frame's.
//
// The scene is not owned: it must outlive the binding. Threads and limits as js_script_engine.
// Engine-internal: nothing here is exported from libarlume.so.
#include <memory>
#include <string>

#include "vnt/js_engine/scripting/js_script_engine.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {
class scene;
}

namespace vnt::scripting {

class scene_js_binding : public js_script_engine, public logged_object {
public:
    explicit scene_js_binding(const std::shared_ptr<vnt::scene>& scene);
    ~scene_js_binding() override;

    void process(frame_data& frame, const glm::quat& rotation, int64_t time_ns) override;
    // Null for empty text; script errors are logged by the context and give null, a C++ exception
    // during the evaluation is logged at INFO and gives null.
    js::value eval(const std::string& code) override;
};

} // namespace vnt::scripting
