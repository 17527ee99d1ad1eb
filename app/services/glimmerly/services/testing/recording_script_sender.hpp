#pragma once
// A test script sender that keeps every script it is given, in order.
#include <stdexcept>
#include <string>
#include <vector>

#include "glimmerly/services/script_sender.hpp"

namespace glimmerly::test {

class recording_script_sender : public script_sender {
public:
    std::vector<std::string> scripts;
    // When set, the call with this index (0-based) throws instead of being kept.
    int fail_at = -1;

    void eval_js(const std::string& script, result_function) override {
        if (static_cast<int>(scripts.size()) == fail_at) throw std::runtime_error("the effect player is gone");
        scripts.push_back(script);
    }
};

} // namespace glimmerly::test
