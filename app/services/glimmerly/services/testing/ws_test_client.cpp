/*
 * A blocking WebSocket client on a loopback socket, with a plain HTTP exchange beside it. The
 * constructor sends the upgrade request and cuts the reply headers off m_buffer; fill() adds
 * received bytes to that buffer and receive() takes whole frames off its front, so bytes that
 * arrive early wait for the next call. Pings are answered only inside receive(), so a test that
 * stops calling it behaves like a page that does not read.
 */
#include "glimmerly/services/testing/ws_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <algorithm>
#include <cstdlib>
#include <thread>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace glimmerly::test {

int tryConnectLoopback(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// The probe is a real connection, which the listening server sees open and close.
bool loopbackPortTaken(int port) {
    int s = tryConnectLoopback(port);
    if (s >= 0) ::close(s);
    return s >= 0;
}

namespace {
int connectLoopback(int port) {
    int s = tryConnectLoopback(port);
    if (s < 0) throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    return s;
}

// MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising SIGPIPE;
// the rest of the data is then silently given up.
void sendAll(int s, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(s, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}
} // namespace

ws_test_client::ws_test_client(int port, const std::string& origin, const std::string& path)
    : m_socket(connectLoopback(port)) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    request += "\r\n";
    sendAll(m_socket, request);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Asking for one byte more than is held makes each round wait for new data.
    while (m_buffer.find("\r\n\r\n") == std::string::npos)
        if (!fill(m_buffer.size() + 1, deadline)) break;
    auto end = m_buffer.find("\r\n\r\n");
    m_answer = m_buffer.substr(0, end == std::string::npos ? m_buffer.size() : end + 4);
    m_buffer.erase(0, m_answer.size());
    // The number follows the nine characters of "HTTP/1.1 ", and atoi stops at the next space:
    // "HTTP/1.1 403 Forbidden" gives 403.
    if (m_answer.rfind("HTTP/1.1 ", 0) == 0) m_status = std::atoi(m_answer.c_str() + 9);
    // The accept key for the fixed request key (RFC 6455, section 1.3).
    if (m_status == 101 && m_answer.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") == std::string::npos) m_status = -101;
}

ws_test_client::~ws_test_client() {
    if (m_socket >= 0) ::close(m_socket);
}

void ws_test_client::send(int op, const std::string& payload, bool final) {
    std::string frame;
    frame.push_back(static_cast<char>((final ? 0x80 : 0) | op));
    const unsigned char mask_bit = 0x80;
    // Lengths up to 125 fit in the second byte; 126 there announces two length bytes and 127
    // eight, high byte first. A payload of 300 bytes gives 0xFE, 0x01, 0x2C.
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(mask_bit | payload.size()));
    } else if (payload.size() < 65536) {
        frame.push_back(static_cast<char>(mask_bit | 126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
        frame.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
    }
    // The protocol requires clients to mask their frames; a fixed key keeps the bytes the same on
    // every run.
    const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    sendAll(m_socket, frame);
}

// Returns true once m_buffer holds at least this many bytes in total, not this many new ones.
// Bytes already buffered can still be used after the connection has ended, since the size is
// tested first. On false, m_ended tells an end from a timeout, and what did arrive stays buffered.
bool ws_test_client::fill(std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
    char block[256 * 1024];
    while (m_buffer.size() < bytes) {
        if (m_ended) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{m_socket, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
        if (m_read_pause.count() > 0) std::this_thread::sleep_for(m_read_pause);
        ssize_t n = ::recv(m_socket, block, std::min(sizeof block, m_read_bytes), 0);
        if (n <= 0) {
            m_ended = true;
            return false;
        }
        m_buffer.append(block, static_cast<size_t>(n));
    }
    return true;
}

std::optional<ws_test_client::message> ws_test_client::receive(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    message whole;
    bool started = false;
    for (;;) {
        if (!fill(2, deadline)) return std::nullopt;
        // Reads through m_buffer on every call, because fill() may move its storage.
        auto byte = [&](size_t i) { return static_cast<unsigned char>(m_buffer[i]); };
        bool fin = byte(0) & 0x80;
        int op = byte(0) & 0x0f;
        bool masked = byte(1) & 0x80;
        uint64_t length = byte(1) & 0x7f;
        size_t header = 2;
        if (length == 126) {
            if (!fill(4, deadline)) return std::nullopt;
            length = (static_cast<uint64_t>(byte(2)) << 8) | byte(3);
            header = 4;
        } else if (length == 127) {
            if (!fill(10, deadline)) return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | byte(2 + static_cast<size_t>(i));
            header = 10;
        }
        // The four mask bytes close the header, which is why the unmasking below starts at header
        // - 4.
        if (masked) header += 4;
        if (!fill(header + length, deadline)) return std::nullopt;
        std::string payload = m_buffer.substr(header, length);
        if (masked)
            for (size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ m_buffer[header - 4 + i % 4]);
        // A frame leaves the buffer only when complete, so after a timeout in the middle of one
        // the next call parses it again from its first byte.
        m_buffer.erase(0, header + length);
        // A ping may come between the fragments of a message; it is answered with its own payload
        // and leaves the gathered part alone.
        if (op == ping) {
            send(pong, payload);
            continue;
        }
        if (op >= close) return message{op, payload};
        // Only the first fragment names the message type; continuation frames carry opcode 0.
        if (!started) {
            whole.opcode = op;
            started = true;
        }
        whole.data += payload;
        if (fin) return whole;
    }
}

bool ws_test_client::waitForEnd(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_ended) {
        // Unread messages are thrown away here, and the empty buffer makes fill() wait for
        // something new.
        m_buffer.clear();
        if (!fill(1, deadline) && !m_ended) return false;
    }
    return true;
}

// Shutting down without closing keeps the descriptor valid, so the destructor closes it once.
void ws_test_client::drop() { ::shutdown(m_socket, SHUT_RDWR); }

void ws_test_client::setReceiveBuffer(int bytes) {
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void ws_test_client::readSlowly(std::size_t bytes, std::chrono::milliseconds pause) {
    // At least 1, because a recv of zero bytes returns 0 and would pass for the end of the
    // connection; at most the size of the block in fill().
    m_read_bytes = std::max<std::size_t>(1, std::min<std::size_t>(bytes, 256 * 1024));
    m_read_pause = pause;
}

std::string httpExchange(int port, const std::string& request) {
    int s = connectLoopback(port);
    sendAll(s, request);
    std::string answer;
    char block[4096];
    // The answer ends when the server closes or sends nothing for five seconds, so a connection
    // kept open costs that wait.
    for (;;) {
        pollfd readable{s, POLLIN, 0};
        if (::poll(&readable, 1, 5000) <= 0) break;
        ssize_t n = ::recv(s, block, sizeof block, 0);
        if (n <= 0) break;
        answer.append(block, static_cast<size_t>(n));
    }
    ::close(s);
    return answer;
}

} // namespace glimmerly::test
