/*
 * Adapts the application's effect player interface to the engine's. A camera buffer goes through
 * push_frame, which wraps its planes as an engine image without copying pixels, and a later draw
 * renders it. Script calls first look up the current effect and do nothing when there is none. The
 * engine's frame duration events are narrowed to one notification that a frame was taken.
 */
#include "vnt/kpl/effect_player.hpp"

#include <iostream>
#include <utility>

#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/interfaces/effect_player_configuration.hpp"
#include "vnt/effect_player/interfaces/frame_processor.hpp"
#include "vnt/effect_player/interfaces/processor_configuration.hpp"

namespace vnt::kpl {

namespace {

// Values above 3 are not reduced modulo 4: 5 gives deg_0, not deg_90.
camera_orientation orientation_of(std::uint32_t value) {
    switch (value) {
    case 1:
        return camera_orientation::deg_90;
    case 2:
        return camera_orientation::deg_180;
    case 3:
        return camera_orientation::deg_270;
    default:
        return camera_orientation::deg_0;
    }
}

// An empty result means the format is not one of the packed 8-bit ones; make_engine_image uses
// that to tell packed from planar buffers.
std::optional<::vnt::interfaces::pixel_format> bpc8_format_of(pixel_buffer_format format) {
    using engine = ::vnt::interfaces::pixel_format;
    switch (format) {
    case pixel_buffer_format::bpc8_rgb:
        return engine::rgb;
    case pixel_buffer_format::bpc8_bgr:
        return engine::bgr;
    case pixel_buffer_format::bpc8_rgba:
        return engine::rgba;
    case pixel_buffer_format::bpc8_bgra:
        return engine::bgra;
    case pixel_buffer_format::bpc8_argb:
        return engine::argb;
    default:
        return std::nullopt;
    }
}

yuv_format_t yuv_format_of(pixel_buffer_format format) {
    using f = pixel_buffer_format;
    const bool full = format == f::nv12_bt601_full || format == f::nv12_bt709_full || format == f::i420_bt601_full ||
                      format == f::i420_bt709_full;
    const bool bt709 = format == f::nv12_bt709_full || format == f::nv12_bt709_video || format == f::i420_bt709_full ||
                       format == f::i420_bt709_video;
    yuv_format_t yuv{};
    yuv.range = full ? color_range::full : color_range::video;
    yuv.standard = bt709 ? color_std::bt709 : color_std::bt601;
    yuv.format = is_i420(format) ? yuv_format::i420 : yuv_format::nv12;
    return yuv;
}

} // namespace

std::optional<full_image_t> make_engine_image(const std::shared_ptr<interfaces::pixel_buffer>& buffer,
                                              std::uint32_t orientation, bool require_mirroring) {
    // The buffer is dereferenced at once, so it must not be null. The format is classified before
    // any plane is touched, so an unsupported buffer costs nothing more than this check.
    const pixel_buffer_format format = buffer->format();
    const bool nv12 = is_nv12(format);
    const bool i420 = is_i420(format);
    const auto bpc8 = bpc8_format_of(format);
    if (!bpc8 && !nv12 && !i420) return std::nullopt;

    const image_format image(static_cast<std::uint32_t>(buffer->width()), static_cast<std::uint32_t>(buffer->height()),
                             orientation_of(orientation), require_mirroring, 0, std::nullopt);
    // Each plane pointer shares ownership of the whole buffer, so whatever returns the buffer's memory
    // (a camera buffer going back to its driver) waits until the engine lets go of the image.
    auto plane = [&buffer](std::int32_t index) {
        // The aliasing constructor takes the reference count from the buffer and only the address
        // from data(index). The pointer returned by data is dropped at the end of this statement,
        // so the address has to stay valid for as long as the buffer object lives.
        return std::shared_ptr<unsigned char>(buffer, buffer->data(index).get());
    };
    // The format decides how many planes are read: one for packed pixels, two for nv12, three for
    // i420. The last return is reached only by i420, because other formats have already left.
    if (bpc8) return full_image_t(bpc8_image_t(plane(0), *bpc8, image));
    if (nv12) return full_image_t(yuv_image_t(plane(0), plane(1), image, yuv_format_of(format)));
    return full_image_t(yuv_image_t(plane(0), plane(1), plane(2), image, yuv_format_of(format)));
}

namespace {

// Turns the recognizer's duration event into a plain signal; the durations themselves are ignored.
// The function is called without a check, so it must not be empty, which set_frame_taken_callback
// ensures.
class frame_taken_listener : public ::vnt::interfaces::frame_duration_listener {
public:
    explicit frame_taken_listener(std::function<void()> taken) : m_taken(std::move(taken)) {}
    void on_recognizer_frame_duration_changed(float, float) override { m_taken(); }
    void on_camera_frame_duration_changed(float, float) override {}
    void on_render_frame_duration_changed(float, float) override {}

private:
    std::function<void()> m_taken;
};

} // namespace

// The function must not be empty, because on_script_result calls it unchecked and an empty
// std::function throws. eval_js creates this object only for a non-empty one.
js_callback::js_callback(interfaces::effect_player::result_function function) : m_function(std::move(function)) {}

void js_callback::on_script_result(const std::string& result) { m_function(result); }

// The render backend is a static setting, chosen first so that it is in place when the constructor
// creates the engine player.
std::shared_ptr<interfaces::effect_player> interfaces::effect_player::create(std::int32_t width, std::int32_t height) {
    ::vnt::interfaces::effect_player::set_render_backend(::vnt::interfaces::render_backend_type::opengl);
    return std::make_shared<kpl::effect_player>(width, height);
}

effect_player::effect_player(std::int32_t width, std::int32_t height)
    : m_player(::vnt::interfaces::effect_player::create(
          ::vnt::interfaces::effect_player_configuration::create(width, height))) {
    // The future filter is switched off twice, on the player here and in the processor
    // configuration below; keep the two in step.
    m_player->set_recognizer_use_future_filter(false);
    m_player->set_render_consistency_mode(::vnt::interfaces::consistency_mode::mode_4);
    // Each frame is pushed before the draw that shows it and the next one only after that draw has
    // taken its recognition: recognition runs in the push (the synchronous realtime processor puts
    // the player's recognizer in its synchronous mode), so the draw shows the frame just pushed.
    // With an asynchronous recognizer the draw comes before the frame's cycle has ended and shows
    // the previous frame again, one camera interval late.
    const auto configuration = ::vnt::interfaces::processor_configuration::create();
    configuration->set_use_future_filter(false);
    m_player->set_frame_processor(::vnt::interfaces::frame_processor::create_realtime_processor(
        ::vnt::interfaces::realtime_processor_mode::synchronous, configuration));
}

void effect_player::surface_created(std::int32_t width, std::int32_t height) {
    m_player->surface_created(width, height);
    // Repeats the size through surface_changed because only that path also passes it to the effect
    // manager.
    surface_changed(width, height);
}

void effect_player::surface_changed(std::int32_t width, std::int32_t height) {
    m_player->surface_changed(width, height);
    // Without a manager only the player learns the new size.
    if (auto manager = m_player->effect_manager()) manager->set_effect_size(width, height);
}

void effect_player::surface_destroyed() { m_player->surface_destroyed(); }

// True means only that a manager was there to take the path; nothing here checks whether the
// effect loaded.
bool effect_player::load_effect(const std::string& path) {
    auto manager = m_player->effect_manager();
    if (!manager) return false;
    manager->load(path);
    return true;
}

std::shared_ptr<::vnt::interfaces::effect> effect_player::current_effect() {
    auto manager = m_player->effect_manager();
    if (!manager) {
        std::cout << "[Error] effect manager not initialized" << std::endl;
        return nullptr;
    }
    // A null effect is reported and still returned, so callers have a single null check for both
    // failures.
    auto effect = manager->current();
    if (!effect) std::cout << "[Error] effect not loaded" << std::endl;
    return effect;
}

// True means the call was handed to an effect, not that the script has such a method.
bool effect_player::call_js_method(const std::string& method, const std::string& params) {
    auto effect = current_effect();
    if (!effect) return false;
    effect->call_js_method(method, params);
    return true;
}

// Without a current effect the script is dropped and result is never called, so a caller must not
// wait for it unconditionally.
void effect_player::eval_js(const std::string& script, result_function result) {
    auto effect = current_effect();
    if (!effect) return;
    std::shared_ptr<::vnt::interfaces::js_callback> callback;
    // An empty result leaves the callback null, so the script runs with no one to report to.
    if (result) callback = std::make_shared<js_callback>(std::move(result));
    effect->eval_js(script, std::move(callback));
}

void effect_player::pause() { m_player->playback_pause(); }
void effect_player::resume() { m_player->playback_play(); }
void effect_player::stop() { m_player->playback_stop(); }

void effect_player::push_frame(std::shared_ptr<interfaces::pixel_buffer> image, std::uint32_t orientation,
                               bool require_mirroring) {
    // A frame in an unsupported format is dropped without an error. For the others, the engine
    // image holds its own share of the buffer, so the caller may release its pointer after this
    // call.
    if (auto engine_image = make_engine_image(image, orientation, require_mirroring))
        m_player->push_frame(std::move(*engine_image));
}

std::int64_t effect_player::draw() { return m_player->draw(); }

void effect_player::set_leave_last_pass(bool leave) { m_player->set_leave_last_pass(leave); }

std::uint32_t effect_player::left_framebuffer() { return m_player->left_framebuffer(); }

void effect_player::set_frame_taken_callback(std::function<void()> taken) {
    // The old listener goes first, so at most one is registered at a time. The member keeps the
    // pointer because removal needs the same object that was added. An empty function therefore
    // just unregisters.
    if (m_taken_listener) m_player->remove_frame_duration_listener(m_taken_listener);
    m_taken_listener = nullptr;
    if (!taken) return;
    m_taken_listener = std::make_shared<frame_taken_listener>(std::move(taken));
    m_player->add_frame_duration_listener(m_taken_listener);
}

} // namespace vnt::kpl
