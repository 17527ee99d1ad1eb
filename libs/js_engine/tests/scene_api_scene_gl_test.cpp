// The scene, entity and render classes of the script API on a real scene: scripts build and change
// the tree, layers, components, render lists and the camera, and the scene's own C++ interfaces show
// the outcome. Failed calls are one ERROR "Exception: ..." under "js_binder" each and undefined.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scene_api_script_cases.hpp"
#include "scene_api_testing.hpp"
#include "vnt/scene/internal/layer.hpp"
#include "vnt/types/bus_events.hpp"
#include "vnt/utils/version.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using test::names;
using test::names_of;
using test::script_case;

// Runs scripts against a real scene and then reads the same scene through its C++ interfaces, so a
// call that only looks right from the script side still fails. Every test holds a table of rows,
// and run_case plays them in table order on the one scene of that test. A row therefore starts
// from what the earlier rows left behind, and moving, dropping or inserting one changes what the
// later ones see. Values that scripts return are joined with "|", where null and undefined turn
// into nothing between two bars.
class scene_api_scene : public test::scene_api_gl_test {
protected:
    // A layer "main" in the scene and a render list "main" whose one task draws it into "t".
    void add_render_list() {
        // The same layer object goes into the scene and into the task, so a script can reach it
        // both with getLayer('main') and through the list.
        auto layer = api::layer::create("main");
        scene->add_layer(layer);
        auto list = api::render_list::create("main");
        // No sub-geometry names are given for this task; the names are optional, and the script
        // rows cover both forms.
        list->add_task(layer, assets->create_render_target("t"), std::nullopt);
        scene->set_render_list(list);
    }

    // Binds the fixture's run to the row checker. An assertion that ends the checker early, such
    // as a wrong number of logged errors, skips the rest of that row only; the loop in the test
    // still goes on to the next row.
    void run_case(const script_case& c) {
        test::expect_script_case([this](const std::string& code) { return run(code); }, c);
    }
};

// The tree grows from row to row: the first leaves root > a > b, the second root with a and c side
// by side, the next two must leave that as it is, and the last renames the root.
TEST_F(scene_api_scene, tree_operations) {
    // The first result reads as seven values: b is found two levels down, a finds itself because
    // the search includes the entity it starts from, x is missing, root has 1 child, b's parent is
    // a, and neither root nor the unattached c has a parent.
    const std::vector<script_case> cases{
        {"build and search",
         "var s = vnt.scene, root = s.getRoot(), a = s.createEntity('a'), b = s.createEntity('b');"
         "root.addChild(a); a.addChild(b);"
         "[root.findChildByName('b').getName(), a.findChildByName('a').getName(), root.findChildByName('x'),"
         " root.getChildren().length, b.getParent().getName(), root.getParent(), s.createEntity('c').getParent()]"
         ".join('|')",
         "b|a||1|a||",
         {},
         [this] {
             // Entity c was created but never attached, so the tree holds only a and, below it, b.
             auto& s = *scene;
             EXPECT_EQ(names_of(s.get_root()->get_children()), names{"a"});
             EXPECT_EQ(names_of(s.get_root()->get_children()[0]->get_children()), names{"b"});
         }},
        {"move a child",
         "var s = vnt.scene, root = s.getRoot(), b = root.findChildByName('b'), c = s.createEntity('c');"
         "root.findChildByName('a').removeChild(b); root.addChild(c); c.addChild(b); var moved = "
         "b.getParent().getName();"
         "c.clearChildren(); [moved, b.getParent(), c.getChildren().length].join('|')",
         "c||0",
         {},
         [this] {
             // b has to leave a before c can take it, since an attached entity is refused as a
             // child. Clearing c then leaves b without a parent, so a and c both end up with no
             // children, which the next row relies on.
             auto& s = *scene;
             EXPECT_EQ(names_of(s.get_root()->get_children()), (names{"a", "c"}));
             EXPECT_TRUE(s.get_root()->find_child_by_name("c")->get_children().empty());
         }},
        {"an attached entity is refused, the script goes on",
         "var s = vnt.scene, root = s.getRoot(), a = root.findChildByName('a'), c = root.findChildByName('c');"
         "a.addChild(c); a.addChild(a); c.getParent().getName()",
         "root",
         {"Attempting to add already attached entity as a child", "Attempting to add self as a child entity"},
         [this] {
             // Both refused calls must leave the tree alone: c stays under root, not under a. The
             // script still reaches its last expression because a failed call gives undefined
             // instead of throwing.
             auto& s = *scene;
             EXPECT_EQ(names_of(s.get_root()->get_children()), (names{"a", "c"}));
             EXPECT_TRUE(s.get_root()->find_child_by_name("a")->get_children().empty());
         }},
        {"removing what is not a child",
         "var root = vnt.scene.getRoot(); root.removeChild(vnt.scene.createEntity('d')); root.removeChild(root);"
         "root.getChildren().length",
         "2",
         {"Attempting to remove non-existing child", "Attempting to remove self as a child"},
         nullptr},
        {"two getRoot are two script objects of one entity",
         "var r1 = vnt.scene.getRoot(), r2 = vnt.scene.getRoot(); r1.setName('top'); r1 = null;"
         "[r2 === vnt.scene.getRoot(), r2.getName()].join('|')",
         "false|top",
         {},
         [this] {
             // The name was set through r1 and read through r2 after r1 was dropped, so it lives
             // in the entity and not in the script object.
             auto& s = *scene;
             EXPECT_EQ(s.get_root()->get_name(), "top");
         }},
    };
    // Order matters here, as each script looks up entities by the names that earlier rows gave
    // them.
    for (const auto& c : cases) run_case(c);
}

// The first row leaves layer L with entity e in it, the second renames and removes that layer, and
// the third counts on an empty layer list. Adding a layer twice or adding null is a logged
// warning, not a failed call, so the error lists stay empty and the text goes in the row's last
// field.
TEST_F(scene_api_scene, layer_operations) {
    const std::vector<script_case> cases{
        {"addLayer twice keeps one and warns",
         "var s = vnt.scene, l = vnt.Layer.create('L'), e = s.createEntity('e'); s.getRoot().addChild(e);"
         "s.addLayer(l); s.addLayer(l); e.addIntoLayer(l); e.addIntoLayer(l); l.setActive(false);"
         "l.enableMorphing(true);"
         "[s.getLayers().length, s.getLayer('L').getName(), s.getLayer('none'), e.getLayers().length,"
         " l.isActive(), l.isMorphingEnabled()].join('|')",
         "1|L||1|false|true",
         {},
         [this] {
             auto& s = *scene;
             // Guards the index below. A fatal assertion inside this lambda leaves only the
             // lambda.
             ASSERT_EQ(s.get_layers().size(), 1u);
             // The scene lists its layers by interface; the checks below, such as the one on the
             // layer's entities, go through the concrete class.
             auto l = std::static_pointer_cast<vnt::layer>(s.get_layers()[0]);
             EXPECT_EQ(l->get_name(), "L");
             EXPECT_FALSE(l->is_active());
             EXPECT_TRUE(l->is_morphing_enabled());
             // Adding the entity twice must count once on both sides: the script saw one layer on
             // e, and the layer holds one entity.
             ASSERT_EQ(l->get_entities().size(), 1u);
             EXPECT_EQ(l->get_entities()[0]->get_name(), "e");
         },
         "The layer `L` has been added already"},
        {"rename, leave and remove",
         "var s = vnt.scene, l = s.getLayer('L'), e = s.getRoot().findChildByName('e'); l.setName('M');"
         "e.removeFromLayer(l); s.removeLayer(l); s.removeLayer(l);"
         "[l.getName(), e.getLayers().length, s.getLayers().length, s.getLayer('M')].join('|')",
         "M|0|0|",
         {},
         [this] {
             // Both links must be gone, scene to layer and entity to layer. The script could still
             // read the name M because its own variable keeps the layer usable after removal.
             auto& s = *scene;
             EXPECT_TRUE(s.get_layers().empty());
             EXPECT_TRUE(s.get_root()->find_child_by_name("e")->get_layers().empty());
         }},
        {"a null layer is not added",
         "vnt.scene.addLayer(null); vnt.scene.getLayers().length",
         "0",
         {},
         [this] {
             // The null must not take a place in the list either, which a count taken from the
             // script alone might hide.
             auto& s = *scene;
             EXPECT_TRUE(s.get_layers().empty());
         },
         "Invalid layer pointer passed"},
    };
    for (const auto& c : cases) run_case(c);
}

// The second row needs the entity e and the transformation that the first one attached. It passes
// plain numbers as kinds: 1 is TRANSFORMATION, and 9 lies beyond the last kind, 3.
TEST_F(scene_api_scene, components) {
    const std::vector<script_case> cases{
        {"a transformation placed by script",
         "var e = vnt.scene.createEntity('e'); vnt.scene.getRoot().addChild(e);"
         "var t = vnt.Transformation3D.create(); t.setTranslation(new vnt.Vec3(1, 2, 3));"
         "t.setRotation(new vnt.Vec3(0, 0.5, 0)); t.setScale(new vnt.Vec3(2, 2, 2)); e.addComponent(t.asComponent());"
         "var c = e.getComponent(vnt.ComponentType.TRANSFORMATION);"
         "[c.getComponentType(), c.asTransformation().getTranslation().y, c.asTransformation().getScale().x,"
         " c.asFaceTracker(), e.getComponent(vnt.ComponentType.MESH_INSTANCE),"
         " vnt.scene.getComponents(vnt.ComponentType.TRANSFORMATION).length].join('|')",
         "1|2|2|||1",
         {"Bad component cast"},
         [this] {
             // Asking for a kind the entity lacks gives null without an error, while casting a
             // component to the wrong class logs one. That is why the row expects two gaps in its
             // result but a single error.
             auto& s = *scene;
             auto c = s.get_root()->find_child_by_name("e")->get_component(api::component_type::TRANSFORMATION);
             ASSERT_NE(c, nullptr);
             const auto t = c->as_transformation()->get_translation();
             // Three different values show up swapped axes. They can be compared exactly because
             // 1, 2, 3 and 0.5 have exact float forms.
             EXPECT_EQ(t.x, 1.f);
             EXPECT_EQ(t.y, 2.f);
             EXPECT_EQ(t.z, 3.f);
             EXPECT_EQ(c->as_transformation()->get_rotation().y, 0.5f);
         }},
        {"removed, and kinds out of range",
         "var e = vnt.scene.getRoot().findChildByName('e'), c = e.getComponent(1); e.removeComponent(c);"
         "[e.getComponent(1), e.getComponent(9), vnt.scene.getComponents(9)].join('|')",
         "||",
         {"Unsupported component type"},
         [this] {
             // Of the two calls with kind 9 only one logs an error, though both leave a gap in the
             // joined text.
             auto& s = *scene;
             EXPECT_EQ(s.get_root()->find_child_by_name("e")->get_component(api::component_type::TRANSFORMATION),
                       nullptr);
         }},
    };
    for (const auto& c : cases) run_case(c);
}

TEST_F(scene_api_scene, render_lists) {
    // Has to run before the rows: the first script takes its target from task 0 of the scene's
    // list and its layer by the name main.
    add_render_list();
    const std::vector<script_case> cases{
        {"tasks and their bounds",
         "var s = vnt.scene, t = s.getRenderList().getTaskTarget(0), l = s.getLayer('main');"
         "var mine = vnt.RenderList.create('mine'); mine.setName('mine2');"
         "var i = mine.addTask(l, t, ['a', 'b']), j = mine.addTask(l, t);"
         "var out = [i, j, mine.getTasksCount(), mine.getTaskLayer(j).getName(), mine.getTaskTarget(i).getName(),"
         " mine.getTaskSubGeometries(i).join('+'), mine.getTaskSubGeometries(j).length,"
         " mine.getTaskLayer(mine.getTasksCount()), mine.getTaskTarget(-1)];"
         "s.setRenderList(mine); out.join('|')",
         "0|1|2|main|t|a+b|0||",
         {"task_index < m_tasks.size()", "task_index < m_tasks.size()"},
         [this] {
             // The script built its own list with two tasks and made it the scene's. Index 2, one
             // past the end, and index -1 both fail the same bounds check, so the row expects its
             // text twice.
             auto& s = *scene;
             auto list = s.get_render_list();
             ASSERT_NE(list, nullptr);
             EXPECT_EQ(list->get_name(), "mine2");
             EXPECT_EQ(list->get_tasks_count(), 2);
             // Task 0 was added with names and keeps their order; task 1 was added without, which
             // a script sees as an array of length 0.
             EXPECT_EQ(list->get_task_sub_geometries(0), (names{"a", "b"}));
         }},
        {"cleared and dropped",
         "var s = vnt.scene, mine = s.getRenderList(); mine.clear(); s.clearRenderList();"
         "[mine.getTasksCount(), s.getRenderList()].join('|')",
         "0|",
         {},
         [this] {
             // Clearing empties the list itself, and clearRenderList then takes it off the scene.
             // The script's variable still answers afterwards with a count of 0.
             auto& s = *scene;
             EXPECT_EQ(s.get_render_list(), nullptr);
         }},
    };
    for (const auto& c : cases) run_case(c);
}

TEST_F(scene_api_scene, scene_camera_and_render_info) {
    std::vector<std::string> events_seen;
    // Registered before any script runs, so the event sent by the second row is caught. The cast
    // in the callback holds because it is registered for this event's id alone.
    events.register_callback_for_event(
        [&](const event_manager::event& e) { events_seen.push_back(static_cast<const effect_event&>(*e).name); },
        effect_event::id);
    // A copy taken before the first row, so that its check can tell that the new parameters
    // reached the engine camera.
    const glm::mat4 projection_before = scene->get_engine_camera()->get_projection();
    const std::vector<script_case> cases{
        {"camera parameters are copies until set",
         "var c = vnt.scene.getCamera(), p = c.getParameters();"
         "p.projection = vnt.ProjectionType.PERSPECTIVE; p.fov = 60; p.zNear = 5; p.frameWidth = 320;"
         "p.frameHeight = 240; var before = c.getParameters().frameWidth; c.setParameters(p);"
         "[before == 320, c.getParameters().fov, c.getParameters().zNear, c.getParameters().projection].join('|')",
         "false|60|5|1",
         {},
         [&] {
             // The script changed its copy first and found the camera's frame width still
             // different from 320; only setParameters carried the values over. The 1 in the result
             // is PERSPECTIVE.
             auto& s = *scene;
             const auto p = s.get_camera()->get_parameters();
             EXPECT_EQ(p.projection, api::projection_type::perspective);
             EXPECT_EQ(p.fov, 60.f);
             EXPECT_EQ(p.z_near, 5.f);
             EXPECT_EQ(p.frame_width, 320);
             EXPECT_EQ(p.frame_height, 240);
             EXPECT_NE(s.get_engine_camera()->get_projection(), projection_before);
         }},
        {"scene state",
         "var s = vnt.scene; s.setName('fx'); s.enableRecognizerFeature(vnt.FeatureID.HAIR);"
         "s.enableRecognizerFeature(vnt.FeatureID.SKIN); s.disableRecognizerFeature(vnt.FeatureID.SKIN);"
         "s.addEffectEvent('ev', {a: '1'});"
         "[s.getName(), s.getSurfaceWidth(), s.getSurfaceHeight(), s.getTriggerStatus(vnt.TriggerType.MOUTH_STATUS),"
         " s.getTriggerStatus(9), s.findGlobalMaterialParameter('none')].join('|')",
         "fx|" + std::to_string(effect_width) + "|" + std::to_string(effect_height) + "|1||",
         {"invalid unordered_map<K, T> key"},
         [&] {
             // SKIN was enabled and disabled again, so HAIR alone remains. The 1 for the mouth
             // trigger is CLOSED, while trigger 9 has no entry and fails with the text of
             // Microsoft's standard library, which ties this row to that platform as "win32" does
             // the next.
             auto& s = *scene;
             EXPECT_EQ(s.get_name(), "fx");
             EXPECT_EQ(s.get_enabled_features(), std::set<api::feature_id>{api::feature_id::HAIR});
             // The event must have reached the bus, exactly once, by the time the script has
             // finished.
             EXPECT_EQ(events_seen, names{"ev"});
         }},
        {"render information without an object",
         "var R = vnt.RenderInfo, p = R.getPlatform;"
         "[R.getPlatform(), R.getFrxVersion(), R.getEngineVersion(), p()].join('|')",
         "win32|43|" + utils::get_vantor_sdk_version() + "|win32",
         {},
         nullptr},
        {"statics on the class object, an instance or detached",
         "var a = vnt.Layer.create('a'), b = a.create('b'), f = vnt.Layer.create, c = f('c');"
         "var rl = vnt.RenderList.create('x').create('y'), t = vnt.Transformation3D.create().create();"
         "[a.getName(), b.getName(), c.getName(), rl.getName(), t.asComponent().getComponentType()].join('|')",
         "a|b|c|y|1",
         {},
         nullptr},
        {"instance members need an instance",
         "var get = vnt.scene.getName; [vnt.Scene.getName(), get(), vnt.scene.getName()].join('|')",
         "||fx",
         {"", ""},
         nullptr},
    };
    // The last row reads the name fx that the second one set, so these rows cannot be reordered
    // freely either.
    for (const auto& c : cases) run_case(c);
}

} // namespace
} // namespace vnt
