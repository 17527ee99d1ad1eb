#pragma once
// Helpers of the configuration reader's tests: an effect folder in a temporary directory served by
// the process's resource manager (with the engine resources of the source tree behind it), a scene
// over the recording render engine whose asset manager plays sounds on the recording audio manager,
// a recording script factory, and the reader with its activation lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "scene_testing.hpp"
#include "vnt/audio_player/testing/recording_audio_manager.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer_1.hpp"
#include "vnt/scene/testing/recording_script_engine.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/video_player/video_player.hpp"

namespace vnt::test {

// The text after "At <file>:<line>. " of an engine error, or the whole text of any other exception
// after nlohmann-json's "[json.exception.<name>.<id>] " prefix; "no exception" when none is thrown.
inline std::string strip_location(const std::string& text) {
    if (text.rfind("At ", 0) == 0) {
        const auto colon = text.find(':');
        std::size_t i = colon + 1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (colon != std::string::npos && i > colon + 1 && text.compare(i, 2, ". ") == 0) return text.substr(i + 2);
    }
    if (text.rfind("[json.exception.", 0) == 0) return text.substr(text.find("] ") + 2);
    return text;
}

template <typename E, typename F>
std::string error_message(F&& f) {
    return strip_location(quiet_exception_text<E>(std::forward<F>(f)));
}

struct config_fixture {
    config_fixture() {
        // Morphs and "vnt_STATICPOS" samplers need the head-model tables (the static-position pass).
        install_synthetic_head();
        resources->add_url_scheme_handler("file");
        resources->add_base_url("file://" + folder.path().string() + "/");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        EXPECT_NE(source, nullptr);
        resources->add_base_url(std::string("file://") + (source ? source : "") + "/resources/");
        auto recording_engine = std::make_unique<recording_render_engine>(size{640, 480}, size{640, 480},
                                                                          interfaces::render_backend_type::opengl);
        engine = recording_engine.get();
        // The shaders of a material named "m" without shader paths.
        folder.write("m.vert", "void main() {}");
        folder.write("m.frag", "void main() {}");
        scene = std::make_shared<vnt::scene>("", events, assets, std::move(recording_engine));
    }
    ~config_fixture() {
        reader.reset();
        script.reset();
        scripts.reset();
        first.clear();
        second.clear();
        assets.reset();
        scene.reset();
    }
    config_fixture(const config_fixture&) = delete;
    config_fixture& operator=(const config_fixture&) = delete;

    // Reads the configuration text into the scene.
    void read(const std::string& text) { read_config(parse_effect_config(text)); }
    void read_config(const nlohmann::json& config) {
        reader->deserialize(effect_folder(), config, scene, first, script, second);
    }
    std::string effect_folder() const { return "file://" + folder.path().string(); }
    // The message of the error reading `text` throws (see error_message).
    template <typename E = std::exception>
    std::string read_error(const std::string& text) {
        return error_message<E>([&] { read(text); });
    }

    template <typename T>
    std::shared_ptr<T> asset(const io::name_table<interfaces::image>& table, const std::string& name) {
        return std::dynamic_pointer_cast<T>(table.at(name));
    }

    temp_dir folder;
    std::shared_ptr<resource_manager> resources = std::make_shared<resource_manager>();
    std::shared_ptr<audio_recording> audio_calls = std::make_shared<audio_recording>();
    audio_manager audio{std::make_unique<recording_audio_manager>(audio_calls)};
    fake_asset_delegate delegate;
    video_player player;
    std::shared_ptr<asset_manager> assets = std::make_shared<asset_manager>(delegate, player, audio);
    event_manager events;
    recording_render_engine* engine = nullptr;
    std::shared_ptr<vnt::scene> scene;
    std::shared_ptr<recording_script_factory> scripts = std::make_shared<recording_script_factory>();
    std::unique_ptr<scene_json_deserializer_1> reader = std::make_unique<scene_json_deserializer_1>(320, 240, scripts);
    activation_actions first;
    activation_actions second;
    script_engine_holder script;
};

} // namespace vnt::test
