// The configuration reader's deserialize of a generated configuration without file-backed assets:
// 2000 entities with inline transformations and face trackers on empty inline faces, 100 layers, a
// render list of 100 tasks, 50 attachments and 50 render targets, 500 global parameters; each run
// reads into a fresh scene over the recording render engine (made and destroyed outside the timed
// part). The floor is nlohmann-json's parse of the same text with comments ignored. The ratio
// closes the report; the goal is 4x at most. Everything runs on the calling thread.
//
//   build/<dir>/bench/config/config_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include "vnt/bench/ratio_reporter.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "vnt/scene/internal/io/scene_json_deserializer_1.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/utils/event_manager.hpp"

namespace {

std::string generated_config() {
    std::string text = "{\n  // generated\n  \"scene\": \"bench\",\n  \"assets\": {\"attachments\": {";
    for (int i = 0; i < 50; ++i)
        text += (i ? ", " : "") + std::string("\"a") + std::to_string(i) +
                "\": {\"type\": \"color\", \"size\": {\"width\": 64, \"height\": 64}, \"clear\": [0, 0, 0, 1]}";
    text += "}},\n  \"render_targets\": {";
    for (int i = 0; i < 50; ++i)
        text += (i ? ", " : "") + std::string("\"rt") + std::to_string(i) + "\": [\"a" + std::to_string(i) + "\"]";
    text += "},\n  \"layers\": {";
    for (int i = 0; i < 100; ++i) text += (i ? ", " : "") + std::string("\"l") + std::to_string(i) + "\": {}";
    text += "},\n  \"entities\": {";
    for (int i = 0; i < 2000; ++i)
        text += (i ? ",\n    " : "") + std::string("\"e") + std::to_string(i) +
                "\": {\"components\": {\"transformation_3d\": {\"rotation\": [0, 0, 0], \"scale\": [1, 1, 1], "
                "\"translation\": [" +
                std::to_string(i) + ", 0, 0]}, \"face_tracker\": {\"face\": {\"index\": 0}}}, \"layer\": \"l" +
                std::to_string(i % 100) + "\"}";
    text += "},\n  \"render_list\": {\"main\": [";
    for (int i = 0; i < 100; ++i)
        text += (i ? ", " : "") + std::string("{\"layer\": \"l") + std::to_string(i) + "\", \"render_target\": \"rt" +
                std::to_string(i % 50) + "\"}";
    text += "]},\n  \"global_params\": [";
    for (int i = 0; i < 500; ++i) text += (i ? ", " : "") + std::string("\"g") + std::to_string(i) + "\"";
    text += "]\n}\n";
    return text;
}

const std::string& config_text() {
    static const std::string text = generated_config();
    return text;
}

void parse_floor(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(config_text(), nullptr, true, true);
        benchmark::DoNotOptimize(parsed);
    }
}

void deserialize(benchmark::State& state) {
    const auto config = vnt::parse_effect_config(config_text());
    for (auto _ : state) {
        state.PauseTiming();
        {
            vnt::event_manager events;
            auto assets = vnt::test::make_asset_manager();
            auto scene = std::make_shared<vnt::scene>(
                "", events, assets,
                std::make_unique<vnt::test::recording_render_engine>(vnt::size{640, 480}, vnt::size{640, 480},
                                                                     vnt::interfaces::render_backend_type::opengl));
            auto reader = std::make_unique<vnt::scene_json_deserializer_1>(640, 480);
            vnt::activation_actions first, second;
            vnt::script_engine_holder script;
            state.ResumeTiming();
            reader->deserialize("", config, scene, first, script, second);
            state.PauseTiming();
            if (reader->get_face_tracker_count() != 2000) state.SkipWithError("not every face tracker was read");
            reader.reset();
            assets.reset();
            scene.reset();
        }
        state.ResumeTiming();
    }
}

BENCHMARK(parse_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(deserialize)->Unit(benchmark::kMillisecond);

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!m_times.count("deserialize") || !m_times.count("parse_floor") || m_times["parse_floor"] <= 0) return;
        std::printf("\nRatio of deserialize to the parse floor (goal: at most 4.0): %.2f\n",
                    m_times["deserialize"] / m_times["parse_floor"]);
    }
};

} // namespace

int main(int argc, char** argv) {
    ratio_reporter reporter;
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
