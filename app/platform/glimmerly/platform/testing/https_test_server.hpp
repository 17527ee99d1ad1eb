#pragma once
// An HTTPS server on 127.0.0.1 for web view tests, served from the GLib main loop of the test's
// thread. Its certificate (for 127.0.0.1 only) is made with openssl when the server starts.
#include <filesystem>
#include <map>
#include <string>

typedef struct _SoupServer SoupServer;

namespace glimmerly::test {

class https_test_server {
public:
    // Writes "server.crt" and "server.key" into the folder.
    explicit https_test_server(const std::filesystem::path& folder);
    ~https_test_server();
    https_test_server(const https_test_server&) = delete;
    https_test_server& operator=(const https_test_server&) = delete;

    // Serves the HTML at the path ("/page"); other paths answer 404.
    void add_page(const std::string& path, const std::string& html);
    std::string url(const std::string& path) const;
    std::string origin() const;
    int port() const { return m_port; }
    const std::filesystem::path& certificate() const { return m_certificate; }
    int requests(const std::string& path) const;

private:
    SoupServer* m_server = nullptr;
    int m_port = 0;
    std::filesystem::path m_certificate;
    std::map<std::string, std::string> m_pages;
    std::map<std::string, int> m_requests;
};

// Runs the default GLib main context until the condition holds or the time is up; returns the
// condition's last value.
template <typename Condition>
bool run_until(Condition condition, int timeout_ms = 10000);

bool iterate_main_context_for(int milliseconds);

} // namespace glimmerly::test

#include <chrono>

namespace glimmerly::test {

void iterate_main_context_once();

template <typename Condition>
bool run_until(Condition condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        iterate_main_context_once();
    }
    return true;
}

} // namespace glimmerly::test
