// The image and media sections of the version-1 reader.
#include <stdexcept>

#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/audio_track.hpp"
#include "vnt/scene/internal/assets/images/camera_texture.hpp"
#include "vnt/scene/internal/assets/images/cubemap.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/scene/internal/assets/images/segmentation_masks/segmentation_mask.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/images/video.hpp"
#include "vnt/scene/internal/assets/images/weighted_lut.hpp"
#include "vnt/scene/internal/io/config_values.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer_1.hpp"
#include "vnt/scene/internal/io/value_names.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/types/engine_errors.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

using interfaces::texture_filtering_mode;
using io::find_key;

namespace {

// "point", "linear" and "trilinear"; nothing for other texts.
std::optional<texture_filtering_mode> filtering_mode(const std::string& text) {
    // The callers take an empty result as "leave the filtering as it is", so an unknown filter
    // text does not stop the load.
    return io::value_named(io::filtering_names, text);
}

// Unlike an unknown filter, an empty result here is turned into an error by `get_images`, so a
// camera image always ends up with a format from the table.
std::optional<interfaces::camera_texture_format> camera_format(const std::string& text) {
    return io::value_named(io::camera_format_names, text);
}

// A file name of effect content, checked before it reaches the asset manager.
std::string file_name(const nlohmann::json& value) {
    auto name = value.get<std::string>();
    io::check_resource_name(name);
    return name;
}

// `video->load` takes a listener for its outcome. This one discards it, so a failure reported that
// way has no effect on the reader.
class video_loading_result_listener_impl : public interfaces::video_loading_result_listener {
public:
    void on_video_loaded(bool) override {}
};

} // namespace

// Creates each image and applies its settings at once, but postpones two kinds of work: file
// loading goes into `m_deferred`, which is not run here, and references between images go into
// `links`, which run at the end. An image in `m_images` may therefore still lack its content when
// this returns.
void scene_json_deserializer_1::get_images(const json& root) {
    const json* section = asset_section(root, "images");
    if (!section) return;
    auto& manager = assets();
    // A procedural texture may name a source that has not been created yet. The JSON library
    // iterates members sorted by key, so "a_blur" with the source "b_photo" comes first whatever
    // the written order; the links wait until all images exist.
    std::vector<std::function<void()>> links;
    for (const auto& member : section->items()) {
        const std::string& name = member.key();
        const json& entry = member.value();
        const json* type_value = find_key(entry, "type");
        VNT_CHECK_TEXT(type_value != nullptr, "type_it != image.value().end()");
        const auto type = type_value->get<std::string>();
        std::shared_ptr<interfaces::image> image;
        if (type == "texture") {
            image = manager.create_image(name, interfaces::image_type::TEXTURE);
            auto texture = engine_asset<assets::texture>(image);
            const json* mips = find_key(entry, "mips");
            // Mipmaps are set to false explicitly when "mips" is absent, while absent tiling and
            // filtering leave the texture's own values.
            texture->set_mips(mips ? mips->get<bool>() : false);
            if (const json* tiled = find_key(entry, "tiled")) texture->set_tiling(tiled->get<bool>());
            if (const json* filter = find_key(entry, "filter"))
                if (auto mode = filtering_mode(filter->get<std::string>())) texture->set_filtering(*mode);
            const json* file = find_key(entry, "file_name");
            if (!file) VNT_THROW("Unspecified file name in texture " + name);
            auto resource = manager.create_resource(file_name(*file));
            // The resource and the texture are captured by value because the locals of this
            // iteration are gone when the action runs. The settings above are thus in place before
            // the file is loaded.
            m_deferred.push_back([resource, texture] { texture->load_resource(resource); });
        } else if (type == "camera") {
            const json* format_value = find_key(entry, "format");
            if (!format_value) VNT_THROW("cannot find format field in camera image " + name);
            const auto format_text = format_value->get<std::string>();
            image = manager.create_image(name, interfaces::image_type::CAMERA_TEXTURE);
            const auto format = camera_format(format_text);
            if (!format) VNT_THROW("invalid camera texture format in image " + name);
            auto camera = engine_asset<assets::camera_texture>(image);
            camera->set_format(*format);
            // An empty texture, which the camera texture fills with the camera planes every frame.
            texture_desc empty;
            empty.name = image->get_name();
            empty.filtering = 1;
            // No file is involved, so the update goes to the render engine directly instead of
            // through `m_deferred`; the engine must be available while the images are read.
            manager.get_render_engine()->update_texture(camera->get_texture_id(), empty);
        } else if (type == "lut") {
            image = manager.create_image(name, interfaces::image_type::LUT);
            auto lut = engine_asset<assets::weighted_lut>(image);
            // The file is optional for a lookup table, in contrast to textures and cubemaps, where
            // a missing "file_name" is an error. Without it only the weight, if given, is set.
            if (const json* file = find_key(entry, "file_name")) {
                auto resource = manager.create_resource(file_name(*file));
                m_deferred.push_back([resource, lut] { lut->load_resource(resource); });
            }
            if (const json* weight = find_key(entry, "weight")) lut->set_weight(io::number<float>(*weight, "weight"));
        } else if (type == "cubemap") {
            image = manager.create_image(name, interfaces::image_type::CUBEMAP);
            auto cubemap = engine_asset<assets::cubemap>(image);
            if (const json* filter = find_key(entry, "filter"))
                if (auto mode = filtering_mode(filter->get<std::string>())) cubemap->set_filtering(*mode);
            const json* file = find_key(entry, "file_name");
            if (!file) VNT_THROW("Uspecified ktx file name in cubemap " + name);
            auto resource = manager.create_resource(file_name(*file));
            m_deferred.push_back([resource, cubemap] { cubemap->load_resource(resource); });
        } else if (type == "segmentation_mask") {
            const json* feature = find_key(entry, "recognizer_feature_name");
            VNT_CHECK_TEXT(feature != nullptr, "Unspecified recognizer_feature_name in segmentation_mask " + name +
                                                   ": feature_it != image.value().end()");
            // The mask type is an argument of the creation call, so the feature name has to be
            // translated first.
            const auto mask_type = assets::segmentation_mask::name_to_type(feature->get<std::string>());
            image = manager.create_segmentation_mask(name, mask_type);
            auto mask = engine_asset<assets::segmentation_mask>(image);
            if (const json* active = find_key(entry, "active")) mask->set_active(active->get<bool>());
        } else if (type == "text_texture") {
            image = manager.create_image(name, interfaces::image_type::TEXT_TEXTURE);
            auto text = engine_asset<assets::text_texture>(image);
            const json* font_value = find_key(entry, "font");
            // A missing font is not an error: the resource is then created with an empty name, and
            // `load_resource` is queued all the same.
            const std::string font = font_value ? file_name(*font_value) : std::string();
            if (const json* w = find_key(entry, "width"))
                text->set_width(io::pixel_size(io::number<int32_t>(*w, "width"), "width"));
            if (const json* h = find_key(entry, "height"))
                text->set_height(io::pixel_size(io::number<int32_t>(*h, "height"), "height"));
            if (const json* t = find_key(entry, "text")) text->set_text(t->get<std::string>());
            // Loading is queued after the size and text have been set, so `load_resource` finds
            // them in place.
            auto resource = manager.create_resource(font);
            m_deferred.push_back([resource, text] { text->load_resource(resource); });
        } else if (type == "procedural_texture") {
            const json* algorithm_value = find_key(entry, "algorithm");
            VNT_CHECK_TEXT(algorithm_value != nullptr, "Unspecified algorithm in procedural_texture " + name +
                                                           ": algorithm_it != image.value().end()");
            const auto algorithm_name = algorithm_value->get<std::string>();
            interfaces::procedural_algorithm_type algorithm;
            try {
                algorithm = assets::procedural_texture::name_to_algorithm(algorithm_name);
            } catch (const std::out_of_range&) {
                // Rethrown with the same exception type, so handlers for `std::out_of_range` still
                // match, but with the algorithm name from the configuration in the message.
                throw std::out_of_range("Unknown procedural texture algorithm: `" + algorithm_name + "`");
            }
            image = m_scene->get_asset_manager()->create_procedural_texture(name, algorithm);
            auto procedural = engine_asset<assets::procedural_texture>(image);
            if (const json* source = find_key(entry, "src_image")) {
                // The source name is copied into the link, which outlives this iteration. `this`
                // stays valid because the links run before the function returns.
                links.push_back([this, source_name = source->get<std::string>(), procedural] {
                    procedural->set_src_image(io::lookup(m_images, source_name));
                });
            }
            if (const json* sort = find_key(entry, "sort"))
                procedural->set_sort_order(io::number<int64_t>(*sort, "sort"));
            // "parameters" is read for this algorithm alone. The conversion expects text values,
            // so {"level": "2"} is accepted and {"level": 2} throws the library's type error.
            if (algorithm == interfaces::procedural_algorithm_type::NEURO_BEAUTIFICATION)
                if (const json* parameters = find_key(entry, "parameters"))
                    procedural->as_neuro_beautification_processed_texture()->set_parameters(
                        parameters->get<std::unordered_map<std::string, std::string>>());
        } else {
            VNT_THROW("not supported image type: " + type);
        }
        // The branches meet here, so an image is marked and entered in the table only after its
        // own settings were read without an exception.
        engine_asset<assets::image>(image)->set_serializable(true);
        m_images.emplace(name, image);
    }
    for (const auto& link : links) link();
}

// Creates audio tracks and videos, then applies the playback settings they share through the
// common media interface. Playback does not start here: it is queued in `first_actions`.
void scene_json_deserializer_1::get_media(const json& root, activation_actions& first_actions, activation_actions&) {
    const json* section = asset_section(root, "media");
    if (!section) return;
    auto& manager = assets();
    for (const auto& member : section->items()) {
        const std::string& name = member.key();
        const json& entry = member.value();
        const json* type_value = find_key(entry, "type");
        if (!type_value) VNT_THROW("Unspecified type in media " + name);
        const auto type = type_value->get<std::string>();
        std::shared_ptr<interfaces::media> media;
        if (type == "audio") {
            auto track = manager.create_audio_track(name);
            media = track->as_media();
            const json* file = find_key(entry, "file_name");
            // Without a file the track remains created, but the settings after the branches,
            // "play" included, are skipped. Videos follow the same rule.
            if (!file) continue;
            const auto path = file_name(*file);
            // Only a loading failure is tolerated: it is logged, and the track still receives its
            // playback settings. The name check stands outside the `try`, so an exception from it
            // ends the load.
            try {
                track->load(path);
            } catch (const resource_loading_error& e) {
                m_logger.info("%s", e.what());
            }
        } else if (type == "video") {
            auto image = manager.create_image(name, interfaces::image_type::VIDEO);
            engine_asset<assets::image>(image)->set_serializable(true);
            auto video = engine_asset<assets::video>(image);
            media = video->as_media();
            // A video is also an image, so it joins `m_images` and can be looked up there by name.
            // This comes before the file is looked for, so a video without one is in the table
            // too.
            m_images.emplace(name, image);
            if (const json* filtering = find_key(entry, "filtering")) {
                // A video is drawn without mipmaps: "trilinear" leaves its filtering as it is.
                const auto mode = filtering_mode(filtering->get<std::string>());
                if (mode && *mode != texture_filtering_mode::TRILINEAR) video->set_filtering_mode(*mode);
            }
            const json* file = find_key(entry, "file_name");
            if (!file) continue;
            // The load is started directly, not queued in `m_deferred` as for the files of
            // `get_images`, and before the playback range and looping are set.
            video->load(file_name(*file), std::make_shared<video_loading_result_listener_impl>());
        } else {
            VNT_THROW("Invalid media type: " + type);
        }
        if (const json* from = find_key(entry, "from")) media->set_start_position(io::number<float>(*from, "from"));
        if (const json* to = find_key(entry, "to")) media->set_end_position(io::number<float>(*to, "to"));
        if (const json* looped = find_key(entry, "looped")) media->set_looped(looped->get<bool>());
        // Only an explicit true queues playback. The action holds its own shared pointer to the
        // media, which keeps it alive until the action list is dropped.
        if (const json* play = find_key(entry, "play"); play && play->get<bool>())
            first_actions.push_back([media] { media->play(); });
    }
}

} // namespace vnt
