// Costs of the render framework against a floor measured in the same run:
//   draw/device/N against draw/by_hand/N: execute of one 320x240 pass with N small draws (four
//     pipelines in turn, two vertex arrays) against the same GL calls written out; goal 1.15x at
//     N = 1000; the report gives microseconds per draw.
//   ktx/load against ktx/tex_image: load_ktx_texture of a one-level 1024x1024 RGBA8 file against
//     glTexImage2D of the same texels into a new texture; goal 1.1x.
//   ktx/convert against ktx/memcpy: convert_to_ktx of those texels against a memcpy of the same
//     bytes into a new buffer; goal 2x.
//   read/execute_and_read against read/execute_plain: a 1920x1080 frame read back top-down against
//     execute followed by a plain RGBA glReadPixels; goal 1.3x.
//
//   LIBGL_ALWAYS_SOFTWARE=1 build/<dir>/bench/fxr/fxr_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// With repetitions the ratios use each benchmark's fastest repetition (the statistic "min"): on a
// shared machine the least disturbed run is the best estimate of the cost. Every GL iteration ends
// with glFinish.
// llvmpipe renders with one thread per usable core unless LP_NUM_THREADS is set (LP_NUM_THREADS=0
// rasterizes on the calling thread, steadier on a loaded machine).
#include "vnt/bench/rasterizer_threads.hpp"
#include <benchmark/benchmark.h>

#include "vnt/bench/ratio_reporter.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fxr/fx_gpu.hpp>
#include <fxr/ktx_conversion.hpp>

#include "vnt/test/gl_context.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"

namespace {

// Shifts each triangle by its draw number: ids 0 to 15 give x offsets from -1.0 to 0.875, and id
// 16 starts again at -1.0. The factor 0.05 keeps the triangles a tenth of clip space wide, so
// little time goes into filling pixels. The fixed z of 0.5 becomes window depth 0.75 under the
// default depth range, in front of the cleared depth of 1.
const char* const small_vs = R"(#version 300 es
layout(location = 0) in vec2 position;
uniform uint fxr_DrawID;
void main() {
    float shift = float(fxr_DrawID % 16u) / 8.0 - 1.0;
    gl_Position = vec4(position * 0.05 + vec2(shift, 0.0), 0.5, 1.0);
})";

// Builds a fragment shader with the colour written in as constants, so each pipeline has its own
// program text. The small texture term makes the sampler contribute to the output; without it the
// compiler could drop "picture" and the texture binding would no longer be exercised.
std::string fragment(float r, float g, float b) {
    return "#version 300 es\nprecision highp float;\nuniform sampler2D picture;\nout vec4 color;\n"
           "void main() { color = vec4(" +
           std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) +
           ", 0.5) + texture(picture, vec2(0.5)) * 0.01; }\n";
}

// Makes one triangle that covers the whole viewport from the vertex number alone: ids 0, 1 and 2
// give (-1,-1), (3,-1) and (-1,3). It reads no attributes, so the draw needs a count of 3 but no
// vertex data.
const char* const fullscreen_vs = R"(#version 300 es
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));
    gl_Position = vec4(p, 0.0, 1.0);
})";

// Common starting point for the pipelines: triangles, with colour and depth writes on. Callers
// change blending, depth test, culling or depth write on the returned copy; whatever they leave
// alone keeps the default of fxr::shader.
fxr::shader shader_of(const char* name, const char* vs, std::string fs) {
    fxr::shader s;
    s.name_ = name;
    s.vertex_source_ = vs;
    s.fragment_source_ = std::move(fs);
    s.topology_ = fxr::topology::triangles;
    s.color_write_ = true;
    s.depth_write_ = true;
    return s;
}

// A colour target that is cleared on load and stored afterwards. draw_scene also copies it for its
// depth attachment and then replaces only the format and the clear value.
fxr::attachment color() {
    fxr::attachment a;
    a.format_ = fxr::attachment_format::rgba8;
    a.load_op_ = fxr::load_op::clear;
    a.store_op_ = fxr::store_op::store;
    return a;
}

// ---- draw overhead ---------------------------------------------------------------------------

struct draw_scene {
    // Kept as a member because the constructor also links the twin's programs from these shader
    // sources, so both sides run the same shader text.
    fxr::resources resources;
    std::unique_ptr<vnt::fxr::fx_gpu> gpu;
    // Filled by make_commands, which has to run before the device benchmark executes the list.
    std::vector<fxr::render_command> commands;
    // The hand-written twin: its own objects.
    GLuint fbo = 0, color_rb = 0, depth_rb = 0, texture = 0, ubo = 0, buffers[2] = {}, arrays[2] = {}, programs[4] = {};
    // 256 zero bytes that by_hand uploads every frame; the size has to agree with the storage of
    // ubo and with the range bound there.
    std::vector<std::uint8_t> ubo_data = std::vector<std::uint8_t>(256);
    // One location per program, since a uniform of the same name may sit at a different location
    // in each.
    GLint draw_id_locations[4] = {};

    // Sets up the same scene twice, once as resources for the device and once as plain GL objects.
    // A current context with its functions loaded is required. Sizes, shaders, triangle and texel
    // must stay equal on both sides, or the ratio compares different work.
    draw_scene() {
        fxr::render_pass pass;
        pass.width_ = 320;
        pass.height_ = 240;
        pass.color_attachments_ = {color()};
        fxr::attachment depth = color();
        depth.format_ = fxr::attachment_format::depth24;
        // The far plane, equal to clear_depth in by_hand.
        depth.clear_value_ = {1, 0, 0, 0};
        pass.depth_attachment_ = depth;
        resources.passes_ = {pass};
        resources.textures_.resize(1);
        // The four pipelines differ in blending, depth test, culling and depth write so that every
        // switch between them changes state. The switch in by_hand spells out the same settings by
        // index, so a change here needs the matching change there.
        fxr::shader s0 = shader_of("p0", small_vs, fragment(1, 0, 0));
        fxr::shader s1 = shader_of("p1", small_vs, fragment(0, 1, 0));
        s1.blend_ = fxr::blend_mode::alpha;
        fxr::shader s2 = shader_of("p2", small_vs, fragment(0, 0, 1));
        // With less_equal, draws at equal depth still pass. Draw 18 lands exactly on draw 2 (18 %
        // 16 = 2) at the same depth, and a strict less would reject it.
        s2.ztest_ = fxr::ztest::less_equal;
        s2.blend_ = fxr::blend_mode::add;
        fxr::shader s3 = shader_of("p3", small_vs, fragment(1, 1, 0));
        s3.cull_ = true;
        s3.depth_write_ = false;
        resources.shaders_ = {s0, s1, s2, s3};
        for (auto& s : resources.shaders_) s.sampler_textures_ = {{"picture", 0}};
        // Counter-clockwise, which GL takes as front-facing by default, so the culling that
        // by_hand enables for p3 leaves the triangle visible.
        const float triangle[] = {-1, -1, 1, -1, 0, 1};
        // Both vertex sources hold the same triangle: going from one to the other costs a vertex
        // array change without altering what is drawn.
        for (int i = 0; i < 2; ++i) {
            fxr::vertex_source source;
            source.static_data_.resize(sizeof triangle);
            std::memcpy(source.static_data_.data(), triangle, sizeof triangle);
            source.static_attribs_ = {fxr::attrib_type::f32x2};
            resources.vertex_sources_.push_back(source);
            resources.drawables_.push_back({static_cast<std::uint32_t>(i), 0xFFFFFFFFu, 3, 0});
        }
        gpu = vnt::fxr::create_gpu(320, 240, resources);
        const std::uint8_t white[4] = {255, 255, 255, 255};
        // Fills slot 0, the one all four shaders name for "picture", with the single white texel
        // that the twin uploads as well.
        gpu->update_texture(0, fxr::attachment_format::rgba8, 1, 1, 1, 0, white);

        // The twin.
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &color_rb);
        glBindRenderbuffer(GL_RENDERBUFFER, color_rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 320, 240);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_rb);
        glGenRenderbuffers(1, &depth_rb);
        glBindRenderbuffer(GL_RENDERBUFFER, depth_rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 320, 240);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_rb);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        // The default minification filter expects mipmaps; with only level 0 present the texture
        // would be incomplete and would not sample as white.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glGenBuffers(1, &ubo);
        glBindBuffer(GL_UNIFORM_BUFFER, ubo);
        glBufferData(GL_UNIFORM_BUFFER, 256, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glGenBuffers(2, buffers);
        glGenVertexArrays(2, arrays);
        for (int i = 0; i < 2; ++i) {
            // The vertex array must be bound first, because the attribute enable and the pointer
            // are recorded in it. glVertexAttribPointer also captures the buffer bound to
            // GL_ARRAY_BUFFER at that moment. The stride of 8 is two floats.
            glBindVertexArray(arrays[i]);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
            glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        }
        glBindVertexArray(0);
        for (int i = 0; i < 4; ++i) {
            // Programs keep the order of shaders_, so index p in by_hand is the same pipeline as
            // pipeline_ in make_commands.
            programs[i] = link(resources.shaders_[static_cast<std::size_t>(i)]);
            draw_id_locations[i] = glGetUniformLocation(programs[i], "fxr_DrawID");
            // glUniform1i writes to the program in use, hence this call first. The value stays
            // with the program, so unit 0 is set once here and not for each draw.
            glUseProgram(programs[i]);
            glUniform1i(glGetUniformLocation(programs[i], "picture"), 0);
        }
        glUseProgram(0);
    }
    // Every delete needs the context, so the scene has to be destroyed before it. The device is
    // released explicitly first, ahead of the twin's objects.
    ~draw_scene() {
        gpu.reset();
        for (GLuint p : programs) glDeleteProgram(p);
        glDeleteVertexArrays(2, arrays);
        glDeleteBuffers(2, buffers);
        glDeleteBuffers(1, &ubo);
        glDeleteTextures(1, &texture);
        glDeleteRenderbuffers(1, &color_rb);
        glDeleteRenderbuffers(1, &depth_rb);
        glDeleteFramebuffers(1, &fbo);
    }
    static GLuint link(const fxr::shader& s) {
        GLuint program = glCreateProgram();
        // The pairs carry pointers to the source strings, so the texts are not copied.
        for (auto [type, text] :
             {std::pair{GL_VERTEX_SHADER, &s.vertex_source_}, std::pair{GL_FRAGMENT_SHADER, &s.fragment_source_}}) {
            GLuint shader = glCreateShader(type);
            const char* source = text->c_str();
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            // An attached shader is only marked for deletion here; GL frees it when the program is
            // deleted, so no shader handle has to be kept.
            glDeleteShader(shader);
        }
        glLinkProgram(program);
        return program;
    }
    // Builds n + 1 commands: one of the default kind, then n draws. The list is cleared first
    // because the benchmark function calls this each time it is entered.
    void make_commands(int n) {
        commands.clear();
        fxr::render_command begin;
        begin.mask_ = 1;
        commands.push_back(begin);
        for (int i = 0; i < n; ++i) {
            fxr::render_command draw;
            draw.mask_ = 1;
            draw.kind_ = fxr::command_kind::draw;
            // The pipeline changes on every draw and the drawable on every fourth: draws 0 to 3
            // use drawable 0, 4 to 7 use 1, and 8 returns to 0. by_hand derives its program and
            // vertex array from i with the same formulas.
            draw.pipeline_ = static_cast<std::uint32_t>(i % 4);
            draw.target_ = static_cast<std::uint32_t>((i / 4) % 2);
            draw.draw_id_ = static_cast<std::uint32_t>(i);
            commands.push_back(draw);
        }
    }
    // What the device does for the frame, written out for this frame's known sequence of pipelines.
    void by_hand(int n, GLuint target) {
        // Puts the state back to a known start, since the previous frame leaves that of its last
        // draw. With n = 100 or 1000 that is p3, with culling on and depth writes off. The depth
        // mask has to be on before the clear below, because glClearBufferfv obeys it.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ZERO);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
        glDepthFunc(GL_LESS);
        glBindBuffer(GL_UNIFORM_BUFFER, ubo);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, 256, ubo_data.data());
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glBindBufferRange(GL_UNIFORM_BUFFER, 0, ubo, 0, 256);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glViewport(0, 0, 320, 240);
        const float clear_color[4] = {0, 0, 0, 0}, clear_depth = 1;
        glClearBufferfv(GL_COLOR, 0, clear_color);
        glClearBufferfv(GL_DEPTH, 0, &clear_depth);
        // Remembers the bound array to skip repeated binds. GL never hands out the name 0, so the
        // first draw always binds; after that one draw in four does.
        GLuint bound = 0;
        for (int i = 0; i < n; ++i) {
            const int p = i % 4;
            switch (p) { // the transitions of p3 -> p0 -> p1 -> p2 -> p3
            case 0:
                // At i = 0 the reset above has already turned culling off; later on, p3 has just
                // turned it on.
                if (i != 0) glDisable(GL_CULL_FACE);
                break;
            case 1:
                glEnable(GL_BLEND);
                glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
                break;
            case 2:
                glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE);
                glEnable(GL_DEPTH_TEST);
                glDepthFunc(GL_LEQUAL);
                break;
            case 3:
                glEnable(GL_CULL_FACE);
                glDisable(GL_BLEND);
                glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
                glDisable(GL_DEPTH_TEST);
                glDepthFunc(GL_LESS);
                break;
            }
            // False only for p3, matching its depth_write_ setting.
            glDepthMask(p == 3 ? GL_FALSE : GL_TRUE);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glUseProgram(programs[p]);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, texture);
            // Goes to the program in use, so it has to follow glUseProgram.
            glUniform1ui(draw_id_locations[p], static_cast<GLuint>(i));
            const GLuint array = arrays[(i / 4) % 2];
            if (array != bound) {
                glBindVertexArray(array);
                bound = array;
            }
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        // Copies the colour result to the target. The read binding stays on fbo when this returns,
        // so a later read from another framebuffer must bind that one itself.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        glBlitFramebuffer(0, 0, 320, 240, 0, 0, 320, 240, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        glViewport(0, 0, 320, 240);
    }
};

// Benchmark functions receive only their State, so they reach the scenes through these globals.
// They own nothing: they point at locals of main and are valid only while the benchmarks run
// there.
vnt::test::gl_context* the_context = nullptr;
draw_scene* the_draws = nullptr;

void draw_device(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Built outside the timed loop, so only executing the list is measured.
    the_draws->make_commands(n);
    // The same framebuffer that draw_by_hand passes as its target.
    glBindFramebuffer(GL_FRAMEBUFFER, the_context->framebuffer());
    for (auto _ : state) {
        the_draws->gpu->execute(320, 240, the_draws->commands, 1, false);
        glFinish();
    }
    // The rate is draws per second, and kInvert turns it into seconds per draw: 1000 draws times
    // 500 iterations in one second give 0.000002, or 2 us.
    state.counters["us_per_draw"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void draw_by_hand(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        the_draws->by_hand(n, the_context->framebuffer());
        glFinish();
    }
    state.counters["us_per_draw"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- KTX ---------------------------------------------------------------------------------------

struct ktx_scene {
    // 1024 x 1024 texels of 4 bytes, 4194304 bytes in all.
    std::vector<std::uint8_t> texels = std::vector<std::uint8_t>(1024 * 1024 * 4);
    std::vector<std::uint8_t> file;
    std::unique_ptr<vnt::fxr::fx_gpu> gpu;
    // The texture left by the latest iteration of ktx_tex_image; 0 until that has run.
    GLuint texture = 0;
    ktx_scene() {
        // A row is 4096 bytes, so i >> 12 is the row number. Without it all rows would be equal,
        // as 4096 * 7 is a multiple of 256; with it byte 0 is 0 and byte 4096 is 1.
        for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
        // Uses the arguments of ktx_convert, so the file loaded by ktx_load is the one that
        // benchmark produces.
        file = vnt::convert_to_ktx(texels.data(), texels.size(), {3, 1024, 1024, 1, 1, 1, 1});
        fxr::resources r;
        r.textures_.resize(1);
        // A small size is enough, as this device never executes a frame; only its texture slot 0
        // is used.
        gpu = vnt::fxr::create_gpu(4, 4, r);
    }
    ~ktx_scene() {
        gpu.reset();
        glDeleteTextures(1, &texture);
    }
};

ktx_scene* the_ktx = nullptr;

void ktx_load(benchmark::State& state) {
    for (auto _ : state) {
        the_ktx->gpu->load_ktx_texture(0, the_ktx->file.data(), static_cast<std::uint32_t>(the_ktx->file.size()));
        glFinish();
    }
}

void ktx_tex_image(benchmark::State& state) {
    for (auto _ : state) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 1024, 0, GL_RGBA, GL_UNSIGNED_BYTE, the_ktx->texels.data());
        // Deletes the texture of the iteration before, so each iteration pays for one creation and
        // one deletion and textures do not pile up. The first time the name is 0, which
        // glDeleteTextures ignores. The last one is freed by the destructor of ktx_scene.
        glDeleteTextures(1, &the_ktx->texture);
        the_ktx->texture = texture;
        glFinish();
    }
}

void ktx_convert(benchmark::State& state) {
    for (auto _ : state) {
        // The result is created and destroyed inside the iteration, so allocating and freeing
        // count here just as they do in ktx_memcpy.
        auto file = vnt::convert_to_ktx(the_ktx->texels.data(), the_ktx->texels.size(), {3, 1024, 1024, 1, 1, 1, 1});
        benchmark::DoNotOptimize(file.data());
    }
}

void ktx_memcpy(benchmark::State& state) {
    for (auto _ : state) {
        // A plain new[] leaves the bytes uninitialised. A vector or make_unique would zero them
        // first and make the floor slower than an allocation plus a copy.
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[the_ktx->texels.size()]);
        std::memcpy(copy.get(), the_ktx->texels.data(), the_ktx->texels.size());
        benchmark::DoNotOptimize(copy.get());
    }
}

// ---- read-back -----------------------------------------------------------------------------------

struct read_scene {
    std::unique_ptr<vnt::fxr::fx_gpu> gpu;
    std::vector<fxr::render_command> commands;
    std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(1920 * 1080 * 4);
    read_scene() {
        fxr::resources r;
        fxr::render_pass pass;
        pass.scale_ = 1.0f;
        pass.color_attachments_ = {color()};
        r.passes_ = {pass};
        r.shaders_ = {shader_of("gradient", fullscreen_vs,
                                "#version 300 es\nprecision highp float;\nout vec4 color;\n"
                                "void main() { color = vec4(gl_FragCoord.xy / vec2(1920.0, 1080.0), 0.5, 1.0); }\n")};
        // Only the count is set, since fullscreen_vs computes its three corners without vertex
        // data.
        fxr::drawable_info d;
        d.count_ = 3;
        r.drawables_ = {d};
        gpu = vnt::fxr::create_gpu(1920, 1080, r);
        fxr::render_command begin;
        begin.mask_ = 1;
        // Copied from begin, so it shares mask 1, the value both read benchmarks pass when
        // executing. The pipeline and target keep their defaults.
        fxr::render_command draw = begin;
        draw.kind_ = fxr::command_kind::draw;
        commands = {begin, draw};
    }
};

read_scene* the_read = nullptr;

void read_execute_and_read(benchmark::State& state) {
    glBindFramebuffer(GL_FRAMEBUFFER, the_context->framebuffer());
    for (auto _ : state) {
        the_read->gpu->execute_and_read(the_read->commands, 1, the_read->rgba.data());
        benchmark::DoNotOptimize(the_read->rgba.data());
    }
}

void read_execute_plain(benchmark::State& state) {
    // GL_FRAMEBUFFER sets both the draw and the read binding. The read one matters here, because
    // glReadPixels uses it and by_hand leaves it on its own framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, the_context->framebuffer());
    for (auto _ : state) {
        the_read->gpu->execute(1920, 1080, the_read->commands, 1, false);
        glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, the_read->rgba.data());
        benchmark::DoNotOptimize(the_read->rgba.data());
    }
}

// ---- report ----------------------------------------------------------------------------------------

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    // The same name as the statistic registered through ComputeStatistics in main; the two have to
    // agree.
    ratio_reporter() : vnt::bench::ratio_reporter("min") {}
    // Runs once all benchmarks are done, when both sides of each ratio can be known, and prints
    // the summary after the console output.
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The names must equal the full benchmark names, with the argument and the "/real_time"
        // that UseRealTime appends; a row whose name does not match is silently skipped. A goal of
        // 0 prints the ratio without a verdict.
        const struct {
            const char* measured;
            const char* floor;
            double goal;
        } ratios[] = {
            {"draw/device/100/real_time", "draw/by_hand/100/real_time", 0},
            {"draw/device/1000/real_time", "draw/by_hand/1000/real_time", 1.15},
            {"ktx/load/real_time", "ktx/tex_image/real_time", 1.1},
            {"ktx/convert/real_time", "ktx/memcpy/real_time", 2.0},
            {"read/execute_and_read/real_time", "read/execute_plain/real_time", 1.3},
        };
        for (const auto& r : ratios) {
            // Either side may be absent, for instance when a filter selects only some benchmarks.
            // Testing with count also keeps operator[] from inserting a zero time and dividing by
            // it.
            if (!m_times.count(r.measured) || !m_times.count(r.floor)) continue;
            // For example 1100 us against 1000 us is 1.100x, which meets a goal of 1.15.
            const double ratio = m_times[r.measured] / m_times[r.floor];
            if (r.goal > 0)
                std::printf("%s / %s: %.3fx (goal at most %.2fx: %s)\n", r.measured, r.floor, ratio, r.goal,
                            ratio <= r.goal ? "met" : "MISSED");
            else
                std::printf("%s / %s: %.3fx\n", r.measured, r.floor, ratio);
        }
        // Divides the time of a whole frame by its draws: 1500 us at n = 1000 is 1.500 us per
        // draw.
        for (int n : {100, 1000}) {
            for (const char* kind : {"device", "by_hand"}) {
                const std::string name = "draw/" + std::string(kind) + "/" + std::to_string(n) + "/real_time";
                if (m_times.count(name)) // times are in microseconds
                    std::printf("%s: %.3f us per draw\n", name.c_str(), m_times[name] / n);
            }
        }
    }
};

// The statistic behind "min". It dereferences the smallest element, so v must not be empty.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Called before the context exists, because llvmpipe fixes its number of threads when it is
    // set up.
    vnt::bench::use_rasterizer_threads_of_affinity();
    vnt::test::gl_context context(320, 240);
    // Needs the context just created, and must come before the scenes, whose constructors already
    // make GL calls.
    vnt::gl::load_functions();
    the_context = &context;
    {
        // The scenes live in an inner block so that their destructors, which delete GL objects,
        // run while the context still exists.
        draw_scene draws;
        ktx_scene ktx;
        read_scene read;
        the_draws = &draws;
        the_ktx = &ktx;
        the_read = &read;
        // Each size is registered on its own with a single Arg, giving names such as
        // draw/device/100/real_time. The unit must stay microseconds, because the reporter prints
        // the stored times as such.
        for (int n : {100, 1000}) {
            benchmark::RegisterBenchmark("draw/device", draw_device)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime()
                ->ComputeStatistics("min", fastest);
            benchmark::RegisterBenchmark("draw/by_hand", draw_by_hand)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime()
                ->ComputeStatistics("min", fastest);
        }
        benchmark::RegisterBenchmark("ktx/load", ktx_load)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark("ktx/tex_image", ktx_tex_image)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark("ktx/convert", ktx_convert)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark("ktx/memcpy", ktx_memcpy)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark("read/execute_and_read", read_execute_and_read)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark("read/execute_plain", read_execute_plain)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        ratio_reporter reporter;
        // Runs inside the block, while the scenes behind the global pointers are alive.
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    return 0;
}
