#pragma once
// The preview WebSocket server: the control page connects to it and receives one binary message,
// a JPEG picture, for every processed frame. The newest connection is the preview connection;
// everything a page sends is echoed back. Every fragment the server writes is followed by a ping,
// and the page's pong says it has read up to there: the next picture is made only once the page
// has answered for the last one, and a connection whose page owes an answer for
// `stalled_send_seconds` is dropped (see the settings), so a page that stops reading keeps no
// one's pictures. The preview connection may tell the size it shows the picture at with the text
// message {"kind": "previewSize", "width": W, "height": H} (whole device pixels, 1 to 8192 each;
// a text nested deeper than 64 levels is not read); the pictures are then made no larger than
// that. The server runs its own libuv loop on the thread that calls run(); every library call
// happens there, other threads post work to the loop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace glimmerly {

struct preview_server_settings {
    std::string interface = "127.0.0.1";
    int port = 9321;                       // 0: any free port
    std::string allowed_origin;            // upgrades from any other Origin get 403
    std::size_t max_message_bytes = 16384; // a longer incoming message closes the connection
    // The send backlog limit: a picture offered while more than this waits unsent is dropped; an
    // echo that would take the unsent bytes above it is dropped (counted, and the first drop on a
    // connection writes one line to standard error). A page that never reads costs no more.
    std::size_t backlog_limit_bytes = 65536;
    int idle_timeout_seconds = 120; // with pings at half of it
    // A connection whose page has answered none of the pings after what it was sent for this
    // long (a page that does not read; one that takes a fragment of 64 KB in this time reads) is
    // dropped: its queue goes and it gets a close frame, code 1008 "The page does not read"; the
    // page may connect again. At least 1.
    int stalled_send_seconds = 10;
    // The connections the server keeps, upgraded or not. A connection beyond it makes the oldest
    // one still without its upgrade go; when every one is upgraded the new one is refused.
    std::size_t max_connections = 8;
    // A port that cannot be bound (another program holds it) is tried again this often.
    int listen_retry_ms = 3000;
    // Where the listening lines go (besides the standard streams); nothing when empty.
    std::function<void(const std::string&)> log;
};

// What the server holds now; read from any thread.
struct preview_server_statistics {
    std::size_t connections = 0;         // accepted and not yet gone, upgraded or not
    std::size_t queued_bytes = 0;        // waiting unsent, over all connections
    std::uint64_t received_messages = 0; // whole messages received since run()
    std::uint64_t dropped_echoes = 0;    // echoes dropped for the backlog limit since run()
};

class preview_server {
public:
    explicit preview_server(preview_server_settings settings);
    ~preview_server();
    preview_server(const preview_server&) = delete;
    preview_server& operator=(const preview_server&) = delete;

    // Runs the server on the calling thread until stop(). Writes "Listening on port <port>" to
    // standard output, or "Failed to listen on port <port>: <reason>" to standard error and tries
    // again every `listen_retry_ms` until it can (one line for the failure, one when it listens;
    // both also go to `log`). Call once. When accepting fails (out of descriptors,
    // say) the server waits a moment before it tries again and writes at most one line a second
    // about it to standard error; out of descriptors, it first lets the oldest connection that
    // has no upgrade yet go.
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
    // Whether a preview connection exists and its page has read every byte it was sent (answered
    // every ping): the moment to make the next one. Only the preview connection's own bytes count:
    // another connection that does not read never holds its pictures back. Callable from any
    // thread.
    bool previewReady() const;
    preview_server_statistics statistics() const;
    // The size the preview connection last said it shows the picture at, {0, 0} while it has said
    // none (or there is no preview connection). Callable from any thread.
    std::pair<int, int> previewSize() const;
    // Callable from any thread, also before run(): closes every connection and ends run().
    void stop();

    // Blocks until run() has tried to listen; the listening port, or 0 when listening failed.
    int waitUntilListening();
    // Blocks until the server listens (after retries) or the time is up; the port, or 0.
    int waitUntilListening(std::chrono::milliseconds limit);

    struct impl;

private:
    std::unique_ptr<impl> m_impl;
};

// The application's server: 127.0.0.1, port 9321, the web site's origin. runWebSocketServer
// installs the abort handler for its thread and runs the server until its loop ends.
void runWebSocketServer();
// The same for pages of the given origin ("https://" + the site host).
void runWebSocketServer(const std::string& allowed_origin);
// The thread function of the server thread: runs runWebSocketServer.
void webSocketThreadMain();
// Hand-overs to the application's server from any thread; without a running server the bytes
// are dropped and a close does nothing.
void postPreviewMessage(std::string bytes);
void closeWebSocket();
// Ends the application's server (closing every connection) and makes a later start end at once.
void stopWebSocketServer();
// Whether the application's server holds a preview connection.
bool webSocketHasConnection();
// Whether the application's server is ready for the next picture (previewReady).
bool webSocketPreviewReady();
// The size the application's preview connection shows the picture at (previewSize).
std::pair<int, int> webSocketPreviewSize();

} // namespace glimmerly
