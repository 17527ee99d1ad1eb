#pragma once
// The engine's GL context wrapper. On desktop Linux the host owns the GL context, so the wrapper
// never holds a native one: creating and destroying do nothing, `check` is false and
// `activate`/`deactivate` only log.
#include <functional>
#include <memory>
#include <string>

#include "vnt/utils/interfaces/egl_context.hpp"
#include "vnt/utils/observable.hpp"
#include "vnt/utils/shared_recursive_mutex.hpp"

namespace vnt {

class egl_context : public interfaces::egl_context {
public:
    enum class state_t { no_context, created, destroyed };
    using state_listener = std::function<void(state_t)>;

    egl_context();
    ~egl_context() override;
    egl_context(const egl_context&) = delete;
    egl_context& operator=(const egl_context&) = delete;

    void create(unsigned int width, unsigned int height, const egl_context* shared_context);
    void destroy();
    void wrap_current();

    // The subscriber keeps the callback alive; no state change is reported on this platform.
    void register_state_listener(const std::weak_ptr<state_listener>& listener) const;

    bool check() const override;
    // Log "EGL context does not exist" (error, respectively debug level) under the tag
    // "egl_context" while no native context exists.
    void activate() const override;
    void deactivate() const override;

    static bool check_version();
    // "not supported" on this platform.
    static std::string get_ogl_version();

private:
    struct impl;

    mutable shared_recursive_mutex m_mutex;
    mutable smart_ptr_observable<std::weak_ptr<state_listener>> m_state_listeners;
    std::unique_ptr<impl> m_impl;
};

} // namespace vnt
