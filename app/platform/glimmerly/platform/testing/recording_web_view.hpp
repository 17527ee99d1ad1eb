#pragma once
// A web view for tests of the code that drives one: it records every call, and lets the test play
// the page's part (posting messages, starting navigations).
#include <string>
#include <vector>

#include "glimmerly/platform/web_view.hpp"

namespace glimmerly::test {

class recording_web_view final : public web_view {
public:
    void apply_settings(const web_view_settings& settings) override { applied_settings.push_back(settings); }
    void add_script_to_execute_on_document_created(const std::string& script) override {
        document_scripts.push_back(script);
    }
    void navigate(const std::string& uri) override {
        if (start_navigation(uri)) navigations.push_back(uri);
    }
    void execute_script(const std::string& script) override { executed_scripts.push_back(script); }
    void post_web_message_as_string(const std::string& text) override { posted_messages.push_back(text); }
    void set_navigation_starting_handler(navigation_starting_handler handler) override {
        m_on_navigation = std::move(handler);
    }
    void set_web_message_received_handler(web_message_handler handler) override { m_on_message = std::move(handler); }

    // The page posts a string; false when no handler is registered.
    bool receive_message(const std::string& text, const std::string& origin) {
        if (!m_on_message) return false;
        m_on_message(text, origin);
        return true;
    }
    // A navigation starts (from the page or the host); true when it may go on.
    bool start_navigation(const std::string& uri) {
        asked_navigations.push_back(uri);
        return !m_on_navigation || m_on_navigation(uri);
    }

    std::vector<web_view_settings> applied_settings;
    std::vector<std::string> document_scripts;
    std::vector<std::string> navigations;       // navigations that went on
    std::vector<std::string> asked_navigations; // every navigation the hook was asked about
    std::vector<std::string> executed_scripts;
    std::vector<std::string> posted_messages;

private:
    navigation_starting_handler m_on_navigation;
    web_message_handler m_on_message;
};

} // namespace glimmerly::test
