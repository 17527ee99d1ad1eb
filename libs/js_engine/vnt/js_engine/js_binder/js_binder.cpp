/*
 * Picks the script object a module works on: the global object for a null name, otherwise the
 * global of that name, created if absent.
 */
#include "vnt/js_engine/js_binder/js_binder.hpp"

namespace vnt::js::bind {

namespace {

object namespace_object(context& ctx, const char* name) {
    object global = ctx.global_object();
    if (name == nullptr) return global;
    const value existing = global.get_property(name);
    // A falsy global, such as 0, is replaced too.
    if (!existing.is_exception() && existing.as_bool()) return existing.as_object();
    object made(ctx);
    global.set_property(name, made.to_value());
    return made;
}

} // namespace

module::module(context& ctx, const char* name) :m_context(&ctx), m_object(namespace_object(ctx, name)) {}

} // namespace vnt::js::bind
