/*
 * Draws the camera picture into an attachment and, depending on the mode, works on it further
 * before handing it out as one texture. Mode 0 is the camera alone, 1 the camera drawn with the
 * person mask and a transparency, 2 a blurred background and 3 an image, video or colour behind
 * the person. Each frame update() loads the camera planes, picks the shader variant for their
 * layout and checks whether an awaited video has a frame. The setters go through set_mode, which
 * keeps the encoder, the materials and the users of the output in step.
 */
#include "vnt/scene/internal/assets/images/camera_composer.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"

namespace vnt::assets {

// The composer's passes: the camera pass, then the blur passes (mode 2) or the background pass
// (mode 3). Every command selects all draws. Without the mask the camera pass draws the variant of
// the frame's camera layout; it is left out while its readers read the camera planes themselves.
class camera_composer_commands_encoder : public render_commands_encoder {
public:
    using variants = std::array<uint32_t, camera_material::layout_count>;
    using yuv_variants = std::array<uint32_t, 2 * camera_material::yuv_conversion_count>;

    // Pass indices and the drawable are looked up once, here, so the manager must already know the
    // mesh and both render targets. The material handles are kept as pipeline numbers. What can
    // change later (layout, conversion, mask, blur, background, folding) has a setter.
    camera_composer_commands_encoder(fxr_resources_manager* manager, uint64_t mesh, uint64_t camera_target,
                                     uint64_t camera_material, variants unmasked_camera_materials,
                                     yuv_variants yuv_camera_materials, camera_material::layout layout,
                                     std::size_t conversion, uint64_t background_target, uint64_t background_material,
                                     render_commands_encoder* blur, bool background, bool masked)
        : render_commands_encoder(manager), m_drawable(manager->get_mesh(mesh).drawables.at(0)),
          m_camera_pass(manager->get_pass(camera_target).fxr_pass_index),
          m_camera_pipeline(static_cast<uint32_t>(camera_material)),
          m_unmasked_camera_pipelines(unmasked_camera_materials), m_yuv_camera_pipelines(yuv_camera_materials),
          m_layout(static_cast<std::size_t>(layout)), m_conversion(conversion),
          m_background_pass(manager->get_pass(background_target).fxr_pass_index),
          m_background_pipeline(static_cast<uint32_t>(background_material)), m_blur(blur), m_background(background),
          m_masked(masked) {}

    void preprocess(const scene& /*scene*/, uint64_t& /*mask_bit*/, uint64_t& /*mask*/) override {}

    void encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) override {
        if (!m_folded) {
            // The camera pass comes first because the blur and background passes sample its
            // attachment. The masked pipeline serves modes 1 to 3, the unmasked ones mode 0.
            begin_pass(m_camera_pass, commands);
            encode_draw(m_masked ? m_camera_pipeline : unmasked_pipeline(), all_commands_mask, m_drawable, 0, commands,
                        0);
        }
        // The blur encoder belongs to the blur pipeline and is only borrowed; a null pointer means
        // that no blur runs.
        if (m_blur) m_blur->encode_commands(scene, commands);
        if (m_background) {
            begin_pass(m_background_pass, commands);
            encode_draw(m_background_pipeline, all_commands_mask, m_drawable, 0, commands, 0);
        }
    }

    fxr_resources_manager* get_manager() const { return m_manager; }
    void set_blur_encoder(render_commands_encoder* blur) { m_blur = blur; }
    void set_background(bool background) { m_background = background; }
    void set_masked(bool masked) { m_masked = masked; }
    void set_layout(camera_material::layout layout, std::size_t conversion) {
        m_layout = static_cast<std::size_t>(layout);
        m_conversion = conversion;
    }
    void set_folded(bool folded) { m_folded = folded; }

private:
    // A YUV frame draws the variant with its conversion as a constant.
    uint32_t unmasked_pipeline() const {
        // Only the two YUV layouts depend on the conversion. The others have one pipeline each,
        // found directly by layout number.
        const auto l = camera_material::layout(m_layout);
        if (l == camera_material::layout::nv12 || l == camera_material::layout::i420)
            return m_yuv_camera_pipelines[camera_composer::yuv_variant_index(l, m_conversion)];
        return m_unmasked_camera_pipelines[m_layout];
    }

    static void begin_pass(uint32_t pass, std::vector<::fxr::render_command>& commands) {
        ::fxr::render_command& c = commands.emplace_back();
        c.mask_ = all_commands_mask;
        c.kind_ = ::fxr::command_kind::begin_pass;
        c.target_ = pass;
        c.draw_id_ = no_draw_id;
    }

    uint32_t m_drawable;
    uint32_t m_camera_pass;
    uint32_t m_camera_pipeline;
    variants m_unmasked_camera_pipelines;
    yuv_variants m_yuv_camera_pipelines;
    std::size_t m_layout;
    std::size_t m_conversion;
    uint32_t m_background_pass;
    uint32_t m_background_pipeline;
    render_commands_encoder* m_blur;
    bool m_background;
    bool m_masked;
    bool m_folded = false;
};

namespace {

// Reports a video load to the composer without keeping it or the video alive.
class video_loading_result_listener_impl : public interfaces::video_loading_result_listener {
public:
    video_loading_result_listener_impl(std::weak_ptr<video> video, std::weak_ptr<camera_composer> composer, bool play,
                                       bool loop, uint64_t load)
        : m_video(std::move(video)), m_composer(std::move(composer)), m_play(play), m_loop(loop), m_load(load) {}

    // A video that has already been destroyed counts as a failed load. The composer compares the
    // load number it gets back with the one it waits for, so a late answer from a replaced load
    // changes nothing.
    void on_video_loaded(bool success) override {
        const auto loaded = m_video.lock();
        if (!success || !loaded) {
            if (const auto composer = m_composer.lock()) composer->on_video_failed(m_load);
            return;
        }
        const auto media = loaded->as_media();
        media->set_looped(m_loop);
        if (m_play) media->play();
        // A frame is fetched even when the video is not to play, because update() switches to the
        // video background only once has_frame() is true.
        loaded->fetch_frame();
    }

private:
    std::weak_ptr<video> m_video;
    std::weak_ptr<camera_composer> m_composer;
    bool m_play;
    bool m_loop;
    uint64_t m_load;
};

// The integer part of 255 * c + 0.49999997 in single precision, low 8 bits kept. Values beyond the
// 32-bit range (and NaN) are held at its ends first, so no conversion overflows.
uint8_t color_byte(float c) {
    // 1.0 gives 255. Values outside 0 to 1 wrap instead of saturating: 2.0 becomes 510 and keeps
    // 254, and -1.0 becomes -254 and keeps 2.
    float v = 255.f * c + 0.49999997f;
    if (std::isnan(v)) v = 0.f;
    // The upper bound is the largest float below 2^31; 2^31 itself would not fit the int32_t
    // conversion on the next line.
    v = std::clamp(v, -2147483648.f, 2147483520.f);
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFu);
}

texture_desc empty_camera_description(const std::string& name) {
    texture_desc desc;
    desc.name = name;
    desc.width = 0;
    desc.height = 0;
    desc.depth = 1;
    desc.layers = 1;
    desc.type = 0;
    desc.format = interfaces::pixel_format_type::R8;
    desc.filtering = 1;
    return desc;
}

} // namespace

// Both extension tests compare exactly and expect the dot and lower case, so ".PNG" and "png" do
// not match; set_background_image lowers the extension before it asks.
bool is_image_extension(const std::string& e) { return e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".ktx"; }

bool is_video_extension(const std::string& e) {
    static const char* const videos[] = {".mp4", ".avi", ".flv", ".mkv", ".mov", ".mts", ".webm", ".wmv", ".gif"};
    return std::any_of(std::begin(videos), std::end(videos), [&](const char* v) { return e == v; });
}

// Creates every asset first and links them afterwards. The masked camera material has to exist
// before the unmasked one and the layout variants, which are constructed from it.
camera_composer::camera_composer(std::string name, render_engine* engine, video_player* player)
    : procedural_texture(name, engine, interfaces::procedural_algorithm_type::CAMERA_COMPOSER) {
    m_y_texture = std::make_shared<camera_texture>(name + "_y_texture", engine);
    m_u_texture = std::make_shared<camera_texture>(name + "_u_texture", engine);
    m_v_texture = std::make_shared<camera_texture>(name + "_v_texture", engine);
    m_uv_texture = std::make_shared<camera_texture>(name + "_uv_texture", engine);
    m_rgba_texture = std::make_shared<camera_texture>(name + "_rgba_texture", engine);
    m_background_mask =
        segmentation_mask::create(name + "_bg_mask", interfaces::segmentation_mask_type::BACKGROUND, engine);
    m_mesh = std::make_shared<mesh>(name + "_mesh", engine);
    m_camera_material = std::make_shared<camera_material>(name + "_camera_material", engine, true);
    m_unmasked_camera_material =
        std::make_shared<camera_material>(name + "_unmasked_camera_material", engine, *m_camera_material);
    // Slot 0 is the general unmasked material, which gets all five planes below. The variants in
    // the other slots get only the planes of their own layout.
    m_camera_variants[0] = m_unmasked_camera_material;
    const std::pair<camera_material::layout, const char*> variants[] = {{camera_material::layout::nv12, "nv12"},
                                                                        {camera_material::layout::i420, "i420"},
                                                                        {camera_material::layout::rgb, "rgb"},
                                                                        {camera_material::layout::bgr, "bgr"},
                                                                        {camera_material::layout::argb, "argb"}};
    for (const auto& [layout, suffix] : variants) {
        const bool yuv = layout == camera_material::layout::nv12 || layout == camera_material::layout::i420;
        if (!yuv) {
            m_camera_variants[static_cast<std::size_t>(layout)] = std::make_shared<camera_material>(
                name + "_camera_material_" + suffix, engine, layout, *m_camera_material);
            continue;
        }
        // A YUV layout is drawn by the variant of the frame's conversion; the layout's slot holds
        // the first (BT.601 full range) for the frames before the first.
        for (std::size_t k = 0; k < camera_material::yuv_conversion_count; ++k)
            m_yuv_variants[yuv_variant_index(layout, k)] = std::make_shared<camera_material>(
                name + "_camera_material_" + suffix + "_" + std::to_string(k), engine, layout, *m_camera_material, k);
        m_camera_variants[static_cast<std::size_t>(layout)] = m_yuv_variants[yuv_variant_index(layout, 0)];
    }
    m_camera_attachment = std::make_shared<attachment>(name + "_camera_attachment", engine);
    m_camera_target = std::make_shared<render_target>(name + "_camera_RT", engine);
    m_blur.emplace(name + "_bg_blur", engine);
    m_background_texture = std::make_shared<texture>(name + "_vbg_texture", engine);
    m_background_video = std::make_shared<video>(name + "_vbg_video", engine);
    m_background_material = std::make_shared<vbg_material>(name + "_vbg_material", engine);
    m_background_attachment = std::make_shared<attachment>(name + "_vbg_attachment", engine);
    m_background_target = std::make_shared<render_target>(name + "_vbg_RT", engine);

    m_background_video->set_video_player(player);
    const std::pair<camera_texture*, interfaces::camera_texture_format> formats[] = {
        {m_y_texture.get(), interfaces::camera_texture_format::Y},
        {m_u_texture.get(), interfaces::camera_texture_format::U},
        {m_v_texture.get(), interfaces::camera_texture_format::V},
        {m_uv_texture.get(), interfaces::camera_texture_format::UV},
        {m_rgba_texture.get(), interfaces::camera_texture_format::RGBA}};
    for (const auto& [plane, format] : formats) {
        plane->set_format(format);
        engine->update_texture(plane->get_texture_id(), empty_camera_description(plane->get_name()));
    }
    // One mesh serves both the camera pass and the background pass.
    m_mesh->upload_geometry(make_triangle_geometry(name + "_mesh"));
    m_camera_material->add_image("tex_y", m_y_texture);
    m_camera_material->add_image("tex_u", m_u_texture);
    m_camera_material->add_image("tex_v", m_v_texture);
    m_camera_material->add_image("tex_uv", m_uv_texture);
    m_camera_material->add_image("tex_rgb", m_rgba_texture);
    m_camera_material->add_image("tex_bg_mask", m_background_mask);
    // The mask is left out here and for the layout variants, since these materials draw mode 0,
    // where update() resets the mask texture.
    for (const auto& [sampler, plane] :
         {std::pair{"tex_y", m_y_texture}, std::pair{"tex_u", m_u_texture}, std::pair{"tex_v", m_v_texture},
          std::pair{"tex_uv", m_uv_texture}, std::pair{"tex_rgb", m_rgba_texture}})
        m_unmasked_camera_material->add_image(sampler, plane);
    for (std::size_t k = 0; k < camera_material::yuv_conversion_count; ++k) {
        auto& nv12 = *m_yuv_variants[yuv_variant_index(camera_material::layout::nv12, k)];
        nv12.add_image("tex_y", m_y_texture);
        nv12.add_image("tex_uv", m_uv_texture);
        auto& i420 = *m_yuv_variants[yuv_variant_index(camera_material::layout::i420, k)];
        i420.add_image("tex_y", m_y_texture);
        i420.add_image("tex_u", m_u_texture);
        i420.add_image("tex_v", m_v_texture);
    }
    for (auto layout : {camera_material::layout::rgb, camera_material::layout::bgr, camera_material::layout::argb})
        m_camera_variants[static_cast<std::size_t>(layout)]->add_image("tex_rgb", m_rgba_texture);
    // The camera pass draws every pixel of its target, opaque: a clear before it is work whose
    // result nobody sees (2 ms a 1080p frame on llvmpipe's two threads).
    interfaces::attachment_info camera_info = m_camera_attachment->get_info();
    camera_info.load_op = interfaces::attachment_load_op::LOAD;
    m_camera_attachment->set_info(camera_info);
    m_camera_target->add_attachment(m_camera_attachment);
    // The camera attachment is the input of both later stages, linked once; switching between
    // modes 2 and 3 therefore changes only which passes are encoded.
    m_blur->set_source_texture(m_camera_attachment);
    m_background_material->add_image("s_src_texture", m_camera_attachment);
    m_background_target->add_attachment(m_background_attachment);
}

camera_composer::~camera_composer() = default;

std::array<std::shared_ptr<camera_texture>, 5> camera_composer::get_camera_textures() const {
    return {m_y_texture, m_u_texture, m_v_texture, m_uv_texture, m_rgba_texture};
}

// The id depends on the mode, so a material that sampled the composer before a mode change holds
// the wrong texture until set_mode adds the image to it again.
uint64_t camera_composer::get_texture_id() const {
    switch (m_mode) {
    case 2:
        return m_blur->get_output_texture();
    case 3:
        return m_background_attachment->get_texture_id();
    default:
        return m_camera_attachment->get_texture_id();
    }
}

std::shared_ptr<interfaces::camera_composer> camera_composer::as_camera_composer() {
    return std::static_pointer_cast<camera_composer>(shared_from_this());
}

// Without an image in the frame nothing is refreshed, and a video that is waiting to become the
// background waits for a later frame too.
void camera_composer::update(frame_data& frame) {
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    // An image with 8-bit channels fills the one packed texture. Any other is read as YUV: Y
    // always, then separate U and V for i420, or the joint UV plane otherwise.
    if (image->has_data<bpc8_image_t>()) {
        m_rgba_texture->update(frame);
    } else {
        m_y_texture->update(frame);
        // A packed frame leaves the last conversion in place; unmasked_pipeline() looks at it only
        // for the YUV layouts.
        m_yuv_conversion = camera_material::yuv_conversion_index(image->get_data<yuv_image_t>().get_yuv_format());
        if (image->get_data<yuv_image_t>().get_yuv_format().format == yuv_format::i420) {
            m_u_texture->update(frame);
            m_v_texture->update(frame);
        } else {
            m_uv_texture->update(frame);
        }
    }
    m_camera_material->update(frame);
    m_unmasked_camera_material->update(frame);
    const camera_material::layout layout = camera_material::layout_of(*image);
    m_layout = layout;
    // For the layout `any` there is no special variant to refresh; the general unmasked material
    // was updated just above.
    if (layout != camera_material::layout::any) get_camera_variant()->update(frame);
    // Before the first encoder request there is nobody to tell; the encoder then takes m_layout
    // and m_yuv_conversion from its constructor.
    if (m_encoder) m_encoder->set_layout(layout, m_yuv_conversion);
    // Mode 0 draws without the person mask, so its texture is dropped instead of being refreshed.
    if (m_mode == 0)
        m_background_mask->reset_texture();
    else
        m_background_mask->update(frame);
    m_background_video->update(frame);
    // The switch waits for a frame, so the previous mode stays on screen while the video loads.
    if (m_video_pending && m_background_video->has_frame()) apply_video_background();
}

// The encoder is made from the state at the first call, and later changes reach it through its
// setters. A different manager passed later is not taken over.
render_commands_encoder* camera_composer::get_commands_encoder(fxr_resources_manager* manager) {
    if (!m_encoder)
        m_encoder = std::make_unique<camera_composer_commands_encoder>(
            manager, m_mesh->get_render_handle(), m_camera_target->get_render_handle(),
            m_camera_material->get_render_handle(), variant_pipelines(), yuv_variant_pipelines(), m_layout,
            m_yuv_conversion, m_background_target->get_render_handle(), m_background_material->get_render_handle(),
            m_mode == 2 ? m_blur->get_commands_encoder(manager) : nullptr, m_mode == 3, m_mode != 0);
    // Folding is not a constructor argument, so a value set before the encoder existed is handed
    // over here.
    m_encoder->set_folded(m_camera_pass_folded);
    return m_encoder.get();
}

void camera_composer::set_camera_pass_folded(bool folded) {
    m_camera_pass_folded = folded;
    if (m_encoder) m_encoder->set_folded(folded);
}

std::array<uint32_t, 2 * camera_material::yuv_conversion_count> camera_composer::yuv_variant_pipelines() const {
    std::array<uint32_t, 2 * camera_material::yuv_conversion_count> pipelines{};
    for (std::size_t i = 0; i < pipelines.size(); ++i)
        pipelines[i] = static_cast<uint32_t>(m_yuv_variants[i]->get_render_handle());
    return pipelines;
}

std::array<uint32_t, camera_material::layout_count> camera_composer::variant_pipelines() const {
    std::array<uint32_t, camera_material::layout_count> pipelines{};
    for (std::size_t i = 0; i < pipelines.size(); ++i)
        pipelines[i] = static_cast<uint32_t>(m_camera_variants[i]->get_render_handle());
    return pipelines;
}

// Choosing a mode also cancels a background video that is still awaited, along with the settings
// parked for it. This happens even when the mode stays the same: setting a new image in mode 3
// must keep an older video from replacing it a few frames later.
void camera_composer::set_mode(int mode) {
    m_video_pending = false;
    // With no load number to match, a failure reported afterwards is ignored by on_video_failed.
    m_pending_load = 0;
    m_pending_transparency.reset();
    m_pending_rotation.reset();
    m_pending_scale.reset();
    m_pending_content_mode.reset();
    m_pending_clear_color.reset();
    if (mode == m_mode) return;
    if (m_encoder) {
        // The old stage is switched off before the new one is switched on. Going from 2 to 3
        // clears the blur pointer and sets the background flag, so the two are never encoded
        // together.
        if (m_mode == 2) m_encoder->set_blur_encoder(nullptr);
        if (m_mode == 3) m_encoder->set_background(false);
        if (mode == 2) m_encoder->set_blur_encoder(m_blur->get_commands_encoder(m_encoder->get_manager()));
        if (mode == 3) m_encoder->set_background(true);
        m_encoder->set_masked(mode != 0);
    }
    // Only mode 1 uses the camera materials' transparency. Left at 0.3, say, it would carry over
    // into the camera picture that the blur and background passes read.
    if (mode != 1) {
        m_camera_material->set_transparency(0.f);
        for (const auto& variant : m_camera_variants) variant->set_transparency(0.f);
        for (const auto& variant : m_yuv_variants) variant->set_transparency(0.f);
    }
    m_mode = mode;

    // The output texture has changed with the mode, so every material that samples the composer
    // gets the image again under the same sampler name to pick up the new id.
    const auto self = as_image();
    // A copy, because get_materials() returns the live list, and attaching or detaching a material
    // inside the loop would invalidate the iteration.
    const std::vector<material*> users = get_materials();
    for (material* user : users) {
        const auto samplers = user->get_samplers();
        const auto images = user->get_images();
        const auto found = std::find(images.begin(), images.end(), self);
        // Samplers and images are parallel lists: the position of the composer among the images
        // gives its sampler name. Only the first match is linked again.
        if (found != images.end()) user->add_image(samplers[std::size_t(found - images.begin())], self);
    }
}

// Numbers start at 1, and 0 means that no load is awaited. If load 2 starts while load 1 is
// running, a failure of load 1 no longer matches and leaves load 2 alone.
uint64_t camera_composer::begin_video_load() {
    m_pending_load = ++m_video_loads;
    return m_pending_load;
}

void camera_composer::on_video_failed(uint64_t load) {
    if (load != 0 && load == m_pending_load) set_background_image(std::string(), false, false);
}

// The extension decides between image and video. An empty path means the camera alone, and an
// unknown extension also returns to the camera before it throws.
void camera_composer::set_background_image(const std::string& path, bool play, bool loop) {
    if (path.empty()) {
        set_mode(0);
        return;
    }
    std::string extension = path_to_utf8(utf8_to_path(path).extension());
    // Only the letters A to Z are lowered, independent of the locale, so ".JPG" is found as ".jpg"
    // and the bytes of other UTF-8 characters stay as they are.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (is_image_extension(extension)) {
        try {
            m_background_texture->load(path);
        } catch (...) {
            // A failed load leaves the camera alone instead of a half-set background, and the
            // caller still gets the error.
            set_mode(0);
            throw;
        }
        m_background_material->add_image("s_bg_texture", m_background_texture);
        m_background_material->set_background_size(m_background_texture->get_width(),
                                                   m_background_texture->get_height());
        set_mode(3);
        return;
    }
    if (is_video_extension(extension)) {
        const uint64_t load = begin_video_load();
        auto listener = std::make_shared<video_loading_result_listener_impl>(
            m_background_video, std::static_pointer_cast<camera_composer>(shared_from_this()), play, loop, load);
        // The result says whether the outcome is already known when the call returns. If not,
        // m_video_pending makes update() finish the switch and makes the setters park their values
        // meanwhile.
        const bool known = m_background_video->load_and_report(path, listener);
        if (!known) {
            m_video_pending = true;
            return;
        }
        // The listener has answered: a failure already returned to the camera alone.
        if (m_pending_load == load) apply_video_background();
        return;
    }
    set_mode(0);
    VNT_THROW("Unknown type of background image");
}

void camera_composer::set_background_image_by_fd(int fd) {
    try {
        m_background_texture->load_by_fd(fd);
    } catch (...) {
        set_mode(0);
        throw;
    }
    m_background_material->add_image("s_bg_texture", m_background_texture);
    m_background_material->set_background_size(m_background_texture->get_width(), m_background_texture->get_height());
    set_mode(3);
}

void camera_composer::set_background_video_by_fd(int fd, bool play, bool loop) {
    // Set before the load, because a failure may be reported during the call; on_video_failed then
    // clears the flag through set_mode(0). Set afterwards, it would leave the composer waiting for
    // a video that will not come.
    m_video_pending = true;
    const uint64_t load = begin_video_load();
    auto listener = std::make_shared<video_loading_result_listener_impl>(
        m_background_video, std::static_pointer_cast<camera_composer>(shared_from_this()), play, loop, load);
    try {
        m_background_video->load_by_fd(fd, listener);
    } catch (...) {
        set_mode(0);
        throw;
    }
}

// Links the video and applies the settings parked while it loaded. Those that were not touched
// keep the value the background material already has.
void camera_composer::apply_video_background() {
    m_background_material->add_image("s_bg_texture", m_background_video);
    m_background_material->set_background_size(m_background_video->get_width(), m_background_video->get_height());
    if (m_pending_transparency) m_background_material->set_transparency(*m_pending_transparency);
    if (m_pending_rotation) m_background_material->set_rotation(*m_pending_rotation);
    if (m_pending_scale) m_background_material->set_scale((*m_pending_scale)[0], (*m_pending_scale)[1]);
    if (m_pending_content_mode) m_background_material->set_content_mode(*m_pending_content_mode);
    if (m_pending_clear_color) {
        const auto& c = *m_pending_clear_color;
        m_background_material->set_clear_color(c[0], c[1], c[2], c[3]);
    }
    // This must stay last, since set_mode clears the parked values read above.
    set_mode(3);
}

std::shared_ptr<interfaces::image> camera_composer::get_background_image() const { return m_background_texture; }

std::shared_ptr<interfaces::video> camera_composer::get_background_video() const { return m_background_video; }

void camera_composer::enable_blur(bool enable) {
    if (enable)
        set_mode(2);
    else if (m_mode == 2)
        set_mode(0);
}

void camera_composer::set_blur_radius(int radius) {
    // Radius 0 ends an active blur. In the other modes it is only stored, and the pipeline raises
    // it to 1.
    if (radius == 0 && m_mode == 2) {
        set_mode(0);
        return;
    }
    // Negative values are cut to 0 before the conversion. -3 thus ends up as radius 1, whereas
    // converted directly it would be a huge unsigned number and clamp to 4.
    m_blur->set_radius(static_cast<uint32_t>(std::max(radius, 0)));
}

void camera_composer::set_transparency_factor(float factor) {
    // While a video is awaited, this setter and the ones below only note the value, so the
    // background still on screen does not change; the last value set before the switch counts.
    if (m_video_pending) {
        m_pending_transparency = factor;
        return;
    }
    if (m_mode == 0 || m_mode == 1) {
        // Fully transparent means the camera alone, opaque.
        m_camera_material->set_transparency(factor == 1.f ? 0.f : factor);
        for (const auto& variant : m_camera_variants) variant->set_transparency(factor == 1.f ? 0.f : factor);
        for (const auto& variant : m_yuv_variants) variant->set_transparency(factor == 1.f ? 0.f : factor);
        // In modes 0 and 1 the factor itself picks the mode: 0.3 gives mode 1 with that
        // transparency, 1 gives mode 0. In modes 2 and 3 only the background material receives it.
        set_mode(factor == 1.f ? 0 : 1);
    }
    m_background_material->set_transparency(factor);
}

void camera_composer::set_rotation(float rotation) {
    if (m_video_pending) {
        m_pending_rotation = rotation;
        return;
    }
    m_background_material->set_rotation(rotation);
}

void camera_composer::set_scale(float x, float y) {
    if (m_video_pending) {
        m_pending_scale = std::array<float, 2>{x, y};
        return;
    }
    m_background_material->set_scale(x, y);
}

void camera_composer::set_content_mode(int mode) {
    if (m_video_pending) {
        m_pending_content_mode = mode;
        return;
    }
    m_background_material->set_content_mode(mode);
}

void camera_composer::set_clear_color(float r, float g, float b, float a) {
    if (m_video_pending) {
        m_pending_clear_color = std::array<float, 4>{r, g, b, a};
        return;
    }
    m_background_material->set_clear_color(r, g, b, a);
}

void camera_composer::set_background_color(float r, float g, float b, float a) {
    unsigned char bytes[4] = {color_byte(r), color_byte(g), color_byte(b), color_byte(a)};
    // The data refers to the local array without owning it, so the upload must be done with the
    // bytes when it returns.
    m_background_texture->upload(
        {data_t::create_non_owning(bytes, sizeof bytes), 1, 1, interfaces::pixel_format_type::RGBA8});
    // The colour is a picture of one pixel. Size, rotation, scale, content mode and transparency
    // are set afresh, because values left from an earlier image or video would otherwise apply to
    // it.
    m_background_material->set_background_size(1, 1);
    m_background_material->set_rotation(0.f);
    m_background_material->set_scale(1.f, 1.f);
    m_background_material->set_content_mode(0);
    m_background_material->set_transparency(1.f);
    m_background_material->add_image("s_bg_texture", m_background_texture);
    // Besides showing the colour, this drops a video that is still awaited.
    set_mode(3);
}

} // namespace vnt::assets
