#pragma once
// The preview WebSocket server: the control page connects to it and receives one binary message,
// a JPEG picture, for every processed frame. The newest connection is the preview connection;
// everything a page sends is echoed back. The server runs its own libuv loop on the thread that
// calls run(); every library call happens there, other threads post work to the loop.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace glimmerly {

struct preview_server_settings {
    std::string interface = "127.0.0.1";
    int port = 9321;                       // 0: any free port
    std::string allowed_origin;            // upgrades from any other Origin get 403
    std::size_t max_message_bytes = 16384; // a longer incoming message closes the connection
    std::size_t backlog_limit_bytes = 65536; // a picture offered above this backlog is dropped
    int idle_timeout_seconds = 120;        // with pings at half of it
};

class preview_server {
public:
    explicit preview_server(preview_server_settings settings);
    ~preview_server();
    preview_server(const preview_server&) = delete;
    preview_server& operator=(const preview_server&) = delete;

    // Runs the server on the calling thread until stop(). Writes "Listening on port <port>" to
    // standard output, or "Failed to listen on port <port>" to standard error (the loop then
    // runs without accepting anything). Call once.
    void run();

    // Callable from any thread. Sends the bytes as one binary message on the connection that is
    // the preview connection when the task runs; dropped without one, without a running loop,
    // or when that connection's backlog is above the limit.
    void postPreviewMessage(std::string bytes);
    // Callable from any thread: closes the preview connection at once, without a closing
    // handshake, if there is one when the task runs.
    void closePreviewConnection();
    // Whether a preview connection exists (a test of the atomic reference only).
    bool hasPreviewConnection() const;
    // Callable from any thread, also before run(): closes every connection and ends run().
    void stop();

    // Blocks until run() has tried to listen; the listening port, or 0 when listening failed.
    int waitUntilListening();

    struct impl;

private:
    std::unique_ptr<impl> m_impl;
};

// The application's server: 127.0.0.1, port 9321, the web site's origin. runWebSocketServer
// installs the abort handler for its thread and runs the server until its loop ends.
void runWebSocketServer();
// The thread function of the server thread: runs runWebSocketServer.
void webSocketThreadMain();
// Hand-overs to the application's server from any thread; without a running server the bytes
// are dropped and a close does nothing.
void postPreviewMessage(std::string bytes);
void closeWebSocket();
// Whether the application's server holds a preview connection.
bool webSocketHasConnection();

} // namespace glimmerly
