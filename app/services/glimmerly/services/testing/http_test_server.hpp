#pragma once
// A one-thread HTTP server on 127.0.0.1 for tests: every connection gets the same canned answer.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glimmerly::test {

class http_test_server {
public:
    // `response` is sent as it stands (status line, headers and body) after the request headers.
    explicit http_test_server(std::string response);
    ~http_test_server();
    http_test_server(const http_test_server&) = delete;
    http_test_server& operator=(const http_test_server&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const;
    int connections() const { return m_connections.load(); }
    std::vector<std::string> requests() const;

    // An answer with status 200 and the body.
    static std::string ok(const std::string& body, const std::string& content_type = "application/octet-stream");

private:
    void run();

    std::string m_response;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace glimmerly::test
