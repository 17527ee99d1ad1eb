#pragma once
// One loaded effect as a host sees it: its folder, script calls and evaluations, reset, the
// per-frame update, its scene, loading, activation, writing the scene back and its loading status;
// and the host's receiver of script results. The effect manager hands effects out as handles
// (vnt::weak_effect) that forward to the engine's effect context while it exists and do nothing
// (empty results, status `failed`) once it is gone.
//
// Threads: script calls and evaluations may come from any thread; they are queued and run on the
// thread that draws, at the next update, in the order they were queued. Everything else belongs to
// the drawing thread (or a caller holding the effect player's render mutex).
//
// Exported: hosts hold, call and derive from these classes.
#include <cstdint>
#include <memory>
#include <string>

#include "vnt/scene/interfaces/scene.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

enum class effect_status : int32_t {
    created = 0, // constructed, loading not begun
    loading = 1, // reading the effect
    loaded = 2,  // read, ready to activate
    failed = 3,  // reading failed, or the effect is gone
};

// The host's receiver of a script result; called on the thread that draws, during its draw.
class VNT_EXPORT js_callback {
public:
    virtual ~js_callback() = default;
    virtual void on_script_result(const std::string& result) = 0;
};

class VNT_EXPORT effect {
public:
    virtual ~effect() = default;

    // The effect folder, ending in "/" (empty for the empty effect and before loading).
    virtual std::string url() = 0;
    // Queues JSON.stringify(method(argument)) with the result dropped. The argument is `params`
    // unchanged when it is quoted with ' or " at both ends, else '<params>'. The parameters are
    // script text by design and are not escaped: never pass text from an untrusted source.
    virtual void call_js_method(const std::string& method, const std::string& params) = 0;
    // Queues the evaluation of `script`; `callback` (may be empty) gets the result text once.
    virtual void eval_js(const std::string& script, std::shared_ptr<js_callback> callback) = 0;
    // Evaluates at once on the calling thread (the drawing thread, or under the render mutex).
    virtual std::string eval_js_sync(const std::string& script) = 0;
    // Resets the bone physics of the scene.
    virtual void reset() = 0;
    // Runs the queued work and recomputes the recognizer features the effect needs.
    virtual void update() = 0;
    // The scene, owned by the effect: valid only while the effect exists; empty before loading.
    virtual std::shared_ptr<interfaces::scene> scene() = 0;
    // Reads the effect folder `url` into the scene; `config` (may be empty) replaces its
    // "config.json". Failures are reported by status() == failed, never thrown.
    virtual void deserialize(const std::string& url, const std::string& config) = 0;
    virtual void activate(int32_t fx_width, int32_t fx_height, int32_t surface_width, int32_t surface_height) = 0;
    // Writing the scene back as an effect folder or JSON text.
    virtual void dump_fs(const std::string& path) = 0;
    virtual void dump() = 0;
    virtual std::string dump_json() = 0;
    virtual effect_status status() = 0;
};

} // namespace vnt::interfaces
