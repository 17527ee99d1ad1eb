#pragma once
// The script function "require": `require(name)` loads the ".js" module of that name from the effect
// folder and returns its exports (see vnt::js::context's modules). A name without an extension
// gets ".js"; another extension, or a call without exactly one argument, logs an ERROR under
// "scripting" and returns undefined. A name that is refused or missing, and a module that does not
// compile or throws, raise a script Error in the requiring script.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <string>
#include <vector>

#include "vnt/js_engine/js_engine.hpp"

namespace vnt {

// Defines the global function "require" on the context and gives every module its own `require`,
// resolved against that module's folder.
void register_js_require(js::context& ctx);

// One call of "require" with its arguments; `folder` is the requiring module's folder (empty: the
// entry script's, the top of the context's directory stack).
js::value require_module(js::context& ctx, const std::string& folder, const std::vector<js::value>& args);

} // namespace vnt
