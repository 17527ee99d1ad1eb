// The mesh, material and parameter classes of the script API on a real scene drawn on the EGL test
// context: parameter values reach the render engine's uniform block at the parameter's place before
// and after the build, parameter lists keep their shape once built, mesh instances and their
// animations, attachments and their render targets' slots, and objects made after the build.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fxr/render_command.hpp>
#include <glm/gtc/quaternion.hpp>

#include "scene_api_script_cases.hpp"
#include "scene_api_testing.hpp"
#include "vnt/scene/internal/assets/images/attachment.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"
#include "vnt/scene/internal/layer.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/render/fxr_renderer/fxr_render_engine.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/gl/gl.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using test::log_recording;

// The script's way to the drawn quad's material and mesh instance.
constexpr const char* drawn_instance =
    "var drawn = vnt.scene.getRoot().findChildByName('drawn').getComponent(vnt.ComponentType.MESH_INSTANCE)"
    ".asMeshInstance(), m = drawn.getSubGeometryMaterial('a');";

using test::count_warnings;
using test::names;
using test::names_of;
using test::script_case;

// The scene: layer "main" drawn into "t" (one colour attachment) by the render list's task 0; "spare"
// (task 1) holds three colour attachments and a depth attachment; entity "drawn" shows the quad
// "quad" (sub-geometry "a") with material "m", whose parameters are "m_first" and "m_color" (slot 1,
// the fragment colour); entity "walker" has the mesh "walker" with the animation "walk" (900 ns
// long, 100 ns a frame, 10 frames) and no material.
class scene_api_mesh : public test::scene_api_gl_test {
protected:
    // Nothing is built here. Tests that need the GPU side call build_render_resources themselves,
    // because what is allowed before and after that call is part of what they check.
    void SetUp() override {
        test::scene_api_gl_test::SetUp();
        // The cast is unchecked: it relies on the base fixture having made its scene with this
        // render engine.
        render = static_cast<fxr_render_engine*>(scene->get_render_engine());
        layer = api::layer::create("main");
        scene->add_layer(layer);
        target = engine_asset<assets::render_target>(assets->create_render_target("t"));
        target->add_attachment(std::make_shared<assets::attachment>("t color", render));
        spare = engine_asset<assets::render_target>(assets->create_render_target("spare"));
        // The three colours take places 0 to 2 and the depth attachment place 3. The scripts index
        // getAttachments() by these places, so the order matters.
        for (const char* name : {"s0", "s1", "s2"})
            spare->add_attachment(std::make_shared<assets::attachment>(name, render));
        auto depth = std::make_shared<assets::attachment>("sd", render);
        // The type has to be set before the attachment joins a target, since a change after that
        // is refused, as the last case of the attachments test shows.
        depth->set_type(api::attachment_type::DEPTH);
        spare->add_attachment(depth);
        auto list = api::render_list::create("main");
        // The order of these two calls gives the task numbers that the scripts pass to
        // getTaskTarget: 0 for "t" and 1 for "spare".
        list->add_task(layer, target, std::nullopt);
        list->add_task(layer, spare, std::nullopt);
        scene->set_render_list(list);

        quad = engine_asset<assets::mesh>(assets->create_static_mesh("quad"));
        struct position {
            float x, y;
        };
        // The layout has to describe the position struct, two floats, and its attribute name has
        // to be the one the vertex shader declares.
        vertex_layout layout;
        layout.add(attribute_type::float32, 2u, "attrib_pos");
        const std::vector<position> positions = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        // Two triangles, 0-1-2 and 0-2-3, share the diagonal between vertices 0 and 2 and cover
        // the square from -1 to 1.
        index_data index(std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
        // All six indices form the one sub-geometry; its name "a" comes from the list given to
        // upload_geometry and is the key under which materials are set.
        index.add_sub_geometry(0, 6);
        quad->upload_geometry({vertex_data(std::move(layout), positions), std::move(index), {"a"}, "quad"});
        // The term 0.0 * m_first keeps the first parameter in use in the shader without changing
        // the colour, which comes from m_color alone.
        material = std::make_shared<assets::material>(
            "m", render,
            "layout(location = 0) in vec2 attrib_pos;\n"
            "void main() { gl_Position = vnt_MVP * vec4(attrib_pos, 0.0, 1.0); }\n",
            "layout(location = 0) out vec4 frag_color;\nvoid main() { frag_color = m_color + 0.0 * m_first; }\n", "",
            "", std::vector<std::string>{});
        material->set_state(api::state(api::blending_mode::OFF, false, false, true, true, false));
        // The order of adding is the order of the slots. m_color comes second on purpose: a value
        // that reaches slot 1 shows that the offset is respected, which slot 0 could not show.
        for (const char* name : {"m_first", "m_color"}) material->add_parameter(api::parameter::create(name));
        drawn = add_instance("drawn", quad);
        // The material can be set because add_instance has already given the instance its mesh;
        // set on an instance without a mesh it would be dropped.
        drawn_mesh_instance()->set_sub_geometry_material("a", material);
        drawn->add_into_layer(layer);

        auto walker_mesh = engine_asset<assets::mesh>(assets->create_static_mesh("walker"));
        // This mesh gets names and an animation but no geometry, and its entity joins no layer: it
        // serves the animation calls, not the drawing.
        walker_mesh->set_sub_geometries({"a"});
        skm::animation walk;
        // Ten frames have nine steps between them, and 9 * 100 = 900, so the three numbers have to
        // be changed together.
        walk.duration_ = 900;
        walk.frame_duration_ = 100;
        walk.frames_size_ = 10;
        walker_mesh->set_animations({{"walk", walk}}, {std::make_shared<assets::texture>("walk track", render)});
        walker = add_instance("walker", walker_mesh);
    }
    // The fixture's own references go first, while the scene and the render engine that the
    // objects were made with are still there; the base's teardown comes last.
    void TearDown() override {
        walker.reset();
        drawn.reset();
        material.reset();
        quad.reset();
        spare.reset();
        target.reset();
        layer.reset();
        test::scene_api_gl_test::TearDown();
    }

    // Makes a visible mesh instance on a new child of the root, where the scripts find it by name.
    // The entity is in no layer yet: a caller that wants it drawn adds it to one. Visibility has
    // to be switched on, since a new instance starts hidden.
    std::shared_ptr<api::entity> add_instance(const std::string& name, const std::shared_ptr<api::mesh>& mesh) {
        auto e = scene->create_entity(name);
        scene->get_root()->add_child(e);
        auto instance = api::mesh_instance::create();
        instance->set_mesh(mesh);
        instance->set_visible(true);
        e->add_component(instance->as_component());
        return e;
    }
    // Gives null for an entity without a mesh instance; the entity itself must not be null.
    static std::shared_ptr<api::mesh_instance> instance_of(const std::shared_ptr<api::entity>& e) {
        auto c = e->get_component(api::component_type::MESH_INSTANCE);
        return c ? c->as_mesh_instance() : nullptr;
    }
    std::shared_ptr<api::mesh_instance> drawn_mesh_instance() const { return instance_of(drawn); }

    // The four floats of slot `index` of the material's list in the built uniform block.
    std::vector<float> uniform_of(std::size_t index) {
        // The view describes the material's list as the builder holds it. An entry's index is its
        // position in the table of parameters, not its slot in this list.
        const auto& view = render->get_assets_builder().get_params_list(material->get_params_list()->get_handler());
        const auto& table = render->get_assets_builder().get_resources().parameters_;
        // The byte offset is the sum of the sizes of the table entries before this one: for an
        // entry at table position 2, the sizes of entries 0 and 1. This holds as long as the block
        // is laid out in table order without gaps.
        uint32_t offset = 0;
        for (uint32_t i = 0; i < view.fxr_parameters.at(index).index; ++i)
            offset += ::fxr::parameter_size(table[i].type_);
        // Asks for the buffer at indexed binding point 0, which the renderer leaves bound there,
        // so the scene has to be drawn before this is called.
        GLint buffer = 0;
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &buffer);
        // An ASSERT would not compile here, since it returns without a value and this function
        // returns a vector.
        EXPECT_NE(buffer, 0);
        // Binding to the general target is needed for the read below and leaves the buffer at the
        // indexed point as it was.
        glBindBuffer(GL_UNIFORM_BUFFER, GLuint(buffer));
        std::vector<float> block(4);
        glGetBufferSubData(GL_UNIFORM_BUFFER, offset, GLsizeiptr(block.size() * sizeof(float)), block.data());
        return block;
    }

    // A case holds, in order, its title, the script, the text the script must give, the log lines
    // expected from it, and a check on the engine's side, which is nullptr where there is nothing
    // more to look at.
    void run_case(const script_case& c) {
        test::expect_script_case([this](const std::string& code) { return run(code); }, c);
    }

    // Not owned: the pointer comes from the scene and must not be used after the base's teardown.
    fxr_render_engine* render = nullptr;
    std::shared_ptr<api::layer> layer;
    std::shared_ptr<assets::render_target> target;
    std::shared_ptr<assets::render_target> spare;
    std::shared_ptr<assets::mesh> quad;
    std::shared_ptr<assets::material> material;
    std::shared_ptr<api::entity> drawn;
    std::shared_ptr<api::entity> walker;
};

// "findParameter" + "setVector4" before the build: the cached value is in the block at slot 1 once
// built; after the build the list keeps its shape (one warning) and values still reach slot 1.
TEST_F(scene_api_mesh, parameter_values_reach_the_uniform_block_before_and_after_the_build) {
    log_recording log(severity_level::warning);
    // The value can be read back before there is any GPU side, so it comes from the parameter
    // itself.
    EXPECT_EQ(run(std::string(drawn_instance) + "m.findParameter('m_color').setVector4(new vnt.Vec4(1, 2, 3, 4));"
                                                "m.findParameter('m_color').getVector4().z"),
              "3");
    scene->build_render_resources(nullptr);
    scene->draw();
    EXPECT_EQ(uniform_of(1), (std::vector<float>{1, 2, 3, 4}));
    // m_first was never set, so zeros here show that the value for slot 1 did not spill into its
    // neighbour.
    EXPECT_EQ(uniform_of(0), (std::vector<float>{0, 0, 0, 0}));

    // Both the addition and the removal are refused, but the new value in the same script is still
    // taken: a fixed list does not mean fixed values.
    EXPECT_EQ(run(std::string(drawn_instance) +
                  "m.addParameter(vnt.Parameter.create('late')); m.removeParameter(m.findParameter('m_first'));"
                  "m.findParameter('m_color').setVector4(new vnt.Vec4(5, 6, 7, 8));"
                  "m.getParameters().map(function(p) { return p.getName(); }).join('+')"),
              "m_first+m_color");
    // The new value is looked for in the block after another draw.
    scene->draw();
    EXPECT_EQ(uniform_of(1), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(names_of(material->get_parameters()), (names{"m_first", "m_color"}));
    // Two changes were refused and one warning is expected, so the message is not repeated for the
    // second.
    EXPECT_EQ(count_warnings(log, "Parameters of list `m` cannot be added or removed after the effect was activated"),
              1);
    // A refused change is a warning of the engine, not a failed script call, so the binder has
    // nothing to log.
    EXPECT_TRUE(log.entries("js_binder").empty());
}

// Objects made after the build get no GPU side: the late entity is never drawn.
TEST_F(scene_api_mesh, late_objects_draw_nothing) {
    // The build comes before the script, which is what makes its entity late.
    scene->build_render_resources(nullptr);
    log_recording log(severity_level::warning);
    // The late entity gets what the drawn one has: a mesh, a material, visibility and the layer
    // "main". The moment of its creation is then what keeps it from being drawn, and the result
    // "1" shows that it did join the layer.
    EXPECT_EQ(run(std::string(drawn_instance) +
                  "var e = vnt.scene.createEntity('late'); vnt.scene.getRoot().addChild(e);"
                  "var mi = vnt.MeshInstance.create(); mi.setMesh(drawn.getMesh()); mi.setSubGeometryMaterial('a', m);"
                  "mi.setVisible(true); e.addComponent(mi.asComponent()); e.addIntoLayer(vnt.scene.getLayer('main'));"
                  "e.getLayers().length"),
              "1");
    scene->draw();
    // The draw id is read through the engine's own entity class, hence the cast from the
    // interface.
    const auto late = std::static_pointer_cast<vnt::entity>(scene->get_root()->find_child_by_name("late"));
    ASSERT_NE(late, nullptr);
    // An id at or past the element count has no element of its own in what the scene holds for its
    // entities.
    EXPECT_GE(late->get_draw_id(), scene->get_entity_element_count());
    int drawn_commands = 0;
    for (const auto& command : render->get_commands()) {
        if (command.kind_ != ::fxr::command_kind::draw) continue;
        ++drawn_commands;
        // Both ids are widened to one signed type, so the comparison is between their values
        // whatever their own types are.
        EXPECT_NE(int64_t(command.draw_id_), int64_t(late->get_draw_id()));
    }
    // Without this the loop above would also pass on an empty command list.
    EXPECT_GT(drawn_commands, 0) << "the entity made in time is drawn";
    EXPECT_EQ(count_warnings(log, "Entities created after the effect was activated are not drawn: late"), 1);
    EXPECT_TRUE(log.entries("js_binder").empty());
}

// The cases share one fixture and run in order, so a later one starts from what the earlier ones
// left: the removal case expects "m_color+p+p" because the first case added two parameters named
// "p". Nothing is built in this test, which is why the list may still change.
TEST_F(scene_api_mesh, parameters_and_materials) {
    const std::vector<script_case> cases{
        {"values, kinds and one entry per object",
         std::string(drawn_instance) +
             "var p = vnt.Parameter.create('p'); var fresh = [p.getVector4().x, p.getInteger()].join();"
             "p.setInteger(7); var r = p.getReal(); p.setReal(-2.9); var i = p.getInteger();"
             "p.setVector4(new vnt.Vec4(1, 2, 3, 4)); p.setVector3(new vnt.Vec3(5, 6, 7)); p.setW(9);"
             "m.addParameter(p); m.addParameter(p); m.addParameter(vnt.Parameter.create('p'));"
             "[fresh, r, i, p.getName(), m.getParameters().length, m.findParameter('p') === p,"
             " m.findParameter('p').getVector4().w, m.findParameter('none')].join('|')",
         "0,0|7|-2|p|4|false|9|",
         {},
         [this] {
             // The same object added twice gives one entry, while another object with the same
             // name gives a second, hence two "p". In the script, comparing the found parameter
             // with p by === is false although the engine's object is the same.
             EXPECT_EQ(names_of(material->get_parameters()), (names{"m_first", "m_color", "p", "p"}));
             // setVector4 stored 1, 2, 3, 4; setVector3 then replaced the first three with 5, 6, 7
             // and setW the last with 9.
             const auto v = material->find_parameter("p")->get_vector4();
             EXPECT_EQ(v.x, 5.f);
             EXPECT_EQ(v.w, 9.f);
             // With two parameters of one name the lookup gives the one added first, at place 2.
             EXPECT_EQ(material->get_parameters()[2], material->find_parameter("p"));
             // The render engine's list has to grow along with the material's: two from SetUp and
             // two added here.
             EXPECT_EQ(render->get_assets_builder()
                           .get_params_list(material->get_params_list()->get_handler())
                           .fxr_parameters.size(),
                       4u);
         }},
        {"matrices and components",
         "var p = vnt.Parameter.create('q');"
         "p.setMat4x4(new vnt.Mat4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)); p.setX(-1);"
         "var m = p.getMat4x4(); [m.m11, m.m12, m.m44].join('|')",
         "-1|2|16",
         {},
         nullptr},
        {"removal before the build",
         std::string(drawn_instance) +
             "m.removeParameter(m.findParameter('m_first')); m.removeParameter(vnt.Parameter.create('other'));"
             "m.getParameters().map(function(p) { return p.getName(); }).join('+')",
         "m_color+p+p",
         {},
         [this] {
             // Removing a parameter that is not in the list, as "other" here, changes nothing and
             // logs nothing.
             EXPECT_EQ(names_of(material->get_parameters()), (names{"m_color", "p", "p"}));
             EXPECT_EQ(render->get_assets_builder()
                           .get_params_list(material->get_params_list()->get_handler())
                           .fxr_parameters.size(),
                       3u);
         }},
        {"render state and samplers",
         std::string(drawn_instance) +
             "var s = m.getState(); s.blending = vnt.BlendingMode.ADD; var before = m.getState().blending;"
             "m.setState(s); [before, m.getState().blending, m.getSamplers().length, m.getName()].join('|')",
         "0|5|0|m",
         {},
         [this] { EXPECT_EQ(material->get_state().blending, api::blending_mode::ADD); }},
        {"samplers keep their place, their images change",
         std::string(drawn_instance) +
             "var imgs = vnt.scene.getRenderList().getTaskTarget(1).getAttachments();"
             "m.addImage('s', imgs[0]); m.addImage('t', null); m.addImage('s', imgs[1]);"
             "[m.getSamplers().join('+'), m.getImages().map(function(i) { return i ? i.getName() : '-'; }).join('+')]"
             ".join('|')",
         "s+t|s1+-",
         {},
         [this] {
             // Adding an image under a known sampler name replaces the image at its place: "s"
             // goes from s0 to s1 and stays first. A null image still reserves a place for "t".
             EXPECT_EQ(material->get_samplers(), (names{"s", "t"}));
             ASSERT_EQ(material->get_images().size(), 2u);
             EXPECT_EQ(material->get_images()[0], spare->get_attachments()[1]);
             EXPECT_EQ(material->get_images()[1], nullptr);
         }},
        {"a parameter where a material is expected",
         std::string(drawn_instance) + "drawn.setSubGeometryMaterial('a', m.findParameter('m_color')); 'next'",
         "next",
         {"js object is of another class (expected Material)"},
         [this] { EXPECT_EQ(drawn_mesh_instance()->get_sub_geometry_material("a"), material); }},
    };
    // A refused call does not end its script: in the last case the wrong object is logged, the
    // script goes on to give 'next', and the old material stays.
    for (const auto& c : cases) run_case(c);
}

// These cases run in order on one scene as well: the pause case needs the walker to have been left
// looping on "walk" by the case before it.
TEST_F(scene_api_mesh, mesh_instances_and_animations) {
    const std::vector<script_case> cases{
        {"defaults of a new instance",
         "var mi = vnt.MeshInstance.create(), e = vnt.scene.createEntity('fresh'); vnt.scene.getRoot().addChild(e);"
         "e.addComponent(mi.asComponent());"
         "[mi.isVisible(), mi.getAnimationPosNS(), mi.getAnimationDurationNS(), mi.isAnimationPlaying(),"
         " mi.getMaterials().length, mi.getMesh(), mi.getAnimation(), mi.getAnimationMode(),"
         " mi.getAnimationTimeOffsetNS()].join('|')",
         "false|-1|0|false|0|||0|0",
         {},
         [this] {
             // The interface is asked again from this side, so that the script's text and the
             // engine's state have to agree. Null values appear in the joined text as empty
             // places.
             auto mi = instance_of(scene->get_root()->find_child_by_name("fresh"));
             ASSERT_NE(mi, nullptr);
             EXPECT_FALSE(mi->is_visible());
             EXPECT_EQ(mi->get_mesh(), nullptr);
             EXPECT_EQ(mi->get_animation_mode(), api::animation_mode::off);
         }},
        {"mesh and materials",
         std::string(drawn_instance) +
             "var mi = vnt.MeshInstance.create(), q = drawn.getMesh(); var before = mi.getSubGeometryMaterial('a');"
             "mi.setSubGeometryMaterial('a', m); var ignored = mi.getMaterials().length; mi.setMesh(q);"
             "var empty = mi.getSubGeometryMaterial('a'); mi.setSubGeometryMaterial('z', m); mi.setVisible(true);"
             "var e = vnt.scene.createEntity('second'); vnt.scene.getRoot().addChild(e); "
             "e.addComponent(mi.asComponent());"
             "[q.getName(), q.getSubGeometries().join('+'), q.getAnimations().length, before, ignored, empty,"
             " mi.getMaterials().length, mi.getSubGeometryMaterial('z').getName(), mi.getMesh().getName()].join('|')",
         "quad|a|0||0||2|m|quad",
         {},
         [this] {
             // A material set before the mesh is dropped and does not come back once the mesh is
             // set, so "a" stays empty. A name the mesh does not have, "z", is accepted and
             // counted, which gives two materials: the empty one for "a" and the one for "z".
             auto mi = instance_of(scene->get_root()->find_child_by_name("second"));
             ASSERT_NE(mi, nullptr);
             EXPECT_TRUE(mi->is_visible());
             EXPECT_EQ(mi->get_mesh(), quad);
             EXPECT_EQ(mi->get_sub_geometry_material("z"), material);
             EXPECT_EQ(mi->get_sub_geometry_material("a"), nullptr);
         }},
        {"animation calls",
         "var mi = vnt.scene.getRoot().findChildByName('walker').getComponent(2).asMeshInstance();"
         "mi.animationChange('nope', vnt.AnimationMode.ONCE); var a0 = mi.getAnimation();"
         "mi.animationChange('walk', vnt.AnimationMode.LOOP); var playing = mi.isAnimationPlaying(); "
         "mi.animationPlay();"
         "mi.animationSeek(2500); var offset = mi.getAnimationTimeOffsetNS(); mi.setAnimationTimeOffsetNS(2500);"
         "[a0, mi.getAnimation(), mi.getAnimationMode(), playing, mi.isAnimationPlaying(), offset,"
         " mi.getAnimationDurationNS(), mi.getAnimationPosNS(), mi.getMesh().getAnimations().join()].join('|')",
         "|walk|1|false|true|698|901|-1|walk",
         {},
         [this] {
             // The duration reads 901, one more than the animation's 900, and seeking wraps by it:
             // 2500 - 2 * 901 = 698. The unknown name "nope" selects nothing, and choosing "walk"
             // does not start it; animationPlay does.
             auto mi = instance_of(walker);
             EXPECT_EQ(mi->get_animation_mode(), api::animation_mode::loop);
             // Setting the offset directly keeps 2500 as given, unlike the seek to the same
             // number, which gave 698.
             EXPECT_EQ(mi->get_animation_time_offset_ns(), 2500);
             EXPECT_TRUE(mi->is_animation_playing());
         }},
        {"pause, and a bad mode refused",
         "var mi = vnt.scene.getRoot().findChildByName('walker').getComponent(2).asMeshInstance();"
         "mi.animationPause(); var paused = mi.isAnimationPlaying(); mi.animationPlay();"
         "mi.animationChange('walk', 9); mi.animationChange('walk', -1); [paused, mi.getAnimationMode()].join('|')",
         "false|1",
         {"Unsupported animation mode", "Unsupported animation mode"},
         [this] {
             // Modes 9 and -1 are outside the enumeration. Both calls are logged, and the loop
             // mode chosen earlier stays.
             EXPECT_EQ(instance_of(walker)->get_animation_mode(), api::animation_mode::loop);
             // The animation updater goes on playing.
             frame_data frame;
             EXPECT_NO_THROW(scene->update(frame, glm::quat(1, 0, 0, 0), 1000000));
             EXPECT_NO_THROW(scene->update(frame, glm::quat(1, 0, 0, 0), 2000000));
             // The position equals the time given to the last update, not the 1000000 between the
             // two updates, and it is not wrapped into the animation's length.
             EXPECT_EQ(instance_of(walker)->get_animation_pos_ns(), 2000000);
         }},
        {"seeking without an animation keeps the position",
         "var mi = vnt.MeshInstance.create(); mi.animationSeek(5); mi.animationSeek(-1);"
         "[mi.getAnimationTimeOffsetNS(), mi.getAnimationDurationNS()].join('|')",
         "0|0",
         {},
         nullptr},
    };
    for (const auto& c : cases) run_case(c);
}

TEST_F(scene_api_mesh, attachments_and_their_targets) {
    // A target takes three colours and one depth attachment. The second case has to remove s2 from
    // "spare" before making it a depth attachment, because the type of an assigned attachment is
    // fixed; "t" then refuses it, as sd already holds the depth place.
    const std::vector<script_case> cases{
        {"a fourth colour or a second depth attachment is refused",
         "var rl = vnt.scene.getRenderList(), t = rl.getTaskTarget(0), spare = rl.getTaskTarget(1);"
         "var imgs = spare.getAttachments(); t.addAttachment(imgs[0]); t.addAttachment(imgs[1]);"
         "t.addAttachment(imgs[0]); t.addAttachment(imgs[2]); t.addAttachment(imgs[3]);"
         "var d = rl.getTaskTarget(1).getAttachments()[3]; t.addAttachment(d);"
         "t.getAttachments().map(function(i) { return i ? i.getName() : '-'; }).join('+')",
         "t color+s0+s1+sd",
         {"m_color_attachments < vnt::max_color_attachments"},
         [this] {
             // The target starts with "t color", and s0 and s1 fill its three colour places.
             // Adding s0 again is ignored without a message, s2 is the fourth colour and is
             // refused, and sd goes in once although it is added twice, so a single line is
             // logged.
             const auto slots = target->get_attachments();
             // Fatal, because the next lines index places 2 and 3.
             ASSERT_EQ(slots.size(), 4u);
             EXPECT_EQ(slots[2]->get_name(), "s1");
             EXPECT_EQ(slots[3]->get_name(), "sd");
         }},
        {"a second depth attachment",
         "var rl = vnt.scene.getRenderList(), t = rl.getTaskTarget(0), spare = rl.getTaskTarget(1);"
         "var d = spare.getAttachments()[2].asAttachment(); spare.removeAttachment(d.asImage());"
         "d.setType(vnt.AttachmentType.DEPTH); t.addAttachment(d.asImage());"
         "[d.getAttachmentType(), t.getAttachments()[3].getName()].join('|')",
         "1|sd",
         {"m_depth_attachments < vnt::max_depth_attachments"},
         [this] { EXPECT_EQ(target->get_attachments()[3]->get_name(), "sd"); }},
        {"clearColor crosses as a copy",
         "var a = vnt.scene.getRenderList().getTaskTarget(0).getAttachments()[0].asAttachment();"
         "var c1 = a.getClearColor(), c2 = a.getClearColor(); c1.x = 0.25; var same = c1 === c2;"
         "var kept = a.getClearColor().x; a.setClearColor(c1); [same, c2.x, kept, a.getClearColor().x].join('|')",
         "false|0|0|0.25",
         {},
         [this] {
             // Changing x on the colour the script received alters neither the other copy nor the
             // attachment; the value arrives with setClearColor.
             auto a = target->get_attachments()[0]->as_attachment();
             EXPECT_EQ(a->get_clear_color().x, 0.25f);
             EXPECT_EQ(a->get_info().clear_color.x, 0.25f);
         }},
        {"size, format, filtering and settings",
         "var a = vnt.scene.getRenderList().getTaskTarget(0).getAttachments()[0].asAttachment();"
         "a.setWidth(16); a.setHeight(8); a.setFormat(vnt.PixelFormatType.RGBA16F);"
         "a.setFilteringMode(vnt.TextureFilteringMode.LINEAR); var f = a.getInfo().format;"
         "var info = a.getInfo(); info.clearColor = new vnt.Vec4(0, 0, 1, 1); a.setInfo(info);"
         "a.setType(vnt.AttachmentType.DEPTH);"
         "[a.getWidth(), a.getHeight(), f, a.getFilteringMode(), a.getClearColor().z, a.asImage().getName()].join('|')",
         "16|8|7|1|1|t color",
         {"change attachment type after attachment assignment is not allowed."},
         [this] {
             // The info was read after the format had been set, so writing it back with a new
             // clear colour keeps RGBA16F. The type change comes last and is refused, because the
             // attachment already belongs to "t".
             auto a = target->get_attachments()[0]->as_attachment();
             EXPECT_EQ(a->get_width(), 16);
             EXPECT_EQ(a->get_info().format, api::pixel_format_type::RGBA16F);
             EXPECT_EQ(a->get_filtering_mode(), api::texture_filtering_mode::LINEAR);
             // The whole colour came in through setInfo, in place of the one the case before had
             // set.
             EXPECT_EQ(a->get_clear_color().z, 1.f);
         }},
    };
    // The order matters here too: the second case relies on "t" having been filled by the first.
    for (const auto& c : cases) run_case(c);
}

} // namespace
} // namespace vnt
