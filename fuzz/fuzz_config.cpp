// Fuzzes the effect configuration reader: each input is a "config.json" text, parsed with the
// nesting limit and read into a fresh scene over the recording render engine, with the real asset
// manager over the effect folder fuzz/config_effect (one PNG, one shader pair "m") and the engine's
// resources (built-in shaders), the video player, the recording
// audio manager and a recording script factory. The activation tasks then run, the asset manager's
// loads finish and everything is torn down. Exceptions are the expected outcome of broken input;
// crashes, sanitizer reports, leaks and hangs are findings.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "vnt/audio_player/testing/recording_audio_manager.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer_1.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/scene/testing/recording_script_engine.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/video_player/video_player.hpp"

namespace {

// The process's resource manager over the fixture effect, made once.
vnt::resource_manager& resources() {
    static vnt::resource_manager* manager = [] {
        vnt::logger::set_severity_level(vnt::severity_level::error);
        auto* made = new vnt::resource_manager();
        made->add_url_scheme_handler("file");
        made->add_base_url("file://" VNT_FUZZ_CONFIG_EFFECT "/");
        made->add_base_url("file://" VNT_FUZZ_ENGINE_RESOURCES "/");
        return made;
    }();
    return *manager;
}

void read(const std::string& text) {
    nlohmann::json config;
    try {
        config = vnt::parse_effect_config(text);
    } catch (const std::exception&) {
        return;
    }
    auto recording = std::make_shared<vnt::test::audio_recording>();
    vnt::audio_manager audio(std::make_unique<vnt::test::recording_audio_manager>(recording));
    vnt::test::fake_asset_delegate delegate;
    // One player for the process: its decoding thread starts once, and every scene's videos hand
    // their tracks back to it when the scene goes.
    static vnt::video_player player;
    auto assets = std::make_shared<vnt::asset_manager>(delegate, player, audio);
    vnt::event_manager events;
    auto engine = std::make_unique<vnt::test::recording_render_engine>(vnt::size{64, 48}, vnt::size{64, 48},
                                                                       vnt::interfaces::render_backend_type::opengl);
    auto scene = std::make_shared<vnt::scene>("", events, assets, std::move(engine));
    assets.reset();
    auto scripts = std::make_shared<vnt::test::recording_script_factory>();
    vnt::activation_actions first;
    vnt::activation_actions second;
    vnt::script_engine_holder script;
    {
        vnt::scene_json_deserializer_1 reader(64, 48, scripts);
        try {
            reader.deserialize("file://" VNT_FUZZ_CONFIG_EFFECT, config, scene, first, script, second);
            for (auto& task : second) task();
            for (auto it = first.rbegin(); it != first.rend(); ++it) (*it)();
        } catch (const std::exception&) {}
    }
    first.clear();
    second.clear();
    script.reset();
    scripts.reset();
    scene.reset(); // joins the asset manager's loading pool
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resources();
    read(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
