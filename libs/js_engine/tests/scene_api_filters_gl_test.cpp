// An effect made the way the application's filter effects are: a folder with its configuration and
// a script defining the filter functions the application calls ("Skin.softening(0.5)",
// "Filter.set('luts/x.png')", "FaceMorph.face({...})"), read by the configuration reader with the
// script engine factory into a real scene on the OpenGL device. Host evaluations of those calls
// change the material's parameters, its texture, the LUT and the beauty morph's weights, as read
// back through the engine's interfaces, and none of them fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene_api_testing.hpp"
#include "test_pictures.hpp"
#include "vnt/js_engine/scripting/js_script_engine_factory.hpp"
#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/images/weighted_lut.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt::test {
namespace {

namespace api = vnt::interfaces;

// The script and the test look objects up by the names used here: "skin", "filter", "blush" and
// "face", so a rename has to be made in main_js and in the fixture's accessors too. The starting
// values differ from what the host calls set: the morph weights and softening begin at 0 and the
// LUT weight at 1, so an expected value can't be met by a call that did nothing.
constexpr const char* config = R"({
    "scene": "filters",
    "assets": {
        "attachments": {"colour": {"type": "color"}},
        "images": {
            "filter": {"type": "lut", "file_name": "luts/neutral.png", "weight": 1},
            "blush": {"type": "texture", "file_name": "blush/default.png"}
        },
        "materials": {
            "skin": {
                "state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": true},
                "samplers": [{"name": "blush_tex", "image": "blush"}],
                "parameters": {
                    "softening": {"type": "vec4", "value": [0, 0, 0, 0]},
                    "skin_color": {"type": "vec4", "value": [1, 1, 1, 0]}
                }
            }
        },
        "morphs": {"beauty": {"type": "beauty"}}
    },
    "render_targets": {"main": ["colour"]},
    "layers": {"face": {}},
    "entities": {
        "face": {
            "components": {"face_morphing": {"morph": "beauty", "eyes_weight": 0, "nose_weight": 0, "face_weight": 0}},
            "layer": "face"
        }
    },
    "hierarchy": {"root": ["face"]},
    "render_list": {"default": [{"layer": "face", "render_target": "main"}]},
    "script": {"type": "scene", "entry_point": "main.js"}
})";

// The filter functions, over the script API only.
constexpr const char* main_js = R"(
var assets = vnt.scene.getAssetManager();
var skin = assets.findMaterial('skin');
var lut = assets.findImage('filter').asWeightedLut();
var morphing = vnt.scene.getRoot().findChildByName('face').getComponent(vnt.ComponentType.FACE_MORPHING)
    .asFaceMorphing();
var beauty = morphing.asBeautyMorphing();
function colour(text) {
    var c = text.split(' ').map(Number);
    return new vnt.Vec4(c[0], c[1], c[2], c[3]);
}
var Skin = {
    softening: function(strength) { skin.findParameter('softening').setReal(strength); },
    color: function(text) { skin.findParameter('skin_color').setVector4(colour(text)); }
};
var Makeup = {
    blushes: function(file) { assets.findImage('blush').asTexture().load(file); }
};
var FaceMorph = {
    face: function(w) { morphing.setWeight(1); beauty.setFaceWeight(w.narrowing + w.v_shape); },
    nose: function(w) { beauty.setNoseWeight(w.width); },
    eyes: function(w) { beauty.setEyesWeight(w.enlargement); }
};
var Filter = {
    set: function(file) { lut.load(file); },
    strength: function(weight) { lut.setWeight(weight); }
};
)";

// The attribute is declared here but vnt_MVP is not: the source relies on the engine to supply it.
constexpr const char* vertex_shader = "layout(location = 0) in vec2 attrib_pos;\n"
                                      "void main() { gl_Position = vnt_MVP * vec4(attrib_pos, 0.0, 1.0); }\n";
// softening and skin_color are used without a declaration, under the names the configuration gives
// them as parameters. The sampler is declared, and its name has to match the "blush_tex" entry of
// the material's samplers.
constexpr const char* fragment_shader =
    "uniform sampler2D blush_tex;\n"
    "layout(location = 0) out vec4 frag_color;\n"
    "void main() { frag_color = skin_color * softening.x + texture(blush_tex, vec2(0.5)); }\n";

// Loads the effect once in SetUp and leaves it built and drawn, so the test's calls act on live
// objects. The accessors look their object up again at each use instead of keeping a pointer from
// before a call.
class scene_api_filters : public scene_api_gl_test {
protected:
    // The base SetUp has to come first, because the scene, the asset manager, the engine and the
    // folder used below are inherited.
    void SetUp() override {
        scene_api_gl_test::SetUp();
        install_synthetic_head(); // the morph builds its static-position pass from the face mesh
        engine.reset();           // the reader makes the effect's own
        // The files have to be on disk before load_effect_config and deserialize are given the
        // folder's path.
        folder.write("config.json", config);
        folder.write("main.js", main_js);
        folder.write("skin.vert", vertex_shader);
        folder.write("skin.frag", fragment_shader);
        folder.write("luts/neutral.png", text_of(png_file(4, 2)));
        folder.write("luts/x.png", text_of(png_file(8, 8)));
        // The default picture is 2 by 2 and rose.png is 4 by 2, so the width read after the call
        // tells which of them the texture holds.
        folder.write("blush/default.png", text_of(png_file(2, 2)));
        folder.write("blush/rose.png", text_of(png_file(4, 2)));

        auto reader = create_scene_json_deserializer(int32_t(effect_width), int32_t(effect_height),
                                                     std::make_shared<scripting::js_script_engine_factory>());
        const std::string effect = "file://" + folder.path().string();
        // Deserializing fills two lists of actions that are run by hand here: the first before the
        // render resources are built, the second after.
        activation_actions first, second;
        reader->deserialize(effect, load_effect_config(effect), scene, first, script, second);
        // A fatal failure in SetUp makes gtest skip the test body, so the calls below are not
        // tried without a script engine.
        ASSERT_NE(script, nullptr);
        for (auto& action : first) action();
        scene->build_render_resources(nullptr);
        for (auto& action : second) action(); // the script loads here
        scene->draw();
    }
    void TearDown() override {
        // The script engine belongs to this class, so it is released here, ahead of the base's
        // teardown of what its script refers to.
        script.reset();
        scene_api_gl_test::TearDown();
    }

    // A host evaluation, as the application sends it.
    void call(const std::string& code) { script->eval_to_text(code); }

    std::shared_ptr<api::material> skin() const { return assets->find_material("skin"); }
    std::shared_ptr<assets::weighted_lut> lut() const {
        return engine_asset<assets::weighted_lut>(assets->find_image("filter"));
    }
    std::shared_ptr<api::beauty_morphing> beauty() const {
        // The same path through the scene as in main_js, so both sides end at the same beauty
        // morph.
        auto component =
            scene->get_root()->find_child_by_name("face")->get_component(api::component_type::FACE_MORPHING);
        return component->as_face_morphing()->as_beauty_morphing();
    }

    script_engine_holder script;
    // A member is constructed before SetUp runs, so the record takes in the loading of the effect
    // as well as the host calls.
    log_recording log{severity_level::info};
};

TEST_F(scene_api_filters, host_calls_of_filter_functions_change_the_engine_objects) {
    // Filter is the last object main.js defines. Had the script stopped early, Filter would still
    // be undefined and this evaluation would not give the three joined words.
    ASSERT_EQ(script->eval_to_text("typeof Skin.softening + typeof Filter.set + typeof FaceMorph.face"),
              "functionfunctionfunction");

    call("Skin.softening(0.5)");
    // 0.5 has an exact binary form, so plain equality will do here; values such as 0.35 are
    // compared with EXPECT_FLOAT_EQ.
    EXPECT_EQ(skin()->find_parameter("softening")->get_real(), 0.5f);
    // The script splits the text at its spaces and turns the four parts into numbers, which become
    // x, y, z and w in that order.
    call("Skin.color('0.960784 0.866667 0.698039 0.250000')");
    const api::vec4 colour = skin()->find_parameter("skin_color")->get_vector4();
    EXPECT_FLOAT_EQ(colour.x, 0.960784f);
    EXPECT_FLOAT_EQ(colour.y, 0.866667f);
    EXPECT_FLOAT_EQ(colour.z, 0.698039f);
    EXPECT_FLOAT_EQ(colour.w, 0.25f);

    // The material's sampler keeps its image; the image takes the new picture.
    call("Makeup.blushes('blush/rose.png')");
    const auto images = skin()->get_images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], assets->find_image("blush"));
    const auto blush = engine_asset<assets::texture>(images[0]);
    EXPECT_EQ(blush->get_width(), 4);
    EXPECT_EQ(blush->get_height(), 2);

    call("Filter.set('luts/x.png')");
    EXPECT_EQ(lut()->get_path(), "luts/x.png");
    call("Filter.strength(0.35)");
    EXPECT_FLOAT_EQ(lut()->get_weight(), 0.35f);

    // The script adds narrowing and v_shape, 0.25 + 0.5 = 0.75, and reads no other key, so
    // cheekbones_narrowing has no effect on the weight.
    call("FaceMorph.face({narrowing: 0.25, v_shape: 0.5, cheekbones_narrowing: 0.000000})");
    EXPECT_FLOAT_EQ(beauty()->get_face_weight(), 0.75f);
    call("FaceMorph.nose({width: 0.3, length: 0.000000})");
    EXPECT_FLOAT_EQ(beauty()->get_nose_weight(), 0.3f);
    call("FaceMorph.eyes({rounding: 0.000000, enlargement: 0.6})");
    EXPECT_FLOAT_EQ(beauty()->get_eyes_weight(), 0.6f);

    scene->draw(); // the changed objects draw
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.line.find("Exception:"), std::string::npos) << entry.line;
    EXPECT_TRUE(failed_calls(log).empty());
}

} // namespace
} // namespace vnt::test
