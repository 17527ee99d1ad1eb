#pragma once
// A script engine factory for tests that runs no script: every engine it makes records the calls it
// receives, in order, into the factory's shared list ("make_scene_binding", "make_meshfx_binding",
// the four set_api_* hand-overs of the mesh-effect binding, "set_entry_point <text>",
// "set_script_source <text>", "set_script_type <text>", "load_script"; the effect folder, frames,
// input events are not recorded; evaluations go to the factory's separate list `evals`), and the
// factory keeps the lists the last mesh-effect binding was given. Header-only; one thread.
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/scripting/script_engine.hpp"

namespace vnt::test {

class recording_script_engine : public scripting::script_engine {
public:
    explicit recording_script_engine(std::shared_ptr<std::vector<std::string>> calls,
                                     std::shared_ptr<std::vector<std::string>> evals = nullptr)
        : m_calls(std::move(calls)), m_evals(std::move(evals)) {}
    void set_entry_point(const std::string& text) override { m_calls->push_back("set_entry_point " + text); }
    void set_script_source(const std::string& text) override { m_calls->push_back("set_script_source " + text); }
    void set_script_type(const std::string& text) override { m_calls->push_back("set_script_type " + text); }
    void load_script() override { m_calls->push_back("load_script"); }
    void set_effect_folder(const std::string&) override {}
    void process(frame_data&, const glm::quat&, int64_t) override {}
    std::string eval_to_text(const std::string& code) override {
        if (m_evals) m_evals->push_back(code);
        return {};
    }
    void on_touches(const std::shared_ptr<const touch_event>&) override {}
    void on_gestures(const std::shared_ptr<const gesture_event>&) override {}
    void on_hand_gesture(const hand_gesture_event&) override {}
    void on_video_record_start() override {}
    void on_video_record_finish() override {}

private:
    std::shared_ptr<std::vector<std::string>> m_calls;
    std::shared_ptr<std::vector<std::string>> m_evals;
};

class recording_script_factory : public scripting::script_engine_factory {
public:
    std::unique_ptr<scripting::script_engine> make_scene_binding(const std::shared_ptr<vnt::scene>& scene,
                                                                 const std::string& effect_folder) override {
        calls->push_back("make_scene_binding");
        this->scene = scene;
        folder = effect_folder;
        return std::make_unique<recording_script_engine>(calls, evals);
    }
    std::unique_ptr<scripting::script_engine> make_meshfx_binding(const std::shared_ptr<vnt::scene>& scene,
                                                                  const scripting::meshfx_lists& given) override {
        calls->push_back("make_meshfx_binding");
        this->scene = scene;
        lists = given;
        for (const char* hand_over :
             {"set_api_legacy_entities", "set_api_on_face_lists", "set_api_sampler_indices", "set_api_effect_path"})
            calls->push_back(hand_over);
        return std::make_unique<recording_script_engine>(calls);
    }

    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<std::string>> evals = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<vnt::scene> scene;
    scripting::meshfx_lists lists;
    std::string folder; // the effect folder the last scene binding was given
};

} // namespace vnt::test
