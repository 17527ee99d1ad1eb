#pragma once
// The effect manager as a host sees it: which effect is shown. It loads effect folders
// synchronously or on its loading thread, activates them on the drawing surface, falls back to the
// empty effect (the camera picture alone, URL "") when anything fails, unloads them, and tells
// error and activation listeners. Hosts reach the effect player's one manager through the player's
// `effect_manager` operation; the pointer owns nothing and is valid while the player lives.
//
// Threads: load, load_async, reload_config, unload, current and update take the effect player's
// render mutex for their whole run, and listeners are called with it held; size, volume and
// surface operations belong to the drawing thread. A synchronous load runs GL work: call it on the
// thread that owns the player's GL context.
//
// Errors: engine errors (std::logic_error for broken preconditions such as "Surface size invalid!",
// std::runtime_error otherwise) propagate to the caller; effect loading errors go to the error
// listeners with the domain "effect_manager".
//
// Exported: hosts hold and call these classes.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/effect_player/interfaces/effect.hpp"
#include "vnt/scene/interfaces/render_backend_type.hpp"
#include "vnt/types/listeners.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

struct size {
    int32_t width = 0;
    int32_t height = 0;
};

// The handles of an external render surface; all zero when none is set.
struct surface_data {
    int64_t gpu_device = 0;
    int64_t command_queue = 0;
    int64_t surface = 0;
};

// What reload_config did: a hot reload of the running effect (effect() is that effect itself and
// keeps it alive while the result is held), or an asynchronous load (effect() is its handle).
class VNT_EXPORT reload_result {
public:
    virtual ~reload_result() = default;
    virtual std::shared_ptr<interfaces::effect> effect() = 0;
    virtual bool hot_reload() = 0;
};

class VNT_EXPORT effect_manager {
public:
    virtual ~effect_manager() = default;

    virtual void add_error_listener(const std::shared_ptr<error_listener>& listener) = 0;
    virtual void remove_error_listener(const std::shared_ptr<error_listener>& listener) = 0;
    virtual void add_hint_listener(const std::shared_ptr<hint_listener>& listener) = 0;
    virtual void remove_hint_listener(const std::shared_ptr<hint_listener>& listener) = 0;
    virtual void add_effect_event_listener(const std::shared_ptr<effect_event_listener>& listener) = 0;
    virtual void remove_effect_event_listener(const std::shared_ptr<effect_event_listener>& listener) = 0;
    virtual void add_effect_activated_listener(const std::shared_ptr<effect_activated_listener>& listener) = 0;
    virtual void remove_effect_activated_listener(const std::shared_ptr<effect_activated_listener>& listener) = 0;

    // A new initialised effect for `url`, neither current nor loading (the effect itself, owned by
    // the caller); empty when the external-surface backend has no surface.
    virtual std::shared_ptr<interfaces::effect> create_effect(const std::string& url) = 0;
    // Makes an effect from create_effect current, without activating it; anything else raises
    // std::invalid_argument.
    virtual void set_current_effect(const std::shared_ptr<interfaces::effect>& effect) = 0;
    // Loads and activates the effect folder at once; returns its handle.
    virtual std::shared_ptr<interfaces::effect> load(const std::string& url) = 0;
    // Starts loading on the loading thread; the effect becomes current at an update after it is
    // loaded. Returns its handle (detached when no effect could be made), or the loading effect
    // itself when the same folder is loading already.
    virtual std::shared_ptr<interfaces::effect> load_async(const std::string& url) = 0;
    // Applies a new configuration to the current effect (std::logic_error without one).
    virtual std::shared_ptr<interfaces::reload_result> reload_config(const std::string& config) = 0;
    // Drops the current and the loading effect of the same folder; with neither left, the empty
    // effect is loaded at once.
    virtual void unload(const std::shared_ptr<interfaces::effect>& effect) = 0;
    // The handle of the current effect; never empty (detached when none is current).
    virtual std::shared_ptr<interfaces::effect> current() = 0;
    // Advances loading and activation; the effect player calls it at every draw with false.
    virtual void update(bool sync) = 0;
    virtual size effect_size() = 0;
    virtual size surface_size() = 0;
    // The volume set by the host, 1.0 until set.
    virtual float effect_volume() = 0;
    virtual void set_effect_volume(float volume) = 0;
    virtual void set_effect_size(int32_t width, int32_t height) = 0;
    virtual void set_render_surface(const surface_data& data) = 0;
    virtual void disable_surface_presentation() = 0;

    // What the effect folder needs, read without loading it.
    static effect_info get_effect_info(const std::string& url);
};

} // namespace vnt::interfaces
