// Renders a 1920x1080 frame through the offscreen render target and reads it back as BGR, as
// I420 (GPU converter) and as NV12 (I420 plus libyuv), next to a plain glReadPixels of RGBA at the
// same size. Each path is timed twice: the read alone (the frame rendered and finished outside the
// timing) and the whole frame (render plus read). The ratios to the plain read close the report.
//
//   xvfb-run -a build/<dir>/bench/kpl/kpl_readback_bench --benchmark_repetitions=10
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (interleaved repetitions keep a changing machine load from favouring one path; the ratios use
// the medians).
#include <vnt/kpl/interfaces/image_processing_result.hpp>
#include <vnt/kpl/interfaces/offscreen_render_target.hpp>
#include <vnt/kpl/interfaces/render_context.hpp>
#include <vnt/kpl/renderer.hpp>

#include <benchmark/benchmark.h>

#include "vnt/bench/ratio_reporter.hpp"
#include <glad/gl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using vnt::kpl::pixel_buffer_format;

namespace {

constexpr std::uint32_t frame_width = 1920;
constexpr std::uint32_t frame_height = 1080;

struct scene {
    std::shared_ptr<vnt::kpl::interfaces::render_context> context;
    std::shared_ptr<vnt::kpl::interfaces::offscreen_render_target> target;
    std::shared_ptr<vnt::kpl::interfaces::image_processing_result> result;
    vnt::render::renderer painter;
    GLuint source = 0;
    std::vector<std::uint8_t> plain;

    scene() {
        context = vnt::kpl::interfaces::render_context::create();
        target = vnt::kpl::interfaces::offscreen_render_target::create(context);
        target->setup(frame_width, frame_height);
        target->make_context_current();
        result = vnt::kpl::interfaces::image_processing_result::create(target);
        result->lock();
        painter.init_resources();
        // A camera-like frame: smooth gradients with some texture.
        std::vector<std::uint8_t> pixels(std::size_t{frame_width} * frame_height * 4);
        for (std::uint32_t y = 0; y < frame_height; ++y)
            for (std::uint32_t x = 0; x < frame_width; ++x) {
                auto* p = &pixels[(std::size_t{y} * frame_width + x) * 4];
                p[0] = static_cast<std::uint8_t>(x * 255 / frame_width);
                p[1] = static_cast<std::uint8_t>(y * 255 / frame_height);
                p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
                p[3] = 255;
            }
        glGenTextures(1, &source);
        glBindTexture(GL_TEXTURE_2D, source);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame_width, frame_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.data());
        plain.resize(pixels.size());
    }

    // What the engine and the offscreen effect player do for one frame.
    void render() {
        target->bind_for_drawing();
        glViewport(0, 0, frame_width, frame_height);
        painter.draw_texture(source);
        target->apply_orientation(0);
    }

    void plain_read() {
        glReadPixels(0, 0, frame_width, frame_height, GL_RGBA, GL_UNSIGNED_BYTE, plain.data());
        benchmark::DoNotOptimize(plain.data());
    }

    void path_read(pixel_buffer_format format) {
        std::shared_ptr<vnt::kpl::interfaces::pixel_buffer> image;
        result->get_image(format, [&](std::shared_ptr<vnt::kpl::interfaces::pixel_buffer> b) { image = std::move(b); });
        if (!image) throw std::runtime_error("read-back failed");
        benchmark::DoNotOptimize(image->data().get());
    }
};

scene* the_scene = nullptr;

void run_path(benchmark::State& state, int path, bool whole_frame) {
    auto& s = *the_scene;
    for (auto _ : state) {
        if (!whole_frame) {
            state.PauseTiming();
            s.render();
            glFinish();
            state.ResumeTiming();
        } else {
            s.render();
        }
        switch (path) {
        case 0:
            s.plain_read();
            break;
        case 1:
            s.path_read(pixel_buffer_format::bpc8_bgr);
            break;
        case 2:
            s.path_read(pixel_buffer_format::i420_bt601_video);
            break;
        case 3:
            s.path_read(pixel_buffer_format::nv12_bt601_video);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame_width * frame_height * 4);
}

const char* const path_names[] = {"plain_rgba", "bgr", "i420", "nv12"};

// Prints the ratios of every path to the plain read after the usual console report.
class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* kind : {"read", "frame"}) {
            const std::string base = std::string(kind) + "/plain_rgba/real_time";
            if (!m_times.count(base)) continue;
            std::printf("%s ratios to plain RGBA glReadPixels:", kind);
            for (int path = 1; path < 4; ++path) {
                const std::string name = std::string(kind) + "/" + path_names[path] + "/real_time";
                if (m_times.count(name)) std::printf("  %s %.2fx", path_names[path], m_times[name] / m_times[base]);
            }
            std::printf("\n");
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    scene s;
    the_scene = &s;
    for (int path = 0; path < 4; ++path) {
        benchmark::RegisterBenchmark((std::string("read/") + path_names[path]).c_str(), run_path, path, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int path = 0; path < 4; ++path) {
        benchmark::RegisterBenchmark((std::string("frame/") + path_names[path]).c_str(), run_path, path, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    s.result->unlock();
    s.painter.release_resources();
    glDeleteTextures(1, &s.source);
    s.target->teardown();
    return 0;
}
