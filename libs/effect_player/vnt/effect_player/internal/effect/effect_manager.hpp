#pragma once
// The effect manager: decides which effect is shown. It creates effect contexts for effect
// folders, loads them on the caller's thread (load) or on its one loading thread (load_async),
// activates the loaded effect at an update on the drawing thread, falls back to the empty effect
// (URL "") when anything fails, unloads effects, and forwards the event bus's effect events,
// feature parameters, touches and gestures.
//
// Folders are compared with one trailing "/" removed. A loading context is matched by the resolved
// URL it was made for (its own url stays empty until it is read). Each context is read once: a
// synchronous load that takes a loading context over waits for its reading. The loading thread's
// continuations hold their context weakly, so a dropped loading context is released.
//
// Threads and locks: see interfaces/effect_manager.hpp; the render mutex is the effect player's,
// held by reference. surface_created, surface_changed and surface_destroyed are the drawing
// thread's. Engine-internal.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vnt/async/scheduler.hpp"
#include "vnt/async/task.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/internal/effect/effect_context.hpp"
#include "vnt/effect_player/internal/effect/gyroscope.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/types/listeners.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/logged_object.hpp"
#include "vnt/utils/observable.hpp"

namespace vnt {

class audio_manager;
class scene_effect_context;
class video_player;

class effect_manager : public logged_object, public interfaces::effect_manager {
public:
    effect_manager(event_manager& events, audio_manager& audio, video_player& video, gyroscope& gyro, size fx_size,
                   std::recursive_mutex& render_mutex, interfaces::render_backend_type backend);
    ~effect_manager() override;
    effect_manager(const effect_manager&) = delete;
    effect_manager& operator=(const effect_manager&) = delete;

    void add_error_listener(const std::shared_ptr<interfaces::error_listener>& listener) override;
    void remove_error_listener(const std::shared_ptr<interfaces::error_listener>& listener) override;
    void add_hint_listener(const std::shared_ptr<interfaces::hint_listener>& listener) override;
    void remove_hint_listener(const std::shared_ptr<interfaces::hint_listener>& listener) override;
    void add_effect_event_listener(const std::shared_ptr<interfaces::effect_event_listener>& listener) override;
    void remove_effect_event_listener(const std::shared_ptr<interfaces::effect_event_listener>& listener) override;
    void add_effect_activated_listener(const std::shared_ptr<interfaces::effect_activated_listener>& listener) override;
    void
    remove_effect_activated_listener(const std::shared_ptr<interfaces::effect_activated_listener>& listener) override;
    // Not in the host interface: the player and the frame processors hear feature parameters.
    void add_feature_params_listener(const std::shared_ptr<feature_params_listener>& listener);
    void remove_feature_params_listener(const std::shared_ptr<feature_params_listener>& listener);

    std::shared_ptr<interfaces::effect> create_effect(const std::string& url) override;
    void set_current_effect(const std::shared_ptr<interfaces::effect>& effect) override;
    std::shared_ptr<interfaces::effect> load(const std::string& url) override;
    std::shared_ptr<interfaces::effect> load_async(const std::string& url) override;
    std::shared_ptr<interfaces::reload_result> reload_config(const std::string& config) override;
    void unload(const std::shared_ptr<interfaces::effect>& effect) override;
    std::shared_ptr<interfaces::effect> current() override;
    void update(bool sync) override;
    interfaces::size effect_size() override;
    interfaces::size surface_size() override;
    float effect_volume() override;
    void set_effect_volume(float volume) override;
    void set_effect_size(int32_t width, int32_t height) override;
    void set_render_surface(const interfaces::surface_data& data) override;
    void disable_surface_presentation() override;

    // The drawing surface, as the effect player reports it.
    void surface_created(size surface);
    void surface_changed(size surface);
    void surface_destroyed();
    // The current context under the render mutex (empty when none).
    std::shared_ptr<effect_context> current_effect_context();

private:
    std::shared_ptr<effect_context> create_effect_context(const std::string& url);
    std::shared_ptr<scene_effect_context> create_scene_context(const std::string& url);
    void activate_current_effect();
    // activate_current_effect; when it throws, the current slot is emptied before the error goes on.
    void activate_or_drop_current_effect();
    std::string resolve_url(const std::string& url);
    bool has_surface_data() const;
    void on_error(const std::string& domain, const std::string& message);
    void on_effect_activated(const std::string& url);
    std::shared_ptr<interfaces::effect> load_async(const std::string& url, const std::string& config);
    std::shared_ptr<scene_effect_context> make_scene_context();
    // Reports a failed reading of `effect` and loads the empty effect in its place.
    void fall_back_after_failed_load(const std::shared_ptr<effect_context>& effect);
    // Empties the loading slot; the context a failed or dropped load gave up its base URL for gets
    // it back when it stays current.
    void drop_loading_effect();

    smart_ptr_observable<std::shared_ptr<interfaces::error_listener>> m_error_listeners;
    smart_ptr_observable<std::shared_ptr<interfaces::hint_listener>> m_hint_listeners;
    smart_ptr_observable<std::shared_ptr<interfaces::effect_event_listener>> m_effect_event_listeners;
    smart_ptr_observable<std::shared_ptr<interfaces::effect_activated_listener>> m_effect_activated_listeners;
    smart_ptr_observable<std::shared_ptr<feature_params_listener>> m_feature_params_listeners;
    event_manager& m_event_manager;
    size m_fx_size;
    size m_surface_size;
    audio_manager& m_audio_manager;
    video_player& m_video_player;
    gyroscope& m_gyroscope;
    std::optional<float> m_effect_volume;
    std::shared_ptr<effect_context> m_current_effect;
    std::shared_ptr<effect_context> m_loading_effect;
    // The resolved URL the loading context was made for.
    std::string m_loading_url;
    async::threadpool_scheduler m_scheduler{1};
    std::recursive_mutex& m_render_mutex;
    interfaces::surface_data m_surface_data;
    bool m_surface_presentation = true;
    interfaces::render_backend_type m_render_backend_type;
    std::string m_effect_url;
    async::task<void> m_load_task;
};

} // namespace vnt
