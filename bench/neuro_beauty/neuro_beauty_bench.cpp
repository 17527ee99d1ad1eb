// The neural makeup's CPU passes on one 1920x1080 frame with a 700x800 face (chin to nose bridge 400
// pixels: an 11-pixel kernel radius), against a floor measured in the same run: cv::filter2D of the
// smoothing kernel over the face box; and its GL passes against one 1920x1080 upload, draw and
// read-back (floor_gl_frame), the mesh layers' texture reads alone (floor_mesh_reads) and the head
// mesh's own depth-tested rasterization (floor_mesh_raster). The mesh pass's goal is 1.5
// floor_gl_frame unless its reads and its mesh leave less: then 1.3 (floor_mesh_reads +
// floor_mesh_raster) (on 2 cores the reads take 1.3-1.9 floor_gl_frame: four filtered 1024 x 1024
// layers, nine face texels and two masks a pixel over a 762 x 1061 face; the mesh's 6478 triangles
// another 0.4-0.5), and the texture update's 6 floors grow by the same difference. Run on 2 cores as
// Glimmerly's budget assumes:
//   taskset -c 0,1 build/default/bench/neuro_beauty/neuro_beauty_bench
#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/neuro_beauty/internal/makeup_passes.hpp"
#include "vnt/neuro_beauty/makeup.hpp"
#include "vnt/neuro_beauty/neuro_beauty_renderer.hpp"
#include "vnt/neuro_beauty/makeup_render/program.hpp"
#include "vnt/neuro_beauty/makeup_render/renderer.hpp"
#include "vnt/recognizer/internal/features/face/lash_points.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/neurobeauty_texture.hpp"
#include "vnt/scene/testing/recording_render_engine.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"

namespace {

namespace passes = vnt::neuro_beauty_lib::passes;

// The same face is held in two coordinate systems. The box starts at (610, 140), so the frame
// mask's ellipse centre (960, 540) becomes (350, 400) in `face_mask`, with the same 330 x 390
// half-axes. Moving `face` means moving both ellipses, the landmarks and the lips box with it.
struct frame_fixture {
    cv::Mat image, mask;
    cv::Rect face{610, 140, 700, 800};
    // 68 points as x, y pairs, so point n sits at 2n and 2n + 1. Two of them are set and the rest
    // stay at zero, so a pass that reads other points would get the frame's corner.
    std::vector<float> landmarks = std::vector<float>(136, 0.0f);
    cv::Rect lips{860, 760, 200, 90};
    cv::Mat lips_mask, face_mask;

    frame_fixture() {
        image = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(90, 110, 140));
        cv::Mat noise(face.size(), CV_8UC3);
        cv::RNG(5).fill(noise, cv::RNG::UNIFORM, cv::Scalar(190, 130, 110), cv::Scalar(225, 165, 140));
        // The blur turns per-pixel noise into soft blotches. A sigma of 2 with an empty size lets
        // OpenCV derive the kernel size.
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
        noise.copyTo(image(face));
        mask = cv::Mat::zeros(image.size(), CV_32F);
        cv::ellipse(mask, cv::Point(960, 540), cv::Size(330, 390), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
        // Chin (point 8) and nose bridge (point 27).
        landmarks[16] = 960;
        // Point 8 is (960, 900) and point 27 is (960, 500), which makes the distance 400. The
        // floor's kernel below multiplies by a literal 400, so the two must change together.
        landmarks[17] = 900;
        landmarks[54] = 960;
        landmarks[55] = 500;
        lips_mask = cv::Mat::zeros(lips.size(), CV_32F);
        // In lips-box coordinates: half-axes of 95 and 40 around (100, 45) leave a five-pixel
        // border of zeros inside the 200 x 90 box.
        cv::ellipse(lips_mask, cv::Point(100, 45), cv::Size(95, 40), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
        face_mask = cv::Mat::zeros(face.size(), CV_32F);
        cv::ellipse(face_mask, cv::Point(350, 400), cv::Size(330, 390), 0, 0, 360, cv::Scalar(1.0f), cv::FILLED);
    }
};

// Built at the first call and shared from then on. It is handed out const, so a benchmark whose
// pass writes into its image has to work on a clone.
const frame_fixture& fixture() {
    static const frame_fixture f;
    return f;
}

// Builds the smoothing kernel as one Gaussian less another, then times a single plain convolution
// with it. Finalize asks for this result by the function's name, as it does for the other
// benchmarks, so renaming one means changing the string there too.
void floor_filter_face_box(benchmark::State& state) {
    const frame_fixture& f = fixture();
    const int radius = passes::skin_smooth_radius(f.landmarks);
    cv::Mat k =
        passes::gaussian_kernel(0.014520075f * 400, radius) - passes::gaussian_kernel(0.009115012f * 400, radius);
    // Adding one at the centre adds the source pixel itself, so one filter pass gives the image
    // plus the difference of the two blurs. With a radius of 11 the centre is element (11, 11) of
    // a 23 x 23 kernel.
    k.at<float>(radius, radius) += 1.0f;
    cv::Mat out;
    for (auto _ : state) {
        // The source is a view into the larger frame, and OpenCV reads real pixels beyond such a
        // view's edge where the parent has them. With 140 rows above and below the box and a
        // radius of 11, the reflecting border is never reached.
        cv::filter2D(f.image(f.face), out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
}
// Wall time is what counts here: OpenCV may spread the filter over several threads, and the
// calling thread's CPU time would leave their work out.
BENCHMARK(floor_filter_face_box)->Unit(benchmark::kMillisecond)->UseRealTime();

void skin_smooth(benchmark::State& state) {
    const frame_fixture& f = fixture();
    for (auto _ : state) {
        // The pass hands back its result as a Mat, so unlike the two benchmarks below there is no
        // restoring copy inside the timed loop.
        cv::Mat out = passes::process_skin_smooth(f.image, f.mask, f.landmarks, 1.0f);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(skin_smooth)->Unit(benchmark::kMillisecond)->UseRealTime();

void skin_tone(benchmark::State& state) {
    const frame_fixture& f = fixture();
    cv::Mat row(1, 256, CV_8UC3);
    // A lookup row that raises channel 0 by 10 and leaves the other two as they are. The cast
    // saturates: entry 250 would be 260 and becomes 255 instead of wrapping round to 4.
    for (int i = 0; i < 256; ++i) row.at<cv::Vec3b>(0, i) = cv::Vec3b(cv::saturate_cast<uchar>(i + 10), i, i);
    cv::Mat image = f.image.clone();
    for (auto _ : state) {
        // The pass works in place, so the frame is restored first; otherwise each iteration would
        // tone the previous one's output. The copy of about 6.2 MB is part of the measured time.
        f.image.copyTo(image);
        passes::process_skin_tone(image, row, 0.7f, f.mask);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(skin_tone)->Unit(benchmark::kMillisecond)->UseRealTime();

void lip_colouring(benchmark::State& state) {
    const frame_fixture& f = fixture();
    cv::Mat image = f.image.clone();
    // The order is left, right, top, bottom, not x, y, width, height: here 610, 1310, 140, 940.
    const std::array<int, 4> bounds{f.face.x, f.face.x + f.face.width, f.face.y, f.face.y + f.face.height};
    for (auto _ : state) {
        // Restoring the lips box alone copies 54,000 bytes instead of the whole frame. If the pass
        // ever wrote outside that box, those pixels would carry over from one iteration to the
        // next.
        f.image(f.lips).copyTo(image(f.lips));
        passes::lip_colouring(image, 1.0f, 0.1f, 0.2f, bounds, f.face_mask, f.lips, f.lips_mask);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(lip_colouring)->Unit(benchmark::kMillisecond)->UseRealTime();

// The GL passes on llvmpipe at 1920x1080 over the committed head model fitted at the frame's centre.
struct gl_fixture {
    // Declared first, so the GL context exists before the renderer is made and is destroyed after
    // it. The model likewise comes before the renderer that is constructed from it.
    vnt::test::gl_context context{64, 64};
    std::unique_ptr<frx::Reproject> model;
    std::unique_ptr<vnt::makeup_render::renderer> renderer;
    std::vector<float> latents = std::vector<float>(36, 0.0f);
    std::vector<cv::Vec4f> vertices;
    // The eyelash points beauty preprocessing places on this face's mesh.
    std::vector<cv::Vec4f> lash_points;
    // The projected mesh's bounding box in frame pixels, clipped to the frame. The floors size
    // their targets by it and texture_fixture derives its eye, brow and lip boxes from it.
    cv::Rect roi;
    cv::Mat frame = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(90, 110, 140));

    gl_fixture() {
        // The GL entry points can be loaded once a context is current, which the `context` member
        // has seen to by now, and they are needed before the renderer is constructed below.
        vnt::gl::load_functions();
        // A local object, so this resource setup ends with the constructor: whatever has to be
        // read from the resources must be read before the closing brace. texture_fixture sets up
        // its own later.
        vnt::test::resources_over resources(VNT_BENCH_RESOURCES);
        vnt::load_morph_tables();
        model = std::make_unique<frx::Reproject>(vnt::features::load_head_model("MoMoFRX"));
        // frame() gives its image_format the same width, height and 5.0, so the mesh fitted here
        // and the frame handed to the texture agree. Change them together.
        model->set_camera(1920, 1080, 5.0f);
        latents[5] = 0.7f; // a face of about 760 x 760 pixels
        const std::vector<float> mesh = model->mesh_from_latents(latents);
        // The mesh comes as a flat x, y, z list; each triple becomes a point with w = 1. The `i +
        // 2` bound drops an incomplete triple at the end instead of reading past it.
        for (std::size_t i = 0; i + 2 < mesh.size(); i += 3)
            vertices.emplace_back(mesh[i], mesh[i + 1], mesh[i + 2], 1.0f);
        // Needs the filled vertices, so it has to follow the loop above.
        vnt::features::place_lash_points(lash_points, vertices, vnt::load_morph_tables()->lashes);
        std::vector<Eigen::Vector4f> points;
        for (const auto& v : vertices) points.emplace_back(v[0], v[1], v[2], v[3]);
        const std::vector<float> p = model->project_vertices(latents, points);
        // The bounds start inside out, so the first projected point replaces all four. The result
        // has three floats a point, of which x and y are used here.
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
            x0 = std::min(x0, p[i]);
            x1 = std::max(x1, p[i]);
            y0 = std::min(y0, p[i + 1]);
            y1 = std::max(y1, p[i + 1]);
        }
        // A Rect made from two corners leaves out the second one, hence the + 1: a largest x of
        // 1340.6 gives a right edge of 1341 and keeps pixel 1340. The intersection keeps
        // `image(box)` valid when the face reaches over the frame's edge.
        roi = cv::Rect(cv::Point(int(x0), int(y0)), cv::Point(int(x1) + 1, int(y1) + 1)) & cv::Rect(0, 0, 1920, 1080);
        renderer = std::make_unique<vnt::makeup_render::renderer>(*model);
        // Set once for every benchmark that uses this renderer. The first mask covers the whole
        // box at 1.0 and the second its top quarter at 0.5; floor_mesh_reads makes its two masks
        // with the same sizes and values, so keep them alike.
        renderer->setFaceMaskTex(cv::Mat(roi.size(), CV_32F, cv::Scalar(1.0f)));
        renderer->setFaceMask2Tex(cv::Mat(roi.height / 4, roi.width, CV_32F, cv::Scalar(0.5f)),
                                  cv::Rect(roi.x, roi.y, roi.width, roi.height / 4));
    }
};

// The first call makes the GL context, so a benchmark has to call this before its first GL
// function. As it happens ahead of the timed loop, the model loading isn't measured.
gl_fixture& gl() {
    static gl_fixture f;
    return f;
}

// A framebuffer drawing into `texture` and an empty vertex array, bound, with `program` in use, for
// a floor's draws; both deleted, and the default framebuffer bound again, at the end of the scope.
struct floor_target {
    GLuint fbo = 0, vao = 0;
    floor_target(GLuint texture, GLuint program) {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // The texture must have its storage already, or the framebuffer would be incomplete and
        // the draws would fail. Callers allocate it before making this object.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glGenVertexArrays(1, &vao);
        // The full-frame floors take their corners from gl_VertexID and need no attributes.
        // floor_mesh_raster puts its attribute and index buffer bindings into this same vertex
        // array.
        glBindVertexArray(vao);
        glUseProgram(program);
    }
    ~floor_target() {
        glDeleteVertexArrays(1, &vao);
        glDeleteFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

// Upload the frame, one textured full-frame triangle into an RGBA8 framebuffer, read it back.
void floor_gl_frame(benchmark::State& state) {
    gl_fixture& f = gl();
    // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3): one triangle that covers the
    // whole clip square. The texture coordinate runs to 2 at the far corners, which is 0 to 1 over
    // the visible part.
    const auto program = vnt::makeup_render::build_program(
        "#version 300 es\nout vec2 v;\nvoid main(){vec2 "
        "p=vec2(-1.+4.*float(gl_VertexID&1),-1.+2.*float(gl_VertexID&2));"
        "gl_Position=vec4(p,0.,1.);v=p*0.5+0.5;}",
        "#version 300 es\nprecision mediump float;\nlayout(location=0)out vec4 F;\nuniform sampler2D s;\nin vec2 v;\n"
        "void main(){F=texture(s,v);}");
    GLuint tex[2];
    glGenTextures(2, tex);
    glBindTexture(GL_TEXTURE_2D, tex[0]);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGB8, 1920, 1080);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, tex[1]);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1920, 1080);
    {
        const floor_target target(tex[1], program.get());
        // Creating tex[1] left it bound, so the source has to be bound again. The sampler uniform
        // is never set and keeps its default of 0, which is why texture unit 0 must be the active
        // one here.
        glBindTexture(GL_TEXTURE_2D, tex[0]);
        glViewport(0, 0, 1920, 1080);
        std::vector<uint8_t> pixels(1920 * 1080 * 4);
        // Rows are 1920 x 3 = 5760 bytes, a multiple of 4, so GL reads them without padding, just
        // as the Mat stores them. It is set here because the value is context state that other
        // code may have changed.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        for (auto _ : state) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1920, 1080, GL_RGB, GL_UNSIGNED_BYTE, f.frame.data);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            // Reading into client memory makes the CPU wait for the draw, so an iteration's time
            // includes the rendering and not just the queueing of commands.
            glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            glFinish();
        }
    }
    glDeleteTextures(2, tex);
}
BENCHMARK(floor_gl_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mesh layers' reads alone: the face box's pixels uploaded (RGB to RGBA) and copied for reading,
// the four 1024 x 1024 layers uploaded, one draw over the whole box (not only the mesh's triangles
// in it) whose shader makes the mesh pass's texture reads (the face texel and its eight neighbours,
// the two masks, the four layers at the mesh's texture coordinates, filtered) and only sums them,
// and the box read back into the frame (RGBA to RGB). Every read is one the layers' blends need, so
// the mesh pass cannot come under this; its own work beyond it is the blend arithmetic.
void floor_mesh_reads(benchmark::State& state) {
    gl_fixture& f = gl();
    const cv::Rect box = f.roi;
    // Each pixel makes 15 reads: the face texel, its eight neighbours, two masks and four layers.
    // All of them feed F, so the shader compiler cannot drop one. Both halves of `t` hold the same
    // box coordinates, so here the layers are simply stretched over the box.
    const auto program = vnt::makeup_render::build_program(
        "#version 300 es\nout vec4 t;\nvoid main(){vec2 "
        "p=vec2(-1.+4.*float(gl_VertexID&1),-1.+2.*float(gl_VertexID&2));"
        "gl_Position=vec4(p,0.,1.);t=vec4(p*0.5+0.5,p*0.5+0.5);}",
        "#version 300 es\nprecision mediump float;\nlayout(location=0)out vec4 F;\n"
        "uniform sampler2D f,m,m2,t0,t1,t2,t3;\nuniform vec2 px;\nin vec4 t;\nvoid main(){\n"
        "vec4 s=texture(f,t.zw);\n"
        "for(int y=-1;y<=1;++y)for(int x=-1;x<=1;++x)if(x!=0||y!=0)s.r-=texture(f,t.zw+px*vec2(x,y)).r;\n"
        "s+=texture(m,t.zw).x+texture(m2,t.zw).x;\n"
        "s+=texture(t0,t.xy)+texture(t1,t.xy)+texture(t2,t.xy)+texture(t3,t.xy);\nF=s;}");
    GLuint tex[8];
    glGenTextures(8, tex);
    // Puts texture i on unit i and leaves both selected, so the upload written right after a call
    // goes to that texture. The sampler uniforms below count on this numbering.
    const auto make = [&](int i, GLenum format, int w, int h, GLint filter) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, tex[i]);
        glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    };
    make(0, GL_RGBA8, box.width, box.height, GL_NEAREST); // the copy the pass reads
    const cv::Mat mask(box.size(), CV_32F, cv::Scalar(1.0f)),
        mask2(box.height / 4, box.width, CV_32F, cv::Scalar(0.5f));
    // R32F textures cannot be filtered linearly in OpenGL ES 3.0 without an extension; with
    // GL_LINEAR the mask would be incomplete and read as black.
    make(1, GL_R32F, mask.cols, mask.rows, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mask.cols, mask.rows, GL_RED, GL_FLOAT, mask.data);
    make(2, GL_R32F, mask2.cols, mask2.rows, GL_NEAREST);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mask2.cols, mask2.rows, GL_RED, GL_FLOAT, mask2.data);
    std::vector<cv::Mat> layers(4);
    for (int i = 0; i < 4; ++i) {
        layers[std::size_t(i)] = cv::Mat(1024, 1024, CV_8UC4);
        // Seed, size and value range are the same as in mesh_layers_gl, so the floor and the pass
        // upload and read the same layer contents. The upper bound of 256 is exclusive.
        cv::RNG(4).fill(layers[std::size_t(i)], cv::RNG::UNIFORM, 0, 256);
        make(3 + i, GL_RGBA8, 1024, 1024, GL_LINEAR);
    }
    // Unit 7 has no sampler pointing at it, so the draw never reads the texture it is writing to.
    make(7, GL_RGBA8, box.width, box.height, GL_NEAREST); // the target
    {
        const floor_target target(tex[7], program.get());
        const char* const names[] = {"f", "m", "m2", "t0", "t1", "t2", "t3"};
        // Uniforms go to the program in use, so this has to come after floor_target has called
        // glUseProgram. The order of the names is the unit order: f on 0, the masks on 1 and 2,
        // the layers on 3 to 6.
        for (int i = 0; i < 7; ++i) glUniform1i(glGetUniformLocation(program.get(), names[i]), i);
        // One texel's step in texture coordinates, so that the shader's offsets of -1 to 1 reach
        // the direct neighbours.
        glUniform2f(glGetUniformLocation(program.get(), "px"), 1.0f / float(box.width), 1.0f / float(box.height));
        glViewport(0, 0, box.width, box.height);
        // The loop writes its result back into this image, so it works on a clone and leaves the
        // shared frame as it was. The pixel values drift from one iteration to the next, but the
        // number of reads does not depend on them.
        cv::Mat image = f.frame.clone();
        std::vector<uint8_t> up(std::size_t(box.area()) * 4), down(std::size_t(box.area()) * 4);
        for (auto _ : state) {
            // A header over `up`, not a buffer of its own. Its size and type already fit the
            // conversion's result, so cvtColor writes straight into `up` and nothing is allocated
            // in the loop.
            cv::Mat rgba(box.height, box.width, CV_8UC4, up.data());
            cv::cvtColor(image(box), rgba, cv::COLOR_RGB2RGBA);
            glActiveTexture(GL_TEXTURE7);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, box.width, box.height, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
            glActiveTexture(GL_TEXTURE0);
            // Copies from the bound framebuffer, which is tex[7] with the pixels just uploaded,
            // into tex[0]. The draw then reads the copy, because sampling the texture being drawn
            // into is undefined in GL. The upload must therefore come first.
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, box.width, box.height);
            for (int i = 0; i < 4; ++i) {
                glActiveTexture(GL_TEXTURE3 + GLenum(i));
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 1024, GL_RGBA, GL_UNSIGNED_BYTE,
                                layers[std::size_t(i)].data);
            }
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glReadPixels(0, 0, box.width, box.height, GL_RGBA, GL_UNSIGNED_BYTE, down.data());
            // Again a view: the conversion writes through it into `image`, whose other pixels stay
            // untouched.
            cv::Mat target = image(box);
            cv::cvtColor(cv::Mat(box.height, box.width, CV_8UC4, down.data()), target, cv::COLOR_RGBA2RGB);
            benchmark::DoNotOptimize(image.data);
        }
    }
    glDeleteTextures(8, tex);
    // Back to unit 0, since floor_gl_frame and uploading_engine bind their textures to whichever
    // unit is active.
    glActiveTexture(GL_TEXTURE0);
}
BENCHMARK(floor_mesh_reads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mesh's own rasterization alone: the fitted head mesh, projected over the face box as the mesh
// pass projects it (its vertices and indices uploaded once), drawn depth-tested and culled in one
// colour into a box-sized RGBA8 target after clearing its colour and depth. The mesh pass must find
// which triangle is nearest at each pixel of the box before any layer is read there, so it cannot come
// under this and floor_mesh_reads together.
void floor_mesh_raster(benchmark::State& state) {
    gl_fixture& f = gl();
    const cv::Rect box = f.roi;
    std::vector<Eigen::Vector4f> points;
    for (const auto& v : f.vertices) points.emplace_back(v[0], v[1], v[2], v[3]);
    const std::vector<float> p = f.model->project_vertices(f.latents, points);
    std::vector<float> positions;
    float z_min = 1e30f, z_max = -1e30f;
    for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
        // Maps the box to clip space: its left edge becomes -1 and its right edge 1. Y is treated
        // the same way without a flip, so the image's top row is the framebuffer's bottom row.
        // Flipping it would also reverse the triangles' winding and call for a different
        // glFrontFace below.
        positions.push_back((p[i] - float(box.x)) / float(box.width) * 2.0f - 1.0f);
        positions.push_back((p[i + 1] - float(box.y)) / float(box.height) * 2.0f - 1.0f);
        positions.push_back(p[i + 2]);
        z_min = std::min(z_min, p[i + 2]);
        z_max = std::max(z_max, p[i + 2]);
    }
    // Stretches z to run from -1 at the smallest to 1 at the largest. With a range of 2 to 6, z =
    // 2 gives 2 x 2 / 4 - 8 / 4 = -1 and z = 6 gives 3 - 2 = 1. A flat mesh would divide by zero,
    // so it gets 0.
    for (std::size_t i = 2; i < positions.size(); i += 3)
        positions[i] = z_max > z_min ? positions[i] * 2.0f / (z_max - z_min) + (z_min + z_max) / (z_min - z_max) : 0.0f;
    // 16-bit indices can address 65536 vertices; the mask would fold a larger index onto a wrong
    // vertex, so the mesh has to stay within that number.
    std::vector<uint16_t> indices;
    for (const auto& t : f.model->triangles())
        for (const int v : t) indices.push_back(static_cast<uint16_t>(v & 0xffff));
    const auto program = vnt::makeup_render::build_program(
        "#version 300 es\nlayout(location=0)in vec3 P;\nvoid main(){gl_Position=vec4(P,1.);}",
        "#version 300 es\nprecision mediump float;\nlayout(location=0)out vec4 F;\nvoid main(){F=vec4(1.);}");
    GLuint texture = 0, depth = 0, buffers[2] = {};
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, box.width, box.height);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, box.width, box.height);
    {
        const floor_target target(texture, program.get());
        // Attached by hand because floor_target provides colour alone. Without a depth attachment
        // the depth test would have no effect and hidden triangles would be drawn too.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * sizeof(float)), positions.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint16_t)), indices.data(),
                     GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        // Three floats a vertex, tightly packed, hence the stride of 12 bytes. The null pointer is
        // an offset into the bound array buffer.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glViewport(0, 0, box.width, box.height);
        // Culling, winding and depth testing are context state shared with the other benchmarks.
        // They are put back to GL's defaults after the loop, so anything switched on here needs
        // its counterpart there.
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glEnable(GL_DEPTH_TEST);
        // The largest z maps to depth 1.0, the value the buffer is cleared to. GL_LEQUAL lets that
        // farthest point through where GL_LESS would reject it.
        glDepthFunc(GL_LEQUAL);
        const GLfloat far_depth = 1.0f, clear[4] = {0, 0, 0, 0};
        for (auto _ : state) {
            // Cleared in every iteration; otherwise each further draw would be tested against the
            // finished depth of the one before it and do a different amount of work.
            glClearBufferfv(GL_DEPTH, 0, &far_depth);
            glClearBufferfv(GL_COLOR, 0, clear);
            glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_SHORT, nullptr);
            // Nothing is read back here, so this call is what makes the loop wait for the
            // rasterization. Without it the time would mostly cover issuing the commands.
            glFinish();
        }
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDeleteBuffers(2, buffers);
    }
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &texture);
    state.SetLabel(std::to_string(indices.size() / 3) + " triangles");
}
BENCHMARK(floor_mesh_raster)->Unit(benchmark::kMillisecond)->UseRealTime();

// The random LUT has 512 x 512 = 262,144 = 64 x 64 x 64 entries, one for each cell of a cube with
// an edge of 64. The mask is frame-sized, and the image is not restored between iterations, so the
// LUT is applied to its own output.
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

// Layer i belongs with blends[i] and alphas[i], and the 4 in the call is the length of all three,
// so a new layer needs an entry in each and a change to floor_mesh_reads, whose draw stands for
// the same four.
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
    // Set once ahead of the loop, so the time covers renderLashes and not this call. The Mat has
    // 128 rows and 256 columns, the same size as the lashes picture that texture_fixture writes.
    f.renderer->setLashesTex(lashes);
    const std::vector<cv::Vec4f>& points = f.lash_points;
    cv::Mat image = f.frame.clone();
    for (auto _ : state) {
        f.renderer->renderLashes(image, f.latents, points, f.roi);
        benchmark::DoNotOptimize(image.data);
    }
    // Untimed work for the label: the lash points are projected with the same latents, and
    // lash_box turns their bounds into the box whose size is shown next to the result.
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

// A render engine whose texture uploads go to one GL texture, as the scene's GL engine would send them.
class uploading_engine : public vnt::test::recording_render_engine {
public:
    using recording_render_engine::recording_render_engine;
    // Whatever id it is given, the upload goes to the one texture, and the base class's version is
    // not called. The glFinish makes the caller wait, so texture_update's time includes the
    // upload.
    void update_texture(uint64_t, const vnt::texture_desc& desc) override {
        // Created at the first upload and not in a constructor, because texture_fixture builds its
        // engine member before its constructor body calls gl() and thereby makes sure of a GL
        // context.
        if (!m_texture) glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(desc.width), GLsizei(desc.height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, desc.data.data.get());
        glFinish();
    }

private:
    GLuint m_texture = 0;
};

// A whole frame of the neural beautification texture at 1920x1080: the frame as beauty
// preprocessing leaves it (the fitted face of gl_fixture, masks over its box), and an effect folder
// with a blush, two eye layers, a shadow, a 64-edge LUT and lashes; lip colour on.
struct texture_fixture {
    // The process id in the name keeps two runs at the same time from writing into, or removing,
    // each other's pictures.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("nb_bench_" + std::to_string(::getpid()));
    // Optional so that it can be set up in the constructor body, once the picture files exist.
    std::optional<vnt::test::resources_over> resources;
    // Declared before `texture`, which is given its address, so the engine is destroyed after it.
    uploading_engine engine{{1920, 1080}, {1920, 1080}};
    std::shared_ptr<vnt::assets::neurobeauty_texture> texture;
    std::unordered_map<std::string, std::string> parameters;
    cv::Rect eyes, brows, lips;

    texture_fixture() {
        // Calling gl() in here also means that gl_fixture is finished first and therefore
        // destroyed last, so the GL context is still there while this fixture is torn down.
        gl_fixture& g = gl();
        std::filesystem::create_directories(folder);
        // Takes width before height, while cv::Mat wants rows first. The parent directory has to
        // be made beforehand, since imwrite does not create one.
        const auto picture = [&](const std::string& name, int w, int h, int type, int seed) {
            std::filesystem::create_directories((folder / name).parent_path());
            cv::Mat m(h, w, type);
            cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
            cv::imwrite((folder / name).string(), m);
        };
        picture("blush/1_multi.png", 1024, 1024, CV_8UC4, 1);
        picture("eye/1.png", 512, 1024, CV_8UC4, 2);
        picture("eye/2.png", 1024, 1024, CV_8UC4, 3);
        picture("shadows/1.png", 1024, 1024, CV_8UC4, 4);
        picture("lut.png", 512, 512, CV_8UC3, 5);
        picture("lashes.png", 256, 128, CV_8UC4, 6);
        resources.emplace(VNT_BENCH_RESOURCES);
        // The parameters below name their files relative to this base URL. It is registered before
        // set_parameters is called, so the names can be resolved by then.
        resources->manager.add_base_url("file://" + folder.string() + "/");
        parameters = {{"blush_path", "blush"},          {"eye_path", "eye"},
                      {"shadows_path", "shadows"},      {"shadows_alpha", "0.5"},
                      {"lut_path", "lut.png"},          {"lut_only_skin", "true"},
                      {"eyelash_path", "lashes.png"},   {"lips_paint", "true"},
                      {"lips_color_r", "0.8"},          {"apply_sclera_mod", "true"},
                      {"apply_eye_filtration", "true"}, {"tone_strength", "0"}};
        // Integer fractions of the face box. For a box of 700 x 1000 the eyes are 420 x 100 at
        // (140, 400), the brows 420 x 83 at (140, 300), ending 17 rows above the eyes, and the
        // lips 233 x 100 at (233, 750).
        const cv::Rect& r = g.roi;
        eyes = cv::Rect(r.x + r.width / 5, r.y + r.height * 2 / 5, r.width * 3 / 5, r.height / 10);
        brows = cv::Rect(eyes.x, eyes.y - r.height / 10, eyes.width, r.height / 12);
        lips = cv::Rect(r.x + r.width / 3, r.y + r.height * 3 / 4, r.width / 3, r.height / 10);
        texture = std::make_shared<vnt::assets::neurobeauty_texture>("beauty", &engine);
        texture->set_parameters(parameters);
    }
    ~texture_fixture() { std::filesystem::remove_all(folder); }

    // Builds a complete new event set on every call, with its own copy of the pixels, so an update
    // that writes into its frame cannot affect the next iteration or the shared fixtures.
    vnt::frame_data frame() const {
        using namespace vnt;
        const gl_fixture& g = gl();
        frame_data fd;
        // Allocated with new[], so the shared_ptr that takes it over needs the array deleter; its
        // default would call plain delete.
        auto* data = new unsigned char[1920 * 1080 * 3];
        std::memcpy(data, g.frame.data, 1920 * 1080 * 3);
        fd.add_new_data<full_image_t>(full_image_t(bpc8_image_t(
            std::shared_ptr<unsigned char>(data, std::default_delete<unsigned char[]>()), interfaces::pixel_format::rgb,
            image_format(1920, 1080, camera_orientation::deg_0, false, 0, 5.0f))));
        // Read back from the stored image and given to every byte mask below, so that the masks
        // and the image share one transform.
        const transformation basis = fd.get_data<full_image_t>().basis_transform;
        frx_recognition_result faces;
        // These come from the CPU fixture and not from the fitted mesh, so the distance between
        // points 8 and 27 is 400 pixels here as well.
        faces.faces.front().landmarks = fixture().landmarks;
        fd.add_new_data<frx_recognition_result>(std::move(faces));
        auto e = make_unique_event<neuro_beauty_data>();
        const cv::Rect& r = g.roi;
        e->face_rect = pixel_rect(r.x, r.y, r.width, r.height);
        e->eyes_rect = pixel_rect(eyes.x, eyes.y, eyes.width, eyes.height);
        e->brows_rect = pixel_rect(brows.x, brows.y, brows.width, brows.height);
        e->lips_rect = pixel_rect(lips.x, lips.y, lips.width, lips.height);
        e->latents = g.latents;
        for (const auto& v : g.vertices) e->vertices.insert(e->vertices.end(), {v[0], v[1], v[2], v[3]});
        for (const auto& v : g.lash_points) e->lash_points.insert(e->lash_points.end(), {v[0], v[1], v[2], v[3]});
        // Copies m.total() floats from the first row on, so the Mat must be continuous, as a newly
        // allocated one is. It is used for a mask of the face box's size and for one of the whole
        // frame's.
        const auto floats = [](const cv::Mat& m, auto& out) {
            out.width = m.cols, out.height = m.rows, out.shader_param = 1;
            out.data.assign(m.ptr<float>(), m.ptr<float>() + m.total());
        };
        cv::Mat face_mask(r.size(), CV_32F, cv::Scalar(0.0f));
        cv::ellipse(face_mask, cv::Point(r.width / 2, r.height / 2), cv::Size(r.width / 2, r.height / 2), 0, 0, 360,
                    cv::Scalar(1.0f), cv::FILLED);
        floats(face_mask, e->face_mask);
        cv::Mat skin(1080, 1920, CV_32F, cv::Scalar(0.0f));
        skin(r).setTo(1.0f);
        floats(skin, e->skin_segmentation_mask);
        e->mask_smoothing_tone.assign(fixture().mask.ptr<float>(), fixture().mask.ptr<float>() + 1920 * 1080);
        e->target_filtered.width = eyes.width, e->target_filtered.height = eyes.height;
        e->target_filtered.shader_param = 4;
        // Four bytes for each pixel of the eyes box; the size has to follow the width and height
        // set above.
        e->target_filtered.data.assign(std::size_t(eyes.area()) * 4, 200);
        e->mean_lightness = 150.0f;
        fd.add_data(std::move(e));
        // A frame-sized byte mask, 255 inside the area and 0 elsewhere. The Mat is newly allocated
        // and continuous, so the range from datastart to dataend is exactly its 1920 x 1080 bytes.
        const auto mask_over = [&](const cv::Rect& area) {
            transformed_mask<std::vector<uint8_t>> m(1920, 1080, 0);
            cv::Mat bytes = cv::Mat::zeros(1080, 1920, CV_8U);
            bytes(area).setTo(255);
            m.data.assign(bytes.datastart, bytes.dataend);
            m.basis_transform = basis;
            return m;
        };
        // The left mask takes the whole area, which for brows and eyes spans the face, and the
        // right one gets a single pixel in the frame's corner, so it is present and not empty but
        // adds next to nothing.
        const auto pair = [&](auto event, const cv::Rect& area) {
            event.left = mask_over(area);
            event.right = mask_over(cv::Rect(0, 0, 1, 1));
            fd.add_data(make_unique_event<decltype(event)>(std::move(event)));
        };
        pair(brows_mask{}, brows);
        pair(eyes_corneosclera_mask{}, eyes);
        // Iris and pupil both start at the eyes box's left edge with a quarter and an eighth of
        // its width, so the pupil lies within the iris and the iris within the eye mask.
        pair(eyes_iris_mask{}, cv::Rect(eyes.x, eyes.y, eyes.width / 4, eyes.height));
        pair(eyes_pupil_mask{}, cv::Rect(eyes.x, eyes.y, eyes.width / 8, eyes.height));
        fd.add_new_data<byte_mask_event<463>>(mask_over(lips));
        return fd;
    }
};

texture_fixture& beauty() {
    static texture_fixture f;
    return f;
}

// The whole texture update: reading the event, every pass, publishing and the upload.
void texture_update(benchmark::State& state) {
    texture_fixture& f = beauty();
    for (auto _ : state) {
        // Building the frame copies and fills several frame-sized buffers, so it is kept out of
        // the time. The frame is destroyed at the end of the body with the clock running;
        // engine_alone does the same, so that cost largely cancels in their difference.
        state.PauseTiming();
        vnt::frame_data fd = f.frame();
        state.ResumeTiming();
        f.texture->update(fd);
        benchmark::DoNotOptimize(fd.try_get_data<vnt::full_image_t>());
    }
}
BENCHMARK(texture_update)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine alone on the same frame and resources (loaded once): the driver's own cost is the
// texture update's time less this one.
void engine_alone(benchmark::State& state) {
    // Comes first because the fixture writes the pictures and registers their folder, which the
    // loader's calls below rely on.
    texture_fixture& f = beauty();
    vnt::neuro_beauty_renderer loader;
    const auto p = vnt::neuro_beauty_renderer::read_parameters(f.parameters);
    vnt::neuro_beauty_lib::makeup::input_mats_t inputs;
    inputs.blush = loader.load_texture_folder(p.blush_path);
    inputs.eyes = loader.load_texture_folder(p.eye_path);
    inputs.shadows = loader.load_texture_folder(p.shadows_path);
    inputs.shadows_alpha = p.shadows_alpha;
    // The paths from read_parameters are used as plain file paths, as the imread below shows, so
    // the LUT's path gets its scheme added here.
    inputs.lut_path = "file://" + p.lut_path;
    inputs.lut_only_skin = true;
    inputs.lashes.paths = {p.eyelash_path};
    // IMREAD_UNCHANGED keeps the fourth channel; the default mode would return three.
    inputs.lashes.textures = {cv::imread(p.eyelash_path, cv::IMREAD_UNCHANGED)};
    vnt::neuro_beauty_lib::makeup engine;
    for (auto _ : state) {
        state.PauseTiming();
        vnt::frame_data fd = f.frame();
        // Copying the inputs copies Mat headers that still share their pixels. The blush is cloned
        // because the engine writes into it, and the next iteration would otherwise start from
        // changed pixels. The clone is untimed here, as driver_own counts it as the driver's work.
        auto copy = inputs;
        for (auto& m : copy.blush.textures) m = m.clone();
        state.ResumeTiming();
        // Has to run before apply_textures, which is given no frame of its own and works from what
        // was parsed here.
        engine.parse_preproc_results(fd);
        cv::Mat out = engine.apply_textures(copy, p.skin_smooth_strength, p.tone_strength, p.blush_auto_correction,
                                            p.apply_sclera_mod, p.apply_eye_filtration, p.lips_paint, p.lips_color_r,
                                            p.lips_color_g, p.lips_color_b);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(engine_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The driver's own steady-state work per frame: the parameters, the four cached folders checked
// against their listings, and the copy of the blush the engine writes into.
void driver_own(benchmark::State& state) {
    texture_fixture& f = beauty();
    // A new renderer has nothing cached, so the first iteration reads the pictures; the steady
    // state is what the iterations after it measure.
    vnt::neuro_beauty_renderer driver;
    for (auto _ : state) {
        const auto p = vnt::neuro_beauty_renderer::read_parameters(f.parameters);
        auto blush = driver.load_texture_folder(p.blush_path);
        // Part of the timed work on purpose: a 1024 x 1024 layer with four channels is a copy of
        // about 4.2 MB in each frame.
        for (auto& m : blush.textures) m = m.clone();
        const auto eyes = driver.load_texture_folder(p.eye_path);
        const auto shadows = driver.load_texture_folder(p.shadows_path);
        // The fixture sets no tone_path, so this measures the call with whatever read_parameters
        // gives for a missing one.
        const auto tone = driver.load_texture_folder(p.tone_path);
        benchmark::DoNotOptimize(blush.textures.data());
        benchmark::DoNotOptimize(eyes.textures.data());
        benchmark::DoNotOptimize(shadows.textures.data());
        benchmark::DoNotOptimize(tone.textures.data());
    }
}
BENCHMARK(driver_own)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual console results, then relates the times to the floors and the goals. Times are
// looked up by benchmark name; a value of zero or less counts as not measured, so a filtered run
// skips those rows instead of dividing by zero.
class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        // The number of CPUs this process may use, 2 under the taskset command at the top, or 0 if
        // the query fails. It is printed because the ratios depend on it.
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
        for (const char* name :
             {"floor_gl_frame", "floor_mesh_reads", "floor_mesh_raster", "lut_gl", "mesh_layers_gl", "lashes_gl"}) {
            const double ms = time_of(name);
            if (ms <= 0 || gl_floor <= 0) continue;
            std::printf("  %-24s %8.2f floors  %8.3f ms\n", name, ms / gl_floor, ms);
        }
        // The mesh pass cannot come under its reads and the mesh's own rasterization: where 1.3 times
        // the two is more than 1.5 floors, that is its goal, and the texture update's budget grows by
        // the difference.
        const double reads = time_of("floor_mesh_reads") + time_of("floor_mesh_raster");
        // With a floor of 10 ms and reads plus raster of 18 ms, 1.3 x 18 / 10 = 2.34 becomes the
        // goal; with 10 ms for the two it would be 1.3, and 1.5 stands. An unmeasured floor also
        // leaves 1.5.
        const double mesh_goal = std::max(1.5, gl_floor > 0 ? 1.3 * reads / gl_floor : 0.0);
        std::printf(
            "Goals: lut_gl at most 1.5 floors, lashes_gl at most 0.5, mesh_layers_gl at most %.2f (%s).\n", mesh_goal,
            mesh_goal > 1.5 ? "1.3 x (floor_mesh_reads + floor_mesh_raster), which leaves no 1.5" : "1.5 floors");
        // The number shown is relative to the reads plus the raster, while met or missed is
        // decided by the ratio to floor_gl_frame, the unit that mesh_goal is in.
        if (const double mesh = time_of("mesh_layers_gl"); mesh > 0 && gl_floor > 0)
            std::printf("  %-24s %8.2f x (floor_mesh_reads + floor_mesh_raster) (%s)\n", "mesh_layers_gl",
                        reads > 0 ? mesh / reads : 0.0, mesh / gl_floor <= mesh_goal ? "met" : "missed");
        // Continuing the example, a mesh goal of 2.34 raises this one from 6 to 6.84.
        const double update_goal = 6.0 + (mesh_goal - 1.5);
        const double whole = time_of("texture_update"), alone = time_of("engine_alone");
        // Needs both times, since the third row is their difference: what the update costs beyond
        // the engine, publishing and upload included.
        if (whole > 0 && alone > 0 && gl_floor > 0) {
            std::printf("  %-24s %8.2f floors  %8.3f ms\n", "texture_update", whole / gl_floor, whole);
            std::printf("  %-24s %8.2f floors  %8.3f ms\n", "engine_alone", alone / gl_floor, alone);
            std::printf("  %-24s %8.2f floors  %8.3f ms\n", "driver_and_publish", (whole - alone) / gl_floor,
                        whole - alone);
        }
        const double own = time_of("driver_own");
        if (own > 0 && gl_floor > 0) std::printf("  %-24s %8.2f floors  %8.3f ms\n", "driver_own", own / gl_floor, own);
        std::printf("Goals: texture_update at most %.2f floors (6, and the mesh pass's goal beyond 1.5: %s), the "
                    "driver's own work (driver_own) at most 0.2.\n",
                    update_goal, whole > 0 && gl_floor > 0 && whole / gl_floor <= update_goal ? "met" : "missed");
    }
};

} // namespace

// The reporter is passed by reference and lives until the run returns; its Finalize prints the
// ratios once the benchmarks are done.
int main(int argc, char** argv) {
    ratio_reporter reporter;
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
