#pragma once
// Helpers of the script API's tests: a real scene with its own render engine on the EGL test
// context (the resource manager serves a temporary effect folder, then the engine resources of the
// source tree; sounds play on the recording audio manager), the scene script engine over it, a
// mesh-effect script engine on demand, script evaluation as text, and engine objects handed to
// scripts and taken back. Checks of what a script changed go through the engine's C++ interfaces.
// Engine objects a derived fixture keeps must be released in its TearDown, before this one's: the
// scene's render engine goes last.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vnt/audio_player/testing/recording_audio_manager.hpp"
#include "vnt/js_engine/js_binder/js_binder.hpp"
#include "vnt/js_engine/scripting/meshfx_binding.hpp"
#include "vnt/js_engine/scripting/scene_js_binding.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::test {

class scene_api_gl_test : public gl_test {
protected:
    static constexpr uint32_t effect_width = 64;
    static constexpr uint32_t effect_height = 32;

    void SetUp() override {
        gl_test::SetUp();
        gl::load_functions();
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file://" + folder.path().string() + "/");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_resources->add_base_url(std::string("file://") + source + "/resources/");
        delegate.surface = {effect_width, effect_height};
        assets = std::make_shared<asset_manager>(delegate, player, audio);
        scene =
            std::make_shared<vnt::scene>("test scene", events, assets, size{effect_width, effect_height},
                                         size{effect_width, effect_height}, interfaces::render_backend_type::opengl);
        engine = std::make_unique<scripting::scene_js_binding>(scene);
        engine->set_effect_folder("file://" + folder.path().string());
    }
    void TearDown() override {
        // Script objects hold engine objects: the script engines go first, the render engine last.
        meshfx.reset();
        engine.reset();
        assets.reset();
        scene.reset();
        m_resources.reset();
        gl_test::TearDown();
    }

    // The script's completion value as text ("" for undefined, null and script errors).
    std::string run(const std::string& code) { return engine->eval_to_text(code); }
    // `object` as a new script object of its registered class, at the script's `t.<name>`.
    template <typename T>
    void give(const std::string& name, std::shared_ptr<T> object) {
        if (engine->eval_to_text("typeof t") != "object") engine->eval("var t = {};");
        engine->eval("t").as_object().set_property(
            name, js::bind::js_traits<std::shared_ptr<T>>::to_js(engine->get_context(), std::move(object)));
    }
    // The engine object held by the script object that `expression` yields; empty for null.
    template <typename T>
    std::shared_ptr<T> take(const std::string& expression) {
        return js::bind::js_traits<std::shared_ptr<T>>::from_js(engine->get_context(), engine->eval(expression));
    }
    // One frame of the scene's update: the assets, then the updaters.
    void update_scene(frame_data& frame) { scene->update(frame, glm::quat(1, 0, 0, 0), 0); }
    void update_scene() {
        frame_data frame;
        update_scene(frame);
    }
    // A mesh-effect script engine over the same scene, kept in `meshfx` until the test ends.
    scripting::meshfx_binding& make_meshfx_engine() {
        meshfx = std::make_unique<scripting::meshfx_binding>(*scene);
        return *meshfx;
    }

    temp_dir folder; // the effect folder, served first
    std::shared_ptr<audio_recording> audio_calls = std::make_shared<audio_recording>();
    audio_manager audio{std::make_unique<recording_audio_manager>(audio_calls)};
    fake_asset_delegate delegate;
    video_player player;
    event_manager events;
    std::shared_ptr<asset_manager> assets;
    std::shared_ptr<vnt::scene> scene;
    std::unique_ptr<scripting::scene_js_binding> engine;
    std::unique_ptr<scripting::meshfx_binding> meshfx;

private:
    std::unique_ptr<resource_manager> m_resources;
};

// The texts of the ERROR records of failed bound calls under "js_binder" ("Exception: ..."), in order.
inline std::vector<std::string> failed_calls(const log_recording& log) {
    std::vector<std::string> texts;
    for (const auto& entry : log.entries("js_binder"))
        if (entry.level == severity_level::error) texts.push_back(log_recording::text(entry));
    return texts;
}

} // namespace vnt::test
