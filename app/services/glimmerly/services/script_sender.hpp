#pragma once
// Where effect script calls go: the offscreen effect player implements this, queuing each script
// for evaluation in the loaded effect's script context on its worker thread.
#include <functional>
#include <string>

namespace glimmerly {

class script_sender {
public:
    using result_function = std::function<void(const std::string&)>;

    virtual ~script_sender() = default;
    // Queues the script; returns at once. `result` (may be empty) receives the script's result
    // text once the engine has evaluated it.
    virtual void eval_js(const std::string& script, result_function result) = 0;
};

} // namespace glimmerly
