// The makeup renderer's mesh pass on the EGL fixture with the committed head model: generated shader
// texts, the layers drawn on the mesh area only, masks, failures and the GL state it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/neuro_beauty/internal/makeup_passes.hpp"
#include "vnt/neuro_beauty/makeup_render/lut_texture.hpp"
#include "vnt/neuro_beauty/makeup_render/gl_state_guard.hpp"
#include "vnt/neuro_beauty/makeup_render/renderer.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"

namespace {

using vnt::neuro_beauty_lib::blend_t;
namespace mr = vnt::makeup_render;

// Checks the generated text alone, so it needs no GL context. With three layers and n_blend 1,
// layer 0 is written into the running colour c before the face mix, while layers 1 and 2 are
// written after it.
TEST(makeup_shaders, fragment_text_of_a_layer_set) {
    const blend_t blends[] = {blend_t::multiply, blend_t::eye_makeup, blend_t::eye_shadows};
    const float alphas[] = {0, 0, 0.25f};
    const std::string text = mr::mesh_fragment_shader(blends, alphas, 3, 1);
    // A reverse search from position 0 can match at position 0 alone, so this tests that the text
    // starts with the version line. GLSL ES wants that directive ahead of everything else.
    EXPECT_EQ(text.rfind("#version 300 es\n", 0), 0u);
    EXPECT_NE(text.find("uniform sampler2D\nt0,t1,t2;"), std::string::npos);
    EXPECT_EQ(text.find("texture2D"), std::string::npos);
    EXPECT_NE(text.find("c = blend_multiply(c,texture(t0,t.xy));\n"), std::string::npos);
    EXPECT_NE(text.find("c = blend_makeup(c,face_r_sharp,texture(t1,t.xy));\n"), std::string::npos);
    // The shadow layer's alpha goes into the text as a literal, 0.25 becoming 0.250000, so another
    // alpha gives another text and with it another program.
    EXPECT_NE(text.find("c = blend_shadows(c,texture(t2,t.xy),float(0.250000));\n"), std::string::npos);
    // The regular layers come before the face mix, the eye layers after it.
    EXPECT_LT(text.find("blend_multiply(c,"), text.find("face = mix(face,c,mask);"));
    EXPECT_GT(text.find("blend_makeup(c,face_r_sharp"), text.find("face = mix(face,c,mask);"));
    // n_blend above n_layers acts as n_layers; a code past 11 after n_blend writes nothing.
    const blend_t two[] = {blend_t::screen, static_cast<blend_t>(12)};
    const std::string lowered = mr::mesh_fragment_shader(two, alphas, 1, 5);
    EXPECT_NE(lowered.find("uniform sampler2D\nt0;"), std::string::npos);
    EXPECT_EQ(lowered.find("t1"), std::string::npos);
    // Code 12 sits at index 1 and n_blend is 1, so it falls after the face mix: its sampler t1 is
    // declared but no line reads it. The same code ahead of n_blend makes a shader that fails, as
    // a later test shows.
    const std::string ignored = mr::mesh_fragment_shader(two, alphas, 2, 1);
    EXPECT_NE(ignored.find("uniform sampler2D\nt0,t1;"), std::string::npos);
    EXPECT_EQ(ignored.find("(t1,t.xy)"), std::string::npos);
    // The name comes back without its blend_ prefix. The eye layers give an empty string, which
    // tells them apart from the regular blends.
    EXPECT_EQ(mr::blend_function_name(blend_t::softlight), "softlight");
    EXPECT_EQ(mr::blend_function_name(blend_t::eye_makeup), "");
    // The replacement contains the searched text, so the search has to go on behind what it just
    // inserted. Starting again at the same place would find the new X and never end. Each of the
    // three X turns into XY once.
    EXPECT_EQ(mr::replace_all("aXbXX", "X", "XY"), "aXYbXYXY");
}

// Live GL objects of each kind among the first names (a leak shows as a higher count).
std::array<int, 6> live_objects() {
    // Slots hold textures, buffers, programs, framebuffers, renderbuffers and vertex arrays, in
    // that order; tests index them directly, such as [2] for programs. The scan covers names 1 to
    // 399, which relies on the driver handing out small numbers. A name that was generated but not
    // yet bound does not count as an object for most kinds, so compare counts taken after real
    // use.
    std::array<int, 6> n{};
    for (GLuint name = 1; name < 400; ++name) {
        n[0] += glIsTexture(name) ? 1 : 0;
        n[1] += glIsBuffer(name) ? 1 : 0;
        n[2] += glIsProgram(name) ? 1 : 0;
        n[3] += glIsFramebuffer(name) ? 1 : 0;
        n[4] += glIsRenderbuffer(name) ? 1 : 0;
        n[5] += glIsVertexArray(name) ? 1 : 0;
    }
    return n;
}

// Gives each test a head mesh, the latents that pose it, its projected box and a plain picture.
// Tests change image and roi freely, since gtest builds a new fixture for every test.
class makeup_renderer : public vnt::test::gl_test {
protected:
    // The order matters: the base fixture sets up the context, then the GL functions are loaded,
    // and only then can a test make GL calls. Without the resources the skip returns from here and
    // the test body does not run.
    void SetUp() override {
        gl_test::SetUp();
        vnt::gl::load_functions();
        const auto folder = vnt::test::engine_head_resources();
        if (!folder) GTEST_SKIP() << "the head-model resources are absent";
        // This object lives until SetUp returns, and both the model and the morph tables are
        // loaded within that time.
        vnt::test::resources_over resources(*folder);
        model = std::make_unique<frx::Reproject>(vnt::features::load_head_model("MoMoFRX"));
        vnt::load_morph_tables();
        // The camera is set before anything is projected, with the same width and height that draw
        // passes on, so the box computed below matches where the renderer puts the mesh.
        model->set_camera(k_width, k_height, 5.0f);
        // The same latents serve the mesh, the projection and later every draw. Changing them in
        // one place only would move the drawn mesh away from mesh_box.
        latents.assign(36, 0.0f);
        latents[5] = 1.0f;
        const std::vector<float> mesh = model->mesh_from_latents(latents);
        // The mesh is a flat list of x, y, z triples; w = 1 makes each a homogeneous point, the
        // form the renderer takes.
        for (std::size_t i = 0; i + 2 < mesh.size(); i += 3)
            vertices.emplace_back(mesh[i], mesh[i + 1], mesh[i + 2], 1.0f);
        std::vector<Eigen::Vector4f> points;
        for (const auto& v : vertices) points.emplace_back(v[0], v[1], v[2], v[3]);
        // The result again has three floats per point. The first two are the pixel position, and
        // the third is not needed for the box.
        const std::vector<float> p = model->project_vertices(latents, points);
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
            x0 = std::min(x0, p[i]);
            x1 = std::max(x1, p[i]);
            y0 = std::min(y0, p[i + 1]);
            y1 = std::max(y1, p[i + 1]);
        }
        // Truncating the low edge and adding 1 to the truncated high edge keeps the outermost
        // pixels inside, as a cv::Rect excludes its far corner. Points from 10.2 to 20.6 give
        // corners 10 and 21, so columns 10 to 20. The intersection then cuts off what lies outside
        // the picture.
        mesh_box = cv::Rect(cv::Point(int(x0), int(y0)), cv::Point(int(x1) + 1, int(y1) + 1)) &
                   cv::Rect(0, 0, k_width, k_height);
        roi = mesh_box;
        // A flat colour lets tests recognise an untouched pixel by its value (100, 110, 120)
        // without keeping a copy.
        image = cv::Mat(k_height, k_width, CV_8UC3, cv::Scalar(100, 110, 120));
    }

    // Draws layers with an all-ones face mask over roi.
    void draw(mr::renderer& r, const std::vector<cv::Mat>& layers, const std::vector<blend_t>& blends,
              const std::vector<float>& alphas, unsigned n_blend) {
        // The mask has the size of roi, so it has to be set again whenever roi changes. At 1
        // everywhere, the shader's mix(face, c, mask) takes the layered colour in full, which lets
        // tests compare blends without a mask's influence.
        r.setFaceMaskTex(cv::Mat(roi.size(), CV_32F, cv::Scalar(1.0f)));
        r.renderMeshMultiTex(image, layers.data(), blends.data(), alphas.data(), static_cast<unsigned>(layers.size()),
                             n_blend, latents, vertices, k_width, k_height, roi);
    }

    // Counts pixels outside the current roi that differ from before, which must have the size of
    // image. A pass that writes its region back correctly gives 0.
    int changed_outside(const cv::Mat& before) const {
        int n = 0;
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x)
                if (!roi.contains({x, y}) && image.at<cv::Vec3b>(y, x) != before.at<cv::Vec3b>(y, x)) ++n;
        return n;
    }

    static constexpr int k_width = 320, k_height = 240;
    // Renderers are built from a reference to this model. As a fixture member it outlives the
    // renderers, which the tests hold as locals.
    std::unique_ptr<frx::Reproject> model;
    std::vector<float> latents;
    std::vector<cv::Vec4f> vertices;
    // mesh_box stays as SetUp computed it, while roi is the region the draws use and a test may
    // replace it.
    cv::Rect mesh_box, roi;
    cv::Mat image;
};

// The layer has one colour, so the result does not depend on texture coordinates, just on whether
// the mesh covers a pixel.
TEST_F(makeup_renderer, an_opaque_layer_colours_the_mesh_area_only) {
    // The checks below read the region's centre and its corner. A tiny region would bring the two
    // so close that they no longer tell covered from uncovered.
    ASSERT_GT(roi.width, 20);
    ASSERT_GT(roi.height, 20);
    RecordProperty("roi", std::to_string(roi.x) + "," + std::to_string(roi.y) + " " + std::to_string(roi.width) + "x" +
                              std::to_string(roi.height));
    struct layer_case {
        const char* name;
        cv::Mat layer;
        bool colours;
    };
    // The three-channel layer is 33 pixels wide, so its rows are 99 bytes and not a multiple of 4,
    // which also tests the upload's row alignment. A texture without an alpha channel samples as
    // alpha 1, hence the full red.
    const layer_case cases[] = {
        {"opaque RGBA", cv::Mat(64, 64, CV_8UC4, cv::Scalar(255, 0, 0, 255)), true},
        {"RGB reads alpha 1", cv::Mat(30, 33, CV_8UC3, cv::Scalar(255, 0, 0)), true},
        {"alpha 0", cv::Mat(64, 64, CV_8UC4, cv::Scalar(255, 0, 0, 0)), false},
    };
    for (const auto& c : cases) {
        // The pass writes into image itself, so each case has to start from the flat colour again.
        image.setTo(cv::Scalar(100, 110, 120));
        const cv::Mat before = image.clone();
        mr::renderer r(*model);
        draw(r, {c.layer}, {blend_t::normal}, {0.0f}, 1);
        EXPECT_EQ(changed_outside(before), 0) << c.name;
        const cv::Point centre(roi.x + roi.width / 2, roi.y + roi.height / 2);
        const cv::Vec3b at = image.at<cv::Vec3b>(centre);
        if (c.colours) {
            EXPECT_EQ(at, cv::Vec3b(255, 0, 0)) << c.name;
        } else {
            EXPECT_EQ(at, cv::Vec3b(100, 110, 120)) << c.name;
        }
        // The mesh covers part of its box: the box's corners keep the face.
        EXPECT_EQ(image.at<cv::Vec3b>(roi.y, roi.x), cv::Vec3b(100, 110, 120)) << c.name;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    }
}

// Draws each blend code from 0 to 9 and compares the centre pixel with what the CPU version gives
// for the same two colours. A change to one side has to be made on the other as well.
TEST_F(makeup_renderer, shader_blends_agree_with_the_cpu_blends) {
    // Uniform base and layer colours over a grid of values; the GPU rounds where the CPU truncates.
    const std::vector<std::pair<cv::Vec3b, cv::Vec4b>> grid = {
        {{0, 128, 255}, {255, 128, 0, 255}},
        {{40, 120, 200}, {200, 60, 127, 255}},
        {{250, 10, 128}, {128, 127, 250, 160}},
        {{90, 180, 30}, {30, 220, 140, 64}},
    };
    const cv::Point centre(roi.x + roi.width / 2, roi.y + roi.height / 2);
    mr::renderer r(*model);
    for (int code = 0; code < 10; ++code) {
        const auto cpu = vnt::neuro_beauty_lib::passes::cpu_blend(static_cast<blend_t>(code));
        for (const auto& [base, tone] : grid) {
            image.setTo(cv::Scalar(base[0], base[1], base[2]));
            // Uniform 4 x 4 layers make filtering harmless: wherever the mesh samples, it gets the
            // same tone. The alphas 160 and 64 in the grid cover partly transparent layers, where
            // base and blend both count.
            draw(r, {cv::Mat(4, 4, CV_8UC4, cv::Scalar(tone[0], tone[1], tone[2], tone[3]))},
                 {static_cast<blend_t>(code)}, {0.0f}, 1);
            const cv::Vec3b gpu = image.at<cv::Vec3b>(centre);
            const cv::Vec3b want = cpu(base, tone);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(gpu[c], want[c], 1) << "code " << code << " channel " << c;
        }
    }
}

TEST_F(makeup_renderer, no_layers_or_empty_region_change_nothing) {
    const cv::Mat before = image.clone();
    mr::renderer r(*model);
    // Counted after the renderer is built, so the comparison concerns the two calls alone: a call
    // with nothing to draw must return before it makes any object.
    const auto objects = live_objects();
    const cv::Mat layer(8, 8, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    const blend_t normal = blend_t::normal;
    const float alpha = 0;
    r.renderMeshMultiTex(image, &layer, &normal, &alpha, 0, 0, latents, vertices, k_width, k_height, roi);
    // This region starts at x = 325 in a picture 320 wide, so nothing is left once it is cut to
    // the picture.
    r.renderMeshMultiTex(image, &layer, &normal, &alpha, 1, 1, latents, vertices, k_width, k_height,
                         cv::Rect(k_width + 5, 0, 10, 10));
    EXPECT_EQ(live_objects(), objects);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
}

TEST_F(makeup_renderer, second_mask_limits_the_eye_layers) {
    // A shadow layer (applied through mask2 only) over the whole region; the second mask covers the
    // left half of the region with 1, so there mask2 = 0, and the right half lies outside it.
    const cv::Rect left(roi.x, roi.y, roi.width / 2, roi.height);
    mr::renderer r(*model);
    // The mask carries its own rectangle in picture coordinates, apart from the region of the
    // draw. It is set before draw, which sets the first mask only.
    r.setFaceMask2Tex(cv::Mat(left.size(), CV_32F, cv::Scalar(1.0f)), left);
    const cv::Mat before = image.clone();
    // With n_blend 0 the single layer belongs to the stage after the face mix, the one the second
    // mask governs.
    draw(r, {cv::Mat(16, 16, CV_8UC4, cv::Scalar(255, 255, 255, 255))}, {blend_t::eye_shadows}, {1.0f}, 0);
    const int y = roi.y + roi.height / 2;
    // Both samples keep 6 pixels away from the mask's edge, so linear filtering across that edge
    // cannot reach them. For a region 100 wide they lie at columns 44 and 56, on either side of
    // the edge at 50.
    const cv::Vec3b left_px = image.at<cv::Vec3b>(y, roi.x + roi.width / 2 - 6);
    const cv::Vec3b right_px = image.at<cv::Vec3b>(y, roi.x + roi.width / 2 + 6);
    EXPECT_EQ(left_px, cv::Vec3b(100, 110, 120));
    // Only a change is asked for here; the exact shadow colour is not this test's matter.
    EXPECT_NE(right_px, cv::Vec3b(100, 110, 120));
    EXPECT_EQ(changed_outside(before), 0);
}

// 101 columns of RGB make rows of 303 bytes, which GL at alignment 4 would read as 304, shifting
// each row further than the last. 320 columns make 960 bytes, which fit as they are.
TEST_F(makeup_renderer, odd_row_sizes_upload_and_leave_alignment_4) {
    for (const int cols : {101, 320}) {
        image = cv::Mat(k_height, cols, CV_8UC3, cv::Scalar(100, 110, 120));
        // The ramp gives neighbouring columns different values, so a sideways shift shows up in a
        // picture that is otherwise flat. The cast wraps at 256, so column 256 holds 0 again.
        for (int x = 0; x < cols; ++x) image.at<cv::Vec3b>(roi.y + 2, x) = cv::Vec3b(uchar(x), 7, 9);
        // The narrower picture may not reach the mesh's right side, so the region is cut to it.
        // draw still passes k_width and k_height, the size the camera was set for.
        roi = mesh_box & cv::Rect(0, 0, cols, k_height);
        const cv::Mat before = image.clone();
        mr::renderer r(*model);
        draw(r, {cv::Mat(8, 8, CV_8UC4, cv::Scalar(255, 0, 0, 0))}, {blend_t::normal}, {0.0f}, 1);
        // A transparent layer gives the face back unchanged, row by row.
        EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0) << cols;
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4) << cols;
    }
}

TEST_F(makeup_renderer, a_failing_shader_throws_the_log_and_leaves_nothing) {
    mr::renderer r(*model);
    r.setFaceMaskTex(cv::Mat(roi.size(), CV_32F, cv::Scalar(1.0f)));
    // Taken after the mask upload, so the mask's texture belongs to the baseline and only what the
    // failing call leaves behind would show.
    const auto objects = live_objects();
    const cv::Mat layer(8, 8, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    // The code stands ahead of n_blend, so the shader needs a blend function for it and there is
    // none; the program cannot be built.
    const blend_t bad = static_cast<blend_t>(12);
    const float alpha = 0;
    const cv::Mat before = image.clone();
    try {
        r.renderMeshMultiTex(image, &layer, &bad, &alpha, 1, 1, latents, vertices, k_width, k_height, roi);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // The log's wording depends on the driver, so the test asks only that some text follows
        // the prefix.
        EXPECT_GT(what.size(), std::string("makeup: ").size()) << what;
    }
    EXPECT_EQ(live_objects(), objects);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(makeup_renderer, keeps_the_programs_of_the_last_eight_texts_until_destroyed) {
    // Counted before the renderer exists, so the last check also covers whatever its constructor
    // makes.
    const auto objects = live_objects();
    {
        mr::renderer r(*model);
        for (int i = 0; i < 10; ++i) {
            // The layer count runs from 1 to 10, and each count declares a different set of
            // samplers, so every round brings a new text.
            std::vector<cv::Mat> layers(static_cast<std::size_t>(i % 10 + 1), cv::Mat(4, 4, CV_8UC4, cv::Scalar(0)));
            draw(r, layers, std::vector<blend_t>(layers.size(), blend_t::normal),
                 std::vector<float>(layers.size(), 0.f), static_cast<unsigned>(layers.size()));
            // The same text again builds nothing new. Beside the layer sets' programs the mesh pass
            // keeps one for its coordinates.
            draw(r, layers, std::vector<blend_t>(layers.size(), blend_t::normal),
                 std::vector<float>(layers.size(), 0.f), static_cast<unsigned>(layers.size()));
            // Programs grow with the rounds up to eight, plus the one for coordinates: 2 at i = 0,
            // 9 at i = 7 and still 9 at i = 9, where older programs have made room.
            EXPECT_EQ(live_objects()[2] - objects[2], std::min(i + 1, 8) + 1) << i;
        }
        // Moving hands over the programs without copying or deleting them. Both renderers end with
        // this block, so the one moved from must no longer own anything, or the same names would
        // be deleted twice.
        mr::renderer moved(std::move(r));
        EXPECT_EQ(live_objects()[2] - objects[2], 9);
    }
    EXPECT_EQ(live_objects(), objects);
}

// A tiled table of edge n whose entry (r, g, b) is f(r, g, b) of the 0..255 values of the indices.
cv::Mat lut_image(int n, int tiles_x, cv::Vec3b (*f)(int, int, int)) {
    // n must be a multiple of tiles_x, or the last tiles would not fit. Red runs along x within a
    // tile, green along y, and blue picks the tile row by row: with n = 16 and 4 tiles across,
    // blue index 6 is the tile in column 2, row 1, starting at pixel (32, 16).
    const int tiles_y = n / tiles_x;
    cv::Mat lut(tiles_y * n, tiles_x * n, CV_8UC3);
    for (int k = 0; k < n; ++k)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Spreads index 0 to n - 1 over 0 to 255, and adding half the divisor rounds to
                // nearest. For n = 64, index 32 is 129.52 and gives (8160 + 31) / 63 = 130; for n
                // = 16 the steps are exactly 17.
                const auto v = [n](int i) { return (i * 255 + (n - 1) / 2) / (n - 1); };
                lut.at<cv::Vec3b>((k / tiles_x) * n + y, (k % tiles_x) * n + x) = f(v(x), v(y), v(k));
            }
    return lut;
}
cv::Vec3b identity(int r, int g, int b) { return cv::Vec3b(uchar(r), uchar(g), uchar(b)); }
cv::Vec3b inverse(int r, int g, int b) { return cv::Vec3b(uchar(255 - r), uchar(255 - g), uchar(255 - b)); }

// The fixed seed gives the same noise for the same size on every call, which other tests rely on
// when they compare two runs. Black and white are put in by hand so both ends of a table are
// looked up. The width must be at least 2.
cv::Mat colour_grid(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG(9).fill(m, cv::RNG::UNIFORM, 0, 256);
    m.at<cv::Vec3b>(0, 0) = {0, 0, 0};
    m.at<cv::Vec3b>(0, 1) = {255, 255, 255};
    return m;
}

TEST_F(makeup_renderer, lookup_table_sizes_and_errors) {
    struct size_case {
        int w, h, channels;
        uint32_t edge;
        const char* error;
    };
    // A valid table has edge cubed pixels: 512 x 512 and 4096 x 64 both hold 64 cubed, or 262144,
    // and 64 x 64 holds 16 cubed, or 4096. 100 x 100 fits no such edge, and the last case has a
    // good size but four channels.
    const size_case cases[] = {
        {512, 512, 3, 64, nullptr},
        {4096, 64, 3, 64, nullptr},
        {64, 64, 3, 16, nullptr},
        {100, 100, 3, 0, "Bad LUT texture dimensions: table"},
        {512, 512, 4, 0, "Bad LUT texture image format: table"},
    };
    const auto objects = live_objects();
    for (const auto& c : cases) {
        const std::vector<uint8_t> data(static_cast<std::size_t>(c.w) * c.h * c.channels, 7);
        if (c.error) {
            try {
                mr::make_lut_texture(data.data(), c.w, c.h, c.channels, "table");
                ADD_FAILURE() << c.w << "x" << c.h;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            // The same through the pass: the image stays as it is.
            cv::Mat lut(c.h, c.w, CV_8UC(c.channels), cv::Scalar::all(7));
            const cv::Mat before = image.clone();
            mr::renderer r(*model);
            EXPECT_THROW(r.applyLutGl(image, lut, "table", false, cv::Mat()), std::runtime_error);
            EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
        } else {
            // The texture belongs to this object and goes with it at the end of the block, so the
            // count below is back at the baseline for good tables too.
            const mr::lut_texture t = mr::make_lut_texture(data.data(), c.w, c.h, c.channels, "table");
            EXPECT_EQ(t.edge, c.edge);
            EXPECT_EQ(t.target, static_cast<GLenum>(GL_TEXTURE_3D));
            EXPECT_TRUE(glIsTexture(t.texture.get()));
        }
        EXPECT_EQ(live_objects(), objects) << c.w << "x" << c.h;
    }
}

TEST_F(makeup_renderer, identity_tables_reproduce_the_image) {
    // The same colours arrive in three layouts: 64 x 64, 512 x 512 and 4096 x 64 pixels. The
    // result must not depend on how the tiles are arranged.
    for (const auto& [n, tiles] : {std::pair{16, 4}, std::pair{64, 8}, std::pair{64, 64}}) {
        image = colour_grid(50, 31);
        const cv::Mat before = image.clone();
        mr::renderer r(*model);
        r.applyLutGl(image, lut_image(n, tiles, identity), "identity", false, cv::Mat());
        // A swapped axis or a lookup that misses the texel centres would go far past 1. In a table
        // of edge 16, value 51 belongs at index 3; sampled at plain 51/255 it would land on 0.2 *
        // 16 - 0.5 = 2.7 and give about 46.
        EXPECT_LE(cv::norm(image, before, cv::NORM_INF), 1.0) << n;
    }
}

TEST_F(makeup_renderer, lookup_table_mask) {
    const cv::Mat lut = lut_image(16, 4, inverse);
    const cv::Mat source = colour_grid(40, 30);
    cv::Mat inverted;
    // The expected picture is computed on the CPU, 255 minus each channel, which is what the
    // inverse table encodes.
    cv::subtract(cv::Scalar::all(255), source, inverted);
    struct mask_case {
        const char* name;
        bool use_mask;
        cv::Mat mask;
        bool applied;
    };
    // The masks are much smaller than the picture and get stretched over it. The second case
    // passes a zero mask with the flag off, so the flag alone decides. A value of 3 must act as 1,
    // or the mix would run past the table's colour.
    const mask_case cases[] = {
        {"no mask", false, cv::Mat(), true},
        {"mask ignored", false, cv::Mat(5, 5, CV_32F, cv::Scalar(0.0f)), true},
        {"mask 0", true, cv::Mat(5, 5, CV_32F, cv::Scalar(0.0f)), false},
        {"mask above 1", true, cv::Mat(7, 3, CV_32F, cv::Scalar(3.0f)), true},
    };
    for (const auto& c : cases) {
        image = source.clone();
        mr::renderer r(*model);
        r.applyLutGl(image, lut, "inverse", c.use_mask, c.mask);
        EXPECT_LE(cv::norm(image, c.applied ? inverted : source, cv::NORM_INF), 1.0) << c.name;
    }
}

// The mask value linear sampling gives at the centre of pixel (x, y) of a w x h image, clamped to [0, 1].
float sampled_mask(const cv::Mat& mask, int x, int y, int w, int h) {
    // Maps the pixel's centre into mask texels, where texel centres sit at whole numbers. For a
    // mask 10 wide on a picture 40 wide, pixel 28 gives 28.5 * 10 / 40 - 0.5 = 6.625, so column 7
    // weighs 0.625 and column 6 the rest.
    const float u = (static_cast<float>(x) + 0.5f) * static_cast<float>(mask.cols) / static_cast<float>(w) - 0.5f;
    const float v = (static_cast<float>(y) + 0.5f) * static_cast<float>(mask.rows) / static_cast<float>(h) - 0.5f;
    // Floor, not a plain cast: pixel 0 in that example gives -0.375, which has to go to -1 with a
    // weight of 0.625. A cast would give 0 and a negative weight.
    const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
    const float fx = u - static_cast<float>(x0), fy = v - static_cast<float>(y0);
    const auto at = [&](int i, int j) {
        // Indices past the border repeat the edge texel, as clamp-to-edge sampling does.
        return mask.at<float>(std::clamp(j, 0, mask.rows - 1), std::clamp(i, 0, mask.cols - 1));
    };
    const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    const float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    // The clamp comes after the interpolation, so a texel of 2 still counts as 1 at half weight.
    // Clamping the texels first would give 0.5 there.
    return std::clamp(top * (1 - fy) + bottom * fy, 0.0f, 1.0f);
}

TEST_F(makeup_renderer, a_partial_lookup_table_mask_blends_where_it_reaches) {
    const cv::Mat lut = lut_image(16, 4, inverse);
    const cv::Mat source = colour_grid(40, 30);
    struct partial_case {
        const char* name;
        cv::Mat mask;
    };
    // This mask has the picture's size, so each pixel hits one texel exactly. The block and the
    // lone 0.5 then reach just their own pixels, with no soft rim.
    cv::Mat full(30, 40, CV_32F, cv::Scalar(0.0f));
    full(cv::Rect(12, 9, 6, 4)).setTo(1.0f);
    full.at<float>(25, 33) = 0.5f;
    // Here each texel spreads over about 4 x 4 pixels with soft edges, and the value 2 checks the
    // clamp together with the filtering.
    cv::Mat stretched(8, 10, CV_32F, cv::Scalar(0.0f));
    stretched.at<float>(2, 7) = 1.0f;
    stretched.at<float>(6, 1) = 2.0f;
    // Marks at the first and last pixel catch a blended area that stops one row or column short of
    // the border.
    cv::Mat corner(30, 40, CV_32F, cv::Scalar(0.0f));
    corner.at<float>(0, 0) = 1.0f;
    corner.at<float>(29, 39) = 0.75f;
    const partial_case cases[] = {{"image size", full},
                                  {"stretched", stretched},
                                  {"corners", corner},
                                  {"all zero", cv::Mat(30, 40, CV_32F, cv::Scalar(0.0f))}};
    for (const auto& c : cases) {
        image = source.clone();
        mr::renderer r(*model);
        r.applyLutGl(image, lut, "inverse", true, c.mask);
        int blended = 0;
        for (int y = 0; y < source.rows; ++y)
            for (int x = 0; x < source.cols; ++x) {
                const float m = sampled_mask(c.mask, x, y, source.cols, source.rows);
                const cv::Vec3b s = source.at<cv::Vec3b>(y, x), got = image.at<cv::Vec3b>(y, x);
                // The exact comparison with 0 works because weights times zero texels add up to
                // exactly 0.
                if (m == 0.0f) {
                    // Beyond the mask's reach the image stays byte for byte.
                    ASSERT_EQ(got, s) << c.name << " at " << x << "," << y;
                    continue;
                }
                ++blended;
                for (int k = 0; k < 3; ++k) {
                    // This is the mix of s and 255 - s by m, written out. For s = 200 and m = 0.5
                    // it gives 200 - 145 * 0.5 = 127.5, halfway between 200 and 55.
                    const float want = static_cast<float>(s[k]) + (255.0f - 2.0f * static_cast<float>(s[k])) * m;
                    ASSERT_NEAR(static_cast<float>(got[k]), want, 2.0f) << c.name << " at " << x << "," << y;
                }
            }
        // Makes sure the loop really compared blended pixels: a mask that reached nothing would
        // otherwise pass through the byte-for-byte branch alone.
        EXPECT_EQ(blended > 0, std::string(c.name) != "all zero") << c.name;
    }
}

TEST(makeup_lashes, bias_and_box) {
    // The three values lie on one line: from 300 to 1000 the bias falls by 0.3, so halfway, at
    // 650, it is -0.2 - 0.15 = -0.35.
    EXPECT_FLOAT_EQ(mr::lash_bias(300), -0.2f);
    EXPECT_FLOAT_EQ(mr::lash_bias(650), -0.35f);
    EXPECT_FLOAT_EQ(mr::lash_bias(1000), -0.5f);
    // The corner is truncated, but the extent is not: 10.4 wide gives 11 and 24.7 high gives 25. A
    // box with no width or height still gets 1 pixel, so it is not empty.
    EXPECT_EQ(mr::lash_box(10.2f, 5.7f, 10.2f, 30.4f), cv::Rect(10, 5, 1, 25));
    EXPECT_EQ(mr::lash_box(10.2f, 5.7f, 20.6f, 5.7f), cv::Rect(10, 5, 11, 1));
}

TEST_F(makeup_renderer, lashes_texture_is_kept_while_its_size_stays) {
    mr::renderer r(*model);
    EXPECT_EQ(r.lashes_texture(), 0u);
    r.setLashesTex(cv::Mat(32, 64, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
    const unsigned first = r.lashes_texture();
    EXPECT_NE(first, 0u);
    r.setLashesTex(cv::Mat(32, 64, CV_8UC4, cv::Scalar(5, 6, 7, 8)));
    EXPECT_EQ(r.lashes_texture(), first);
    const auto objects = live_objects();
    r.setLashesTex(cv::Mat(16, 16, CV_8UC4, cv::Scalar(5, 6, 7, 8)));
    // GL may hand out a freed name again, so the names are sure to differ only if the new texture
    // is made before the old one is deleted.
    EXPECT_NE(r.lashes_texture(), first);
    EXPECT_FALSE(glIsTexture(first));
    // One texture came and one went, so a change of size does not raise the count.
    EXPECT_EQ(live_objects(), objects);
}

// Lash vertices for the test: the first 700 vertices of the fitted mesh (a patch of the face).
std::vector<cv::Vec4f> some_lash_vertices(const std::vector<cv::Vec4f>& mesh) {
    // The mesh must hold at least 700 vertices, as the iterator range is not checked.
    return {mesh.begin(), mesh.begin() + 700};
}

// Runs the lash pass once with a fully transparent picture, which must change nothing, and once
// with an opaque black one, whose changes must stay within the projected box.
TEST_F(makeup_renderer, lashes_change_their_box_only) {
    const std::vector<cv::Vec4f> lashes = some_lash_vertices(vertices);
    for (const bool opaque : {false, true}) {
        image = colour_grid(k_width, k_height);
        const cv::Mat before = image.clone();
        mr::renderer r(*model);
        r.setFaceMaskTex(cv::Mat(roi.size(), CV_32F, cv::Scalar(1.0f)));
        r.setLashesTex(cv::Mat(64, 64, CV_8UC4, cv::Scalar(0, 0, 0, opaque ? 255 : 0)));
        r.renderLashes(image, latents, lashes, roi);
        cv::Mat diff;
        cv::absdiff(image, before, diff);
        cv::Mat changed;
        cv::cvtColor(diff, changed, cv::COLOR_RGB2GRAY);
        const int n = cv::countNonZero(changed);
        if (!opaque) {
            EXPECT_EQ(n, 0);
        } else {
            EXPECT_GT(n, 50);
            // Everything that changed lies within the projected lash points' box.
            std::vector<Eigen::Vector4f> points;
            for (const auto& v : lashes) points.emplace_back(v[0], v[1], v[2], v[3]);
            const std::vector<float> p = model->project_vertices(latents, points);
            float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
            for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
                x0 = std::min(x0, p[i]);
                x1 = std::max(x1, p[i]);
                y0 = std::min(y0, p[i + 1]);
                y1 = std::max(y1, p[i + 1]);
            }
            const cv::Rect box = mr::lash_box(x0, y0, x1, y1);
            // Equal counts for the whole picture and for the box mean that no changed pixel lies
            // outside. The box is cut to the picture first, because cv::Mat refuses a region that
            // sticks out.
            EXPECT_EQ(cv::countNonZero(changed), cv::countNonZero(changed(box & cv::Rect(0, 0, k_width, k_height))));
        }
    }
}

// The engine hands the same lashes picture every frame: a repeat draws as the first upload did, and
// new pixels of the same size are drawn, not the remembered ones.
TEST_F(makeup_renderer, lashes_of_a_repeated_or_changed_picture_draw_its_pixels) {
    const std::vector<cv::Vec4f> lashes = some_lash_vertices(vertices);
    mr::renderer r(*model);
    r.setFaceMaskTex(cv::Mat(roi.size(), CV_32F, cv::Scalar(1.0f)));
    const cv::Mat grid = colour_grid(k_width, k_height);
    // Uploads a freshly made picture each time and draws on a new copy of the grid, so results can
    // be compared directly. A new picture may land at the address of the last one, so recognising
    // a repeat has to rest on the pixels.
    const auto draw = [&](const cv::Scalar& colour) {
        r.setLashesTex(cv::Mat(64, 64, CV_8UC4, colour));
        cv::Mat out = grid.clone();
        r.renderLashes(out, latents, lashes, roi);
        return out;
    };
    const cv::Scalar clear(0, 0, 0, 0), red(255, 0, 0, 255), blue(0, 0, 255, 255);
    EXPECT_EQ(cv::norm(draw(clear), grid, cv::NORM_INF), 0.0);
    const cv::Mat first_red = draw(red);
    EXPECT_GT(cv::norm(first_red, grid, cv::NORM_INF), 0.0);
    const unsigned texture = r.lashes_texture();
    const auto objects = live_objects();
    EXPECT_EQ(cv::norm(draw(red), first_red, cv::NORM_INF), 0.0);
    EXPECT_EQ(live_objects(), objects);
    const cv::Mat as_blue = draw(blue);
    EXPECT_GT(cv::norm(as_blue, first_red, cv::NORM_INF), 0.0);
    // Going back to red after blue must upload again. A renderer that still took red for the
    // current picture would draw blue here.
    EXPECT_EQ(cv::norm(draw(red), first_red, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(draw(clear), grid, cv::NORM_INF), 0.0);
    EXPECT_EQ(r.lashes_texture(), texture);
}

// Distinctive state a host may leave, and its read-back.
struct host_state {
    // Values in the order read_state reads them; two reads compare only if both used the same
    // number of units.
    std::vector<GLint> ints;
    std::vector<GLboolean> flags;
};

// Reads the state without changing it in the end. The integer list comes first, while the host's
// active unit is still selected, as the loop over the units switches it.
host_state read_state(int units) {
    host_state s;
    const GLenum ints[] = {GL_VIEWPORT,
                           GL_CURRENT_PROGRAM,
                           GL_VERTEX_ARRAY_BINDING,
                           GL_ARRAY_BUFFER_BINDING,
                           GL_ELEMENT_ARRAY_BUFFER_BINDING,
                           GL_DRAW_FRAMEBUFFER_BINDING,
                           GL_READ_FRAMEBUFFER_BINDING,
                           GL_RENDERBUFFER_BINDING,
                           GL_ACTIVE_TEXTURE,
                           GL_BLEND_SRC_RGB,
                           GL_BLEND_DST_RGB,
                           GL_BLEND_SRC_ALPHA,
                           GL_BLEND_DST_ALPHA,
                           GL_BLEND_EQUATION_RGB,
                           GL_BLEND_EQUATION_ALPHA,
                           GL_DEPTH_FUNC,
                           GL_FRONT_FACE,
                           GL_UNPACK_ALIGNMENT,
                           GL_UNPACK_ROW_LENGTH,
                           GL_PACK_ROW_LENGTH,
                           GL_PIXEL_PACK_BUFFER_BINDING,
                           GL_PIXEL_UNPACK_BUFFER_BINDING};
    for (const GLenum e : ints) {
        GLint v[4] = {};
        glGetIntegerv(e, v);
        // The viewport fills four integers, the other names in the list one each.
        s.ints.insert(s.ints.end(), v, v + (e == GL_VIEWPORT ? 4 : 1));
    }
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (int u = 0; u < units; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        GLint t = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &t);
        s.ints.push_back(t);
        if (u == 1) {
            glGetIntegerv(GL_TEXTURE_BINDING_3D, &t);
            s.ints.push_back(t);
        }
    }
    // Puts back the unit the loop moved away from, or the reading itself would spoil the next
    // comparison.
    glActiveTexture(static_cast<GLenum>(active));
    for (const GLenum e : {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST, GL_STENCIL_TEST})
        s.flags.push_back(glIsEnabled(e));
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    s.flags.insert(s.flags.end(), mask, mask + 4);
    GLboolean depth = 0;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
    s.flags.push_back(depth);
    return s;
}

TEST_F(makeup_renderer, leaves_the_gl_state_as_it_found_it) {
    // Host objects: textures on units 0 to 5, a 3-D texture on unit 1, separate framebuffers, an
    // unpack buffer, a program, a vertex array with its element buffer.
    GLuint tex[7], buffers[3], fbos[2], vao = 0, rb = 0;
    glGenTextures(7, tex);
    for (int u = 0; u < 6; ++u) {
        // A different texture on each unit, so a binding restored to the wrong unit shows as well
        // as a lost one.
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, tex[u]);
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_3D, tex[6]);
    // Leaves unit 4 active, not the default 0, so a pass that ends on another unit is noticed.
    glActiveTexture(GL_TEXTURE4);
    glGenFramebuffers(2, fbos);
    // Draw and read framebuffers differ on purpose. Binding GL_FRAMEBUFFER sets both at once, so a
    // pass that saves and restores a single one would lose the other.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl().framebuffer());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbos[1]);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glGenVertexArrays(1, &vao);
    // The vertex array is bound before the element buffer because that binding is part of the
    // vertex array's state.
    glBindVertexArray(vao);
    glGenBuffers(3, buffers);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[0]);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    // While an unpack buffer is bound, GL takes an upload's pointer as an offset into that buffer,
    // so the renderer has to unbind it before it uploads from memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[2]);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
    glEnable(GL_BLEND);
    // Colour and alpha get different factors and equations, so restoring them through the calls
    // that set both alike would be caught.
    glBlendFuncSeparate(GL_SRC_COLOR, GL_ONE_MINUS_DST_ALPHA, GL_ZERO, GL_DST_COLOR);
    glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glDepthMask(GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 2, 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    glViewport(3, 4, 50, 60);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Read before the renderer is built, so its constructor is held to the same rule as its
    // passes.
    const host_state expected = read_state(6);

    mr::renderer r(*model);
    r.setFaceMask2Tex(cv::Mat(8, 8, CV_32F, cv::Scalar(0.5f)), roi);
    EXPECT_EQ(read_state(6).ints, expected.ints);
    // Drawn despite the host's scissor, colour mask and unpack buffer.
    draw(r, {cv::Mat(16, 16, CV_8UC4, cv::Scalar(255, 0, 0, 255)), cv::Mat(16, 16, CV_8UC3, cv::Scalar(0, 0, 255))},
         {blend_t::normal, blend_t::eye_makeup}, {0.f, 0.f}, 1);
    EXPECT_NE(image.at<cv::Vec3b>(roi.y + roi.height / 2, roi.x + roi.width / 2), cv::Vec3b(100, 110, 120));
    const host_state after = read_state(6);
    EXPECT_EQ(after.ints, expected.ints);
    EXPECT_EQ(after.flags, expected.flags);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    r.applyLutGl(image, lut_image(16, 4, inverse), "inverse", true, cv::Mat(4, 4, CV_32F, cv::Scalar(1.0f)));
    EXPECT_EQ(read_state(6).ints, expected.ints);
    EXPECT_EQ(read_state(6).flags, expected.flags);
    r.setLashesTex(cv::Mat(16, 16, CV_8UC4, cv::Scalar(0, 0, 0, 255)));
    // A copy taken just before the lash pass, so the check after it proves that this pass drew
    // despite the host's state.
    const cv::Mat lashed = image.clone();
    r.renderLashes(image, latents, some_lash_vertices(vertices), roi);
    EXPECT_GT(cv::norm(image, lashed, cv::NORM_INF), 0.0);
    EXPECT_EQ(read_state(6).ints, expected.ints);
    EXPECT_EQ(read_state(6).flags, expected.flags);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The same failing code as above: the state has to come back when the pass leaves by an
    // exception, too.
    const blend_t bad = static_cast<blend_t>(12);
    const float alpha = 0;
    const cv::Mat layer(8, 8, CV_8UC4, cv::Scalar(0));
    EXPECT_THROW(r.renderMeshMultiTex(image, &layer, &bad, &alpha, 1, 1, latents, vertices, k_width, k_height, roi),
                 std::runtime_error);
    const host_state failed = read_state(6);
    EXPECT_EQ(failed.ints, expected.ints);
    EXPECT_EQ(failed.flags, expected.flags);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Unbinds and deletes the host objects made here. The draw framebuffer belongs to the fixture
    // and is left alone.
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(3, buffers);
    glDeleteFramebuffers(2, fbos);
    glDeleteRenderbuffers(1, &rb);
    glDeleteTextures(7, tex);
}

} // namespace

// The renderer keeps each pass's textures, framebuffer, buffers and vertex array: after the first
// call of a size, the next ones make no object (fresh objects page-fault on every frame); a new size
// replaces what it must without growing the count, draws what a new renderer draws, and the
// renderer's end deletes everything.
TEST_F(makeup_renderer, keeps_its_objects_from_call_to_call_and_deletes_them_at_its_end) {
    // Runs the whole chain of passes at changing sizes and watches the object counts, then checks
    // against new renderers that reused objects carry nothing over from earlier frames.
    const auto before = live_objects();
    const std::vector<cv::Vec4f> lashes = some_lash_vertices(vertices);
    const cv::Mat lut = lut_image(16, 4, inverse);
    const cv::Mat lut_mask(9, 7, CV_32F, cv::Scalar(0.7f));
    const std::vector<cv::Mat> layers = {cv::Mat(64, 64, CV_8UC4, cv::Scalar(255, 0, 0, 160)),
                                         cv::Mat(30, 33, CV_8UC3, cv::Scalar(0, 200, 0))};
    const std::vector<blend_t> blends = {blend_t::normal, blend_t::multiply};
    // A copy, because the lambda below overwrites roi with each region it is given.
    const cv::Rect whole = roi;
    // Shifted by 3 and 5 and smaller by 9 and 12, so it stays inside whole, ending 6 columns and 7
    // rows short of its far edges.
    const cv::Rect part(whole.x + 3, whole.y + 5, whole.width - 9, whole.height - 12);
    // One full frame in a fixed order: mesh layers, table, then lashes, each on the result of the
    // one before. The picture starts from the same noise each time, so frames of one region are
    // comparable whichever renderer drew them.
    const auto frame = [&](mr::renderer& r, cv::Rect region) {
        roi = region;
        image = colour_grid(k_width, k_height);
        draw(r, layers, blends, {0.0f, 0.0f}, 2);
        r.applyLutGl(image, lut, "inverse", true, lut_mask);
        r.setLashesTex(cv::Mat(64, 64, CV_8UC4, cv::Scalar(20, 30, 40, 255)));
        r.renderLashes(image, latents, lashes, region);
        return image.clone();
    };
    {
        mr::renderer r(*model);
        frame(r, whole);
        const auto kept = live_objects();
        // Between calls it holds the passes' textures, buffers, framebuffers, depth and vertex arrays.
        for (const std::size_t kind : {0u, 1u, 3u, 4u, 5u}) EXPECT_GT(kept[kind], before[kind]) << "kind " << kind;
        for (int i = 0; i < 3; ++i) frame(r, whole);
        EXPECT_EQ(live_objects(), kept) << "the same sizes again";
        const cv::Mat smaller = frame(r, part);
        EXPECT_EQ(live_objects(), kept) << "another size";
        const cv::Mat larger = frame(r, whole);
        EXPECT_EQ(live_objects(), kept) << "the first size again";
        mr::renderer fresh(*model);
        // Exact equality: remains of a larger region in a kept texture or buffer would show up as
        // a difference.
        EXPECT_EQ(cv::norm(frame(fresh, part), smaller, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(frame(fresh, whole), larger, cv::NORM_INF), 0.0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // Both renderers ended with the block above, so the count must be back where it was before the
    // first one was built.
    EXPECT_EQ(live_objects(), before);
}
