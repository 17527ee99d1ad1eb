// Attachments and render targets over the recording render engine: the slots and the pass entries
// as attachments are added and removed, the limits of three colour and one depth attachment, forced
// load and store, multisampled depth, changes reported by attachments, and the extent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/assets/images/attachment.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"

namespace vnt {
namespace {

namespace api = interfaces;

// The engine is declared before the target because the target is built with its address. Members
// go in reverse order, so the target is destroyed while the engine still exists.
struct render_target_fixture : ::testing::Test {
    test::recording_render_engine engine;
    std::shared_ptr<assets::render_target> target =
        std::make_shared<assets::render_target>("rt", &engine, 1.f, 0, 0, size{640, 480}, size{640, 480});

    // The type is set while the attachment belongs to no target. Once it sits in a slot, a type
    // that does not fit that slot is refused, as the test of the last owner shows.
    std::shared_ptr<assets::attachment> make(const std::string& name,
                                             api::attachment_type type = api::attachment_type::COLOR) {
        auto a = std::make_shared<assets::attachment>(name, &engine);
        if (type != api::attachment_type::COLOR) a->set_type(type);
        return a;
    }
    // Looks the pass up by the target's handle at each call, so a check sees the entries as they
    // are at that moment. A handle without a recorded pass makes at() throw.
    const render_pass_desc& pass() const { return engine.passes().at(target->get_render_handle()); }
    std::vector<std::string> color_entries() const {
        std::vector<std::string> names;
        for (const auto& a : pass().color_attachments) names.push_back(a.name);
        return names;
    }
    // An empty string stands for a slot without an image. Colour attachments take indices 0 to 2
    // and depth takes index 3, so the list has four names even for an empty target.
    std::vector<std::string> slots() const {
        std::vector<std::string> names;
        for (const auto& image : target->get_attachments()) names.push_back(image ? image->get_name() : "");
        return names;
    }
};

TEST_F(render_target_fixture, a_new_attachment_and_target_report_their_defaults) {
    auto a = make("a");
    EXPECT_EQ(a->get_image_type(), api::image_type::ATTACHMENT);
    EXPECT_EQ(a->get_attachment_type(), api::attachment_type::COLOR);
    EXPECT_EQ(a->get_width(), 0);
    EXPECT_EQ(a->get_format(), api::pixel_format_type::RGBA8);
    const api::attachment_info info = a->get_info();
    EXPECT_EQ(info.load_op, api::attachment_load_op::CLEAR);
    EXPECT_EQ(info.store_op, api::attachment_store_op::SAVE);
    EXPECT_EQ(info.clear_color.w, 1.f);
    EXPECT_FALSE(info.generate_mipmaps);
    EXPECT_EQ(a->get_filtering_mode(), api::texture_filtering_mode::LINEAR);
    // back() is the newest upload, so this check has to come before anything else creates a
    // texture.
    EXPECT_EQ(engine.texture_uploads().back().filtering, 1u);
    EXPECT_EQ(a->as_attachment()->as_image(), a);

    EXPECT_EQ(target->get_samples_count(), 1);
    EXPECT_EQ(slots(), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(pass().name, "rt");
    EXPECT_EQ(pass().samples, 1u);
}

TEST_F(render_target_fixture, colour_slots_close_up_on_removal_and_limits_change_nothing) {
    auto a = make("A"), b = make("B"), c = make("C"), d = make("D"), e = make("E");
    auto depth = make("Z", api::attachment_type::DEPTH), depth2 = make("Z2", api::attachment_type::DEPTH);
    target->add_attachment(a);
    target->add_attachment(b);
    target->add_attachment(c);
    // Three colours are held at this point, so a plain limit check would throw here. That the call
    // passes shows that an attachment already held is recognised before the limit is tested.
    target->add_attachment(a); // already held
    EXPECT_EQ(slots(), (std::vector<std::string>{"A", "B", "C", ""}));
    // B leaves from the middle: C moves from index 2 to index 1, and D then takes the freed index
    // 2. The pass entries must follow the same order.
    target->remove_attachment(b);
    target->add_attachment(d);
    EXPECT_EQ(slots(), (std::vector<std::string>{"A", "C", "D", ""}));
    EXPECT_EQ(color_entries(), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(pass().color_attachments[2].texture, d->get_texture_id());

    // With A, C and D held the count is 3, and 3 < 3 fails. The error text carries the failed
    // condition, so renaming the counter or the constant breaks this check.
    test::expect_engine_error<std::logic_error>([&] { target->add_attachment(e); },
                                                "m_color_attachments < vnt::max_color_attachments");
    target->add_attachment(depth);
    test::expect_engine_error<std::logic_error>([&] { target->add_attachment(depth2); },
                                                "m_depth_attachments < vnt::max_depth_attachments");
    // A plain texture is an image but not an attachment, so both adding and removing it fail at
    // the cast.
    auto texture = std::make_shared<assets::texture>("t", &engine);
    test::expect_engine_error<std::logic_error>([&] { target->add_attachment(texture); }, "Bad asset cast");
    test::expect_engine_error<std::logic_error>([&] { target->remove_attachment(texture); }, "Bad asset cast");
    // The four refused calls left no trace: neither E, Z2 nor the texture appears, and Z is in the
    // depth slot although only three colours precede it.
    EXPECT_EQ(slots(), (std::vector<std::string>{"A", "C", "D", "Z"}));
    EXPECT_EQ(color_entries(), (std::vector<std::string>{"A", "C", "D"}));
    ASSERT_TRUE(pass().depth_attachment.has_value());
    EXPECT_EQ(pass().depth_attachment->name, "Z");

    target->remove_attachment(depth);
    target->remove_attachment(depth); // not held: the pass's depth entry goes anyway
    EXPECT_EQ(slots(), (std::vector<std::string>{"A", "C", "D", ""}));
    target->add_attachment(depth2);
    // Z is passed while Z2 is the one held. The slots are searched for the given attachment and
    // keep Z2, whereas the pass has a single depth entry that is cleared without regard to which
    // attachment it came from.
    target->remove_attachment(depth);
    EXPECT_FALSE(pass().depth_attachment.has_value());
    EXPECT_EQ(slots()[3], "Z2");
}

TEST_F(render_target_fixture, forced_load_and_save_and_multisampled_depth) {
    auto a = make("a");
    // The values are load, store, format, clear colour and mipmaps, in that order. They are set
    // before the attachment is added, because the pass entry is filled on adding and a later
    // set_info does not reach it.
    a->set_info({api::attachment_load_op::DONT_CARE,
                 api::attachment_store_op::DISCARD,
                 api::pixel_format_type::RGBA16F,
                 {0.5f, 0.f, 0.f, 1.f},
                 false});
    // Forcing replaces only the two operations: DONT_CARE becomes LOAD and DISCARD becomes SAVE,
    // while the format and the clear colour still come from the attachment.
    target->set_force_load_store(true, true);
    target->add_attachment(a);
    EXPECT_EQ(pass().color_attachments[0].load_op, api::attachment_load_op::LOAD);
    EXPECT_EQ(pass().color_attachments[0].store_op, api::attachment_store_op::SAVE);
    EXPECT_EQ(pass().color_attachments[0].format, api::pixel_format_type::RGBA16F);
    EXPECT_EQ(pass().color_attachments[0].clear_color[0], 0.5f);

    // With one sample the pass gets the depth attachment's own texture and the size stays 0 by 0.
    // With four samples the entry has no texture and the attachment becomes 1 by 1. The sample
    // count is set before the attachment is added, so it is known when the entry is made.
    for (int samples : {1, 4}) {
        auto t = std::make_shared<assets::render_target>("ms", &engine);
        t->set_samples_count(samples);
        auto depth = make("depth", api::attachment_type::DEPTH);
        t->add_attachment(depth);
        const auto& entry = engine.passes().at(t->get_render_handle()).depth_attachment;
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->texture, samples > 1 ? no_handler : depth->get_texture_id()) << samples;
        EXPECT_EQ(depth->get_width(), samples > 1 ? 1 : 0);
        EXPECT_EQ(depth->get_height(), samples > 1 ? 1 : 0);
        EXPECT_EQ(engine.passes().at(t->get_render_handle()).samples, uint32_t(samples));
    }
}

TEST_F(render_target_fixture, attachment_changes_reach_the_pass_of_their_last_owner) {
    auto a = make("a");
    target->add_attachment(a);
    a->set_clear_color({0.f, 1.f, 0.f, 1.f});
    EXPECT_EQ(pass().color_attachments[0].clear_color[1], 1.f);
    a->set_format(api::pixel_format_type::R8);
    EXPECT_EQ(pass().color_attachments[0].format, api::pixel_format_type::R8);

    // An empty info resets the attachment's format to RGBA8, but the pass keeps the R8 that
    // set_format gave it.
    a->set_info({}); // only what the attachment reports
    EXPECT_EQ(a->get_format(), api::pixel_format_type::RGBA8);
    EXPECT_EQ(pass().color_attachments[0].format, api::pixel_format_type::R8);

    // The attachment sits at index 0. As depth it would need an index of at least 3, so the
    // condition fails. The type is stored before the check, so the attachment reports DEPTH after
    // the throw while the pass still has its one colour entry.
    test::expect_engine_error<std::logic_error>(
        [&] { a->set_type(api::attachment_type::DEPTH); },
        "change attachment type after attachment assignment is not allowed.: attachment_index < "
        "vnt::max_color_attachments && is_color || attachment_index >= vnt::max_color_attachments && !is_color");
    EXPECT_EQ(a->get_attachment_type(), api::attachment_type::DEPTH);
    EXPECT_EQ(pass().color_attachments.size(), 1u);
    EXPECT_FALSE(pass().depth_attachment.has_value());

    auto other = std::make_shared<assets::render_target>("other", &engine);
    auto b = make("b");
    target->add_attachment(b);
    // Now b is at index 1 of the first target and at index 0 of the other. The new clear colour
    // reaches only the target that added it last; the first keeps the red value 0 it recorded on
    // adding.
    other->add_attachment(b); // the owner now
    b->set_clear_color({0.25f, 0.f, 0.f, 1.f});
    EXPECT_EQ(engine.passes().at(other->get_render_handle()).color_attachments[0].clear_color[0], 0.25f);
    EXPECT_EQ(pass().color_attachments[1].clear_color[0], 0.f);
}

TEST_F(render_target_fixture, extent_scale_and_samples_reach_the_pass_after_the_build) {
    auto a = make("a");
    // From here the engine takes no new attachments, but extent and scale still get through. That
    // is why the slot list shows the attachment and the pass has no colour entry.
    engine.mark_built();
    target->set_extent(320, 200);
    target->set_scale(0.5f);
    target->add_attachment(a); // recorded by the target, ignored by the built engine
    EXPECT_EQ(target->get_width(), 320);
    EXPECT_EQ(target->get_scale(), 0.5f);
    EXPECT_EQ(pass().width, 320u);
    EXPECT_EQ(pass().height, 200u);
    EXPECT_EQ(pass().scale, 0.5f);
    EXPECT_TRUE(pass().color_attachments.empty());
    EXPECT_EQ(slots()[0], "a");
}

} // namespace
} // namespace vnt
