// The neural makeup's CPU passes on one 1920x1080 frame with a 700x800 face (chin to nose bridge 400
// pixels: an 11-pixel kernel radius), against a floor measured in the same run: cv::filter2D of the
// smoothing kernel over the face box. Run on 2 cores as Glimmerly's budget assumes:
//   taskset -c 0,1 build/default/bench/neuro_beauty/neuro_beauty_bench
#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdio>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/neuro_beauty/internal/makeup_passes.hpp"
#include "vnt/neuro_beauty/makeup_render/program.hpp"
#include "vnt/neuro_beauty/makeup_render/renderer.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"

namespace {

namespace passes = vnt::neuro_beauty_lib::passes;

struct frame_fixture {
    cv::Mat image, mask;
    cv::Rect face{610, 140, 700, 800};
    std::vector<float> landmarks = std::vector<float>(136, 0.0f);
    cv::Rect lips{860, 760, 200, 90};
    cv::Mat lips_mask, face_mask;

    frame_fixture() {
        image = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(90, 110, 140));
        cv::Mat noise(face.size(), CV_8UC3);
        cv::RNG(5).fill(noise, cv::RNG::UNIFORM, cv::Scalar(190, 130, 110), cv::Scalar(225, 165, 140));
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
        noise.copyTo(image(face));
        mask = cv::Mat::zeros(image.size(), CV_32F);
        cv::ellipse(mask, cv::Point(960, 540), cv::Size(330, 390), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
        // Chin (point 8) and nose bridge (point 27).
        landmarks[16] = 960;
        landmarks[17] = 900;
        landmarks[54] = 960;
        landmarks[55] = 500;
        lips_mask = cv::Mat::zeros(lips.size(), CV_32F);
        cv::ellipse(lips_mask, cv::Point(100, 45), cv::Size(95, 40), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
        face_mask = cv::Mat::zeros(face.size(), CV_32F);
        cv::ellipse(face_mask, cv::Point(350, 400), cv::Size(330, 390), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
    }
};

const frame_fixture& fixture() {
    static const frame_fixture f;
    return f;
}

void floor_filter_face_box(benchmark::State& state) {
    const frame_fixture& f = fixture();
    const int radius = passes::skin_smooth_radius(f.landmarks);
    cv::Mat k =
        passes::gaussian_kernel(0.014520075f * 400, radius) - passes::gaussian_kernel(0.009115012f * 400, radius);
    k.at<float>(radius, radius) += 1.0f;
    cv::Mat out;
    for (auto _ : state) {
        cv::filter2D(f.image(f.face), out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(floor_filter_face_box)->Unit(benchmark::kMillisecond)->UseRealTime();

void skin_smooth(benchmark::State& state) {
    const frame_fixture& f = fixture();
    for (auto _ : state) {
        cv::Mat out = passes::process_skin_smooth(f.image, f.mask, f.landmarks, 1.0f);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(skin_smooth)->Unit(benchmark::kMillisecond)->UseRealTime();

void skin_tone(benchmark::State& state) {
    const frame_fixture& f = fixture();
    cv::Mat row(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i) row.at<cv::Vec3b>(0, i) = cv::Vec3b(cv::saturate_cast<uchar>(i + 10), i, i);
    cv::Mat image = f.image.clone();
    for (auto _ : state) {
        f.image.copyTo(image);
        passes::process_skin_tone(image, row, 0.7f, f.mask);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(skin_tone)->Unit(benchmark::kMillisecond)->UseRealTime();

void lip_colouring(benchmark::State& state) {
    const frame_fixture& f = fixture();
    cv::Mat image = f.image.clone();
    const std::array<int, 4> bounds{f.face.x, f.face.x + f.face.width, f.face.y, f.face.y + f.face.height};
    for (auto _ : state) {
        f.image(f.lips).copyTo(image(f.lips));
        passes::lip_colouring(image, 1.0f, 0.1f, 0.2f, bounds, f.face_mask, f.lips, f.lips_mask);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(lip_colouring)->Unit(benchmark::kMillisecond)->UseRealTime();

// The GL passes on llvmpipe at 1920x1080 over the committed head model fitted at the frame's centre.
struct gl_fixture {
    vnt::test::gl_context context{64, 64};
    std::unique_ptr<frx::Reproject> model;
    std::unique_ptr<vnt::makeup_render::renderer> renderer;
    std::vector<float> latents = std::vector<float>(36, 0.0f);
    std::vector<cv::Vec4f> vertices;
    cv::Rect roi;
    cv::Mat frame = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(90, 110, 140));

    gl_fixture() {
        vnt::gl::load_functions();
        vnt::test::resources_over resources(VNT_BENCH_RESOURCES);
        vnt::load_morph_tables();
        model = std::make_unique<frx::Reproject>(vnt::features::load_head_model("MoMoFRX"));
        model->set_camera(1920, 1080, 5.0f);
        latents[5] = 0.7f; // a face of about 760 x 760 pixels
        const std::vector<float> mesh = model->mesh_from_latents(latents);
        for (std::size_t i = 0; i + 2 < mesh.size(); i += 3)
            vertices.emplace_back(mesh[i], mesh[i + 1], mesh[i + 2], 1.0f);
        std::vector<Eigen::Vector4f> points;
        for (const auto& v : vertices) points.emplace_back(v[0], v[1], v[2], v[3]);
        const std::vector<float> p = model->project_vertices(latents, points);
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
            x0 = std::min(x0, p[i]);
            x1 = std::max(x1, p[i]);
            y0 = std::min(y0, p[i + 1]);
            y1 = std::max(y1, p[i + 1]);
        }
        roi = cv::Rect(cv::Point(int(x0), int(y0)), cv::Point(int(x1) + 1, int(y1) + 1)) & cv::Rect(0, 0, 1920, 1080);
        renderer = std::make_unique<vnt::makeup_render::renderer>(*model);
        renderer->setFaceMaskTex(cv::Mat(roi.size(), CV_32F, cv::Scalar(1.0f)));
        renderer->setFaceMask2Tex(cv::Mat(roi.height / 4, roi.width, CV_32F, cv::Scalar(0.5f)),
                                  cv::Rect(roi.x, roi.y, roi.width, roi.height / 4));
    }
};

gl_fixture& gl() {
    static gl_fixture f;
    return f;
}

// Upload the frame, one textured full-frame triangle into an RGBA8 framebuffer, read it back.
void floor_gl_frame(benchmark::State& state) {
    gl_fixture& f = gl();
    const auto program = vnt::makeup_render::build_program(
        "#version 300 es\nout vec2 v;\nvoid main(){vec2 "
        "p=vec2(-1.+4.*float(gl_VertexID&1),-1.+2.*float(gl_VertexID&2));"
        "gl_Position=vec4(p,0.,1.);v=p*0.5+0.5;}",
        "#version 300 es\nprecision mediump float;\nlayout(location=0)out vec4 F;\nuniform sampler2D s;\nin vec2 v;\n"
        "void main(){F=texture(s,v);}");
    GLuint tex[2], fbo = 0, vao = 0;
    glGenTextures(2, tex);
    glBindTexture(GL_TEXTURE_2D, tex[0]);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGB8, 1920, 1080);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, tex[1]);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1920, 1080);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[1], 0);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glUseProgram(program.get());
    glBindTexture(GL_TEXTURE_2D, tex[0]);
    glViewport(0, 0, 1920, 1080);
    std::vector<uint8_t> pixels(1920 * 1080 * 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1920, 1080, GL_RGB, GL_UNSIGNED_BYTE, f.frame.data);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glFinish();
    }
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(2, tex);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
BENCHMARK(floor_gl_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

void lut_gl(benchmark::State& state) {
    gl_fixture& f = gl();
    cv::Mat lut(512, 512, CV_8UC3);
    cv::RNG(3).fill(lut, cv::RNG::UNIFORM, 0, 256);
    cv::Mat mask(1080, 1920, CV_32F, cv::Scalar(0.0f));
    cv::ellipse(mask, cv::Point(960, 540), cv::Size(330, 390), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
    cv::Mat image = f.frame.clone();
    for (auto _ : state) {
        f.renderer->applyLutGl(image, lut, "lut_texture", true, mask);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(lut_gl)->Unit(benchmark::kMillisecond)->UseRealTime();

void mesh_layers_gl(benchmark::State& state) {
    gl_fixture& f = gl();
    using vnt::neuro_beauty_lib::blend_t;
    std::vector<cv::Mat> layers(4);
    for (auto& l : layers) {
        l = cv::Mat(1024, 1024, CV_8UC4);
        cv::RNG(4).fill(l, cv::RNG::UNIFORM, 0, 256);
    }
    const blend_t blends[] = {blend_t::multiply, blend_t::eye_makeup, blend_t::eye_makeup, blend_t::eye_shadows};
    const float alphas[] = {0, 0, 0, 0.5f};
    cv::Mat image = f.frame.clone();
    for (auto _ : state) {
        f.renderer->renderMeshMultiTex(image, layers.data(), blends, alphas, 4, 1, f.latents, f.vertices, 1920, 1080,
                                       f.roi);
        benchmark::DoNotOptimize(image.data);
    }
    state.SetLabel(std::to_string(f.roi.width) + "x" + std::to_string(f.roi.height) + " face");
}
BENCHMARK(mesh_layers_gl)->Unit(benchmark::kMillisecond)->UseRealTime();

void lashes_gl(benchmark::State& state) {
    gl_fixture& f = gl();
    cv::Mat lashes(128, 256, CV_8UC4);
    cv::RNG(6).fill(lashes, cv::RNG::UNIFORM, 0, 256);
    f.renderer->setLashesTex(lashes);
    // Stand-in lash points: the first 700 mesh vertices (a wider box than real lashes).
    const std::vector<cv::Vec4f> points(f.vertices.begin(), f.vertices.begin() + 700);
    cv::Mat image = f.frame.clone();
    for (auto _ : state) {
        f.renderer->renderLashes(image, f.latents, points, f.roi);
        benchmark::DoNotOptimize(image.data);
    }
    std::vector<Eigen::Vector4f> p4;
    for (const auto& v : points) p4.emplace_back(v[0], v[1], v[2], v[3]);
    const std::vector<float> p = f.model->project_vertices(f.latents, p4);
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
        x0 = std::min(x0, p[i]);
        x1 = std::max(x1, p[i]);
        y0 = std::min(y0, p[i + 1]);
        y1 = std::max(y1, p[i + 1]);
    }
    const cv::Rect box = vnt::makeup_render::lash_box(x0, y0, x1, y1);
    state.SetLabel(std::to_string(box.width) + "x" + std::to_string(box.height) + " box");
}
BENCHMARK(lashes_gl)->Unit(benchmark::kMillisecond)->UseRealTime();

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int usable = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
        std::printf("\nOn %d of %u hardware threads; ratio to filter2D over the 700x800 face box (and ms per frame):\n",
                    usable, std::thread::hardware_concurrency());
        const double floor_ms = time_of("floor_filter_face_box");
        for (const char* name : {"floor_filter_face_box", "skin_smooth", "skin_tone", "lip_colouring"}) {
            const double ms = time_of(name);
            if (ms <= 0 || floor_ms <= 0) continue;
            std::printf("  %-24s %8.2f floors  %8.3f ms\n", name, ms / floor_ms, ms);
        }
        std::printf("Goal: skin_smooth at most 1.3 floors.\n");
        const double gl_floor = time_of("floor_gl_frame");
        std::printf("Ratio to one 1920x1080 upload, full-frame draw and read-back (and ms per frame):\n");
        for (const char* name : {"floor_gl_frame", "lut_gl", "mesh_layers_gl", "lashes_gl"}) {
            const double ms = time_of(name);
            if (ms <= 0 || gl_floor <= 0) continue;
            std::printf("  %-24s %8.2f floors  %8.3f ms\n", name, ms / gl_floor, ms);
        }
        std::printf("Goals: lut_gl and mesh_layers_gl at most 1.5 floors, lashes_gl at most 0.5.\n");
    }
};

} // namespace

int main(int argc, char** argv) {
    ratio_reporter reporter;
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
