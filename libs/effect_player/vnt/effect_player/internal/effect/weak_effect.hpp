#pragma once
// The handle through which hosts hold effects, the result of reload_config, and the short effect
// name the effect manager writes into its log lines.
//
// A weak_effect forwards every operation to its effect context while the context exists (the
// context stays alive for the call) and does nothing once the manager released it: empty results,
// status `failed`, callbacks never called. It never re-targets; a handle made from an empty
// pointer is detached from the start. Any thread; the handle adds no lock. Engine-internal.
#include <memory>
#include <string>

#include "vnt/effect_player/interfaces/effect.hpp"
#include "vnt/effect_player/interfaces/effect_manager.hpp"

namespace vnt {

class weak_effect : public interfaces::effect {
public:
    explicit weak_effect(const std::shared_ptr<interfaces::effect>& effect) : m_effect(effect) {}

    std::string url() override;
    void call_js_method(const std::string& method, const std::string& params) override;
    void eval_js(const std::string& script, std::shared_ptr<interfaces::js_callback> callback) override;
    std::string eval_js_sync(const std::string& script) override;
    void reset() override;
    void update() override;
    // A pointer that owns nothing: valid while the context exists and keeps that scene.
    std::shared_ptr<interfaces::scene> scene() override;
    void deserialize(const std::string& url, const std::string& config) override;
    void activate(int32_t fx_width, int32_t fx_height, int32_t surface_width, int32_t surface_height) override;
    void dump_fs(const std::string& path) override;
    void dump() override;
    std::string dump_json() override;
    interfaces::effect_status status() override;

    // The context while it exists.
    std::shared_ptr<interfaces::effect> target() const { return m_effect.lock(); }

private:
    std::weak_ptr<interfaces::effect> m_effect;
};

class reload_result : public interfaces::reload_result {
public:
    reload_result(std::shared_ptr<interfaces::effect> effect, bool hot_reload)
        : m_effect(std::move(effect)), m_hot_reload(hot_reload) {}

    std::shared_ptr<interfaces::effect> effect() override { return m_effect; }
    bool hot_reload() override { return m_hot_reload; }

private:
    const std::shared_ptr<interfaces::effect> m_effect;
    const bool m_hot_reload;
};

// The last component of a path, "/" and "\" both separators, trailing separators skipped:
// "effects/Makeup/" gives "Makeup"; "" and "//" give "".
std::string get_directory_name_from_url(const std::string& url);

} // namespace vnt
