#pragma once
// A small HTTPS server on 127.0.0.1, served from the GLib main loop of the thread that made it:
// the local control site and the web view tests. Its self-signed certificate (for 127.0.0.1
// only) is made with openssl when the server starts; its key is read into memory and removed
// from the given folder at once.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

typedef struct _SoupServer SoupServer;

namespace glimmerly {

struct https_request {
    std::string method;
    std::string path;
    std::string body;
};

struct https_response {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
};

class https_server {
public:
    using handler = std::function<https_response(const https_request&)>;

    // Writes "server.crt" and "server.key" into the folder (which should be private to the user),
    // loads both and removes the key file, and listens on 127.0.0.1: on the preferred port when it is
    // free, else on any free port. Throws std::runtime_error when openssl fails or nothing can listen.
    explicit https_server(const std::filesystem::path& folder, int preferred_port = 0);
    ~https_server();
    https_server(const https_server&) = delete;
    https_server& operator=(const https_server&) = delete;

    // Serves the HTML at the path ("/page"); paths with nothing added answer 404.
    void add_page(const std::string& path, const std::string& html);
    // Serves the bytes with their content type at the path.
    void add_file(const std::string& path, const std::string& content_type, const std::string& bytes);
    // Answers every request for the path through the handler (called on the server's thread).
    void add_handler(const std::string& path, handler respond);

    std::string url(const std::string& path) const;
    std::string origin() const;
    int port() const { return m_port; }
    const std::filesystem::path& certificate() const { return m_certificate; }
    int requests(const std::string& path) const;

private:
    SoupServer* m_server = nullptr;
    int m_port = 0;
    std::filesystem::path m_certificate;
    std::map<std::string, handler> m_handlers;
    std::map<std::string, int> m_requests;
};

} // namespace glimmerly
