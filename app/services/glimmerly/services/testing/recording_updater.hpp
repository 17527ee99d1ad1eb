/*
 * Each override appends its own name and arguments as one string to a single list, so a test can
 * compare the order and the values of the calls together; nothing else happens.
 */
#pragma once
// A test updater that records every call, in order, as text.
#include <string>
#include <vector>

#include "glimmerly/services/updater.hpp"

namespace glimmerly::test {

class recording_updater : public updater {
public:
    std::vector<std::string> calls;

    void set_appcast_url(const std::string& url) override { calls.push_back("set_appcast_url " + url); }
    void set_app_details(const std::string& company, const std::string& application,
                         const std::string& version) override {
        // Bars part the three values: "A", "B" and "1.0" are kept as "set_app_details A|B|1.0".
        calls.push_back("set_app_details " + company + "|" + application + "|" + version);
    }
    void set_update_check_interval(int seconds) override {
        calls.push_back("set_update_check_interval " + std::to_string(seconds));
    }
    void check_update_with_ui_and_install() override { calls.push_back("check_update_with_ui_and_install"); }
    void init() override { calls.push_back("init"); }
    void cleanup() override { calls.push_back("cleanup"); }
};

} // namespace glimmerly::test
