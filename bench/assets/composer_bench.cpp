// The camera composer's per-frame work on an NV12 1920x1080 frame in mode 0 (the empty effect's
// road) against a floor measured in the same run:
//   composer/update_encode: camera_composer::update (the Y and UV planes through the render
//     engine, the camera material's parameters, the background mask's reset) and its encoder's
//     commands, on a built render engine;
//   composer/tex_sub_image: glTexSubImage2D of the same two planes into an R8 and an RG8 texture.
// Both end with glFinish. Goal: at most 1.2 (no copy added on the engine's side).
//
//   LIBGL_ALWAYS_SOFTWARE=1 build/<dir>/bench/assets/composer_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
// EGL surfaceless context (no display); the shaders come from the source tree's resources.
#include "vnt/bench/rasterizer_threads.hpp"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fxr/render_command.hpp>

#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/scene/internal/assets/images/camera_composer.hpp"
#include "vnt/scene/internal/render/fxr_renderer/fxr_render_engine.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

constexpr uint32_t width = 1920, height = 1080;

// Fills n bytes with seed + 7 * i modulo 256: seed 16 gives 16, 23, 30 and so on, repeating after
// 256 bytes. The array deleter is needed because the memory comes from new[], while
// shared_ptr<unsigned char> would otherwise call plain delete.
std::shared_ptr<unsigned char> plane(std::size_t n, unsigned char seed) {
    std::shared_ptr<unsigned char> p(new unsigned char[n], std::default_delete<unsigned char[]>());
    for (std::size_t i = 0; i < n; ++i) p.get()[i] = static_cast<unsigned char>(seed + i * 7);
    return p;
}

// Y takes 1920 * 1080 = 2073600 bytes. UV takes half of that, 1036800, as 960 * 540 interleaved
// pairs.
struct planes {
    std::shared_ptr<unsigned char> y = plane(std::size_t(width) * height, 16);
    std::shared_ptr<unsigned char> uv = plane(std::size_t(width) * height / 2, 128);
};

// Does not own the planes. main sets it before the benchmarks run, and both of them read it
// without a null check.
planes* g_planes = nullptr;

struct composer_frame {
    vnt::event_manager events;
    vnt::fxr_render_engine* engine = nullptr;
    std::shared_ptr<vnt::scene> scene;
    std::shared_ptr<vnt::assets::camera_composer> composer;
    vnt::render_commands_encoder* encoder = nullptr;
    vnt::frame_data frame;
    std::vector<fxr::render_command> commands;

    composer_frame() {
        auto made = std::make_unique<vnt::fxr_render_engine>(vnt::size{width, height}, vnt::size{width, height},
                                                             vnt::interfaces::render_backend_type::opengl);
        // The raw pointer is taken before made is moved into the scene, because made is empty
        // afterwards. The composer and the encoder lookup below still need the engine.
        engine = made.get();
        scene = std::make_shared<vnt::scene>("", events, vnt::test::make_asset_manager(), std::move(made));
        scene->set_render_list(vnt::interfaces::render_list::create("main"));
        composer = std::make_shared<vnt::assets::camera_composer>("camera", engine, nullptr);
        encoder = composer->get_commands_encoder(&engine->get_assets_builder().get_resources_manager());
        engine->build(*scene);
        // The frame is given the same buffers that tex_sub_image uploads, so both benchmarks work
        // on identical bytes.
        frame.add_full_img(vnt::full_image_t(vnt::yuv_image_t(
            g_planes->y, g_planes->uv,
            vnt::image_format(width, height, vnt::camera_orientation::deg_0, false, 0, std::nullopt))));
    }
    ~composer_frame() {
        // The composer was given the raw engine pointer, and the engine went to the scene, so the
        // composer is released first. Both go while events, which the scene was built with, still
        // exists.
        composer.reset();
        scene.reset();
    }
};

void update_encode(benchmark::State& state) {
    // Building the engine, scene and composer happens here, outside the timed loop.
    composer_frame f;
    for (auto _ : state) {
        f.composer->update(f.frame);
        // Without this the list would grow with each iteration. clear keeps the capacity, so later
        // rounds can reuse the storage.
        f.commands.clear();
        f.encoder->encode_commands(*f.scene, f.commands);
        // Waits until GL has completed the work issued so far, so the time covers the uploads and
        // not merely queueing them.
        glFinish();
    }
}

void tex_sub_image(benchmark::State& state) {
    GLuint textures[2];
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    // Storage is allocated once, without data. The loop then only replaces the contents, leaving
    // allocation out of the floor.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, width / 2, height / 2, 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);
    for (auto _ : state) {
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        // Rows are 1920 bytes in both planes (960 * 2 for UV), a multiple of GL's default unpack
        // alignment of 4, so tightly packed data needs no glPixelStorei.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, g_planes->y.get());
        glBindTexture(GL_TEXTURE_2D, textures[1]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height / 2, GL_RG, GL_UNSIGNED_BYTE, g_planes->uv.get());
        glFinish();
    }
    glDeleteTextures(2, textures);
}

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    // The string matches the statistic name that main registers with ComputeStatistics; change
    // them together.
    ratio_reporter() : vnt::bench::ratio_reporter("min") {}
    void Finalize() override {
        vnt::bench::ratio_reporter::Finalize();
        const double engine = time_of("composer/update_encode"), floor = time_of("composer/tex_sub_image");
        // Prints no ratio unless both times are positive, which also keeps the division away from
        // zero.
        if (engine <= 0 || floor <= 0) return;
        const double ratio = engine / floor;
        // The goal is tested on the unrounded ratio, so 1.204 prints as 1.20 and still reads
        // MISSED.
        std::printf("composer/update_encode / composer/tex_sub_image: %.2f (goal <= 1.2: %s)\n", ratio,
                    ratio <= 1.2 ? "met" : "MISSED");
    }
};

// Dereferences the result directly, so v must not be empty. The library passes it one value per
// repetition.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vnt::bench::use_rasterizer_threads_of_affinity();
    // A context has to be current before the GL functions are loaded. As a local of main it
    // outlives every benchmark run below.
    vnt::test::gl_context context{int(width), int(height)};
    vnt::gl::load_functions();
    vnt::resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url(std::string("file://") + VNT_SOURCE_DIR + "/resources/");
    planes p;
    // p is also a local of main, so the pointer stays valid until the runs have finished.
    g_planes = &p;
    // Finalize looks up times by these exact names, so a rename must be made in both places.
    // UseRealTime measures wall clock time, which includes waiting in glFinish for work done on
    // other threads.
    for (const auto& [name, run] :
         {std::pair{"composer/update_encode", &update_encode}, std::pair{"composer/tex_sub_image", &tex_sub_image}})
        benchmark::RegisterBenchmark(name, run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
    {
        ratio_reporter reporter;
        // Runs both benchmarks, then calls the reporter's Finalize, which prints the ratio.
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    return 0;
}
