/*
 * Serves fixed HTML pages over HTTPS on the loopback address and pumps the GLib main context for
 * tests. The constructor makes and loads a certificate, installs one callback for all paths and
 * listens on a port the system picks. Requests are answered only while the main context runs, so a
 * test adds its pages, starts a load and then iterates the context until the result is there.
 */
#include "glimmerly/platform/testing/https_test_server.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <stdexcept>

namespace glimmerly::test {

namespace {

// Waits for openssl to exit, so both files are complete when this returns.
void make_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    const std::string certificate_path = certificate.string();
    const std::string key_path = key.string();
    // The pointers refer to the two strings above, and the closing nullptr marks the end for GLib.
    const char* argv[] = {"openssl",  "req",
                          "-x509",    "-newkey",
                          "rsa:2048", "-nodes",
                          "-keyout",  key_path.c_str(),
                          "-out",     certificate_path.c_str(),
                          "-days",    "2",
                          "-subj",    "/CN=127.0.0.1",
                          "-addext",  "subjectAltName=IP:127.0.0.1",
                          nullptr};
    gint status = 0;
    GError* error = nullptr;
    // Covers both a program that cannot be started and one that exits with an error.
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, &error) ||
        !g_spawn_check_wait_status(status, nullptr)) {
        g_clear_error(&error);
        throw std::runtime_error("openssl could not make the test certificate");
    }
}

} // namespace

https_test_server::https_test_server(const std::filesystem::path& folder) {
    m_certificate = folder / "server.crt";
    const auto key = folder / "server.key";
    make_certificate(m_certificate, key);
    GError* error = nullptr;
    GTlsCertificate* tls = g_tls_certificate_new_from_files(m_certificate.c_str(), key.c_str(), &error);
    if (!tls) {
        // Copied first, because g_clear_error frees the text.
        std::string message = error->message;
        g_clear_error(&error);
        throw std::runtime_error("Cannot load the test certificate: " + message);
    }
    m_server = soup_server_new("tls-certificate", tls, nullptr);
    g_object_unref(tls);
    soup_server_add_handler(
        m_server, nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
            auto* self = static_cast<https_test_server*>(data);
            // Unknown paths are counted too, so a test can check that a missing page was asked
            // for.
            ++self->m_requests[path];
            auto page = self->m_pages.find(path);
            if (page == self->m_pages.end()) {
                soup_server_message_set_status(message, 404, nullptr);
                return;
            }
            soup_server_message_set_status(message, 200, nullptr);
            // The copy lets a page be replaced later without touching a response still being sent.
            soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page->second.data(),
                                             page->second.size());
        },
        this, nullptr);
    GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
    // Port 0 asks for any free port, so servers running side by side do not collide.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    const bool listening = soup_server_listen(m_server, address, SOUP_SERVER_LISTEN_HTTPS, &error);
    g_object_unref(address);
    if (!listening) {
        std::string message = error->message;
        g_clear_error(&error);
        throw std::runtime_error("Cannot listen on 127.0.0.1: " + message);
    }
    // Only one address was bound, so the first URI carries the chosen port.
    GSList* uris = soup_server_get_uris(m_server);
    m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

https_test_server::~https_test_server() {
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
}

void https_test_server::add_page(const std::string& path, const std::string& html) { m_pages[path] = html; }

std::string https_test_server::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

std::string https_test_server::url(const std::string& path) const { return origin() + path; }

int https_test_server::requests(const std::string& path) const {
    auto it = m_requests.find(path);
    return it == m_requests.end() ? 0 : it->second;
}

void iterate_main_context_once() {
    // Wakes at least every 10 ms so deadlines are noticed.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    // Blocks until some source is dispatched; with nothing else ready, the tick ends the wait.
    g_main_context_iteration(nullptr, TRUE);
    // When another source woke the loop first, the tick is still attached; without this, unfired
    // ticks would pile up over many calls.
    g_source_destroy(tick);
    g_source_unref(tick);
}

bool iterate_main_context_for(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The extra second lets the condition end the wait, not the timeout: for 50 ms the limit is
    // 1050 ms.
    return run_until([&] { return std::chrono::steady_clock::now() >= deadline; }, milliseconds + 1000);
}

} // namespace glimmerly::test
