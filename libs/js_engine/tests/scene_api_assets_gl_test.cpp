// The scene API's asset and image classes as effect scripts use them: a scene on the OpenGL device
// with the scene script engine over it; scripts run through `eval`, and what they did is read back
// from the asset manager, the image assets and the device's textures, never through the bindings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fxr/fxr_gl/fx_gpu.hpp>

#include "scene_api_testing.hpp"
#include "test_pictures.hpp"
#include "vnt/scene/internal/assets/images/camera_composer.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/images/weighted_lut.hpp"
#include "vnt/scene/internal/render/fxr_renderer/fxr_render_engine.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::scripting {
namespace {

namespace api = vnt::interfaces;
using test::bytes;
using test::png_file;
using test::sample;
using test::text_of;

class scene_api_assets_gl : public test::scene_api_gl_test {
protected:
    void SetUp() override {
        test::scene_api_gl_test::SetUp();
        // As in the engine, the root serves absolute names; a second base lies inside the effect
        // folder, so that "../../x.png" from it names the effect's own "x.png".
        resource_manager::instance().add_base_url("file:///");
        resource_manager::instance().add_base_url("file://" + (folder.path() / "a" / "b").string() + "/");
        write("textures/a.png", png_file(2, 2));
        write("textures/b.png", png_file(4, 2));
        // LUT pictures: two tiles of 2 x 2 (N = 2) and four tiles of 4 x 4 (N = 4).
        write("luts/a.png", png_file(4, 2));
        write("luts/x.png", png_file(8, 8));
        write("x.png", png_file(2, 2));
        outside.write("x.png", text_of(png_file(2, 2)));
        auto list = api::render_list::create("main");
        auto layer = api::layer::create("l");
        scene->add_layer(layer);
        list->add_task(layer, assets->create_render_target("t"), std::nullopt);
        scene->set_render_list(list);
        expose_instance_to_js<api::asset_manager>(engine->get_module(), "AssetManager", assets.get());
        run("var am = vnt.assetManager;");
    }

    void write(const std::string& name, const bytes& content) const { folder.write(name, text_of(content)); }
    std::string eval(const std::string& code) { return engine->eval(code).as_string(); }
    void build() { scene->build_render_resources(nullptr); }

    // The texts of the ERROR records under "js_binder" since the last call.
    std::vector<std::string> binder_errors() {
        std::vector<std::string> texts;
        for (const auto& entry : log.entries("js_binder"))
            if (entry.level == severity_level::error) texts.push_back(test::log_recording::text(entry));
        const std::size_t seen = m_seen;
        m_seen = texts.size();
        return {texts.begin() + std::ptrdiff_t(seen), texts.end()};
    }
    // One ERROR "Exception: ..." under "js_binder" since the last call, ending with `message`.
    void expect_one_failure(const std::string& message, const std::string& what) {
        const auto errors = binder_errors();
        ASSERT_EQ(errors.size(), 1u) << what;
        EXPECT_EQ(errors[0].rfind("Exception: ", 0), 0u) << errors[0];
        EXPECT_TRUE(errors[0].ends_with(message)) << what << ": " << errors[0];
    }

    template <typename T>
    std::shared_ptr<T> image(const std::string& name) {
        return engine_asset<T>(assets->find_image(name));
    }
    // Level 0 of the device texture behind an image, as RGBA, and its size.
    bytes texels(const assets::image& image, std::array<int, 3>& size) {
        auto* render = static_cast<fxr_render_engine*>(scene->get_render_engine());
        auto& device = static_cast<vnt::fxr::fx_gpu_gl_impl*>(render->get_gpu())->device();
        const auto& texture = device.textures().at(image.get_texture_id());
        glBindTexture(texture.target, texture.name);
        glGetTexLevelParameteriv(texture.target, 0, GL_TEXTURE_WIDTH, &size[0]);
        glGetTexLevelParameteriv(texture.target, 0, GL_TEXTURE_HEIGHT, &size[1]);
        glGetTexLevelParameteriv(texture.target, 0, GL_TEXTURE_DEPTH, &size[2]);
        bytes out(std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(texture.target, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

    test::temp_dir outside; // a folder no base serves
    test::log_recording log{severity_level::info};

private:
    std::size_t m_seen = 0;
};

// Texel (r, g, b) of a table of N = 2 made from the 4 x 2 picture at weight 1: pixel (2 b + r, g).
std::array<uint8_t, 3> lut_source(int r, int g, int b) {
    return {sample(2 * b + r, g, 0), sample(2 * b + r, g, 1), sample(2 * b + r, g, 2)};
}

// Creating looks the name up first; the kinds without a creation of their own, and values of no
// kind, are refused and keep nothing; masks and procedural textures must find their own kind.
TEST_F(scene_api_assets_gl, create_and_find_rules) {
    struct row {
        const char* script;
        const char* result;
        const char* failure; // the end of the one "Exception: " record, or none
    };
    const row rows[] = {
        {"am.createImage('tex', vnt.ImageType.TEXTURE).getImageType() === vnt.ImageType.TEXTURE", "true", nullptr},
        {"am.createImage('tex', vnt.ImageType.CUBEMAP).getImageType()", "3", nullptr},
        {"am.findImage('tex').getName()", "tex", nullptr},
        {"am.findImage('nothing')", "null", nullptr},
        {"typeof am.createImage('m', vnt.ImageType.SEGM_MASK)", "undefined", "invalid image type."},
        {"typeof am.createImage('p', vnt.ImageType.PROCEDURAL_TEXTURE)", "undefined", "invalid image type."},
        {"typeof am.createImage('n', 42)", "undefined", "invalid image type."},
        {"am.createSegmentationMask('hair', vnt.SegmentationMaskType.HAIR).getImageType()", "2", nullptr},
        {"am.createSegmentationMask('hair', vnt.SegmentationMaskType.SKIN).asSegmentationMask().getMaskType()", "1",
         nullptr},
        {"typeof am.createSegmentationMask('tex', vnt.SegmentationMaskType.HAIR)", "undefined",
         "img_it->second->get_type() == interfaces::image_type::segmentation_mask"},
        {"am.createProceduralTexture('cc', vnt.ProceduralAlgorithmType.CAMERA_COMPOSER).getImageType()", "8", nullptr},
        {"typeof am.createProceduralTexture('tex', vnt.ProceduralAlgorithmType.CAMERA_COMPOSER)", "undefined",
         "img_it->second->get_type() == interfaces::image_type::procedural_texture"},
        {"typeof am.findImage('cc').asProceduralTexture().asCameraComposer()", "object", nullptr},
        {"typeof am.findImage('cc').asProceduralTexture().asNeuroBeautificationProcessedTexture()", "undefined",
         "bad procedural texture cast"},
        {"am.createResource('textures/a.png').path()", "textures/a.png", nullptr},
        {"typeof am.createResource('').loaded()", "undefined", "Use of empty task object"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(eval(r.script), r.result) << r.script;
        if (r.failure)
            expect_one_failure(r.failure, r.script);
        else
            EXPECT_EQ(binder_errors(), std::vector<std::string>{}) << r.script;
    }
    EXPECT_EQ(assets->find_image("tex")->get_image_type(), api::image_type::TEXTURE);
    EXPECT_EQ(image<assets::segmentation_mask>("hair")->get_mask_type(), api::segmentation_mask_type::HAIR);
    EXPECT_EQ(assets->find_image("cc")->get_image_type(), api::image_type::PROCEDURAL_TEXTURE);
    for (const char* refused : {"m", "p", "n"}) EXPECT_EQ(assets->find_image(refused), nullptr) << refused;
    EXPECT_EQ(assets->get_images().size(), 3u);
}

// A cast to another kind fails alone and yields undefined; a cast back through "asImage" reaches
// the same engine asset.
TEST_F(scene_api_assets_gl, casts) {
    eval("var cube = am.createImage('cube', vnt.ImageType.CUBEMAP);"
         "var tex = am.createImage('tex', vnt.ImageType.TEXTURE).asTexture();");
    EXPECT_EQ(eval("typeof cube.asTexture()"), "undefined");
    expect_one_failure("Bad asset cast", "asTexture on a cubemap");
    EXPECT_EQ(eval("cube.getImageType() === vnt.ImageType.CUBEMAP"), "true");
    EXPECT_EQ(eval("cube.asCubemap().asImage().getName()"), "cube");
    EXPECT_EQ(eval("var again = tex.asImage().asTexture(); again.setTiling(true); again.getTiling()"), "true");
    EXPECT_EQ(eval("tex.asImage().getImageType() === vnt.ImageType.TEXTURE"), "true");
    EXPECT_EQ(binder_errors(), std::vector<std::string>{});
    EXPECT_TRUE(image<assets::texture>("tex")->get_tiling());
    EXPECT_FALSE(image<assets::texture>("tex")->has_mips());
}

// A PNG loaded by a script reaches the device texture the image is bound through.
TEST_F(scene_api_assets_gl, texture_load_of_a_png) {
    eval("var tex = am.createImage('tex', vnt.ImageType.TEXTURE).asTexture();");
    build();
    EXPECT_EQ(eval("tex.load('textures/a.png'); [tex.getWidth(), tex.getHeight(), tex.getLayers()].join()"), "2,2,1");
    EXPECT_EQ(binder_errors(), std::vector<std::string>{});
    std::array<int, 3> size{};
    const bytes read = texels(*image<assets::texture>("tex"), size);
    EXPECT_EQ(size, (std::array<int, 3>{2, 2, 1}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(read[std::size_t(4 * (2 * y + x) + c)], sample(x, y, c)) << x << y << c;
}

// Paths from scripts go to the assets unchanged, whose lookup keeps them inside the effect and
// engine folders: absolute names, full URLs and climbing names fail the one call; names inside the
// effect work.
TEST_F(scene_api_assets_gl, script_paths_stay_inside_the_effect) {
    eval("var tex = am.createImage('tex', vnt.ImageType.TEXTURE).asTexture();"
         "var fromResource = am.createImage('fromResource', vnt.ImageType.TEXTURE).asTexture();"
         "var lut = am.createImage('grade', vnt.ImageType.LUT).asWeightedLut();"
         "var cube = am.createImage('cube', vnt.ImageType.CUBEMAP).asCubemap();"
         "var text = am.createImage('text', vnt.ImageType.TEXT_TEXTURE).asTextTexture();"
         "var cc = am.createProceduralTexture('cc', vnt.ProceduralAlgorithmType.CAMERA_COMPOSER)"
         "    .asProceduralTexture().asCameraComposer();");
    build();
    const std::string outside_path = (outside.path() / "x.png").string();
    const std::string outside_url = "file://" + outside_path;
    const char* calls[] = {"tex.load(P)",     "fromResource.loadResource(am.createResource(P))",
                           "lut.load(P)",     "cube.load(P)",
                           "text.setFont(P)", "cc.setBackgroundImage(P, false, false)"};
    for (const std::string& path : {std::string("/etc/passwd"), outside_path, outside_url, std::string("../../x.png")})
        for (const std::string call : calls) {
            std::string script = call;
            script.replace(script.find('P'), 1, "'" + path + "'");
            EXPECT_EQ(eval("typeof " + script), "undefined") << script;
            // A name without a picture's extension is refused by kind before any lookup.
            std::string failure = "Resource outside the effect and engine folders: " + path;
            if (path == "/etc/passwd" && call.starts_with("cc."))
                failure = "Unknown type of background image";
            else if (path == "/etc/passwd" && call.starts_with("fromResource."))
                failure = "unknown resource: /etc/passwd";
            else if (path.starts_with(".."))
                failure = ""; // not found inside any folder
            expect_one_failure(failure, script);
        }
    EXPECT_EQ(image<assets::texture>("tex")->get_width(), 0) << "nothing from outside was loaded";

    EXPECT_EQ(eval("tex.load('textures/a.png'); tex.getWidth()"), "2");
    EXPECT_EQ(eval("tex.loadResource(am.createResource('textures/b.png')); tex.getWidth()"), "4");
    EXPECT_EQ(eval("lut.load('luts/a.png'); lut.getWeight()"), "1");
    EXPECT_EQ(binder_errors(), std::vector<std::string>{});
    EXPECT_EQ(image<assets::weighted_lut>("grade")->get_path(), "luts/a.png");
}

// Shader names of "createMaterial"/"createMaterialExt" and the source of "uploadMeshData" take the
// same confined lookup: names outside the effect fail the call and keep nothing; names inside the
// effect and built-in names work.
TEST_F(scene_api_assets_gl, shader_and_mesh_sources_stay_inside_the_effect) {
    const char* vertex = "void main() { gl_Position = vec4(0.0); }\n";
    const char* fragment = "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    for (const char* name : {"shaders/ok", "x"}) {
        folder.write(std::string(name) + ".vert", vertex);
        folder.write(std::string(name) + ".frag", fragment);
    }
    outside.write("x.vert", vertex);
    outside.write("x.frag", fragment);
    outside.write("x.skm2", "not a mesh");
    eval("var mesh = am.createStaticMesh('mesh');");
    const std::string outside_base = (outside.path() / "x").string();
    int n = 0;
    for (const std::string& path :
         {std::string("/etc/passwd"), outside_base, "file://" + outside_base, std::string("../../x")}) {
        const std::string quoted = "'" + path + "'";
        for (const std::string& script :
             {"am.createMaterial('m" + std::to_string(n) + "', " + quoted + ")",
              "am.createMaterialExt('e" + std::to_string(n) + "', 'shaders/ok', " + quoted + ", 0, [])",
              "am.uploadMeshData(mesh, '" + path + ".skm2')"}) {
            EXPECT_EQ(eval("typeof " + script), "undefined") << script;
            // The vertex shader is looked up first.
            const char* looked_up = script.starts_with("am.createMaterial(")      ? ".vert"
                                    : script.starts_with("am.createMaterialExt(") ? ".frag"
                                                                                  : ".skm2";
            // Files outside are refused as such; a missing file and a climbing name are found in
            // no folder.
            const bool outside_file = path.find(outside_base) != std::string::npos;
            expect_one_failure(
                outside_file ? "Resource outside the effect and engine folders: " + path + looked_up : "", script);
        }
        EXPECT_EQ(assets->find_material("m" + std::to_string(n)), nullptr) << path;
        EXPECT_EQ(assets->find_material("e" + std::to_string(n)), nullptr) << path;
        ++n;
    }
    EXPECT_TRUE(assets->find_mesh("mesh")->get_sub_geometries().empty()) << "nothing from outside was read";

    EXPECT_EQ(eval("am.createMaterial('inside', 'shaders/ok').getName()"), "inside");
    EXPECT_EQ(eval("am.createMaterialExt('ext', 'shaders/ok', 'x', 0, ['A']).getName()"), "ext");
    EXPECT_EQ(eval("am.createMaterial('$builtin$materials/copy_pixels', '').getName()"),
              "$builtin$materials/copy_pixels");
    EXPECT_EQ(eval("am.uploadMeshData(mesh, '$builtin$meshes/landmarks'); mesh.getSubGeometries().length > 0"), "true");
    EXPECT_EQ(binder_errors(), std::vector<std::string>{});
    EXPECT_NE(assets->find_material("inside"), nullptr);
    EXPECT_FALSE(assets->find_mesh("mesh")->get_sub_geometries().empty());
}

// The descriptor loads stay registered but never reach the engine: the texture stays unloaded and
// the composer keeps its mode.
TEST_F(scene_api_assets_gl, descriptor_loads_never_reach_the_engine) {
    eval("var tex = am.createImage('tex', vnt.ImageType.TEXTURE).asTexture();"
         "var cc = am.createProceduralTexture('cc', vnt.ProceduralAlgorithmType.CAMERA_COMPOSER)"
         "    .asProceduralTexture().asCameraComposer();"
         "cc.enableBlur(true);");
    build();
    const int fd = ::open((folder.path() / "textures/a.png").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string number = std::to_string(fd);
    for (const std::string& call : {"tex.loadByFd(" + number + ")", "cc.setBackgroundImageByFd(" + number + ")",
                                    "cc.setBackgroundVideoByFd(" + number + ", true, true)"}) {
        EXPECT_EQ(eval("typeof " + call), "undefined") << call;
        expect_one_failure("only android supports loading resources by descriptor", call);
    }
    ::close(fd);
    EXPECT_EQ(image<assets::texture>("tex")->get_width(), 0);
    const auto composer = image<assets::camera_composer>("cc");
    EXPECT_EQ(composer->get_mode(), 2) << "still blurring";
    EXPECT_EQ(composer->get_background_video()->get_current_video(), "");
}

// A LUT given its picture the way the configuration reader does; a script sets the weight and loads
// another picture, and the device's table follows.
TEST_F(scene_api_assets_gl, lut_load_and_weight) {
    auto lut = engine_asset<assets::weighted_lut>(assets->create_image("grade", api::image_type::LUT));
    lut->load_resource(assets->create_resource("luts/a.png"));
    build();
    std::array<int, 3> size{};
    bytes table = texels(*lut, size);
    ASSERT_EQ(size, (std::array<int, 3>{2, 2, 2}));
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(table[std::size_t(4 * (r + 2 * g + 4 * b) + c)], lut_source(r, g, b)[std::size_t(c)]);

    EXPECT_EQ(eval("var lut = am.findImage('grade').asWeightedLut(); lut.setWeight(0); lut.getWeight()"), "0");
    EXPECT_EQ(lut->get_weight(), 0.f);
    table = texels(*lut, size);
    EXPECT_EQ(table[0], 0) << "weight 0 is the identity ramp";
    EXPECT_EQ(table[4 * 7 + 2], 128);

    EXPECT_EQ(eval("lut.load('luts/x.png'); lut.setWeight(1); lut.getWeight()"), "1");
    EXPECT_EQ(lut->get_path(), "luts/x.png");
    table = texels(*lut, size);
    EXPECT_EQ(size, (std::array<int, 3>{4, 4, 4})) << "the file replaces the picture of the resource";
    EXPECT_EQ(binder_errors(), std::vector<std::string>{});
}

// An effect script defining filter functions the way the application calls them: each host
// evaluation changes the engine's assets, and no call fails.
TEST_F(scene_api_assets_gl, filter_functions_of_an_effect_script) {
    auto lut = engine_asset<assets::weighted_lut>(assets->create_image("filter", api::image_type::LUT));
    lut->load_resource(assets->create_resource("luts/a.png"));
    assets->create_image("background", api::image_type::TEXTURE);
    folder.write("main.js", "var assets = vnt.assetManager;\n"
                            "var filterLut = assets.findImage('filter').asWeightedLut();\n"
                            "var Filter = {\n"
                            "  set: function(path) { filterLut.load(path); },\n"
                            "  strength: function(value) { filterLut.setWeight(value); }\n"
                            "};\n"
                            "var Background = {\n"
                            "  set: function(path) { assets.findImage('background').asTexture().load(path); }\n"
                            "};\n");
    engine->set_entry_point("main.js");
    engine->load_script();
    build();

    engine->eval("Filter.set('luts/x.png')");
    EXPECT_EQ(lut->get_path(), "luts/x.png");
    std::array<int, 3> size{};
    texels(*lut, size);
    EXPECT_EQ(size, (std::array<int, 3>{4, 4, 4}));
    engine->eval("Filter.strength(0.25)");
    EXPECT_EQ(lut->get_weight(), 0.25f);
    engine->eval("Background.set('textures/b.png')");
    EXPECT_EQ(image<assets::texture>("background")->get_width(), 4);
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.line.find("Exception:"), std::string::npos) << entry.line;
}

} // namespace
} // namespace vnt::scripting
