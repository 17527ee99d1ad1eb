/*
 * The constructor opens a loopback listener and starts one thread, which serves clients strictly
 * one after another: it reads up to the blank line that ends the request headers, records what
 * came, sends the canned response and closes. The request list is shared with the calling threads
 * under the mutex; the stop flag and the connection count are atomics.
 */
#include "glimmerly/services/testing/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace glimmerly::test {

http_test_server::http_test_server(std::string response) : m_response(std::move(response)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 8) != 0)
        throw std::runtime_error("test server cannot listen");
    // The address was bound with port 0, so the kernel picked a free port, which getsockname
    // writes back.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

http_test_server::~http_test_server() {
    m_stop = true;
    // The thread still polls the listener until it ends, so the join must come before the close.
    m_thread.join();
    ::close(m_listener);
}

std::string http_test_server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> http_test_server::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::string http_test_server::ok(const std::string& body, const std::string& content_type) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void http_test_server::run() {
    while (!m_stop) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 50 ms limit makes an idle loop look at m_stop again.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++m_connections;
        std::string request;
        char buffer[4096];
        // A client that closes or stays silent for two seconds is still recorded and answered,
        // with whatever it sent.
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 2000) <= 0) break;
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        size_t sent = 0;
        while (sent < m_response.size()) {
            ssize_t n = ::send(client, m_response.data() + sent, m_response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
}

} // namespace glimmerly::test
