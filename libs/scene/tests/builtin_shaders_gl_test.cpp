// The generated GLSL header and the engine's built-in shaders on llvmpipe: they compile behind the
// header, and the morph, background-blur and virtual-background shaders give the expected pixels
// when the render framework's device runs them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fxr/float_to_half.hpp>
#include <fxr/fx_gpu.hpp>
#include <fxr/resources.hpp>

#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_processor.hpp"
#include "vnt/scene/testing/processor_context.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using vnt::interfaces::render_backend_type;
using bytes = std::vector<uint8_t>;

// A backend context that has only the shader processor, with the GLSL 3 header generator.
struct shader_context : vnt::test::processor_context {
    // The generator is handed the addresses of both arguments, so they have to outlive this
    // context.
    shader_context(const vnt::fxr_resources_manager& manager, const fxr::resources& resources)
        : processor_context(std::make_unique<vnt::glsl3_shader_header_generator>(&manager, &resources,
                                                                                 render_backend_type::opengl)) {}
};

// A small frame description: parameters, textures, passes and shaders made through the shader
// builder, drawn with the full-screen triangle by the OpenGL device.
struct frame {
    // Declaration order matters here. context takes the address of r and manager, and shaders
    // takes r and context, so those must be constructed first and, by reverse destruction, go away
    // last.
    fxr::resources r;
    vnt::fxr_resources_manager manager;
    shader_context context{manager, r};
    vnt::shader_builder shaders{r, &context};
    // Null until build() runs, so upload(), set_vec4() and run() need build() first. Tests that
    // just compile the generated source skip it.
    std::unique_ptr<vnt::fxr::fx_gpu> gpu;
    // Filled by draw_pass() and played back in that order by run(), which does not empty it.
    std::vector<fxr::render_command> commands;

    // The corners (-1,-1), (3,-1) and (-1,3) make one triangle whose long edge, x + y = 2, passes
    // through (1,1). It therefore covers the whole clip square without a diagonal seam between two
    // triangles.
    frame() {
        fxr::vertex_source triangle;
        const float positions[] = {-1, -1, 3, -1, -1, 3};
        triangle.static_data_.resize(sizeof positions);
        std::memcpy(triangle.static_data_.data(), positions, sizeof positions);
        triangle.static_attribs_ = {fxr::attrib_type::f32x2};
        r.vertex_sources_ = {triangle};
        r.drawables_ = {{0, 0xFFFFFFFFu, 3, 0}};
    }

    // A params list of vec4 scalars (the standard lists are added by standard_lists).
    void list(const std::string& name, const std::vector<std::string>& vec4s) {
        // Each name goes into two places: the flat r.parameters_ array and this list's view, which
        // refers back to it by index. Lists are added before the shaders are created, because the
        // header is generated from them.
        auto& view = manager.get_params_list(manager.create_params_list());
        view.name = name;
        for (const auto& p : vec4s) {
            r.parameters_.push_back({p, fxr::parameter_type::vec4});
            // The parameter is already in the flat array at this point, so size() - 1 is its own
            // index.
            view.fxr_parameters.push_back({p, uint32_t(r.parameters_.size() - 1), fxr::parameter_type::vec4});
        }
    }
    // With 0 entities the two array lists still exist but have array_size 0 and no parameters,
    // while the global list is added in full.
    void standard_lists(uint32_t entities) {
        for (auto [name, type] :
             {std::pair{"vnt_MV_", fxr::parameter_type::mat4x4}, std::pair{"vnt_ANIM_", fxr::parameter_type::vec4}}) {
            auto& view = manager.get_params_list(manager.create_params_list());
            view.name = name;
            view.has_array = true;
            view.array_type = type;
            view.array_size = entities;
            for (uint32_t i = 0; i < entities; ++i) {
                r.parameters_.push_back({std::string(name) + "[" + std::to_string(i) + "]", type});
                // The name is read back from the parameter just stored, so both entries hold the
                // same text, such as "vnt_MV_[0]".
                view.fxr_parameters.push_back({r.parameters_.back().name_, uint32_t(r.parameters_.size() - 1), type});
            }
        }
        auto& global = manager.get_params_list(manager.create_params_list());
        global.name = "vnt_GLOBAL_";
        for (auto [name, type] :
             {std::pair{"vnt_SCREEN", fxr::parameter_type::vec4}, std::pair{"vnt_QUAT", fxr::parameter_type::vec4},
              std::pair{"vnt_PROJ", fxr::parameter_type::mat4x4}}) {
            r.parameters_.push_back({name, type});
            global.fxr_parameters.push_back({name, uint32_t(r.parameters_.size() - 1), type});
        }
    }

    // Neither size nor format is given here: a sampled texture gets them from its upload, a target
    // from the pass that draws into it. The returned index serves both as sampler texture and as
    // pass target.
    uint32_t texture(bool linear = false) {
        r.textures_.emplace_back();
        r.textures_.back().min_filter_ = r.textures_.back().mag_filter_ = linear ? fxr::filter_linear : 0;
        return uint32_t(r.textures_.size() - 1);
    }
    // A pass of an explicit size, or (0, 0) and a scale of the frame size, drawing into a new texture.
    uint32_t pass(uint32_t width, uint32_t height, float scale, uint32_t target,
                  fxr::attachment_format format = fxr::attachment_format::rgba8) {
        // The pass has a single colour attachment, which starts as opaque black and is stored
        // afterwards so that later passes can sample it.
        fxr::render_pass p;
        p.width_ = width;
        p.height_ = height;
        p.scale_ = scale;
        fxr::attachment a;
        a.format_ = format;
        a.clear_value_ = {0, 0, 0, 1};
        a.load_op_ = fxr::load_op::clear;
        a.store_op_ = fxr::store_op::store;
        a.texture_ = int32_t(target);
        p.color_attachments_ = {a};
        r.passes_.push_back(p);
        return uint32_t(r.passes_.size() - 1);
    }
    // The fragment file's name doubles as the shader's name. The returned index is what
    // draw_pass() takes as its shader, and samplers pair a uniform name with an index from
    // texture().
    uint32_t shader(const std::string& vertex, const std::string& fragment,
                    std::vector<std::pair<std::string, uint32_t>> samplers, std::vector<std::string> defines = {}) {
        vnt::shader_desc d;
        d.name = fragment;
        // Blending is off, so the colour and alpha a fragment writes reach the target unmixed. The
        // tests that check alpha 255 in the result depend on this.
        d.state = vnt::interfaces::state(vnt::interfaces::blending_mode::OFF, false, false, true, true, false);
        d.defines = std::move(defines);
        d.sources = {{{lib(vertex), ""}, {lib(fragment), ""}}};
        for (auto& [name, texture] : samplers) d.samplers.push_back({name, texture, false});
        return uint32_t(shaders.create_shader(d));
    }
    static std::string lib(const std::string& name) {
        return vnt::resource_manager::instance().get_shader("vnt_shaders/vnt/lib/" + name);
    }

    // Parameters, textures, passes and shaders must be declared before this call, because the
    // device is created from r. The width and height are the frame size that passes with a scale
    // are measured against.
    void build(uint32_t width, uint32_t height) {
        // The shader sources in r are read after finalize() throughout these tests, so it has to
        // come before the device is created.
        shaders.finalize();
        gpu = vnt::fxr::create_gpu(width, height, r);
    }
    // Both commands carry mask 1, the same value run() gives to execute_and_read(). target_ is a
    // pass index in the begin command, but in the draw command it is 0, the one drawable made in
    // the constructor.
    void draw_pass(uint32_t pass, uint32_t shader, uint32_t draw_id = 0) {
        fxr::render_command begin;
        begin.mask_ = 1;
        begin.kind_ = fxr::command_kind::begin_pass;
        begin.target_ = pass;
        fxr::render_command draw;
        draw.mask_ = 1;
        draw.kind_ = fxr::command_kind::draw;
        draw.pipeline_ = shader;
        draw.target_ = 0;
        draw.draw_id_ = draw_id;
        commands.push_back(begin);
        commands.push_back(draw);
    }
    // Runs the commands and returns the last pass, top row first.
    bytes run(uint32_t width, uint32_t height) {
        // The device receives just a pointer, so width and height must match the size of the last
        // pass. The cast to size_t makes the product 64-bit on common desktop platforms before it
        // can overflow.
        bytes rgba(size_t(width) * height * 4);
        gpu->execute_and_read(commands, 1, rgba.data());
        return rgba;
    }
    // Rows go in bottom first, as image() makes them, and rgba must hold width * height * 4 bytes
    // since no length is passed. The size may differ from the frame's: the background test uploads
    // 8 x 4 to a 16 x 16 frame.
    void upload(uint32_t texture, uint32_t width, uint32_t height, const bytes& rgba) {
        gpu->update_texture(texture, fxr::attachment_format::rgba8, width, height, 1, 0, rgba.data());
    }
    // The parameter's index in r.parameters_ is also its uniform block index. A name that matches
    // nothing is ignored silently, so a misspelt name shows up as wrong pixels and not as an error
    // here.
    void set_vec4(const std::string& name, std::array<float, 4> value) {
        for (uint32_t i = 0; i < r.parameters_.size(); ++i)
            if (r.parameters_[i].name_ == name) gpu->update_uniform_block(i, value.data());
    }
};

// Pixel (x, y) of a top-row-first image; y counts from the bottom as in GL.
const uint8_t* at(const bytes& rgba, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
    // Flips y to find the row: in a 16 x 16 image, pixel (8, 8) is in row 7, at byte (7 * 16 + 8)
    // * 4 = 480. Coordinates are not checked, and the pointer is valid just as long as rgba is.
    return &rgba[(size_t(height - 1 - y) * width + x) * 4];
}

// An image given bottom row first, as textures hold it.
bytes image(uint32_t width, uint32_t height, const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& f) {
    // f sees y = 0 first, and that is the bottom row. This is the opposite row order to what run()
    // returns, which is why results are read through at().
    bytes rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            auto p = f(x, y);
            std::memcpy(&rgba[(size_t(y) * width + x) * 4], p.data(), 4);
        }
    return rgba;
}

class builtin_shaders : public vnt::test::gl_test {
protected:
    std::unique_ptr<vnt::resource_manager> resources;

    void SetUp() override {
        // OpenGL entry points need a current context to be loaded, so the base fixture is set up
        // before the loader runs.
        gl_test::SetUp();
        vnt::gl::load_functions();
        resources = std::make_unique<vnt::resource_manager>();
        resources->add_url_scheme_handler("file");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        // A fatal failure leaves SetUp() and makes gtest skip the test body. Without it, a null
        // source would go into the std::string constructor below, which is undefined behaviour.
        ASSERT_NE(source, nullptr);
        resources->add_base_url(std::string("file://") + source + "/resources");
    }
};

// The info log of a failed compile or link, empty on success.
std::string program_error(const std::string& vertex, const std::string& fragment) {
    // Both stages are compiled before the result is looked at, so one run reports the errors of
    // the vertex and the fragment shader together.
    std::string error;
    const auto compile = [&](GLenum stage, const std::string& text) {
        GLuint shader = glCreateShader(stage);
        const char* source = text.c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            // Zero-filled, so the text is terminated even if the driver writes nothing. A log
            // longer than the buffer is cut off.
            char log[4096] = {};
            glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            error += (stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + std::string(log);
        }
        // The name is returned even after a failed compile, so that the caller can delete it.
        return shader;
    };
    GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    // Linking a stage that failed to compile would just add a second message caused by the first,
    // so it is skipped.
    if (error.empty()) {
        GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[4096] = {};
            glGetProgramInfoLog(program, sizeof log, nullptr, log);
            error += "link: " + std::string(log);
        }
        glDeleteProgram(program);
    }
    glDeleteShader(vs);
    glDeleteShader(fs);
    return error;
}

// There is no #version line because the generated header goes in front. The first branch touches
// names the header derives from the standard lists, and the second works without them. The
// position it computes has no meaning, since this shader is compiled and linked but not drawn.
const char* const mvp_vertex = R"(layout(location = 0) in vec3 attrib_pos;
void main()
{
#ifdef VNT_HAS_PARAM_vnt_PROJ
    gl_Position = vnt_MVP * vec4(attrib_pos, vnt_ANIMKEY + vnt_SCREEN.x);
#else
    gl_Position = vec4(attrib_pos, 1.0);
#endif
})";
// GLSL ES gives fragment shaders no default float precision, so this vec4 output also checks that
// the header sets one.
const char* const plain_fragment = R"(layout(location = 0) out vec4 color;
void main() { color = vec4(1.0); })";

TEST_F(builtin_shaders, the_header_compiles_with_and_without_parameters) {
    // With 0 no list is added at all and the shader takes its #else branch. With 2 the lists exist
    // and the matrix branch is compiled.
    for (uint32_t entities : {0u, 2u}) {
        frame f;
        if (entities) f.standard_lists(entities);
        vnt::shader_desc d;
        d.name = "mvp";
        d.sources = {{{mvp_vertex, ""}, {plain_fragment, ""}}};
        f.shaders.create_shader(d);
        f.shaders.finalize();
        // rfind with position 0 can match just at the start, so this is a prefix test. GLSL
        // requires #version to come before everything except comments and white space.
        EXPECT_EQ(f.r.shaders_[0].vertex_source_.rfind("#version 300 es\n", 0), 0u);
        EXPECT_EQ(program_error(f.r.shaders_[0].vertex_source_, f.r.shaders_[0].fragment_source_), "") << entities;
    }
}

TEST_F(builtin_shaders, every_built_in_shader_compiles_behind_the_header) {
    // The order counts: entry i is later compared with r.shaders_[i], which relies on shaders
    // being stored in the order they were created.
    const std::pair<const char*, const char*> programs[] = {
        {"morph_blur.vert", "morph_blur.frag"},
        {"morph_apply.vert", "morph_apply.frag"},
        {"copy_pixels.vert", "copy_pixels.frag"},
        {"bg_blur_downscale.vert", "bg_blur_downscale.frag"},
        {"bg_blur_upscale.vert", "bg_blur_upscale.frag"},
        {"bg_blur_upscale.vert", "bg_blur_upscale_apply.frag"},
        {"vbg.vert", "vbg.frag"},
    };
    frame f;
    f.standard_lists(3);
    // vbg.frag needs these uniforms declared. The list belongs to the frame, so it is present
    // while the other programs are built too.
    f.list("vbg_material", {"vbg_tex_size_a", "vbg_scale_rot_mode", "vbg_clear_color"});
    // Samplers stay empty because nothing is drawn. The define is given to all the programs for
    // simplicity; its text is a name, a space and the value.
    for (const auto& [vertex, fragment] : programs)
        f.shader(vertex, fragment, {}, {std::string("vnt_MORPH_BLUR_PASS_HEIGHT float(320)")});
    f.shaders.finalize();
    for (std::size_t i = 0; i < std::size(programs); ++i)
        EXPECT_EQ(program_error(f.r.shaders_[i].vertex_source_, f.r.shaders_[i].fragment_source_), "")
            << programs[i].second;
}

TEST_F(builtin_shaders, every_gltf_shader_and_physics_variant_compiles_behind_the_header) {
    // Each physics variant swaps the vertex shader and keeps the fragment shader of its plain
    // counterpart, so linking also checks that their varyings agree.
    const std::pair<const char*, const char*> programs[] = {
        {"gltf.vert", "gltf.frag"},
        {"gltf_physics.vert", "gltf.frag"},
        {"gltf_specular_glossiness.vert", "gltf_specular_glossiness.frag"},
        {"gltf_specular_glossiness_physics.vert", "gltf_specular_glossiness.frag"},
        {"gltf_transmissive.vert", "gltf_transmissive.frag"},
        {"gltf_transmissive_physics.vert", "gltf_transmissive.frag"},
    };
    // With the material's "vnt_spec_aa_strength" and without it (its default strength).
    for (bool with_parameter : {true, false}) {
        // A new frame for each round, so the parameter list of the first cannot leak into the
        // header of the second.
        frame f;
        f.standard_lists(2);
        if (with_parameter) f.list("gltf_material", {"vnt_spec_aa_strength"});
        for (const auto& [vertex, fragment] : programs) f.shader(vertex, fragment, {});
        f.shaders.finalize();
        for (std::size_t i = 0; i < std::size(programs); ++i)
            EXPECT_EQ(program_error(f.r.shaders_[i].vertex_source_, f.r.shaders_[i].fragment_source_), "")
                << programs[i].first << " + " << programs[i].second << (with_parameter ? "" : " without parameter");
    }
}

// Red and green encode the pixel's column and row.
std::array<uint8_t, 4> coordinates(uint32_t x, uint32_t y) {
    // Columns 0 to 15 give 8 to 248, which fits a byte; larger coordinates would wrap. Neighbours
    // differ by 16, so a lookup that is off by one texel cannot pass for rounding.
    return {uint8_t(x * 16 + 8), uint8_t(y * 16 + 8), 77, 255};
}

TEST_F(builtin_shaders, the_warp_field_offsets_each_frame_lookup) {
    // Offsets are in fractions of the frame and shifts in pixels: 2/16 of a 16-pixel width is 2
    // columns. In that case pixel (4, 4) must show the colour of (6, 4), which is red 104 and
    // green 72.
    const struct {
        float dx, dy;
        int shift_x, shift_y;
    } cases[] = {{0, 0, 0, 0}, {2.0f / 16, 0, 2, 0}, {0, -3.0f / 16, 0, -3}};
    for (const auto& c : cases) {
        frame f;
        const uint32_t frame_texture = f.texture();
        const uint32_t warp = f.texture();
        const uint32_t out = f.texture();
        const uint32_t pass = f.pass(16, 16, 0, out);
        const uint32_t apply =
            f.shader("morph_apply.vert", "morph_apply.frag", {{"tex_warp", warp}, {"tex_frame", frame_texture}});
        f.build(16, 16);
        f.upload(frame_texture, 16, 16, image(16, 16, coordinates));
        // Two half floats per texel, x offset then y offset, with the same pair everywhere.
        // upload() assumes rgba8, so this field goes to the device directly.
        std::vector<uint16_t> field(16 * 16 * 2);
        for (size_t i = 0; i < field.size(); i += 2) {
            field[i] = vnt::float_to_half(c.dx);
            field[i + 1] = vnt::float_to_half(c.dy);
        }
        f.gpu->update_texture(warp, fxr::attachment_format::rg16f, 16, 16, 1, 0, field.data());
        f.draw_pass(pass, apply);
        const bytes result = f.run(16, 16);
        // The 4-pixel margin keeps the shifted lookups inside the image: x reaches 13 at most and
        // y goes down to 1. How the edges are sampled therefore does not affect the result.
        for (uint32_t y = 4; y < 12; ++y)
            for (uint32_t x = 4; x < 12; ++x) {
                // A negative shift is converted to unsigned and wraps, but the sum wraps back: 4 +
                // (-3) gives 1. This holds because y is never smaller than the shift.
                const auto expected = coordinates(x + c.shift_x, y + c.shift_y);
                const uint8_t* p = at(result, 16, 16, x, y);
                ASSERT_EQ(p[0], expected[0]) << c.dx << "," << c.dy << " at " << x << "," << y;
                ASSERT_EQ(p[1], expected[1]) << c.dx << "," << c.dy << " at " << x << "," << y;
            }
    }
}

TEST_F(builtin_shaders, the_morph_blur_runs_along_x_for_draw_id_0_and_along_y_for_1) {
    // The input is constant along y, so the two directions are easy to tell apart: blurring along
    // x spreads the column to its neighbours, and blurring along y averages equal values and
    // changes nothing.
    for (uint32_t draw_id : {0u, 1u}) {
        frame f;
        f.standard_lists(0);
        const uint32_t field = f.texture(true);
        const uint32_t out = f.texture();
        const uint32_t pass = f.pass(16, 16, 0, out);
        const uint32_t blur = f.shader("morph_blur.vert", "morph_blur.frag", {{"s_color_source", field}},
                                       {"vnt_MORPH_BLUR_PASS_HEIGHT float(320)"});
        f.build(16, 16);
        // A single bright column at x = 8.
        f.upload(field, 16, 16, image(16, 16, [](uint32_t x, uint32_t) {
                     return std::array<uint8_t, 4>{uint8_t(x == 8 ? 255 : 0), 0, 0, 255};
                 }));
        f.draw_pass(pass, blur, draw_id);
        const bytes result = f.run(16, 16);
        const int centre = at(result, 16, 16, 8, 8)[0];
        const int beside = at(result, 16, 16, 7, 8)[0];
        if (draw_id == 0) {
            EXPECT_LT(centre, 200);
            EXPECT_GT(beside, 30);
        } else {
            // One step of tolerance allows for blur weights that do not add up to exactly 1. The
            // neighbour is a sum of zeros, so it can be compared exactly.
            EXPECT_NEAR(centre, 255, 1);
            EXPECT_EQ(beside, 0);
        }
    }
}

// The background-blur chain as the blur pipeline lays it out for a radius: downscale levels 0 to
// r - 1 at 1/2, 1/4, ... of the frame, upscale levels 4 - r to 3 back to full size, the last with the
// apply shader over the source.
bytes run_blur_chain(uint32_t radius, uint32_t size, const bytes& source) {
    // radius must be from 1 to 4. Above 4 the unsigned 4 - radius wraps, so the upscale loop would
    // not run and no pass would return to full size.
    frame f;
    const uint32_t src = f.texture();
    std::vector<uint32_t> down_textures;
    std::vector<uint32_t> down_passes;
    std::vector<uint32_t> down_shaders;
    // The texture the next pass reads. It starts as the source and moves to the output of each
    // pass, which is what links the levels into a chain.
    uint32_t input = src;
    for (uint32_t i = 0; i < radius; ++i) {
        down_textures.push_back(f.texture());
        // 2u << i gives 2, 4, 8, 16, so a 32-pixel frame goes down to 16, 8, 4 and 2 pixels at
        // radius 4.
        down_passes.push_back(f.pass(0, 0, 1.0f / float(2u << i), down_textures.back()));
        down_shaders.push_back(
            f.shader("bg_blur_downscale.vert", "bg_blur_downscale.frag", {{"s_downscale_tex", input}}));
        input = down_textures.back();
    }
    std::vector<uint32_t> up_passes;
    std::vector<uint32_t> up_shaders;
    // Starting at 4 - radius makes the first upscale twice the size of the last downscale. At
    // radius 2, the downscales end at 1/4 and j = 2, 3 draws at 1/2 and then full size. At radius
    // 1 there is just the apply pass.
    for (uint32_t j = 4 - radius; j < 4; ++j) {
        const uint32_t target = f.texture(true);
        up_passes.push_back(f.pass(0, 0, 1.0f / float(1u << (3 - j)), target));
        up_shaders.push_back(
            j == 3 ? f.shader("bg_blur_upscale.vert", "bg_blur_upscale_apply.frag",
                              {{"s_upscale_tex", input}, {"s_src_tex", src}})
                   : f.shader("bg_blur_upscale.vert", "bg_blur_upscale.frag", {{"s_upscale_tex", input}}));
        input = target;
    }
    f.build(size, size);
    f.upload(src, size, size, source);
    // Passes run in the order they were linked, because each samples what the previous one drew.
    // The apply pass comes last, and its full size is what run() reads back.
    for (uint32_t i = 0; i < radius; ++i) f.draw_pass(down_passes[i], down_shaders[i]);
    for (std::size_t j = 0; j < up_passes.size(); ++j) f.draw_pass(up_passes[j], up_shaders[j]);
    return f.run(size, size);
}

TEST_F(builtin_shaders, the_background_blur_is_smooth_where_alpha_is_0_and_sharp_where_it_is_1) {
    constexpr uint32_t size = 32;
    // A one-pixel checkerboard; person coverage 0 on the left half, 1 on the right.
    const bytes source = image(size, size, [](uint32_t x, uint32_t y) {
        const uint8_t v = (x + y) % 2 ? 255 : 0;
        return std::array<uint8_t, 4>{v, v, v, uint8_t(x < size / 2 ? 0 : 255)};
    });
    // Checkerboard values of 0 and 255 average to 127.5, hence the expected 128 on the blurred
    // half. The columns next to the coverage edge at x = 16 are left out, because there the two
    // halves may mix.
    for (uint32_t radius : {1u, 2u, 4u}) {
        const bytes result = run_blur_chain(radius, size, source);
        for (uint32_t y = 4; y < size - 4; ++y) {
            for (uint32_t x = 2; x < size / 2 - 4; ++x) {
                const uint8_t* p = at(result, size, size, x, y);
                ASSERT_NEAR(p[0], 128, 16) << "radius " << radius << " at " << x << "," << y;
                ASSERT_EQ(p[3], 255);
            }
            for (uint32_t x = size / 2 + 1; x < size; ++x) {
                const uint8_t* p = at(result, size, size, x, y);
                // An exact comparison: where coverage is 1 the source must come through untouched,
                // whatever the radius.
                ASSERT_EQ(p[0], (x + y) % 2 ? 255 : 0) << "radius " << radius << " at " << x << "," << y;
                ASSERT_EQ(p[3], 255);
            }
        }
    }
}

// Four quadrant colours of the background, bottom row first.
std::array<uint8_t, 4> quadrant_colour(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    // In an 8 x 4 image, (5, 1) is right and bottom, giving red 200 and green 40. Red tells left
    // from right and green bottom from top, so mirrored or turned placement is detected.
    const bool right = x >= width / 2;
    const bool top = y >= height / 2;
    return {uint8_t(right ? 200 : 40), uint8_t(top ? 200 : 40), 0, 255};
}

TEST_F(builtin_shaders, the_virtual_background_places_the_background_behind_the_person) {
    constexpr uint32_t size = 16;
    constexpr uint32_t bg_w = 8;
    constexpr uint32_t bg_h = 4;
    // Must stay equal to the vbg_clear_color set below, {0, 0, 1, 1}, as bytes.
    const std::array<uint8_t, 4> clear = {0, 0, 255, 255};
    // Expected colour at a frame pixel, or the clear colour where the background does not reach.
    using expectation = std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>;
    // A reference model of the lookup: u and v are the position within the placed background, from
    // 0 to 1, and the texel is found by truncation. For u = 0.53, 0.53 * 8 = 4.24 gives column 4,
    // which is in the right half.
    const auto bg_at = [&](float u, float v) -> std::array<uint8_t, 4> {
        if (u < 0 || u > 1 || v < 0 || v > 1) return clear;
        return quadrant_colour(uint32_t(u * bg_w), uint32_t(v * bg_h), bg_w, bg_h);
    };
    // The four numbers are x scale, y scale, degrees of rotation and mode: 0 stretch, 1 fit, 2
    // fill. For fit, the 8 x 4 background doubles to 16 x 8 and fills rows 4 to 11, so row 3 gives
    // v = (3.5 - 4) / 8, below 0, and expects the clear colour. For fill, it grows four times to
    // 32 x 16 and loses 8 columns on each side.
    const struct {
        const char* what;
        std::array<float, 4> scale_rot_mode;
        expectation expected;
    } cases[] = {
        {"stretch", {1, 1, 0, 0}, [&](uint32_t x, uint32_t y) { return bg_at((x + 0.5f) / size, (y + 0.5f) / size); }},
        {"fit: 16 x 8 in the middle rows",
         {1, 1, 0, 1},
         [&](uint32_t x, uint32_t y) { return bg_at((x + 0.5f) / size, (y + 0.5f - 4) / 8); }},
        {"fill: 32 x 16, cropped at the sides",
         {1, 1, 0, 2},
         [&](uint32_t x, uint32_t y) { return bg_at((x + 0.5f + 8) / 32, (y + 0.5f) / size); }},
        {"stretch at half scale about the centre",
         {0.5f, 0.5f, 0, 0},
         [&](uint32_t x, uint32_t y) { return bg_at((x + 0.5f - 4) / 8, (y + 0.5f - 4) / 8); }},
        {"stretch turned 90 degrees clockwise",
         {1, 1, 90, 0},
         // A background pixel at (u, v) lands at (v, 1 - u) on the frame.
         [&](uint32_t x, uint32_t y) { return bg_at(1 - (y + 0.5f) / size, (x + 0.5f) / size); }},
    };
    for (const auto& c : cases) {
        frame f;
        f.list("vbg_material", {"vbg_tex_size_a", "vbg_scale_rot_mode", "vbg_clear_color"});
        const uint32_t camera = f.texture();
        const uint32_t background = f.texture();
        const uint32_t out = f.texture();
        const uint32_t pass = f.pass(size, size, 0, out);
        const uint32_t vbg =
            f.shader("vbg.vert", "vbg.frag", {{"s_src_texture", camera}, {"s_bg_texture", background}});
        f.build(size, size);
        // The camera is grey; the person (alpha 1) covers column 0 only.
        f.upload(camera, size, size, image(size, size, [](uint32_t x, uint32_t) {
                     return std::array<uint8_t, 4>{128, 128, 128, uint8_t(x == 0 ? 255 : 0)};
                 }));
        f.upload(background, bg_w, bg_h,
                 image(bg_w, bg_h, [](uint32_t x, uint32_t y) { return quadrant_colour(x, y, bg_w, bg_h); }));
        // The first two values are the background's size in pixels, which fit and fill need for
        // its aspect ratio. The last is its opacity, here 1, so the camera does not show through.
        f.set_vec4("vbg_tex_size_a", {float(bg_w), float(bg_h), 0, 1});
        f.set_vec4("vbg_scale_rot_mode", c.scale_rot_mode);
        f.set_vec4("vbg_clear_color", {0, 0, 1, 1});
        f.draw_pass(pass, vbg);
        const bytes result = f.run(size, size);
        // Column 0 belongs to the person and is skipped here; it is sampled on its own after the
        // loop.
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 1; x < size; ++x) {
                const auto expected = c.expected(x, y);
                const uint8_t* p = at(result, size, size, x, y);
                // The extra parentheses keep the commas in the braces from being taken as separate
                // macro arguments.
                ASSERT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), expected)
                    << c.what << " at " << x << "," << y;
            }
        EXPECT_EQ(at(result, size, size, 0, 5)[0], 128) << c.what << ": the person stays";
    }
}

TEST_F(builtin_shaders, the_virtual_background_mixes_by_transparency_and_person_coverage) {
    constexpr uint32_t size = 4;
    frame f;
    f.list("vbg_material", {"vbg_tex_size_a", "vbg_scale_rot_mode", "vbg_clear_color"});
    const uint32_t camera = f.texture();
    const uint32_t background = f.texture();
    const uint32_t out = f.texture();
    const uint32_t pass = f.pass(size, size, 0, out);
    const uint32_t vbg = f.shader("vbg.vert", "vbg.frag", {{"s_src_texture", camera}, {"s_bg_texture", background}});
    f.build(size, size);
    // Camera alpha by column: 0, 0.5, 1, 0; camera white, background black.
    const uint8_t alphas[] = {0, 128, 255, 0};
    f.upload(camera, size, size, image(size, size, [&](uint32_t x, uint32_t) {
                 return std::array<uint8_t, 4>{255, 255, 255, alphas[x]};
             }));
    // A 2 x 2 image of zeros, alpha included. The result is still expected to be opaque, so the
    // background's own alpha must not reach the output.
    f.upload(background, 2, 2, bytes(16, 0));
    f.set_vec4("vbg_tex_size_a", {0, 0, 0, 0.5f}); // size 0: the texture's own
    f.set_vec4("vbg_scale_rot_mode", {1, 1, 0, 0});
    f.set_vec4("vbg_clear_color", {0, 0, 0, 1});
    f.draw_pass(pass, vbg);
    const bytes result = f.run(size, size);
    // rgb = mix(camera, background, 0.5 * (1 - alpha)): 1 - 0.5 * (1 - a).
    const int expected[] = {128, 191, 255, 128};
    // One row is enough, because the inputs do not vary along y. The tolerance of 2 covers
    // rounding of the half-covered alpha and of the output.
    for (uint32_t x = 0; x < size; ++x) {
        EXPECT_NEAR(at(result, size, size, x, 1)[0], expected[x], 2) << x;
        EXPECT_EQ(at(result, size, size, x, 1)[3], 255) << x;
    }
}

} // namespace
