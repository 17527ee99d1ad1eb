/*
 * Answers HTTPS requests on the loopback address from a map of path handlers. The constructor has
 * openssl write a certificate and key, loads them into a TLS object for a libsoup server, installs
 * one callback for all paths and then starts listening. That callback counts the request and looks
 * up its handler; pages and files are handlers too, returning a fixed response. The maps have no
 * lock, so register handlers and read counts on the thread whose main context runs the server.
 */
#include "glimmerly/platform/https_server.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <stdexcept>

namespace glimmerly {

namespace {

// Blocks the calling thread until openssl exits. The arguments go over as an array without a
// shell, so spaces in the folder path need no quoting.
void make_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    const std::string certificate_path = certificate.string();
    const std::string key_path = key.string();
    // Holds bare pointers into the two strings above, which must outlive the spawn, and ends in
    // nullptr because GLib finds the length that way. "-nodes" leaves the key unencrypted, so it
    // loads without a passphrase; clients match an IP address against subjectAltName.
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
    // A false return means openssl could not be started; a failed run shows only in the wait
    // status, with error still null, which g_clear_error accepts.
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, &error) ||
        !g_spawn_check_wait_status(status, nullptr)) {
        g_clear_error(&error);
        throw std::runtime_error("openssl could not make the test certificate");
    }
}

} // namespace

https_server::https_server(const std::filesystem::path& folder, int preferred_port) {
    m_certificate = folder / "server.crt";
    const auto key = folder / "server.key";
    make_certificate(m_certificate, key);
    GError* error = nullptr;
    GTlsCertificate* tls = g_tls_certificate_new_from_files(m_certificate.c_str(), key.c_str(), &error);
    // The key lives in memory from here on: a server that is killed leaves no key behind.
    std::error_code ignored;
    // Comes before the check of tls, so a failed load removes the key too. The error_code overload
    // keeps a failed removal from throwing.
    std::filesystem::remove(key, ignored);
    if (!tls) {
        std::string message = error->message;
        g_clear_error(&error);
        throw std::runtime_error("Cannot load the test certificate: " + message);
    }
    m_server = soup_server_new("tls-certificate", tls, nullptr);
    g_object_unref(tls);
    soup_server_add_handler(
        m_server, nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
            auto* self = static_cast<https_server*>(data);
            // Counted before the lookup, so paths that answer 404 are counted as well.
            ++self->m_requests[path];
            // Paths match exactly: a handler for "/page" does not answer "/page/".
            auto found = self->m_handlers.find(path);
            if (found == self->m_handlers.end()) {
                soup_server_message_set_status(message, 404, nullptr);
                return;
            }
            https_request request;
            request.method = soup_server_message_get_method(message);
            request.path = path;
            if (SoupMessageBody* body = soup_server_message_get_request_body(message)) {
                GBytes* bytes = soup_message_body_flatten(body);
                gsize size = 0;
                const auto* data_bytes = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                // An empty body can come back as a null pointer; request.body then stays empty.
                if (data_bytes) request.body.assign(data_bytes, size);
                g_bytes_unref(bytes);
            }
            https_response response;
            // A std::exception must not unwind through libsoup's C frames, so it becomes a 500.
            try {
                response = found->second(request);
            } catch (const std::exception&) {
                response = {500, "text/plain; charset=utf-8", "internal error"};
            }
            soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            soup_message_headers_replace(headers, "Cache-Control", "no-store");
            // The response is a local, so libsoup has to copy the bytes.
            soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                             response.body.data(), response.body.size());
        },
        this, nullptr);
    auto listen = [this, &error](int port) {
        GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
        GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
        g_object_unref(loopback);
        const bool listening = soup_server_listen(m_server, address, SOUP_SERVER_LISTEN_HTTPS, &error);
        g_object_unref(address);
        return listening;
    };
    bool listening = false;
    // Keeps the cast to 16 bits exact: 70000 would otherwise wrap to 4464.
    if (preferred_port > 0 && preferred_port < 65536) {
        listening = listen(preferred_port);
        // GLib needs a null error before the second attempt can set it.
        if (!listening) g_clear_error(&error);
    }
    // Port 0 lets the system choose, so the real port is read back below.
    if (!listening) listening = listen(0);
    if (!listening) {
        std::string message = error->message;
        g_clear_error(&error);
        throw std::runtime_error("Cannot listen on 127.0.0.1: " + message);
    }
    GSList* uris = soup_server_get_uris(m_server);
    m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

https_server::~https_server() {
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
}

void https_server::add_page(const std::string& path, const std::string& html) {
    add_file(path, "text/html; charset=utf-8", html);
}

void https_server::add_file(const std::string& path, const std::string& content_type, const std::string& bytes) {
    https_response response{200, content_type, bytes};
    add_handler(path, [response](const https_request&) { return response; });
}

// Adding a path again replaces its earlier handler.
void https_server::add_handler(const std::string& path, handler respond) { m_handlers[path] = std::move(respond); }

std::string https_server::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

std::string https_server::url(const std::string& path) const { return origin() + path; }

// Looks up with find, so asking about a path never requested adds no entry.
int https_server::requests(const std::string& path) const {
    auto it = m_requests.find(path);
    return it == m_requests.end() ? 0 : it->second;
}

} // namespace glimmerly
