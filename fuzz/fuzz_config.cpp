// Fuzzes the effect configuration reader: each input is a "config.json" text, up to its first NUL,
// and after it the text of the prefab "fuzzed" ("vnt_prefabs/fuzzed/config.json", served from
// memory by this target's own URL scheme). The configuration is parsed with the nesting limit and
// read by the factory's reader (version 2 and 1) into a fresh scene over the recording render
// engine, with the real asset manager over the effect folder fuzz/config_effect (one PNG, one
// shader pair "m", a few prefabs) and the engine's resources (built-in shaders, the base prefab),
// the video player, the recording audio manager and a recording script factory. The activation
// tasks then run, the hot-reload test runs on the same text, the scene is written back as a
// document, which is read into a fresh scene and written again: a second document that differs
// (or is refused) is a finding. Then the asset manager's loads finish and everything is torn down. Exceptions are the expected outcome of broken input; crashes, sanitizer
// reports, leaks and hangs are findings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "vnt/audio_player/testing/recording_audio_manager.hpp"

#include "vnt/scene/internal/io/scene_json_deserializer.hpp"
#include "vnt/scene/internal/io/scene_json_serializer.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/scene/testing/recording_script_engine.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/internal/resources/handlers/url_scheme_handler.hpp"
#include "vnt/utils/internal/resources/resource_io/resource.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/video_player/video_player.hpp"

namespace {

// The text of the prefab "fuzzed" for the input being run.
std::string fuzzed_prefab;

class memory_resource : public vnt::resource {
public:
    explicit memory_resource(std::string text) : m_text(std::move(text)) {}
    std::istream& reader() override {
        m_stream.str(m_text);
        m_stream.clear();
        m_open = true;
        return m_stream;
    }
    std::ostream& writer() override { return m_stream; }
    std::string path() override { return "fuzzmem:///mem/vnt_prefabs/fuzzed/config.json"; }
    bool is_open() const override { return m_open; }
    void close() override { m_open = false; }

private:
    std::string m_text;
    std::stringstream m_stream;
    bool m_open = false;
};

// "fuzzmem:///mem/vnt_prefabs/fuzzed/config.json" and nothing else.
class memory_handler : public vnt::url_scheme_handler {
public:
    const std::string& scheme() const override { return m_scheme; }
    bool is_file_exists(const Url::Url& url) const override {
        return url.path() == "/mem/vnt_prefabs/fuzzed/config.json";
    }

protected:
    std::shared_ptr<vnt::resource> provide_resource(const Url::Url&) override {
        return std::make_shared<memory_resource>(fuzzed_prefab);
    }

private:
    std::string m_scheme = "fuzzmem";
};

// The process's resource manager over the fixture effect, made once.
vnt::resource_manager& resources() {
    static vnt::resource_manager* manager = [] {
        vnt::logger::set_severity_level(vnt::severity_level::error);
        auto* made = new vnt::resource_manager();
        made->add_url_scheme_handler("file");
        made->add_base_url("file://" VNT_FUZZ_CONFIG_EFFECT "/");
        made->add_base_url("file://" VNT_FUZZ_ENGINE_RESOURCES "/");
        made->add_url_scheme_handler(std::make_unique<memory_handler>());
        made->add_base_url("fuzzmem:///mem/");
        return made;
    }();
    return *manager;
}

// Reads the text into a fresh scene and gives the scene's written document (none when the text
// is refused or the scene cannot be written).
std::optional<std::string> read(const std::string& text, bool hot_reload) {
    nlohmann::json config;
    try {
        config = vnt::parse_effect_config(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<std::string> document;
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
        auto reader = vnt::create_scene_json_deserializer(64, 48, scripts);
        try {
            reader->deserialize("file://" VNT_FUZZ_CONFIG_EFFECT, config, scene, first, script, second);
            for (auto& task : second) task();
            for (auto it = first.rbegin(); it != first.rend(); ++it) (*it)();
            if (hot_reload && reader->hot_reload_possible(text)) reader->hot_reload(text);
            vnt::scene_json_serializer serializer;
            serializer.serialize(scene, VNT_FUZZ_CONFIG_EFFECT);
            document = serializer.get_json().dump(4);
        } catch (const std::exception& e) {
            // VNT_FUZZ_VERBOSE=1 shows why an input was refused (for checking seeds).
            if (std::getenv("VNT_FUZZ_VERBOSE")) std::fprintf(stderr, "refused: %s\n", e.what());
        }
    }
    first.clear();
    second.clear();
    script.reset();
    scripts.reset();
    scene.reset(); // joins the asset manager's loading pool
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resources();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    fuzzed_prefab = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    const auto written = read(input.substr(0, nul), true);
    if (!written) return 0;
    // VNT_FUZZ_PRINT=1 prints the written document (for making seeds of written documents).
    if (std::getenv("VNT_FUZZ_PRINT")) std::printf("%s\n", written->c_str());
    // The written document read into a fresh scene must be written the same way again.
    const auto again = read(*written, false);
    if (again != written) {
        std::fprintf(stderr, "round trip differs:\n%s\n----\n%s\n", written->c_str(),
                     again ? again->c_str() : "(refused)");
        std::abort();
    }
    return 0;
}
