/*
 * Implements the wrapper around a null m_impl that no code here assigns, so the results come from
 * that pointer or from constants. The interface's factory gives hosts an object of this class
 * through the base type. Listeners can subscribe, but nothing here notifies them.
 */
#include "vnt/utils/gl/egl_context.hpp"

#include <mutex>
#include <shared_mutex>

#include "vnt/utils/logger.hpp"

namespace vnt {

namespace {
constexpr const char* tag = "egl_context";
constexpr const char* no_context_text = "EGL context does not exist";
} // namespace

// The native context record; never created on this platform.
struct egl_context::impl {};

std::shared_ptr<interfaces::egl_context> interfaces::egl_context::create(int width, int height) {
    auto context = std::make_shared<vnt::egl_context>();
    // The casts would turn a negative size into a huge unsigned one; create ignores both sizes
    // here, so the value has no effect.
    context->create(static_cast<unsigned int>(width), static_cast<unsigned int>(height), nullptr);
    return context;
}

egl_context::egl_context() = default;

egl_context::~egl_context() = default;

void egl_context::create(unsigned int, unsigned int, const egl_context*) {}

void egl_context::destroy() {}

void egl_context::wrap_current() {}

void egl_context::register_state_listener(const std::weak_ptr<state_listener>& listener) const {
    m_state_listeners.subscribe(listener);
}

bool egl_context::check() const {
    // A shared lock is enough because m_impl is only read; a writer would need the exclusive lock.
    std::shared_lock lock(m_mutex);
    return m_impl != nullptr;
}

void egl_context::activate() const {
    std::shared_lock lock(m_mutex);
    if (!m_impl) logger(tag).error("%s", no_context_text);
}

void egl_context::deactivate() const {
    std::shared_lock lock(m_mutex);
    if (!m_impl) logger(tag).debug("%s", no_context_text);
}

bool egl_context::check_version() { return false; }

std::string egl_context::get_ogl_version() { return "not supported"; }

} // namespace vnt
