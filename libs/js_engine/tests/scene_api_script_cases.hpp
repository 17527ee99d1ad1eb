#pragma once
// Table rows of the script API's engine-effect tests: one script, its completion value as text, the
// failed calls it logs and what it leaves in the engine, read through the C++ interfaces.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vnt/test/log_recording.hpp"

namespace vnt::test {

struct script_case {
    const char* name;
    std::string script;
    std::string result;
    // One ERROR "Exception: ..." under "js_binder" per failed call, in order, each holding its text.
    std::vector<std::string> errors;
    std::function<void()> check;
    std::string warning = {}; // a warning logged exactly once, when given
};

using names = std::vector<std::string>;

// The names of engine objects (entities, parameters, layers), in order.
template <typename T>
names names_of(const std::vector<std::shared_ptr<T>>& objects) {
    names out;
    for (const auto& o : objects) out.push_back(o->get_name());
    return out;
}

// The warnings of any tag whose text is exactly `text`.
inline int count_warnings(const log_recording& log, const std::string& text) {
    int n = 0;
    for (const auto& e : log.entries())
        if (e.level == severity_level::warning && log_recording::text(e) == text) ++n;
    return n;
}

// Runs the row's script with `run` (script text to completion text) and checks what it left.
inline void expect_script_case(const std::function<std::string(const std::string&)>& run, const script_case& c) {
    SCOPED_TRACE(c.name);
    log_recording log(severity_level::warning);
    EXPECT_EQ(run(c.script), c.result);
    const auto records = log.entries("js_binder");
    ASSERT_EQ(records.size(), c.errors.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string text = log_recording::text(records[i]);
        EXPECT_EQ(records[i].level, severity_level::error);
        EXPECT_EQ(text.rfind("Exception: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.errors[i]), std::string::npos) << text;
    }
    if (!c.warning.empty()) {
        EXPECT_EQ(count_warnings(log, c.warning), 1) << c.warning;
    }
    if (c.check) c.check();
}

} // namespace vnt::test
