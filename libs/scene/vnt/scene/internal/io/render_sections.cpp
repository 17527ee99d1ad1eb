// The attachment, render-target, layer and render-list sections of the version-1 reader.
#include <optional>

#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/io/config_values.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer_1.hpp"
#include "vnt/scene/internal/io/value_names.hpp"
#include "vnt/scene/internal/render_list.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

using interfaces::attachment_load_op;
using interfaces::attachment_store_op;
using interfaces::pixel_format_type;
using io::find_key;

namespace {

// "rgba8" has no line of its own: it reaches the final return together with every text not listed
// here.
pixel_format_type colour_format(const std::string& text) {
    if (text == "rgba16f") return pixel_format_type::RGBA16F;
    if (text == "rg16f") return pixel_format_type::RG16F;
    if (text == "r16f") return pixel_format_type::R16F;
    if (text == "rg8") return pixel_format_type::RG8;
    if (text == "r8") return pixel_format_type::R8;
    return pixel_format_type::RGBA8;
}

// An attachment size: unsigned 64-bit with the fraction cut, then cut to 32 bits.
int32_t attachment_size(const nlohmann::json& value, const char* key) {
    const auto cut = uint32_t(io::number<uint64_t>(value, key));
    return io::pixel_size(cut, key);
}

} // namespace

// Takes its section from under "assets", unlike the other readers here, which look at the top
// level. Each attachment is stored in m_images under its key, where read_render_targets finds it
// by name.
void scene_json_deserializer_1::read_attachments(const json& root) {
    const json* section = asset_section(root, "attachments");
    if (!section) return;
    auto& manager = assets();
    for (const auto& member : section->items()) {
        const std::string& name = member.key();
        const json& value = member.value();
        const std::string type = value.at("type").get<std::string>();
        // The effect's own size is the default, and each side is replaced separately: a "size"
        // with only "width" 256 gives 256 x m_height.
        int32_t width = m_width;
        int32_t height = m_height;
        if (const json* size = find_key(value, "size")) {
            if (const json* w = find_key(*size, "width")) width = attachment_size(*w, "width");
            if (const json* h = find_key(*size, "height")) height = attachment_size(*h, "height");
        }
        const std::string filtering = value.value("filtering", std::string("point"));
        auto load_op = attachment_load_op::CLEAR;
        if (const json* load = find_key(value, "load_state")) {
            // An unknown text keeps "clear".
            if (const auto named = io::value_named(io::load_op_names, load->get<std::string>())) load_op = *named;
        }
        // Only "discard" changes the store operation; any other text keeps SAVE.
        auto store_op = attachment_store_op::SAVE;
        if (const json* store = find_key(value, "store_state"))
            if (store->get<std::string>() == "discard") store_op = attachment_store_op::DISCARD;

        std::shared_ptr<interfaces::image> image;
        std::shared_ptr<interfaces::attachment> attachment;
        // The type is decided before an image is created, so an invalid one throws without leaving
        // a half-made image for this entry. Attachments read before it stay in m_images.
        if (type == "color") {
            auto format = pixel_format_type::RGBA8;
            if (const json* f = find_key(value, "format")) format = colour_format(f->get<std::string>());
            const bool mipmaps = value.value("generate_mipmaps", false);
            image = manager.create_image(name, interfaces::image_type::ATTACHMENT);
            attachment = image->as_attachment();
            attachment->set_type(interfaces::attachment_type::COLOR);
            attachment->set_info({load_op, store_op, format, {0.f, 0.f, 0.f, 1.f}, mipmaps});
        } else if (type == "depth") {
            image = manager.create_image(name, interfaces::image_type::ATTACHMENT);
            attachment = image->as_attachment();
            attachment->set_type(interfaces::attachment_type::DEPTH);
            // Depth attachments have a fixed format and no mipmaps: "format" and
            // "generate_mipmaps" are not read on this branch.
            attachment->set_info({load_op, store_op, pixel_format_type::DEPTH24, {0.f, 0.f, 0.f, 1.f}, false});
        } else {
            VNT_THROW("invalid attachment type: " + type);
        }
        if (const json* clear = find_key(value, "clear")) {
            const auto values = io::number_list<float>(*clear, "clear");
            interfaces::vec4 colour{0.f, 0.f, 0.f, 1.f};
            // A single number is spread over red, green and blue with alpha 1, so [0.5] gives
            // (0.5, 0.5, 0.5, 1).
            if (values.size() == 1) {
                colour = {values[0], values[0], values[0], 1.f};
            } else {
                float* parts[] = {&colour.x, &colour.y, &colour.z, &colour.w};
                // Missing components keep the defaults and those past the fourth are dropped: [1,
                // 0.5] gives (1, 0.5, 0, 1).
                for (std::size_t i = 0; i < values.size() && i < 4; ++i) *parts[i] = values[i];
            }
            attachment->set_clear_color(colour);
        }
        // "filtering" takes effect on colour attachments only, and a name outside the table leaves
        // the mode the attachment already has.
        if (type == "color") {
            if (const auto mode = io::value_named(io::filtering_names, filtering))
                attachment->set_filtering_mode(*mode);
        }
        attachment->set_width(width);
        attachment->set_height(height);
        engine_asset<assets::image>(image)->set_serializable(true);
        m_images.emplace(name, image);
    }
}

// Runs after read_attachments, because the names are resolved against m_images.
void scene_json_deserializer_1::read_render_targets(const json& root) {
    const json* section = find_key(root, "render_targets");
    if (!section) return;
    auto& manager = assets();
    for (const auto& member : section->items()) {
        const json& value = member.value();
        const json* listed = find_key(value, "attachments");
        // Two spellings are accepted: a bare array of attachment names, or an object with that
        // array under "attachments" and the optional settings beside it.
        const auto names = (listed ? *listed : value).get<std::vector<std::string>>();
        auto target = manager.create_render_target(member.key());
        auto own = engine_asset<assets::render_target>(target);
        if (listed) {
            const json* w = find_key(value, "width");
            const json* h = find_key(value, "height");
            // The extent is set only when both sides are given; a lone "width" or "height" has no
            // effect.
            if (w && h)
                target->set_extent(io::pixel_size(io::number<int32_t>(*w, "width"), "width"),
                                   io::pixel_size(io::number<int32_t>(*h, "height"), "height"));
            if (const json* scale = find_key(value, "scale")) target->set_scale(io::number<float>(*scale, "scale"));
            if (const json* samples = find_key(value, "samples_count"))
                target->set_samples_count(io::number<int32_t>(*samples, "samples_count"));
            const json* force_load = find_key(value, "force_load");
            const json* force_save = find_key(value, "force_save");
            // In the object form both flags are passed every time, an absent one as false. The
            // bare array form never makes this call.
            own->set_force_load_store(force_load && force_load->get<bool>(), force_save && force_save->get<bool>());
        }
        // Attachments are added in the order the configuration lists them.
        for (const auto& name : names) target->add_attachment(io::lookup(m_images, name));
        own->set_serializable(true);
        m_render_targets.emplace(member.key(), target);
    }
}

// Finds the layer or makes it on first use, adding it to the scene at that moment, so a render
// task may name a layer that "layers" does not list. The result refers to the entry inside
// m_layers, not to a copy.
const std::shared_ptr<interfaces::layer>& scene_json_deserializer_1::ensure_layer(const std::string& name) {
    auto found = m_layers.find(name);
    if (found == m_layers.end()) {
        found = m_layers.emplace(name, interfaces::layer::create(name)).first;
        m_scene->add_layer(found->second);
    }
    return found->second;
}

// Only the keys of the section matter here; the values are not read.
void scene_json_deserializer_1::read_layers(const json& root) {
    const json* section = find_key(root, "layers");
    if (!section) return;
    for (const auto& member : section->items()) {
        auto layer = interfaces::layer::create(member.key());
        m_layers.emplace(member.key(), layer);
        m_scene->add_layer(layer);
    }
}

void scene_json_deserializer_1::read_render_list(const json& root) {
    const json* section = find_key(root, "render_list");
    if (!section) {
        // The scene gets a render list even without the section. Its name is the scene's name with
        // the suffix joined on directly: "camera" gives "cameraempty_list".
        m_scene->set_render_list(interfaces::render_list::create(m_scene->get_name() + "empty_list"));
        return;
    }
    for (const auto& member : section->items()) {
        auto list = interfaces::render_list::create(member.key());
        for (const auto& entry : member.value().items()) {
            const json& task = entry.value();
            // Stays empty when the task has no "sub_geometries", which keeps "no list given"
            // distinct from a list with no names in it.
            std::optional<std::vector<std::string>> sub_geometries;
            if (const json* listed = find_key(task, "sub_geometries"))
                sub_geometries = listed->get<std::vector<std::string>>();
            const auto layer_name = task.at("layer").get<std::string>();
            const auto& layer = ensure_layer(layer_name);
            // Only a task with its own list is extended, by one "retouch" for each on-face entity
            // whose name contains the layer's name anywhere. For the layer "face", entities
            // "face_0" and "my_face" add two.
            if (sub_geometries)
                for (const auto& e : m_on_face_entities)
                    if (e->get_name().find(layer_name) != std::string::npos) sub_geometries->push_back("retouch");
            const auto& target = io::lookup(m_render_targets, task.at("render_target").get<std::string>());
            // The index returned here ties the serializable flag and the blit target to this task,
            // so both calls must follow add_task.
            const int32_t index = list->add_task(layer, target, sub_geometries);
            std::static_pointer_cast<vnt::render_list>(list)->set_task_serializable(index, true);
            if (find_key(task, "blit"))
                list->set_task_blit(io::lookup(m_render_targets, task.at("blit").get<std::string>()), index);
        }
        m_render_lists.push_back(list);
    }
    // A "render_list" section without members leaves nothing to choose from and fails here,
    // whereas a missing section was answered above with an empty list.
    VNT_CHECK_TEXT(!m_render_lists.empty(), "!m_render_lists.empty()");
    // The scene uses the first list read. Object keys are iterated in ascending order, so of "b"
    // and "a" it is "a" that becomes active, wherever they stand in the text.
    m_scene->set_render_list(m_render_lists.front());
}

} // namespace vnt
