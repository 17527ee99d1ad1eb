#pragma once
// A small blocking WebSocket client for tests and benchmarks: a raw socket on 127.0.0.1 that
// upgrades, sends masked frames and reassembles the server's messages, so tests see exactly
// what went over the wire (opcodes, close codes, refused upgrades).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace glimmerly::test {

class ws_test_client {
public:
    enum opcode : int { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

    struct message {
        int opcode = 0;
        std::string data; // for a close: the payload (code and reason)
        int closeCode() const {
            return data.size() >= 2 ? (static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1])
                                    : 1005;
        }
    };

    // Connects and sends the upgrade request; `origin` empty: no Origin header.
    ws_test_client(int port, const std::string& origin, const std::string& path = "/");
    ~ws_test_client();
    ws_test_client(const ws_test_client&) = delete;
    ws_test_client& operator=(const ws_test_client&) = delete;

    // The status code of the server's answer to the upgrade (101 when upgraded).
    int status() const { return m_status; }
    const std::string& answer() const { return m_answer; }

    void send(int opcode, const std::string& payload, bool final = true);
    // The next whole message (fragments joined; pings answered and skipped); nothing when the
    // time runs out or the connection ends first.
    std::optional<message> receive(std::chrono::milliseconds timeout);
    // Whether the server ended the connection (end of stream or reset) within the time.
    bool waitForEnd(std::chrono::milliseconds timeout);
    // Ends the TCP connection without a closing handshake.
    void drop();
    // Asks the kernel for a receive buffer of `bytes` (Linux gives twice that, up to its limit).
    void setReceiveBuffer(int bytes);
    // From now on every read from the socket takes at most `bytes`, after a pause: a page that
    // reads slowly.
    void readSlowly(std::size_t bytes, std::chrono::milliseconds pause);

private:
    bool fill(std::size_t bytes, std::chrono::steady_clock::time_point deadline);

    int m_socket = -1;
    std::size_t m_read_bytes = 256 * 1024;
    std::chrono::milliseconds m_read_pause{0};
    int m_status = 0;
    bool m_ended = false;
    std::string m_answer;
    std::string m_buffer;
};

// A TCP connection to 127.0.0.1:port; -1 when it is refused.
int tryConnectLoopback(int port);
// Whether something listens on 127.0.0.1:port.
bool loopbackPortTaken(int port);

// Sends a raw HTTP request and returns everything the server answers until it closes.
std::string httpExchange(int port, const std::string& request);

} // namespace glimmerly::test
