// The scene render engine's per-frame cost against a floor measured in the same run:
//   frame/engine/N against frame/by_hand/N: scene::draw of a 320x240 effect with N entities (a quad
//     each, four materials in turn) against the same frame written as GL calls: the same compiled
//     program texts, one vertex array per quad, the same uniform block uploaded once, the draw id
//     set per draw and the frame presented into the host framebuffer. Goal at N = 400: at most
//     1.3x. The report gives the cost per draw above the empty frame (N = 0) and the heap
//     allocations of a frame after the first (goal 0), counted by a replaced operator new.
//
//   LIBGL_ALWAYS_SOFTWARE=1 build/<dir>/bench/scene_render/scene_render_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// With repetitions the ratios use each benchmark's fastest repetition ("min"). Every iteration ends
// with glFinish; llvmpipe uses one thread per usable core unless LP_NUM_THREADS is set.
#include "vnt/bench/rasterizer_threads.hpp"
#include <benchmark/benchmark.h>

#include "vnt/bench/ratio_reporter.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fxr/fx_gpu.hpp>
#include <fxr/resources.hpp>

#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/render/fxr_renderer/fxr_render_engine.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/resource_manager.hpp"

#include "vnt/test/allocation_count.hpp"

namespace {

// Both frames render and present at this size, so the blit in hand_frame::draw copies pixels one
// to one without scaling.
constexpr uint32_t width = 320;
constexpr uint32_t height = 240;
// Points to a local of main and is set before the first frame object is built. Both draw methods
// dereference it without a check.
vnt::test::gl_context* the_context = nullptr;

// The resource description the engine's device was made from, kept by the capturing factory so that
// the hand-written frame compiles the very same program texts.
::fxr::resources g_captured;
std::unique_ptr<vnt::fxr::fx_gpu> capturing_factory(uint32_t w, uint32_t h, const ::fxr::resources& resources) {
    // Each new engine overwrites this copy. A hand_frame therefore has to be built from it before
    // the next engine_frame is made, as the loop in main does.
    g_captured = resources;
    return vnt::fxr::create_gpu(w, h, resources);
}

std::string vertex_source() {
    // Location 0 is also the attribute index that hand_frame sets up for its vertex arrays.
    // vnt_MVP isn't declared in this text, so it can't be compiled as it stands; hand_frame takes
    // the complete text from the captured description.
    return "layout(location = 0) in vec2 attrib_pos;\n"
           "void main() { gl_Position = vnt_MVP * vec4(attrib_pos, 0.0, 1.0); }\n";
}
std::string fragment_source(const std::string& parameter) {
    // The parameter's name is pasted in as the output color, so it must be the name of the
    // vnt::parameter added to the same material.
    return "layout(location = 0) out vec4 frag_color;\nvoid main() { frag_color = " + parameter + "; }\n";
}

// A quad of 0.05 clip units at a position that depends on i.
std::vector<float> quad_positions(int i) {
    // Quads fill a 20 by 20 grid with a step of 0.1, leaving gaps of 0.05. Quad 21 starts at
    // (-0.9, -0.9) and quad 399 at (0.9, 0.9); quad 400 would fall on quad 0 again, so 400 is the
    // most that fit without overlap. At 320x240 each quad covers about 8 by 6 pixels.
    const float x = -1.f + float(i % 20) * 0.1f, y = -1.f + float((i / 20) % 20) * 0.1f;
    return {x, y, x + 0.05f, y, x + 0.05f, y + 0.05f, x, y + 0.05f};
}
// Two triangles that share the diagonal from corner 0 to corner 2.
constexpr uint16_t quad_indices[6] = {0, 1, 2, 0, 2, 3};

// Builds a scene of n visible quads on the real engine and keeps what hand_frame needs to copy it.
// The scene is never updated here, only drawn, so the constructor writes the matrices itself.
struct engine_frame {
    explicit engine_frame(int n) {
        auto made = std::make_unique<vnt::fxr_render_engine>(vnt::size{width, height}, vnt::size{width, height},
                                                             vnt::interfaces::render_backend_type::opengl);
        // The factory is set while the engine is still held by its concrete type, before the scene
        // takes it over and builds its resources.
        made->set_gpu_factory(&capturing_factory);
        // The raw pointer is taken before ownership moves to the scene. It is valid only as long
        // as the scene lives.
        engine = made.get();
        assets = vnt::test::make_asset_manager();
        scene = std::make_shared<vnt::scene>("", events, assets, std::move(made));
        list = std::static_pointer_cast<vnt::render_list>(vnt::interfaces::render_list::create("main"));
        scene->set_render_list(list);
        auto layer = vnt::interfaces::layer::create("main");
        scene->add_layer(layer);
        auto target = vnt::engine_asset<vnt::assets::render_target>(assets->create_render_target("screen"));
        color = std::make_shared<vnt::assets::attachment>("screen color", engine);
        target->add_attachment(color);
        list->add_task(layer, target, std::nullopt);
        for (int m = 0; m < 4; ++m) {
            // The parameter's name is part of the shader text, so the four materials have four
            // different program texts. Material 1, for example, gets the color (0.25, 0.5, 0.75,
            // 1).
            const std::string name = "material" + std::to_string(m);
            auto material = std::make_shared<vnt::assets::material>(
                name, engine, vertex_source(), fragment_source(name + "_color"), "", "", std::vector<std::string>{});
            material->set_state(
                vnt::interfaces::state(vnt::interfaces::blending_mode::OFF, false, false, true, true, false));
            auto p = std::make_shared<vnt::parameter>(name + "_color");
            p->set_vector4({float(m) / 4.f, 0.5f, 1.f - float(m) / 4.f, 1.f});
            material->add_parameter(p);
            materials.push_back(material);
        }
        for (int i = 0; i < n; ++i) {
            auto mesh = vnt::engine_asset<vnt::assets::mesh>(assets->create_static_mesh("quad" + std::to_string(i)));
            const auto positions = quad_positions(i);
            vnt::vertex_layout layout;
            layout.add(vnt::attribute_type::float32, 2u, "attrib_pos");
            vnt::vertex_data vertices;
            vertices.static_layout = std::move(layout);
            // Four corners of two floats make 32 bytes, 8 per vertex, which matches the stride
            // used in hand_frame.
            vertices.static_bytes.resize(positions.size() * 4);
            std::memcpy(vertices.static_bytes.data(), positions.data(), vertices.static_bytes.size());
            vertices.vertex_count = 4;
            vnt::index_data indices(std::vector<uint16_t>(std::begin(quad_indices), std::end(quad_indices)));
            // The sub-geometry spans all six indices. Its name "all", given in the upload below,
            // is the key by which the instance gets its material.
            indices.add_sub_geometry(0, 6);
            mesh->upload_geometry({std::move(vertices), std::move(indices), {"all"}, "quad"});
            auto e = std::static_pointer_cast<vnt::entity>(scene->create_entity("e" + std::to_string(i)));
            scene->get_root_entity()->add_child(e);
            auto instance = vnt::interfaces::mesh_instance::create();
            instance->set_mesh(mesh);
            // Materials go round in the order 0, 1, 2, 3, and hand_frame::draw picks its programs
            // by the same i % 4.
            instance->set_sub_geometry_material("all", materials[std::size_t(i % 4)]);
            instance->set_visible(true);
            e->add_component(instance->as_component());
            e->add_into_layer(layer);
        }
        // One hidden entity more, so that "vnt_MV_" has an element even in the empty frame (the GLSL
        // header declares no array of zero elements).
        auto hidden = std::static_pointer_cast<vnt::entity>(scene->create_entity("hidden"));
        scene->get_root_entity()->add_child(hidden);
        // Comes after the layers, materials and entities are in place. The parameter lists and
        // shader handles are looked up only after it.
        scene->build_render_resources(nullptr);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // With identity matrices the quad positions are used directly as clip coordinates, the
        // same as in the hand-written frame.
        engine->set_parameter(scene->get_params_list_handler("vnt_GLOBAL_"), 2, identity);
        for (int i = 0; i < n; ++i)
            engine->set_parameter(scene->get_params_list_handler("vnt_MV_"), uint32_t(i), identity);
        // Kept in material order, so that programs[m] in hand_frame belongs to materials[m]. The
        // handles serve there as indices into the captured shader table.
        for (int m = 0; m < 4; ++m) shaders.push_back(uint32_t(materials[std::size_t(m)]->get_render_handle()));
    }
    // The materials and the attachment were given the raw engine pointer, so they are let go
    // before the scene, which owns the engine.
    ~engine_frame() {
        materials.clear();
        color.reset();
        list.reset();
        assets.reset();
        scene.reset();
    }

    void draw() {
        // Bound anew for each frame, because the hand_frame constructor leaves its own framebuffer
        // bound in the same context.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, the_context->framebuffer());
        scene->draw();
    }

    vnt::event_manager events;
    std::shared_ptr<vnt::asset_manager> assets;
    vnt::fxr_render_engine* engine = nullptr;
    std::shared_ptr<vnt::scene> scene;
    std::shared_ptr<vnt::render_list> list;
    std::shared_ptr<vnt::assets::attachment> color;
    std::vector<std::shared_ptr<vnt::assets::material>> materials;
    std::vector<uint32_t> shaders;
};

// Returns a compiled shader that the caller must delete. On failure it prints the log and aborts,
// since a comparison without one of the programs would mean nothing.
GLuint compile(GLenum kind, const std::string& text) {
    GLuint s = glCreateShader(kind);
    const char* p = text.c_str();
    // A null length array makes GL read up to the terminating zero, which c_str() provides. GL
    // keeps its own copy of the text.
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(s, sizeof(log), nullptr, log);
        std::fprintf(stderr, "compile failed: %s\n", log);
        std::abort();
    }
    return s;
}

// The same frame as GL calls: the captured program texts, one vertex array per quad, one uniform
// block of the captured table's size, one render pass cleared and presented.
struct hand_frame {
    hand_frame(int n, const ::fxr::resources& captured, const std::vector<uint32_t>& shaders) : count(n) {
        for (uint32_t index : shaders) {
            const auto& s = captured.shaders_.at(index);
            GLuint program = glCreateProgram();
            GLuint vs = compile(GL_VERTEX_SHADER, s.vertex_source_),
                   fs = compile(GL_FRAGMENT_SHADER, s.fragment_source_);
            glAttachShader(program, vs);
            glAttachShader(program, fs);
            glLinkProgram(program);
            // The shaders are still attached, so this only marks them; they go away together with
            // the program.
            glDeleteShader(vs);
            glDeleteShader(fs);
            // Ties the program's first uniform block to binding point 0, where draw binds the
            // buffer.
            glUniformBlockBinding(program, 0, 0);
            programs.push_back(program);
            draw_ids.push_back(glGetUniformLocation(program, "fxr_DrawID"));
        }
        uint32_t bytes = 0;
        for (const auto& p : captured.parameters_) bytes += ::fxr::parameter_size(p.type_);
        // At least 16 bytes, so the buffer isn't empty even if the table has no parameters. The
        // size is kept in floats, hence the division by 4.
        block.assign(std::max<uint32_t>(bytes, 16) / 4, 0.f);
        // vnt_PROJ and every vnt_MV_ element identity, like the engine's frame.
        uint32_t offset = 0;
        for (const auto& p : captured.parameters_) {
            // The offset is the running sum of the sizes in table order, with no padding added. A
            // matrix at byte 64 starts at float 16, and the step of 5 sets its diagonal at floats
            // 16, 21, 26 and 31. Everything that isn't a matrix stays 0.
            if (p.type_ == ::fxr::parameter_type::mat4x4)
                for (int d = 0; d < 4; ++d) block[offset / 4 + uint32_t(d) * 5] = 1.f;
            offset += ::fxr::parameter_size(p.type_);
        }
        glGenBuffers(1, &ubo);
        glBindBuffer(GL_UNIFORM_BUFFER, ubo);
        glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(block.size() * 4), block.data(), GL_DYNAMIC_DRAW);
        for (int i = 0; i < n; ++i) {
            GLuint vao, vbo, ibo;
            glGenVertexArrays(1, &vao);
            // The attribute setup and the index buffer binding below are recorded in the bound
            // vertex array, which is why draw later binds only the array.
            glBindVertexArray(vao);
            glGenBuffers(1, &vbo);
            glBindBuffer(GL_ARRAY_BUFFER, vbo);
            const auto positions = quad_positions(i);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * 4), positions.data(), GL_STATIC_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
            glGenBuffers(1, &ibo);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(quad_indices), quad_indices, GL_STATIC_DRAW);
            vaos.push_back(vao);
            buffers.push_back(vbo);
            buffers.push_back(ibo);
        }
        // Unbinds the last quad's array, so that a later index buffer binding can't change it.
        glBindVertexArray(0);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    // Needs a current GL context, so main empties the maps before its context is destroyed.
    ~hand_frame() {
        for (GLuint p : programs) glDeleteProgram(p);
        glDeleteVertexArrays(GLsizei(vaos.size()), vaos.data());
        glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
        glDeleteBuffers(1, &ubo);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
    }

    void draw() {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, width, height);
        // The engine draws in the same context, so viewport, depth and blend state are set again
        // for every frame instead of relying on what was left behind.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        const float clear[4] = {0, 0, 0, 1};
        glClearBufferfv(GL_COLOR, 0, clear);
        glBindBuffer(GL_UNIFORM_BUFFER, ubo);
        // The whole block goes up once per frame, even when there are no draws, so this cost
        // belongs to the empty frame and not to the cost per draw.
        glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(block.size() * 4), block.data());
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
        // 0 is never the name of a linked program, so the first draw always selects one.
        // Neighbouring quads use different programs, so 400 draws make 400 switches.
        GLuint current = 0;
        for (int i = 0; i < count; ++i) {
            const std::size_t m = std::size_t(i % 4);
            if (programs[m] != current) {
                glUseProgram(programs[m]);
                current = programs[m];
            }
            // Sets the uniform in the program now in use, so it must follow glUseProgram. The
            // value changes with each draw, even where the program doesn't.
            glUniform1ui(draw_ids[m], GLuint(i));
            glBindVertexArray(vaos[std::size_t(i)]);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        glBindVertexArray(0);
        // Read and draw targets are bound separately, so the blit goes from the frame's own
        // texture to the host framebuffer.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, the_context->framebuffer());
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }

    int count;
    std::vector<GLuint> programs;
    std::vector<GLint> draw_ids;
    std::vector<float> block;
    std::vector<GLuint> vaos;
    std::vector<GLuint> buffers;
    GLuint ubo = 0, texture = 0, fbo = 0;
};

// Filled once in main for each size, so that the benchmark bodies time drawing and no setup. They
// hold GL objects and must be emptied while the context still exists.
std::map<int, std::unique_ptr<engine_frame>> g_engines;
std::map<int, std::unique_ptr<hand_frame>> g_hands;
std::map<int, double> g_allocations_per_frame;

void frame_engine(benchmark::State& state) {
    // The argument must be one of the prepared sizes; at() throws for others.
    auto& frame = *g_engines.at(int(state.range(0)));
    for (auto _ : state) {
        frame.draw();
        glFinish();
    }
    state.counters["draws"] = double(state.range(0));
}

void frame_by_hand(benchmark::State& state) {
    auto& frame = *g_hands.at(int(state.range(0)));
    for (auto _ : state) {
        frame.draw();
        glFinish();
    }
    state.counters["draws"] = double(state.range(0));
}

// 0 has to stay in the list, because the cost per draw is measured against the empty frame. 400 is
// the size that the goal applies to.
constexpr int sizes[] = {0, 10, 100, 400};

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    // "min" must be the same name as the statistic registered through ComputeStatistics in main.
    ratio_reporter() : vnt::bench::ratio_reporter("min") {}
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto name = [](const char* kind, int n) {
            // Rebuilds the name the library gives a run, such as "frame/engine/400/real_time". The
            // last part comes from UseRealTime, so dropping that call would leave the lookups
            // without a match.
            return "frame/" + std::string(kind) + "/" + std::to_string(n) + "/real_time";
        };
        for (int n : sizes) {
            // Sizes that a filter left out are skipped, so operator[] below reads only entries
            // that exist.
            if (!m_times.count(name("engine", n)) || !m_times.count(name("by_hand", n))) continue;
            const double ratio = m_times[name("engine", n)] / m_times[name("by_hand", n)];
            if (n == 400)
                std::printf("frame/engine/%d / frame/by_hand/%d: %.3fx (goal at most 1.30x: %s)\n", n, n, ratio,
                            ratio <= 1.3 ? "met" : "MISSED");
            else
                std::printf("frame/engine/%d / frame/by_hand/%d: %.3fx\n", n, n, ratio);
        }
        for (const char* kind : {"engine", "by_hand"}) {
            if (!m_times.count(name(kind, 0))) continue;
            for (int n : sizes) {
                // The size 0 run is the baseline and would divide by zero. If the empty frame took
                // 50 and N = 100 took 250, the result would be 200 / 100 = 2 per draw.
                if (n == 0 || !m_times.count(name(kind, n))) continue;
                std::printf("%s: %.3f us per draw above the empty frame at N = %d\n", kind,
                            (m_times[name(kind, n)] - m_times[name(kind, 0)]) / n, n);
            }
        }
        // These counts come from main and not from the timed runs, so they are printed whatever
        // the filter selects.
        for (auto [n, allocations] : g_allocations_per_frame)
            std::printf("frame/engine/%d: %.2f heap allocations per frame after the first (goal 0: %s)\n", n,
                        allocations, allocations == 0 ? "met" : "MISSED");
    }
};

// Expects at least one repetition, because it dereferences the result of min_element.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // llvmpipe picks its thread count while it sets itself up, so this runs before the context is
    // made.
    vnt::bench::use_rasterizer_threads_of_affinity();
    vnt::test::gl_context context{int(width), int(height)};
    // Function loading needs a current context, and each GL call below needs the loaded functions.
    vnt::gl::load_functions();
    the_context = &context;
    vnt::resource_manager resources;
    for (int n : sizes) {
        g_engines[n] = std::make_unique<engine_frame>(n);
        g_hands[n] = std::make_unique<hand_frame>(n, g_captured, g_engines[n]->shaders);
        auto& frame = *g_engines[n];
        // The first frame is drawn before counting starts, so what it allocates once is left out.
        frame.draw();
        constexpr int frames = 50;
        const long before = vnt::test::allocations.load();
        for (int i = 0; i < frames; ++i) frame.draw();
        // An average over 50 frames: one stray allocation gives 0.02, which already misses the
        // goal of exactly 0. The glFinish comes after the reading, so its allocations aren't
        // counted.
        g_allocations_per_frame[n] = double(vnt::test::allocations.load() - before) / frames;
        glFinish();
    }
    for (int n : sizes) {
        // Wall time is used because the rasterizer's threads do part of the work, and the CPU time
        // of the calling thread would miss it.
        benchmark::RegisterBenchmark("frame/engine", frame_engine)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark("frame/by_hand", frame_by_hand)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
    }
    {
        ratio_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    // Both maps are globals and would otherwise outlive the context, a local of main, and delete
    // their GL objects without it.
    g_hands.clear();
    g_engines.clear();
    return 0;
}
