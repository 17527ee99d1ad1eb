// Costs of the Makeup effect's face layers at 1920x1080: a frame's push, draw and RGBA read-back
// through the effect player (its recognizer tracking the face on its own thread, as in the
// application) of one camera picture with a face (Debian's grace_hopper.jpg scaled up into the
// frame):
//   frame/filter_only       the warm colour table at 1, every face layer at amount 0 (the floor; the
//                           effect then leaves its face trackers out, so nothing is tracked)
//   frame/tracking_only     the same with the effect's face trackers kept in the scene, no face draw
//                           on: the face tracked by the recognizer on the same cores, the work every
//                           face layer needs before it draws (the second floor)
//   frame/lips_and_blush    the same with a matt lipstick and the blush colour at 0.5 (one face draw)
//   frame/glossy_and_blush  the same with a glossy lipstick (the tint draw and the highlight draw)
//   frame/eye_lines         eyeliner, eyeshadow, brow colour and lip liner at 0.5 (one multiplying draw)
//   frame/eye_light         eye colour, whitening and flare at 0.5 (one screening draw)
//   frame/lashes            the lashes at 0.5 (the lash line in the multiplying draw, the lashes mesh)
//   frame/all_eyes          all eight eye and line settings at 0.5 (the three draws)
//   frame/shape_one_field   the floor with FaceMorph.eyes({spacing: 0.5}): one mesh morph, the warp
//                           field and its application to the frame
//   frame/shape_all_fields  the floor with all 37 face-shape fields at 0.5 (the lips morph and
//                           every mesh morph in the one warp field)
//   frame/skin_layers       skin tone, highlighter, contour, soft light and teeth whitening at 0.5
//                           (the one opaque skin draw, reading the camera once per pixel)
//   frame/skin_softening    skin softening at 0.5 (the skin draw reading the softened neighbours
//                           once per pixel, and two small 256 x 256 passes: the unwrapped face and
//                           its texels' edge-keeping neighbour means)
//   frame/skin_all          every skin and mouth layer at 0.5
//   frame/face_all          every face layer at 0.5 (the skin, mouth, lipstick (glossy), blush, eye and
//                           line layers and the lashes: the full look without its face shape)
//   frame/shape_one_field_whole, frame/shape_all_fields_whole
//                           the two shape cases with the warp field and its application over the whole
//                           field and the whole frame instead of the warp's area around the face (what
//                           the application cost before)
//   frame/shape_one_field_whole_field, frame/shape_all_fields_whole_field
//                           the two shape cases with the application over the warp's area but the warp
//                           field itself (its draws, resolve and two blurs) over the whole field
//   frame/shape_all_fields_apart
//                           all 37 fields with each mesh morph drawn on its own instead of a face's
//                           mesh morphs by one draw
//   floor/face_softening, floor/face_look, floor/face_shape
//                           the face work done plainly in a GL context of its own over the face's box
//                           (see "the face work's floors" below): the least the skin softening, the
//                           face draw's reads and the face shape need on top of the frame
//   floor/face_softening_mesh, floor/face_skin_mesh, floor/face_skin_softened_mesh, floor/face_look_mesh
//                           the same over a grid of as many triangles as the face mesh has (the
//                           unwrapping; the skin draw's, the softened skin draw's and the whole look's
//                           reads over the box): the face draws draw the face mesh, and llvmpipe sets
//                           up each of its triangles and shades every 4 x 4 block one partly covers
//   floor/face_shape_whole_field, floor/face_shape_whole_frame
//                           the shape's floor with its field, and with its field and application, over
//                           the whole of their pictures: the floors of the whole and whole_field cases
//   floor/face_shape_meshes the warp meshes' triangles the full look's field is drawn from, set up
//                           plainly over the same box (see shape_meshes_floor): with floor/face_shape
//                           the floor of the cases with every field on
//   pair/<case>             each face layers' case measured in pairs with a second effect player in
//                           the frame/tracking_only state, tracking the same face (and segmenting its
//                           eyes for the cases with the eyes' light, which draws on the segmented
//                           iris): 60 rounds of the case's face work done plainly (its floor/ parts)
//                           and a frame of each player, one after the other in alternating order (see
//                           run_paired_case)
// Each against the floor; goal: the face layers cost at most 1.3x the floor, or, where tracking the
// face alone (frame/tracking_only, measured in the same run) leaves less than that, their draws cost
// at most 0.3x the floor beyond the tracking: at most tracking_only + 0.3 x filter_only; and where
// the face work a case needs, done plainly (the floor/ cases), takes more than 0.3x the floor, 1.3
// times that work beyond the tracking. The face work a case needs: the skin layers the skin draw's
// reads over the mesh; softening the unwrapping over the mesh and the smoothing, and the softened
// skin draw's reads (the whole look's with the other face layers); one shape field floor/face_shape,
// all fields that and the warp meshes' triangles; the whole and whole_field cases (roads the
// application no longer takes) the shape's floor over the same covers. The full-screen floors
// (floor/face_softening, floor/face_look) leave the face mesh's triangles out, and the look's reads
// two pictures and a table the road's draws no longer read: they are printed for bench/glimmerly's
// sake, which measures them with the application's road. On 2 cores the face mesh's triangles make
// the unwrapping's floor about 2.5 ms dearer than the full-screen one and the look's about 3 ms.
// The verdict of a case is its pair's: frames measured one case after another see the machine at
// different moments, and on a shared machine the ratio of two such cases moved by a third between
// runs of the same build (skin_softening 1.69x to 2.27x), and the floors of the face work, measured
// in their own turns, by as much; in a round the case's frame, the tracked frame and the face work
// see the same moment. In pairs the same goal holds round by round: the case's frame against the
// tracked frame plus 1.3 times the face work of the same round (the median of the rounds' ratios at
// most 1); where the tracked frame plus 0.3 x filter_only, or 1.3 x filter_only, allows more, that.
// On 2 cores
// tracking the face takes about 1.15-1.4x filter_only in real time (the recognizer's networks share the
// cores with the rasterizer's threads: about 11 ms more CPU a frame), so the face layers' own draws
// are what the goal measures. Beside the real time,
// the counter cpu_ms is the CPU time of every thread of the process a frame (the rasterizer's
// threads, the recognizer and the GL thread): on a shared machine it moves less with the load than
// the real time does, and it shows work the rasterizer's threads share out, which the real time on 8
// cores hides.
//
//   VNT_MODEL_DIR=... VNT_TEST_DATA_DIR=... LIBGL_ALWAYS_SOFTWARE=1
//       build/<dir>/bench/makeup_face/makeup_face_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// Pinned to 2 cores: taskset -c 0,1 with LP_NUM_THREADS=2.
#include "vnt/bench/rasterizer_threads.hpp"
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vnt/bench/face_floor.hpp"
#include "vnt/bench/paired.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/bench/source_dir.hpp"
#include "vnt/effect_player/interfaces/effect.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/interfaces/effect_player_configuration.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

constexpr uint32_t width = 1920;
constexpr uint32_t height = 1080;

// The still scaled by 1.75 (bilinear) into the middle of a grey 1920x1080 RGBA frame.
std::vector<unsigned char> face_frame(const vnt::test::face_still& still) {
    std::vector<unsigned char> rgba(std::size_t(width) * height * 4, 96);
    const float scale = 1.75f;
    const int w = int(float(still.width) * scale), h = int(float(still.height) * scale);
    const int left = (int(width) - w) / 2, top = (int(height) - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (top + y < 0 || top + y >= int(height)) continue;
            const float sx = std::min(float(still.width) - 1.001f, (float(x) + 0.5f) / scale - 0.5f);
            const float sy = std::min(float(still.height) - 1.001f, (float(y) + 0.5f) / scale - 0.5f);
            const int x0 = std::max(0, int(sx)), y0 = std::max(0, int(sy));
            const float ax = sx - float(x0), ay = sy - float(y0);
            unsigned char* out = &rgba[(std::size_t(top + y) * width + std::size_t(left + x)) * 4];
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int xx, int yy) {
                    return float(
                        still.rgb[(std::size_t(yy) * std::size_t(still.width) + std::size_t(xx)) * 3 + std::size_t(c)]);
                };
                const float v = (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
                                ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
                out[c] = static_cast<unsigned char>(std::clamp(v + 0.5f, 0.f, 255.f));
            }
            out[3] = 255;
        }
    return rgba;
}

vnt::full_image_t image_of(const std::vector<unsigned char>& rgba) {
    std::shared_ptr<unsigned char> pixels(new unsigned char[rgba.size()], std::default_delete<unsigned char[]>());
    std::memcpy(pixels.get(), rgba.data(), rgba.size());
    return vnt::full_image_t(
        vnt::bpc8_image_t(pixels, vnt::interfaces::pixel_format::rgba,
                          vnt::image_format(width, height, vnt::camera_orientation::deg_0, false, 0, std::nullopt)));
}

// The process's resource finder: the repository's resources and the models.
struct bench_resources {
    bench_resources(const std::string& source, const std::string& models) {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file://" + source + "/resources/");
        resources.add_base_url("file://" + models + "/");
        resources.add_base_url("file:///");
    }
    vnt::resource_manager resources;
};

// An effect player with the Makeup effect and the warm filter, drawing in the GL context current
// when it is made (which must be current whenever it is used).
struct makeup_scene {
    makeup_scene(const std::string& source, const vnt::test::face_still& still)
        : picture(face_frame(still)), frame(image_of(picture)) {
        auto configuration = vnt::interfaces::effect_player_configuration::create(width, height);
        configuration->set_audio_enabled(false);
        player = vnt::interfaces::effect_player::create(configuration);
        player->surface_created(width, height);
        player->set_render_consistency_mode(vnt::interfaces::consistency_mode::mode_4);
        player->effect_manager()->load(source + "/resources/effects/Makeup");
        for (int i = 0; i < 100 && player->draw() < 0; ++i) player->push_frame(frame);
        evaluate("Filter.set('luts/warm.png'); Filter.strength(1)");
    }
    ~makeup_scene() { player->surface_destroyed(); }
    void evaluate(const std::string& calls) { player->effect_manager()->current()->eval_js_sync(calls); }
    // Whether the effect's face tracker has the face (its face layers then draw).
    bool face_tracked() {
        return player->effect_manager()->current()->eval_js_sync(
                   "String(vnt.scene.getRoot().findChildByName('face0')"
                   ".getComponent(vnt.ComponentType.FACE_TRACKER).asFaceTracker().hasFace())") == "true";
    }
    void draw() {
        player->push_frame(frame);
        benchmark::DoNotOptimize(player->draw());
        auto pixels = player->read_pixels();
        benchmark::DoNotOptimize(pixels.data.data.get());
    }

    std::vector<unsigned char> picture;
    vnt::full_image_t frame;
    std::shared_ptr<vnt::interfaces::effect_player> player;
};

makeup_scene* the_scene = nullptr;

// How much of the frame the face shape's warp covers; `apart`: over its area, each mesh morph drawn
// on its own.
enum class warp_cover { area, whole_field, whole_frame, apart };

// The effect's faces module: `use(name, on)` and `settle()` keep its face trackers in the scene while
// some name is in use (faces.js).
constexpr const char* faces_module = "require('./faces.js')";
// frame/tracking_only's calls: the face trackers kept in the scene with no face draw on.
const std::string tracking_only_calls =
    std::string(faces_module) + ".use('tracking_floor', true); " + faces_module + ".settle()";

// The face layers cleared, then `calls` (none: the floor, which leaves the face trackers out), and
// frames until they settle and, with face layers on, the face is tracked; false when it is not.
bool set_up(makeup_scene& s, const std::string& calls) {
    s.evaluate("Lips.clear(); Makeup.blushes('0.7 0.1 0.2 0')");
    s.evaluate("Makeup.eyeliner('0 0 0 0'); Makeup.eyeshadow('0 0 0 0'); Makeup.lashes('0 0 0 0'); Eyes.clear(); "
               "Brows.clear(); LipsLiner.clear()");
    s.evaluate("FaceMorph.clear()");
    s.evaluate("Skin.clear(); Teeth.clear(); Softlight.clear(); Makeup.highlighter('1 1 1 0'); "
               "Makeup.contour('1 1 1 0')");
    s.evaluate(std::string(faces_module) + ".use('tracking_floor', false); " + faces_module + ".settle()");
    s.evaluate(calls);
    // With no face layer drawing (the floor), the effect takes its face trackers out of the scene:
    // nothing is tracked, as in the application. Otherwise the recognizer works on its own thread:
    // frames until the face is tracked (3 s at most).
    const bool face_layers = !calls.empty();
    for (int i = 0; i < 150 && (i < 5 || (face_layers && !s.face_tracked())); ++i) {
        s.draw();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !face_layers || s.face_tracked();
}

// The shape's warp over `cover` for the frames drawn while it lives.
struct warp_cover_in_use {
    explicit warp_cover_in_use(warp_cover cover) {
        vnt::morph_draw_commands_encoder::limit_application_to_warp_area(cover != warp_cover::whole_frame);
        vnt::morph_draw_commands_encoder::limit_field_to_warp_area(cover == warp_cover::area ||
                                                                   cover == warp_cover::apart);
        vnt::morph_draw_commands_encoder::group_mesh_morphs(cover != warp_cover::apart);
    }
    ~warp_cover_in_use() {
        vnt::morph_draw_commands_encoder::limit_application_to_warp_area(true);
        vnt::morph_draw_commands_encoder::limit_field_to_warp_area(true);
        vnt::morph_draw_commands_encoder::group_mesh_morphs(true);
    }
    warp_cover_in_use(const warp_cover_in_use&) = delete;
    warp_cover_in_use& operator=(const warp_cover_in_use&) = delete;
};

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One case: `calls` after clearing the face layers, frames to settle, then frames.
void run_case(benchmark::State& state, const char* calls, warp_cover cover) {
    const warp_cover_in_use in_use(cover);
    auto& s = *the_scene;
    if (!set_up(s, calls)) state.SkipWithError("the face is not tracked");
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) s.draw();
    // Every thread's CPU time a frame (the rasterizer's threads, the recognizer and the GL thread).
    if (state.iterations() > 0)
        state.counters["cpu_ms"] = 1e3 * (process_cpu_seconds() - cpu_before) / double(state.iterations());
}

// The second player, in a GL context of its own: the same effect with its face trackers kept in the
// scene and no face draw on (frame/tracking_only's state), the floor of the paired cases.
makeup_scene* the_twin = nullptr;
vnt::test::gl_context* the_context = nullptr;
vnt::test::gl_context* the_twin_context = nullptr;

// ---- the face work's floors ---------------------------------------------------------------------
// The least the face layers' draws need on top of the frame (vnt/bench/face_floor.hpp), each part
// done plainly in a context of its own over Grace Hopper's face box in the bench's frame (her face
// from the cap's brim to the chin, ear to ear, in the still: 150..380 x 125..350 of 512 x 600, scaled
// as face_frame does), the camera an RGBA picture as the player receives it here.
constexpr vnt::bench::face_box grace_box{(int(width) - int(512 * 1.75f)) / 2 + int(150 * 1.75f),
                                         (int(height) - int(600 * 1.75f)) / 2 + int(125 * 1.75f), int(230 * 1.75f),
                                         int(225 * 1.75f)};

// The warp meshes' part of the face shape's floor, in the floors' context: as many triangles as the
// full look's warp field draws (the 29 mesh morphs' warp meshes, 15514, and the lips morph's, 1342)
// as one grid over the box's part of the 320-row field, each vertex a position and nothing else, with
// the depth test the field's draw keeps its nearest surface by, one constant write a texel. The field
// is drawn from those meshes, and llvmpipe sets up each of their triangles (about a texel and a half
// each here) whatever its size: floor/face_shape, which writes the field's texels with one
// full-screen triangle, leaves that out.
constexpr int shape_triangles = 15514 + 1342;

const char* const floor_mesh_vertex = "#version 300 es\nlayout(location = 0) in vec3 p;\nuniform vec4 area;\n"
                                      "void main() { gl_Position = vec4((area.xy + p.xy * area.zw) * 2.0 - 1.0, "
                                      "p.z, 1.0); }\n";
const char* const floor_mesh_fragment = "#version 300 es\nprecision highp float;\nout vec4 colour;\n"
                                        "void main() { colour = vec4(0.01, 0.02, 0.0, 1.0); }\n";

struct shape_meshes_floor {
    static constexpr int field_height = vnt::bench::face_floor::field_height;
    static constexpr int field_width = int(width) * field_height / int(height);
    static constexpr int margin = vnt::bench::face_floor::field_margin;
    static constexpr int fx = grace_box.x * field_height / int(height) - margin;
    static constexpr int fy = grace_box.y * field_height / int(height) - margin;
    static constexpr int fw = grace_box.width * field_height / int(height) + 2 * margin;
    static constexpr int fh = grace_box.height * field_height / int(height) + 2 * margin;

    GLuint program = 0, depth = 0, framebuffer = 0;
    vnt::bench::floor_picture field{GL_RG16F, field_width, field_height, GL_RG, GL_FLOAT, nullptr, true};
    vnt::bench::floor_grid grid{shape_triangles, double(fw) / double(fh)};

    shape_meshes_floor() {
        program = vnt::bench::floor_program(floor_mesh_vertex, floor_mesh_fragment);
        glUseProgram(program);
        glUniform4f(glGetUniformLocation(program, "area"), float(fx) / float(field_width),
                    float(fy) / float(field_height), float(fw) / float(field_width), float(fh) / float(field_height));
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, field_width, field_height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, field.texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    // Destroyed with the floors' context current.
    ~shape_meshes_floor() {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &depth);
        glDeleteProgram(program);
    }
    shape_meshes_floor(const shape_meshes_floor&) = delete;
    shape_meshes_floor& operator=(const shape_meshes_floor&) = delete;

    // The depth cleared over the box and the triangles drawn there.
    void draw() {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, field_width, field_height);
        glEnable(GL_SCISSOR_TEST);
        glScissor(fx, fy, fw, fh);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glUseProgram(program);
        grid.draw();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glFinish();
    }
};

// The floors' context, the camera picture, the frame and the floor's own pictures and programs.
struct face_floor {
    vnt::test::gl_context context{64, 64};
    vnt::bench::floor_picture camera, frame;
    vnt::bench::face_floor work;
    shape_meshes_floor meshes;

    explicit face_floor(const std::vector<unsigned char>& rgba)
        : camera(GL_RGBA8, int(width), int(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data(), false),
          frame(GL_RGBA8, int(width), int(height), GL_RGBA, GL_UNSIGNED_BYTE, nullptr, true),
          work({vnt::bench::face_floor::camera_layout::rgba, camera.texture},
               {frame.texture, frame.framebuffer, int(width), int(height)}, grace_box) {
        // Every frame the look and the shape start from the frame as drawn.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame.framebuffer);
        glClearColor(0.4f, 0.4f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~face_floor() { context.make_current(); } // the pictures go with this context's objects

    void softening() { work.softening(); }
    void look_over_box() { work.look(); }
    void shape() { work.shape(); }
    void softening_over_mesh() { work.softening_over_mesh(); }
    void skin_over_mesh() { work.look_over_mesh(vnt::bench::face_floor::mesh_look::skin); }
    void skin_softened_over_mesh() { work.look_over_mesh(vnt::bench::face_floor::mesh_look::skin_softened); }
    void look_over_mesh() { work.look_over_mesh(vnt::bench::face_floor::mesh_look::whole); }
    void shape_whole_field() { work.shape(vnt::bench::face_floor::shape_cover::whole_field); }
    void shape_whole_frame() { work.shape(vnt::bench::face_floor::shape_cover::whole_frame); }
    void shape_meshes() { meshes.draw(); }
};

// The floors over the face mesh draw as many triangles as the face draws' parts have: the engine
// resources' triangle files, three 16-bit vertex ids a triangle. Empty when they agree.
std::string face_parts_mismatch(const std::string& source) {
    std::error_code error;
    std::uintmax_t bytes = 0;
    for (const char* part : {"inside", "outline"}) {
        const auto size =
            std::filesystem::file_size(source + "/resources/face_parts/" + part + "_triangles.bin", error);
        if (error) return "the face parts' triangle files are missing under " + source + "/resources/face_parts";
        bytes += size;
    }
    if (bytes == 6u * unsigned(vnt::bench::face_floor::face_mesh_triangles)) return {};
    return "the face parts have " + std::to_string(bytes / 6) + " triangles, the floors over the mesh " +
           std::to_string(vnt::bench::face_floor::face_mesh_triangles);
}

// The floors' parts, each a benchmark of its own and some the face work of the cases below.
enum floor_part : unsigned {
    softening = 1u << 0,
    look = 1u << 1,
    shape = 1u << 2,
    softening_mesh = 1u << 3,
    skin_mesh = 1u << 4,
    skin_softened_mesh = 1u << 5,
    look_mesh = 1u << 6,
    shape_whole_field = 1u << 7,
    shape_whole_frame = 1u << 8,
    shape_meshes = 1u << 9,
};
const struct {
    floor_part part;
    const char* name;
    void (face_floor::*work)();
} floor_parts[] = {{softening, "floor/face_softening", &face_floor::softening},
                   {look, "floor/face_look", &face_floor::look_over_box},
                   {shape, "floor/face_shape", &face_floor::shape},
                   {softening_mesh, "floor/face_softening_mesh", &face_floor::softening_over_mesh},
                   {skin_mesh, "floor/face_skin_mesh", &face_floor::skin_over_mesh},
                   {skin_softened_mesh, "floor/face_skin_softened_mesh", &face_floor::skin_softened_over_mesh},
                   {look_mesh, "floor/face_look_mesh", &face_floor::look_over_mesh},
                   {shape_whole_field, "floor/face_shape_whole_field", &face_floor::shape_whole_field},
                   {shape_whole_frame, "floor/face_shape_whole_frame", &face_floor::shape_whole_frame},
                   {shape_meshes, "floor/face_shape_meshes", &face_floor::shape_meshes}};

// The face work each case cannot do without, done plainly (the floors' parts); none where its
// draws are small beside 0.3x the floor. The skin and look draws draw the face mesh's triangles,
// and their floors are the ones over the mesh: the same reads over the same box and the same number
// of triangles set up (the full-screen floors leave the triangles out, and the look's reads two
// pictures and a table that the road no longer reads). The eyes' light draws on the iris the eye
// segmentation finds in each frame, and the recognizer runs its networks while the light is on
// (about 5 ms CPU a frame on 2 cores): in pairs those cases' tracked frame has the eyes segmented
// too, so that the goal is on the draws beyond the recognition they need.
struct case_floor {
    const char* name;
    unsigned work;
    bool eyes_segmented = false;
};
const case_floor cases[] = {{"frame/lips_and_blush", 0},
                            {"frame/glossy_and_blush", 0},
                            {"frame/eye_lines", 0},
                            {"frame/eye_light", 0, true},
                            {"frame/lashes", 0},
                            {"frame/all_eyes", 0, true},
                            {"frame/shape_one_field", shape},
                            // All fields draw the warp meshes' triangles besides the field's texels.
                            {"frame/shape_all_fields", shape | shape_meshes},
                            {"frame/skin_layers", skin_mesh},
                            {"frame/skin_softening", softening_mesh | skin_softened_mesh},
                            {"frame/skin_all", softening_mesh | skin_softened_mesh},
                            {"frame/face_all", softening_mesh | look_mesh, true},
                            {"frame/shape_all_fields_apart", shape | shape_meshes},
                            // The roads the application no longer takes, against the floors of the same covers.
                            {"frame/shape_one_field_whole", shape_whole_frame},
                            {"frame/shape_all_fields_whole", shape_whole_frame | shape_meshes},
                            {"frame/shape_one_field_whole_field", shape_whole_field},
                            {"frame/shape_all_fields_whole_field", shape_whole_field | shape_meshes}};

case_floor floor_of(const std::string& name) {
    for (const auto& c : cases)
        if (name == c.name) return c;
    return {"", 0};
}

// The calls that put the second player in the tracked state of a case's pairs: the face tracked,
// and the eyes segmented or not (the iris masks active or not), nothing drawn.
std::string tracked_calls(bool eyes_segmented) {
    return tracking_only_calls +
           "; ['iris_left', 'iris_right'].forEach(function (name) { "
           "vnt.scene.getAssetManager().findImage(name).asSegmentationMask().setActive(" +
           (eyes_segmented ? "true" : "false") + "); })";
}

face_floor* the_floor = nullptr;

// The rounds of a paired case and its name beside the case's own ("frame/x": "pair/x").
constexpr int paired_rounds = 60;
std::string paired_name(const std::string& name) { return "pair/" + name.substr(name.find('/') + 1); }

// One case measured in pairs: each round a frame of the case (the road, R) and a frame of the
// second player tracking the same face with nothing drawn (T), one after the other in alternating
// order (as vnt/bench/paired.hpp does), so both see the machine in the same state; before them, the
// case's face work done plainly (W, its floor parts in the floors' context), after a wait of a few
// milliseconds in which the recognizers finish what the last frame gave them. Both players'
// recognizers track the same face on the same cores, a frame each a round, so the tracking's work
// and what of it runs on into the other's frame are the same on both sides. Counters: "ratio" the
// median of R / T, "goal_ratio" the median of R / (T + 1.3 W) (1 at the goal), and the medians of
// R, T and W in microseconds.
void run_paired_case(benchmark::State& state, const char* calls, warp_cover cover, const case_floor& floor_case) {
    const unsigned work = floor_case.work;
    const warp_cover_in_use in_use(cover);
    auto& s = *the_scene;
    auto& twin = *the_twin;
    auto& f = *the_floor;
    const bool tracked = set_up(s, calls);
    the_twin_context->make_current();
    const bool twin_tracked = set_up(twin, tracked_calls(floor_case.eyes_segmented));
    the_context->make_current();
    if (!tracked || !twin_tracked) {
        state.SkipWithError("the face is not tracked");
        return;
    }
    const auto road = [&] {
        the_context->make_current();
        return vnt::bench::seconds_of([&] { s.draw(); });
    };
    const auto floor = [&] {
        the_twin_context->make_current();
        return vnt::bench::seconds_of([&] { twin.draw(); });
    };
    const auto plain = [&] {
        if (!work) return 0.0;
        f.context.make_current();
        return vnt::bench::seconds_of([&] {
            for (const auto& p : floor_parts)
                if (work & p.part) (f.*p.work)();
        });
    };
    for (int i = 0; i < 4; ++i) {
        plain();
        road();
        floor();
    }
    std::vector<double> ratios, goal_ratios, roads, floors, plains;
    bool road_first = true;
    for (auto _ : state) {
        // A few milliseconds' wait, the core kept busy (a sleep would let it idle, and the plain work
        // would pay for waking it).
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
        while (std::chrono::steady_clock::now() < until) {}
        const double w = plain();
        const auto [r, t] = vnt::bench::paired_round(road, floor, road_first);
        road_first = !road_first;
        ratios.push_back(r / t);
        goal_ratios.push_back(r / (t + 1.3 * w));
        roads.push_back(r);
        floors.push_back(t);
        plains.push_back(w);
    }
    state.counters["ratio"] = vnt::bench::median_of(ratios);
    state.counters["goal_ratio"] = vnt::bench::median_of(goal_ratios);
    state.counters["road_us"] = vnt::bench::median_of(roads) * 1e6;
    state.counters["tracked_us"] = vnt::bench::median_of(floors) * 1e6;
    state.counters["work_us"] = vnt::bench::median_of(plains) * 1e6;
    the_context->make_current();
}

// One floor part a iteration, in the floors' context; the player's context is current again after.
void run_floor(benchmark::State& state, void (face_floor::*part)()) {
    auto& f = *the_floor;
    f.context.make_current();
    for (int i = 0; i < 3; ++i) (f.*part)();
    for (auto _ : state) (f.*part)();
    the_context->make_current();
}

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    ratio_reporter() : vnt::bench::ratio_reporter("min") {}
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double floor = time_of("frame/filter_only");
        const double tracking = time_of("frame/tracking_only");
        if (floor > 0 && tracking > 0)
            std::printf("frame/tracking_only / frame/filter_only: %.3fx, %+.2f ms (the face tracked, nothing drawn)\n",
                        tracking / floor, tracking - floor);
        const auto floor_time = [&](floor_part part) {
            for (const auto& p : floor_parts)
                if (p.part == part) return time_of(p.name);
            return 0.0;
        };
        if (floor_time(softening) > 0 && floor_time(look) > 0 && floor_time(shape) > 0)
            std::printf("face work floors: softening %.2f ms, look %.2f ms, shape %.2f ms (the %dx%d face box)\n",
                        floor_time(softening), floor_time(look), floor_time(shape), grace_box.width, grace_box.height);
        if (floor_time(shape_meshes) > 0)
            std::printf("face shape floor's warp meshes: %d triangles over the field's box %.2f ms\n", shape_triangles,
                        floor_time(shape_meshes));
        if (floor_time(softening_mesh) > 0 && floor_time(skin_mesh) > 0 && floor_time(skin_softened_mesh) > 0 &&
            floor_time(look_mesh) > 0)
            std::printf("face work floors over the face mesh's %d triangles: softening %.2f ms, skin %.2f ms, "
                        "softened skin %.2f ms, look %.2f ms\n",
                        vnt::bench::face_floor::face_mesh_triangles, floor_time(softening_mesh), floor_time(skin_mesh),
                        floor_time(skin_softened_mesh), floor_time(look_mesh));
        if (floor_time(shape_whole_field) > 0 && floor_time(shape_whole_frame) > 0)
            std::printf("face shape floors: the field over the whole field %.2f ms, the field and the application "
                        "over the whole frame %.2f ms\n",
                        floor_time(shape_whole_field), floor_time(shape_whole_frame));
        for (const auto& c : cases) {
            // The draws get 0.3x the floor beyond the tracking, or, where the same work done plainly
            // (measured in this run) takes more than that, 1.3 times that work: a goal below it asks
            // for less than the plain work allows.
            double work = 0;
            for (const auto& p : floor_parts)
                if (c.work & p.part) work += time_of(p.name);
            const double measured = time_of(c.name);
            if (measured > 0 && floor > 0) {
                const double ratio = measured / floor;
                const double draws = std::max(0.3, 1.3 * work / floor);
                const double goal = std::max(1.3, tracking / floor + draws);
                const char* basis = goal == 1.3   ? ""
                                    : draws > 0.3 ? ", tracking_only + 1.3 x the face work's floors"
                                                  : ", tracking_only + 0.30x";
                std::printf("%s / frame/filter_only: %.3fx, %+.2f ms (goal at most %.2fx%s: %s)\n", c.name, ratio,
                            measured - floor, goal, basis, ratio <= goal ? "met" : "MISSED");
            }
            // In pairs, round by round, with the tracked frame and the face work done plainly of the
            // same round: the same goal, and the pair's verdict is the one that counts.
            const std::string paired = paired_name(c.name);
            const double ratio = counter_of(paired, "ratio"), goal_ratio = counter_of(paired, "goal_ratio");
            const double road = counter_of(paired, "road_us") / 1e3, tracked = counter_of(paired, "tracked_us") / 1e3,
                         plain = counter_of(paired, "work_us") / 1e3;
            if (ratio == 0 || tracked == 0 || floor == 0) continue;
            const double allowed = tracked + 1.3 * plain;
            const double goal = std::max({1.0, (tracked + 0.3 * floor) / allowed, 1.3 * floor / allowed});
            const char* basis = goal == 1.0                                 ? "tracked + 1.3 x the face work"
                                : goal == (tracked + 0.3 * floor) / allowed ? "tracked + 0.30x filter_only"
                                                                            : "1.3 x filter_only";
            std::printf("%s: %.3fx the tracked frame%s (%.2f ms against %.2f ms, the face work plainly %.2f ms, "
                        "medians of %d rounds); against tracked + 1.3 x the face work %.3f (goal at most %.3f, %s): "
                        "%s\n",
                        paired.c_str(), ratio, c.eyes_segmented ? " with the eyes segmented" : "", road, tracked, plain,
                        paired_rounds, goal_ratio, goal, basis, goal_ratio <= goal ? "met" : "MISSED");
        }
    }
};

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vnt::bench::use_rasterizer_threads_of_affinity();
    const std::string source = vnt::bench::use_source_dir();
    const char* models = std::getenv("VNT_MODEL_DIR");
    std::string missing;
    const auto still = vnt::test::load_face_still("grace_hopper", missing);
    if (!still || !models) {
        std::fprintf(stderr, "%s\n",
                     still ? "VNT_MODEL_DIR is not set (scripts/fetch-models --print)" : missing.c_str());
        return 1;
    }
    if (const std::string mismatch = face_parts_mismatch(source); !mismatch.empty()) {
        std::fprintf(stderr, "%s\n", mismatch.c_str());
        return 1;
    }
    vnt::test::gl_context context{int(width), int(height)};
    vnt::gl::load_functions();
    ratio_reporter reporter;
    bench_resources resources(source, models);
    auto twin_context = std::make_unique<vnt::test::gl_context>(int(width), int(height));
    auto twin = std::make_unique<makeup_scene>(source, *still);
    the_twin = twin.get();
    the_twin_context = twin_context.get();
    context.make_current();
    makeup_scene scene(source, *still);
    the_scene = &scene;
    the_context = &context;
    auto floor = std::make_unique<face_floor>(scene.picture);
    the_floor = floor.get();
    context.make_current();
    // Each case on its own ("frame/"), and each face layers' case in pairs with the second player
    // ("pair/": rounds enough for a steady median, one repetition whatever the command line asks).
    const auto add = [](const char* name, const char* calls, warp_cover cover = warp_cover::area) {
        benchmark::RegisterBenchmark(name, [=](benchmark::State& state) { run_case(state, calls, cover); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        if (*calls == 0 || std::string(calls) == tracking_only_calls) return;
        benchmark::RegisterBenchmark(paired_name(name).c_str(),
                                     [=, floor_case = floor_of(name)](benchmark::State& state) {
                                         run_paired_case(state, calls, cover, floor_case);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(paired_rounds)
            ->Repetitions(1);
    };
    add("frame/filter_only", "");
    add("frame/tracking_only", tracking_only_calls.c_str());
    add("frame/lips_and_blush", "Lips.matt('0.8 0.1 0.2 0.5'); Makeup.blushes('0.7 0.1 0.2 0.5')");
    add("frame/glossy_and_blush", "Lips.glossy('0.8 0.1 0.2 0.5'); Makeup.blushes('0.7 0.1 0.2 0.5')");
    const std::string eye_lines = "Makeup.eyeliner('0.1 0.05 0.05 0.5'); Makeup.eyeshadow('0.5 0.2 0.6 0.5'); "
                                  "Brows.color('0.3 0.15 0.05 0.5'); LipsLiner.color('0.5 0.05 0.1 0.5'); ";
    const std::string eye_light = "Eyes.color('0.1 0.4 0.8 0.5'); Eyes.whitening(0.5); Eyes.flare(0.5); ";
    const std::string lashes = "Makeup.lashes('0.05 0.05 0.05 0.5')";
    const std::string all_eyes = eye_lines + eye_light + lashes;
    add("frame/eye_lines", eye_lines.c_str());
    add("frame/eye_light", eye_light.c_str());
    add("frame/lashes", lashes.c_str());
    add("frame/all_eyes", all_eyes.c_str());
    add("frame/shape_one_field", "FaceMorph.eyes({spacing: 0.5})");
    static const char* const all_fields =
        "FaceMorph.face({narrowing: 0.5, v_shape: 0.5, cheekbones_narrowing: 0.5, cheeks_narrowing: 0.5, "
        "jaw_narrowing: 0.5, chin_shortening: 0.5, chin_narrowing: 0.5, sunken_cheeks: 0.5, "
        "cheeks_jaw_narrowing: 0.5, jaw_wide_thin: 0.5, chin: 0.5, forehead: 0.5}); "
        "FaceMorph.nose({width: 0.5, length: 0.5, tip_width: 0.5, down_up: 0.5, sellion: 0.5}); "
        "FaceMorph.eyes({rounding: 0.5, enlargement: 0.5, height: 0.5, spacing: 0.5, squint: 0.5, "
        "lower_eyelid_pos: 0.5, lower_eyelid_size: 0.5, down: 0.5, eyelid_upper: 0.5, eyelid_lower: 0.5}); "
        "FaceMorph.eyebrows({spacing: 0.5, height: 0.5, bend: 0.5}); "
        "FaceMorph.lips({size: 0.5, height: 0.5, thickness: 0.5, smile: 0.5, shape: 0.5, mouth_size: 0.5, "
        "sharp: 0.5})";
    add("frame/shape_all_fields", all_fields);
    const char* skin_layers = "Skin.color('0.96 0.87 0.70 0.5'); Makeup.highlighter('0.75 0.74 0.74 0.5'); "
                              "Makeup.contour('0.1 0.05 0 0.5'); Softlight.strength(0.5); Teeth.whitening(0.5)";
    add("frame/skin_layers", skin_layers);
    add("frame/skin_softening", "Skin.softening(0.5)");
    static const std::string skin_all = std::string(skin_layers) + "; Skin.softening(0.5)";
    add("frame/skin_all", skin_all.c_str());
    static const std::string face_all =
        skin_all + "; Lips.glossy('0.8 0.1 0.2 0.5'); Makeup.blushes('0.7 0.1 0.2 0.5'); " + all_eyes;
    add("frame/face_all", face_all.c_str());
    add("frame/shape_one_field_whole", "FaceMorph.eyes({spacing: 0.5})", warp_cover::whole_frame);
    add("frame/shape_all_fields_whole", all_fields, warp_cover::whole_frame);
    add("frame/shape_one_field_whole_field", "FaceMorph.eyes({spacing: 0.5})", warp_cover::whole_field);
    add("frame/shape_all_fields_whole_field", all_fields, warp_cover::whole_field);
    add("frame/shape_all_fields_apart", all_fields, warp_cover::apart);
    for (const auto& p : floor_parts)
        benchmark::RegisterBenchmark(p.name, [part = p.work](benchmark::State& state) { run_floor(state, part); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    floor.reset();
    twin_context->make_current();
    twin.reset();
    context.make_current();
    return 0;
}
