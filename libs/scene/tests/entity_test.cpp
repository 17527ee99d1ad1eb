/*
 * Exercises the scene graph's entity through its public calls: the parent and child tree, name
 * search, inherited activity, component slots and layer membership. Entities are built directly
 * under shared ownership, while components come from the api create() functions and reach an
 * entity through as_component(). Refused calls are judged in two ways: tree mistakes and broken
 * typed preconditions must throw with a known text, whereas bad kinds and null components or
 * layers must only be logged. In both cases the state is checked again afterwards, because a
 * refusal may not leave half a change behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/scene/internal/layer.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;
namespace api = vnt::interfaces;
using vnt::test::expect_engine_error;

// Shared ownership is needed here: the tests compare what get_parent() and find_child_by_name()
// return with these same pointers.
std::shared_ptr<entity> make(const std::string& name) { return std::make_shared<entity>(name); }

// An entity of the host's own making.
class host_entity : public api::entity {
public:
    // The overrides only satisfy the interface. The object has to be non-null and yet not a
    // vnt::entity, so that add_child() turns it down for its type, with the same message as for a
    // null pointer.
    void set_name(const std::string&) override {}
    std::string get_name() const override { return "host"; }
    void add_child(const std::shared_ptr<api::entity>&) override {}
    void remove_child(const std::shared_ptr<api::entity>&) override {}
    std::vector<std::shared_ptr<api::entity>> get_children() const override { return {}; }
    void clear_children() override {}
    std::shared_ptr<api::entity> find_child_by_name(const std::string&) override { return nullptr; }
    std::shared_ptr<api::entity> get_parent() const override { return nullptr; }
    void set_active(bool) override {}
    bool is_active() const override { return true; }
    void add_into_layer(const std::shared_ptr<api::layer>&) override {}
    void remove_from_layer(const std::shared_ptr<api::layer>&) override {}
    std::vector<std::shared_ptr<api::layer>> get_layers() const override { return {}; }
    void add_component(const std::shared_ptr<api::component>&) override {}
    bool has_component(api::component_type) const override { return false; }
    std::shared_ptr<api::component> get_component(api::component_type) const override { return nullptr; }
    void remove_component(const std::shared_ptr<api::component>&) override {}
};

// Builds top > mid > low beside a separate other > stranger, then makes each illegal call on low,
// the entity at the bottom. Being a leaf with two ancestors, low can show the self, ancestor and
// foreign-parent refusals without another tree.
TEST(entity, hierarchy_errors_leave_both_entities_unchanged) {
    auto top = make("top");
    auto mid = make("mid");
    auto low = make("low");
    top->add_child(mid);
    mid->add_child(low);
    auto other = make("other");
    auto stranger = make("stranger");
    other->add_child(stranger);

    struct error_case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // The lambdas capture the entities by reference and run only in the loop below, so the whole
    // table works on one shared tree.
    const std::vector<error_case> cases{
        {"empty", [&] { low->add_child(nullptr); }, "Attempting to add an invalid entity as a child"},
        {"host object", [&] { low->add_child(std::make_shared<host_entity>()); },
         "Attempting to add an invalid entity as a child"},
        {"self", [&] { low->add_child(low); }, "Attempting to add self as a child entity"},
        {"attached", [&] { low->add_child(stranger); }, "Attempting to add already attached entity as a child"},
        {"topmost ancestor", [&] { low->add_child(top); }, "Attempting to add an ancestor as a child entity"},
        {"remove self", [&] { low->remove_child(low); }, "Attempting to remove self as a child"},
        {"remove stranger", [&] { low->remove_child(stranger); }, "Attempting to remove non-existing child"},
    };
    // Nothing is rebuilt between cases. Each call therefore also relies on the refusals before it
    // having changed nothing, and SCOPED_TRACE names the case that broke the tree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_engine_error<std::runtime_error>(c.call, c.message);
        // The expected shape is the starting one: one child each under top, mid and other, none
        // under low. The parent links are checked as well as the child lists, since an aborted add
        // could alter one side only.
        EXPECT_EQ(top->get_children().size(), 1u);
        EXPECT_EQ(mid->get_children().size(), 1u);
        EXPECT_TRUE(low->get_children().empty());
        EXPECT_EQ(top->get_parent(), nullptr);
        EXPECT_EQ(low->get_parent(), mid);
        EXPECT_EQ(stranger->get_parent(), other);
        EXPECT_EQ(other->get_children().size(), 1u);
    }
}

// add_child() refuses an entity that is already attached, so both remove_child() and
// clear_children() must reset the child's own parent link and not just shorten the parent's list.
// A link left behind would make the next add_child() throw.
TEST(entity, removed_and_cleared_children_can_be_attached_again) {
    auto a = make("a");
    auto b = make("b");
    auto child = make("child");
    a->add_child(child);
    a->remove_child(child);
    EXPECT_EQ(child->get_parent(), nullptr);
    b->add_child(child);
    EXPECT_EQ(child->get_parent(), b);
    b->clear_children();
    EXPECT_EQ(child->get_parent(), nullptr);
    a->add_child(child);
    EXPECT_EQ(a->get_children().front(), child);

    // A child whose former parent is gone counts as unattached.
    auto orphan = make("orphan");
    {
        // This pointer is the test's only hold on the parent, so leaving the block destroys it
        // while orphan lives on through its own pointer. The child's link must not keep the parent
        // alive, nor still count as an attachment afterwards.
        auto gone = make("gone");
        gone->add_child(orphan);
    }
    a->add_child(orphan);
    EXPECT_EQ(orphan->get_parent(), a);
}

// The tree is root "x" with the children first and second "x", and deep "x" under first. Three
// entities share a name, so the result shows the visiting order and not merely that a match
// exists.
TEST(entity, name_search_is_pre_order_with_self_first) {
    auto root = make("x");
    auto first = make("first");
    auto deep = make("x");
    auto second = make("x");
    root->add_child(first);
    first->add_child(deep);
    root->add_child(second);
    // The search tests the entity it is called on before its descendants: root matches itself,
    // while first does not match and goes on to deep.
    EXPECT_EQ(root->find_child_by_name("x"), root);
    EXPECT_EQ(first->find_child_by_name("x"), deep);
    // After the rename the order is root, first, deep, y_child, second. A search for "y" must stop
    // at y_child although second sits one level higher; a breadth-first walk would return second.
    second->set_name("y");
    auto y_child = make("y");
    first->add_child(y_child);
    EXPECT_EQ(root->find_child_by_name("y"), y_child); // the earlier branch first
    EXPECT_EQ(root->find_child_by_name("none"), nullptr);
}

// Only the grandparent's flag is switched, yet both descendants report inactive. Switching it back
// revives the child without a call on it, so set_active() must not overwrite the flags of
// descendants.
TEST(entity, activity_follows_every_ancestor) {
    auto grandparent = make("g");
    auto parent = make("p");
    auto child = make("c");
    grandparent->add_child(parent);
    parent->add_child(child);
    EXPECT_TRUE(child->is_active());
    grandparent->set_active(false);
    EXPECT_FALSE(child->is_active());
    EXPECT_FALSE(parent->is_active());
    grandparent->set_active(true);
    EXPECT_TRUE(child->is_active());
}

// With 100000 links, one stack frame or more per level could exhaust the call stack. Search,
// activity check, traversal and destruction each have to cope with this depth, so changing one of
// them to plain recursion may crash here.
TEST(entity, a_very_deep_chain_is_walked_and_destroyed_without_recursion) {
    constexpr int depth = 100000;
    auto top = make("top");
    // Weak, so that the test does not itself keep the last link alive; otherwise the expiry check
    // at the end could not succeed.
    std::weak_ptr<entity> deepest;
    {
        // The block limits the life of current, which ends up as a strong reference to the last
        // link. After it, only the chain hanging from top owns the links.
        auto current = top;
        for (int i = 0; i < depth; ++i) {
            // Only the final round, i = 99999, uses the name "deepest", so the search has to pass
            // all the links before it.
            auto next = make(i + 1 == depth ? "deepest" : "link");
            current->add_child(next);
            current = next;
        }
        deepest = current;
    }
    EXPECT_EQ(top->find_child_by_name("deepest"), deepest.lock());
    EXPECT_TRUE(deepest.lock()->is_active());
    int visited = 0;
    // The starting entity is not visited: the count is 100000 for the links alone, and would be
    // 100001 with top.
    traverse_descendants(*top, [&](entity&) { ++visited; });
    EXPECT_EQ(visited, depth);
    top->set_active(false);
    EXPECT_FALSE(deepest.lock()->is_active());
    // Dropping top releases the whole chain link by link. The weak pointer to the far end expires
    // only if the release gets all the way down.
    top.reset();
    EXPECT_TRUE(deepest.expired());
}

// The transformation comes from construction, before anything is added. Later tests count on this,
// for instance when they replace or remove a transformation that they never added first. The draw
// id starts at -1.
TEST(entity, new_entity_holds_a_transformation_and_nothing_else) {
    auto e = make("e");
    EXPECT_TRUE(e->has_component(api::component_type::TRANSFORMATION));
    EXPECT_NE(e->get_component(api::component_type::TRANSFORMATION), nullptr);
    EXPECT_EQ(e->get_parent(), nullptr);
    EXPECT_TRUE(e->get_children().empty());
    EXPECT_TRUE(e->get_layers().empty());
    EXPECT_TRUE(e->is_active());
    EXPECT_EQ(e->get_draw_id(), -1);
}

// Every component class against every cast: only its own kind's cast answers.
TEST(entity, every_component_answers_only_its_own_cast) {
    struct component_case {
        api::component_type type;
        std::shared_ptr<api::component> component;
    };
    // Seven components cover six kinds: FACE_MORPHING appears twice, because morphs created with
    // different morphing types must still answer to the same component kind.
    const std::vector<component_case> cases{
        {api::component_type::FACE_TRACKER, api::face_tracker::create()->as_component()},
        {api::component_type::TRANSFORMATION, api::transformation_3d::create()->as_component()},
        {api::component_type::MESH_INSTANCE, api::mesh_instance::create()->as_component()},
        {api::component_type::FACE_MORPHING, api::face_morphing::create(api::morphing_type::MESH)->as_component()},
        {api::component_type::FACE_MORPHING, api::face_morphing::create(api::morphing_type::BEAUTY)->as_component()},
        {api::component_type::HAND_TRACKER, api::hand_tracker::create()->as_component()},
        {api::component_type::BODY_TRACKER, api::body_tracker::create()->as_component()},
    };
    using cast_fn = std::function<bool(api::component&)>;
    // Each cast is reduced to a bool so that one table can hold functions with different return
    // types. Only the matching cast gets as far as the comparison; the others throw inside the
    // call.
    const std::vector<std::pair<api::component_type, cast_fn>> casts{
        {api::component_type::FACE_TRACKER, [](api::component& c) { return c.as_face_tracker() != nullptr; }},
        {api::component_type::TRANSFORMATION, [](api::component& c) { return c.as_transformation() != nullptr; }},
        {api::component_type::MESH_INSTANCE, [](api::component& c) { return c.as_mesh_instance() != nullptr; }},
        {api::component_type::FACE_MORPHING, [](api::component& c) { return c.as_face_morphing() != nullptr; }},
        {api::component_type::HAND_TRACKER, [](api::component& c) { return c.as_hand_tracker() != nullptr; }},
        {api::component_type::BODY_TRACKER, [](api::component& c) { return c.as_body_tracker() != nullptr; }},
    };
    // Seven components against six casts make 42 checks, of which 7 must succeed and 35 must
    // throw. A wrong cast is an exception and not a null result, so callers have to check
    // get_component_type() first.
    for (const auto& c : cases) {
        EXPECT_EQ(c.component->get_component_type(), c.type);
        for (const auto& [kind, cast] : casts) {
            // The kinds run from 0 to 5, so the trace reads as two digits: 25 means a component of
            // kind 2 under the cast for kind 5.
            SCOPED_TRACE(int(c.type) * 10 + int(kind));
            if (kind == c.type)
                EXPECT_TRUE(cast(*c.component));
            else
                expect_engine_error<std::logic_error>([&] { cast(*c.component); }, "Bad component cast");
        }
    }
}

// The untyped add_component() overwrites an occupied slot without complaint, unlike the typed one
// tested below.
TEST(entity, add_component_replaces_the_slot_and_binds_the_entity) {
    auto e = make("e");
    auto first = api::face_tracker::create();
    auto second = api::face_tracker::create();
    e->add_component(first->as_component());
    e->add_component(second->as_component());
    EXPECT_EQ(e->get_component(api::component_type::FACE_TRACKER), second->as_component());
    // The component refers back to its entity through a weak pointer, hence the lock(); a strong
    // one would form an ownership cycle with the entity's slot.
    EXPECT_EQ(std::static_pointer_cast<components::face_tracker>(second)->get_entity().lock(), e);

    auto xf = api::transformation_3d::create();
    e->add_component(xf->as_component());
    EXPECT_EQ(e->get_component(api::component_type::TRANSFORMATION), xf->as_component());

    // Removing with another object of the kind empties the slot; all six kinds can be removed.
    e->add_component(api::mesh_instance::create()->as_component());
    e->add_component(api::face_morphing::create(api::morphing_type::LIPS)->as_component());
    e->add_component(api::hand_tracker::create()->as_component());
    e->add_component(api::body_tracker::create()->as_component());
    // The values 0 to 5 are the six kinds. The face tracker and the transformation already fill
    // two slots from above, and the four additions fill the rest.
    for (int kind = 0; kind < 6; ++kind) EXPECT_TRUE(e->has_component(api::component_type(kind))) << kind;
    e->remove_component(api::face_tracker::create()->as_component());
    e->remove_component(api::transformation_3d::create()->as_component());
    e->remove_component(api::mesh_instance::create()->as_component());
    e->remove_component(api::face_morphing::create(api::morphing_type::MESH)->as_component());
    e->remove_component(api::hand_tracker::create()->as_component());
    e->remove_component(api::body_tracker::create()->as_component());
    for (int kind = 0; kind < 6; ++kind) EXPECT_FALSE(e->has_component(api::component_type(kind))) << kind;
}

// The typed add_component() creates the component itself and demands an empty slot, where the
// untyped one replaces. Typed removal likewise demands a filled slot, so a second removal throws.
TEST(entity, typed_add_component_keeps_its_precondition) {
    auto e = make("e");
    auto& tracker = e->add_component<components::face_tracker>();
    EXPECT_NE(tracker, nullptr);
    const auto text =
        vnt::test::quiet_exception_text<std::logic_error>([&] { e->add_component<components::face_tracker>(); });
    // The exception text must quote the failed condition, which ties the failure to the occupied
    // slot and not to some other logic error.
    EXPECT_NE(text.find("!has_component<Component>()"), std::string::npos) << text;
    e->remove_component<components::face_tracker>();
    EXPECT_FALSE(e->has_component<components::face_tracker>());
    EXPECT_THROW(e->remove_component<components::face_tracker>(), std::logic_error);
}

TEST(entity, bad_kinds_and_empty_pointers_are_logged_once_and_change_nothing) {
    vnt::test::log_recording log;
    auto e = make("e");
    // 6 is one past the last kind. Both queries answer as if nothing were there, and each logs one
    // error, which gives the count of 2.
    EXPECT_FALSE(e->has_component(api::component_type(6)));
    EXPECT_EQ(e->get_component(api::component_type(6)), nullptr);
    EXPECT_EQ(log.count("entity", "Unsupported component type", severity_level::error), 2); // once per call
    // An empty slot of a valid kind is an ordinary answer: null with no log entry, so the running
    // count stays at 2.
    EXPECT_EQ(e->get_component(api::component_type::FACE_TRACKER), nullptr);
    EXPECT_EQ(log.count("entity", "Unsupported component type", severity_level::error), 2);

    e->add_component(nullptr);
    e->remove_component(nullptr);
    // One warning from the add and one from the remove.
    EXPECT_EQ(log.count("entity", "Invalid component pointer passed", severity_level::warning), 2);
    e->add_into_layer(nullptr);
    EXPECT_EQ(log.count("entity", "Invalid layer pointer passed", severity_level::warning), 1);
    EXPECT_TRUE(e->has_component(api::component_type::TRANSFORMATION));
}

// A layer can learn of a morph in two ways: its entity gains a morphing component, or an entity
// that already has one joins the layer. Both paths must switch the flag on, in each layer
// concerned.
TEST(entity, layers_turn_morphing_on_from_either_side) {
    auto in_two = make("two");
    auto a = std::make_shared<layer>("a");
    auto b = std::make_shared<layer>("b");
    in_two->add_into_layer(a);
    in_two->add_into_layer(b);
    // Joining the same layer twice has no effect: the entity still lists two layers, and a still
    // holds one entity.
    in_two->add_into_layer(a);
    EXPECT_EQ(in_two->get_layers().size(), 2u);
    EXPECT_EQ(a->get_entities().size(), 1u);
    EXPECT_FALSE(a->is_morphing_enabled());
    in_two->add_component(api::face_morphing::create(api::morphing_type::MESH)->as_component());
    EXPECT_TRUE(a->is_morphing_enabled());
    EXPECT_TRUE(b->is_morphing_enabled());

    auto morphed = make("morphed");
    morphed->add_component(api::face_morphing::create(api::morphing_type::LIPS)->as_component());
    auto c = std::make_shared<layer>("c");
    morphed->add_into_layer(c);
    EXPECT_TRUE(c->is_morphing_enabled());
    morphed->remove_from_layer(c);
    // The flag stays on after the morphing entity has left, even though the layer is now empty.
    // Leaving a layer does not work the flag out again.
    EXPECT_TRUE(c->is_morphing_enabled());
    EXPECT_TRUE(c->get_entities().empty());
    morphed->remove_from_layer(c); // not there: nothing

    {
        auto gone = std::make_shared<layer>("gone");
        morphed->add_into_layer(gone);
        gone->remove_entity(morphed); // the layer's hold on the entity goes first
    }
    // The entity left c above, and gone was destroyed after dropping the entity from its own side,
    // so neither may still be listed.
    EXPECT_TRUE(morphed->get_layers().empty());
}

} // namespace
