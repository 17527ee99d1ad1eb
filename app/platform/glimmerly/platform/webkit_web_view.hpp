#pragma once
// The web view on WebKitGTK. Website data (cookies, local storage, caches) is kept under the
// user data folder given at construction. Pages of https addresses may open plain WebSocket (ws:)
// connections, to loopback hosts only (the preview server); other ws: addresses are refused.
#include <filesystem>
#include <memory>
#include <string>

#include "glimmerly/platform/web_view.hpp"

typedef struct _GtkWidget GtkWidget;

namespace glimmerly {

class webkit_web_view final : public web_view {
public:
    // Starts GTK if needed; throws std::runtime_error when there is no display.
    explicit webkit_web_view(const std::filesystem::path& user_data_folder);
    ~webkit_web_view() override;
    webkit_web_view(const webkit_web_view&) = delete;
    webkit_web_view& operator=(const webkit_web_view&) = delete;

    void apply_settings(const web_view_settings& settings) override;
    void add_script_to_execute_on_document_created(const std::string& script) override;
    void navigate(const std::string& uri) override;
    void execute_script(const std::string& script) override;
    void post_web_message_as_string(const std::string& text) override;
    void set_navigation_starting_handler(navigation_starting_handler handler) override;
    void set_web_message_received_handler(web_message_handler handler) override;

    // Trusts the certificate (a PEM file) for TLS connections to that host only.
    void allow_certificate_for_host(const std::filesystem::path& certificate_pem, const std::string& host);
    // The URI of the current document.
    std::string uri() const;
    // The title of the current document.
    std::string title() const;
    GtkWidget* widget() const;

    struct impl;

private:
    std::unique_ptr<impl> m;
};

} // namespace glimmerly
