#pragma once
// The embedded browser view as the application uses it: settings, scripts that run at the
// creation of every document, navigation with a hook that may cancel it, script execution and
// string web messages in both directions. The page sees `window.chrome.webview` with
// `postMessage(text)` and `addEventListener('message', ...)`. Every handler runs on the UI thread.
#include <functional>
#include <string>

namespace glimmerly {

struct web_view_settings {
    bool scripts_enabled = true;
    bool default_script_dialogs_enabled = true;
    bool web_messages_enabled = true;
    bool dev_tools_enabled = false;
};

class web_view {
public:
    // Gets the URI of each navigation before it starts; returns false to cancel it.
    using navigation_starting_handler = std::function<bool(const std::string& uri)>;
    // Gets the text of each string the page posts and the origin of the document that posted it
    // ("https://host:port", or "null" for opaque origins).
    using web_message_handler = std::function<void(const std::string& text, const std::string& origin)>;

    virtual ~web_view() = default;

    virtual void apply_settings(const web_view_settings& settings) = 0;
    // Runs at the creation of every later document, before the page's own scripts, after the
    // scripts added before it.
    virtual void add_script_to_execute_on_document_created(const std::string& script) = 0;
    virtual void navigate(const std::string& uri) = 0;
    // Runs a script in the current document; its result is not reported.
    virtual void execute_script(const std::string& script) = 0;
    // Dispatches a "message" event whose `data` is the text on `window.chrome.webview`.
    virtual void post_web_message_as_string(const std::string& text) = 0;
    virtual void set_navigation_starting_handler(navigation_starting_handler handler) = 0;
    virtual void set_web_message_received_handler(web_message_handler handler) = 0;
};

// The text as a JavaScript string literal in double quotes, with every character outside
// printable ASCII escaped; bytes that are not valid UTF-8 become U+FFFD.
std::string script_string_literal(const std::string& text);

} // namespace glimmerly
