#include "glimmerly/services/preview_server.hpp"

#include <nlohmann/json.hpp>

#include "glimmerly/services/crash_handling.hpp"
#include "glimmerly/services/log_file.hpp"
#include "glimmerly/services/product.hpp"
#include "vnt/utils/json_nesting.hpp"

#include <libwebsockets.h>
#include <uv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <string_view>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glimmerly {

namespace {

// Outgoing messages are written in fragments of this size, so the backlog we count is exact to
// one fragment (libwebsockets keeps what the socket did not take and has no query for it).
constexpr std::size_t fragment_bytes = 64 * 1024;
constexpr unsigned short close_message_too_big = 1009;
constexpr unsigned short close_abnormal = 1006;
constexpr unsigned short close_no_status = 1005;
constexpr unsigned short close_policy = 1008;
constexpr const char* not_reading_reason = "The page does not read";
// How often the connections are looked at for a page that has stopped answering.
constexpr uint64_t stall_check_ms = 250;
// A connection dropped for not reading gets this long to take its close frame.
constexpr unsigned stalled_close_seconds = 5;
// After a failed accept the listening socket rests this long (it stays readable, so trying again
// at once would spin); shorter when a connection was let go to free a descriptor.
constexpr uint64_t accept_pause_ms = 100;
constexpr uint64_t accept_retry_after_drop_ms = 10;
constexpr auto accept_log_interval = std::chrono::seconds(1);

struct outgoing {
    std::string bytes;
    bool binary = true;
    std::size_t offset = 0;
};

struct session {
    lws* wsi = nullptr;
    std::deque<outgoing> queue;
    std::size_t unsent = 0;
    // Every fragment written is followed by a ping carrying the next number; the page's pong says
    // it has read everything up to there (socket buffers of either end cannot answer for it).
    std::uint64_t last_ping = 0;
    std::uint64_t answered_ping = 0; // the newest ping answered (a page may skip older ones)
    // Since when the page has owed an answer: the moment it was first sent something it has not
    // answered, moved on by every answer.
    std::chrono::steady_clock::time_point waiting_since{};
    bool overdue = false; // past the limit at the last look, before the loop read what came in
    bool stalled = false; // dropped for not reading: a close frame and nothing else goes out
    bool close_written = false;
    std::string incoming;
    std::size_t incoming_size = 0;
    bool incoming_binary = false;
    bool oversized = false;
    bool killed = false;
    bool echo_drop_reported = false;
    bool peer_closed = false;
    unsigned short peer_code = close_no_status;
    std::string peer_reason;
};

session* sessionOf(lws* wsi) {
    auto* slot = static_cast<session**>(lws_wsi_user(wsi));
    return slot ? *slot : nullptr;
}

int lwsCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);

// A connection the server accepted, from the accept until lws frees it.
struct accepted {
    lws* wsi = nullptr;
    bool upgraded = false;
    bool leaving = false; // let go to make room; it still holds its descriptor until freed
    // Dropped for not reading, and when: the socket is shut once the close frame had its time.
    bool stalled = false;
    bool shut = false;
    std::chrono::steady_clock::time_point stalled_at{};
};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

struct preview_server::impl {
    preview_server_settings settings;
    uv_loop_t loop{};
    uv_async_t wake{};
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    int listen_fd = -1;
    uv_poll_t listen_poll{};
    uv_timer_t accept_pause{};
    uv_timer_t listen_retry{};
    uv_timer_t stall_check{};
    bool stall_handle = false;   // stall_check is initialised
    bool listen_handles = false; // listen_poll and accept_pause are initialised
    bool retry_handle = false;   // listen_retry is initialised
    bool listen_failure_reported = false;
    std::list<accepted> connections; // oldest first
    std::chrono::steady_clock::time_point last_accept_report{};
    bool accept_reported = false;
    lws_protocols protocols[2]{};
    lws_retry_bo_t idle_policy{};
    std::vector<unsigned char> scratch = std::vector<unsigned char>(LWS_PRE + fragment_bytes);

    std::mutex tasks_mutex;
    std::vector<std::function<void()>> tasks;
    bool accepting = false;      // the loop is set and takes posted work
    bool stop_requested = false; // a stop that came before the loop took work is kept for it
    bool stopped = false;        // loop thread only

    std::atomic<lws*> preview{nullptr};
    // The preview connection's shown size, width << 32 | height; 0 while it has said none.
    std::atomic<std::uint64_t> preview_size{0};
    std::atomic<std::size_t> connection_count{0};
    std::atomic<std::size_t> queued_bytes{0};
    // Whether the preview connection holds bytes unsent or not answered by its page: its own bytes
    // only, other connections never hold its pictures back.
    std::atomic<bool> preview_waiting{false};
    // Pictures handed over whose task has not run yet (or was dropped).
    std::atomic<std::size_t> posted_pictures{0};
    std::atomic<std::uint64_t> received_messages{0};
    std::atomic<std::uint64_t> dropped_echoes{0};

    std::mutex state_mutex;
    std::condition_variable state_changed;
    bool tried_listening = false;
    int listening_port = 0;

    void post(std::function<void()> task) {
        std::lock_guard lock(tasks_mutex);
        if (!accepting) return;
        tasks.push_back(std::move(task));
        uv_async_send(&wake);
    }

    // Under tasks_mutex, with the loop accepting work.
    void queueShutDown() {
        tasks.push_back([this] { shutDown(); });
        uv_async_send(&wake);
    }

    void requestStop() {
        std::lock_guard lock(tasks_mutex);
        stop_requested = true;
        if (accepting) queueShutDown();
    }

    void drain() {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(tasks_mutex);
            batch.swap(tasks);
        }
        for (auto& task : batch) {
            if (stopped) return;
            task();
        }
    }

    void shutDown() {
        {
            std::lock_guard lock(tasks_mutex);
            accepting = false;
            tasks.clear();
        }
        stopped = true;
        if (listen_handles) {
            uv_close(reinterpret_cast<uv_handle_t*>(&listen_poll), nullptr);
            uv_close(reinterpret_cast<uv_handle_t*>(&accept_pause), nullptr);
            listen_handles = false;
        }
        if (retry_handle) {
            uv_close(reinterpret_cast<uv_handle_t*>(&listen_retry), nullptr);
            retry_handle = false;
        }
        if (stall_handle) {
            uv_close(reinterpret_cast<uv_handle_t*>(&stall_check), nullptr);
            stall_handle = false;
        }
        if (context) lws_context_destroy(context); // closes the connections and lws's handles
        uv_close(reinterpret_cast<uv_handle_t*>(&wake), nullptr);
    }

    // The listening socket, non-blocking; -1 when the interface and port cannot be bound. The
    // server accepts by itself and hands each connection to lws, so that it can bound them and
    // rest after a failed accept (lws's own listener retries at once, without end).
    int openListeningSocket(int& error) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        error = errno;
        if (fd < 0) return -1;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(settings.port));
        if (::inet_pton(AF_INET, settings.interface.c_str(), &address.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            error = errno;
            ::close(fd);
            return -1;
        }
        return fd;
    }

    int boundPort() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
        return ntohs(address.sin_port);
    }

    accepted* find(lws* wsi) {
        for (auto& c : connections)
            if (c.wsi == wsi) return &c;
        return nullptr;
    }

    // Lets the oldest connection without an upgrade go; false when there is none.
    bool dropOldestUnupgraded() {
        auto it = std::find_if(connections.begin(), connections.end(),
                               [](const accepted& c) { return !c.upgraded && !c.leaving; });
        if (it == connections.end()) return false;
        it->leaving = true;
        lws_set_timeout(it->wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_SYNC); // may free it at once
        return true;
    }

    std::size_t keptConnections() const {
        return static_cast<std::size_t>(
            std::count_if(connections.begin(), connections.end(), [](const accepted& c) { return !c.leaving; }));
    }

    void admit(int fd) {
        if (keptConnections() >= settings.max_connections && !dropOldestUnupgraded()) {
            ::close(fd); // every connection kept is a page: the new one is refused
            return;
        }
        // A ping goes out at once behind its fragment, not held for the page's delayed ack.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        lws* wsi = lws_adopt_socket_vhost(vhost, fd); // on failure lws closes the socket
        if (!wsi) return;
        connections.push_back(accepted{wsi});
        connection_count.store(connections.size());
    }

    void acceptFailed(int error) {
        auto now = std::chrono::steady_clock::now();
        if (!accept_reported || now - last_accept_report >= accept_log_interval) {
            std::cerr << "Failed to accept a connection: " << std::strerror(error) << std::endl;
            accept_reported = true;
            last_accept_report = now;
        }
        bool freed = (error == EMFILE || error == ENFILE) && dropOldestUnupgraded();
        uv_poll_stop(&listen_poll);
        uv_timer_start(
            &accept_pause,
            [](uv_timer_t* timer) {
                auto* self = static_cast<impl*>(timer->data);
                if (!self->stopped) self->watchListeningSocket();
            },
            freed ? accept_retry_after_drop_ms : accept_pause_ms, 0);
    }

    void acceptWaiting() {
        for (int i = 0; i < 16 && !stopped; ++i) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                admit(fd);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) acceptFailed(errno);
            return;
        }
    }

    void watchListeningSocket() {
        uv_poll_start(&listen_poll, UV_READABLE, [](uv_poll_t* poll, int status, int) {
            auto* self = static_cast<impl*>(poll->data);
            if (status == 0)
                self->acceptWaiting();
            else
                self->acceptFailed(-status); // rest as after a failed accept
        });
    }

    void reportListening(int port, int error) {
        if (port > 0) {
            const std::string line = "Listening on port " + std::to_string(port);
            std::cout << line << std::endl;
            if (settings.log) settings.log(line);
        } else if (!listen_failure_reported) {
            listen_failure_reported = true;
            const std::string line = "Failed to listen on port " + std::to_string(settings.port) + ": " +
                                     std::strerror(error) + "; the preview waits for the port, trying every " +
                                     std::to_string(settings.listen_retry_ms) + " ms";
            std::cerr << line << std::endl;
            if (settings.log) settings.log(line);
        }
        {
            std::lock_guard lock(state_mutex);
            tried_listening = true;
            listening_port = port > 0 ? port : 0;
        }
        state_changed.notify_all();
    }

    // Binds the port and starts accepting; on failure tries again after the retry period.
    void startListening() {
        int error = 0;
        listen_fd = openListeningSocket(error);
        if (listen_fd < 0) {
            reportListening(0, error);
            uv_timer_start(
                &listen_retry,
                [](uv_timer_t* timer) {
                    auto* self = static_cast<impl*>(timer->data);
                    if (!self->stopped) self->startListening();
                },
                static_cast<uint64_t>(std::max(1, settings.listen_retry_ms)), 0);
            return;
        }
        uv_poll_init_socket(&loop, &listen_poll, listen_fd);
        uv_timer_init(&loop, &accept_pause);
        listen_poll.data = this;
        accept_pause.data = this;
        listen_handles = true;
        watchListeningSocket();
        reportListening(boundPort(), 0);
    }

    // Whether the page still has to read something it was sent or is to be sent.
    static bool owesAnswer(const session* s) { return s->unsent > 0 || s->answered_ping < s->last_ping; }

    // Publishes whether the preview connection waits for its page.
    void noteWaiting(const session* s) {
        if (s->wsi == preview.load()) preview_waiting.store(s->stalled || owesAnswer(s));
    }

    void enqueue(lws* wsi, session* s, std::string bytes, bool binary) {
        if (!owesAnswer(s)) s->waiting_since = std::chrono::steady_clock::now();
        s->unsent += bytes.size();
        queued_bytes.fetch_add(bytes.size());
        s->queue.push_back(outgoing{std::move(bytes), binary, 0});
        noteWaiting(s);
        lws_callback_on_writable(wsi);
    }

    // A pong that answers one of the pings written and not answered yet: the page has read up to
    // it. Any other pong (an old one, one for a ping not written, one of another size) says nothing.
    void answered(session* s, const unsigned char* payload, std::size_t length) {
        if (length != sizeof(std::uint64_t)) return;
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < length; ++i) number = number << 8 | payload[i];
        if (number <= s->answered_ping || number > s->last_ping) return;
        s->answered_ping = number;
        s->waiting_since = std::chrono::steady_clock::now();
        s->overdue = false;
        noteWaiting(s);
    }

    // Every connection whose page has owed an answer for longer than the stall limit, at two
    // looks in a row (the loop reads what came in between, so a late loop drops no one), is
    // dropped: what it still has queued goes, and it gets a close frame.
    void dropStalled() {
        const auto now = std::chrono::steady_clock::now();
        const auto limit = std::chrono::seconds(std::max(1, settings.stalled_send_seconds));
        for (accepted& c : connections) {
            if (!c.upgraded || c.leaving) continue;
            if (c.stalled) {
                // The frame could not go out in time: the socket ends here, what it holds first.
                if (!c.shut && now - c.stalled_at >= std::chrono::seconds(stalled_close_seconds)) {
                    c.shut = true;
                    ::shutdown(lws_get_socket_fd(c.wsi), SHUT_RDWR);
                }
                continue;
            }
            session* s = sessionOf(c.wsi);
            if (!s || s->killed || s->oversized || s->stalled) continue;
            const bool late = owesAnswer(s) && now - s->waiting_since >= limit;
            const bool was_late = s->overdue;
            s->overdue = late;
            if (!late || !was_late) continue;
            s->stalled = true;
            c.stalled = true;
            c.stalled_at = now;
            clearQueue(s);
            std::cerr << "Connection dropped: it has not read for " << settings.stalled_send_seconds << " s"
                      << std::endl;
            // The close frame waits for the socket to take it, but not for ever (above).
            lws_callback_on_writable(c.wsi);
        }
    }

    void sendPreview(std::string& bytes) {
        lws* wsi = preview.load();
        if (!wsi) return;
        session* s = sessionOf(wsi);
        if (!s || s->killed || s->oversized || s->stalled) return;
        if (s->unsent > settings.backlog_limit_bytes) return; // a slow page gets fewer pictures
        enqueue(wsi, s, std::move(bytes), true);
    }

    void closePreview() {
        lws* wsi = preview.load();
        if (!wsi) return;
        session* s = sessionOf(wsi);
        if (!s || s->killed) return;
        // No closing handshake: the socket ends here and lws closes the connection.
        s->killed = true;
        clearQueue(s);
        ::shutdown(lws_get_socket_fd(wsi), SHUT_RDWR);
        lws_callback_on_writable(wsi);
    }

    void clearQueue(session* s) {
        queued_bytes.fetch_sub(s->unsent);
        s->queue.clear();
        s->unsent = 0;
        noteWaiting(s);
    }

    // The ping after a fragment (a control frame may come between a message's fragments).
    int writePing(lws* wsi, session* s) {
        const std::uint64_t number = ++s->last_ping;
        unsigned char* payload = scratch.data() + LWS_PRE;
        for (std::size_t i = 0; i < sizeof number; ++i)
            payload[i] = static_cast<unsigned char>(number >> (8 * (sizeof number - 1 - i)));
        return lws_write(wsi, payload, sizeof number, LWS_WRITE_PING) < 0 ? -1 : 0;
    }

    // A close frame written raw (lws's own close needs a writable socket it may never get again).
    void writeCloseFrame(lws* wsi, unsigned short code, std::string_view reason) {
        unsigned char* frame = scratch.data() + LWS_PRE;
        frame[0] = 0x88; // final, close
        frame[1] = static_cast<unsigned char>(2 + reason.size());
        frame[2] = static_cast<unsigned char>(code >> 8);
        frame[3] = static_cast<unsigned char>(code & 0xff);
        std::memcpy(frame + 4, reason.data(), reason.size());
        lws_write(wsi, frame, 4 + reason.size(), LWS_WRITE_RAW);
    }

    int writeHttpAnswer(lws* wsi, const char* status, const char* body) {
        std::string answer = std::string("HTTP/1.1 ") + status +
                             "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(std::strlen(body)) +
                             "\r\nConnection: close\r\n\r\n" + body;
        std::vector<unsigned char> buffer(LWS_PRE + answer.size());
        std::memcpy(buffer.data() + LWS_PRE, answer.data(), answer.size());
        lws_write(wsi, buffer.data() + LWS_PRE, answer.size(), LWS_WRITE_HTTP_HEADERS);
        return -1; // the answer is complete: close the connection
    }

    bool originAllowed(lws* wsi) {
        // The whole value counts, length included: one with a NUL inside never matches.
        char origin[512];
        int length = lws_hdr_copy(wsi, origin, sizeof origin, WSI_TOKEN_ORIGIN);
        return length > 0 && !settings.allowed_origin.empty() &&
               equalIgnoringCase(std::string_view(origin, static_cast<std::size_t>(length)), settings.allowed_origin);
    }

    int writeQueued(lws* wsi, session* s) {
        if (s->killed) return -1;
        if (s->oversized) {
            writeCloseFrame(wsi, close_message_too_big, "Message too big");
            return -1;
        }
        if (s->stalled) {
            if (!s->close_written) writeCloseFrame(wsi, close_policy, not_reading_reason);
            s->close_written = true;
            // The frame may wait in lws behind a full socket: the connection ends once it is out.
            if (lws_partial_buffered(wsi)) {
                lws_callback_on_writable(wsi);
                return 0;
            }
            return -1;
        }
        while (!s->queue.empty()) {
            outgoing& message = s->queue.front();
            std::size_t chunk = std::min(fragment_bytes, message.bytes.size() - message.offset);
            int flags =
                message.offset == 0 ? (message.binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT) : LWS_WRITE_CONTINUATION;
            if (message.offset + chunk < message.bytes.size()) flags |= LWS_WRITE_NO_FIN;
            std::memcpy(scratch.data() + LWS_PRE, message.bytes.data() + message.offset, chunk);
            if (lws_write(wsi, scratch.data() + LWS_PRE, chunk, static_cast<lws_write_protocol>(flags)) < 0) return -1;
            message.offset += chunk;
            s->unsent -= chunk;
            queued_bytes.fetch_sub(chunk);
            if (message.offset == message.bytes.size()) s->queue.pop_front();
            if (writePing(wsi, s) < 0) return -1;
            if (lws_send_pipe_choked(wsi)) break;
        }
        noteWaiting(s);
        if (!s->queue.empty()) lws_callback_on_writable(wsi);
        return 0;
    }

    // The preview connection's {"kind": "previewSize", "width": W, "height": H}; any other text
    // (or a size out of range) leaves the size as it was.
    void notePreviewSize(const std::string& text) {
        // Most of the page's messages are echoes: only a text naming the kind is parsed, and only
        // within the nesting limit of every JSON text read here.
        if (text.find("\"previewSize\"") == std::string::npos) return;
        if (vnt::json_text::nesting_depth(text) > vnt::json_text::max_nesting) return;
        const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
        if (!message.is_object()) return;
        const auto kind = message.find("kind");
        if (kind == message.end() || !kind->is_string() || kind->get<std::string>() != "previewSize") return;
        const auto side = [&](const char* key) -> std::int64_t {
            const auto it = message.find(key);
            if (it == message.end() || !it->is_number_integer()) return 0;
            const std::int64_t value = it->get<std::int64_t>();
            return value >= 1 && value <= 8192 ? value : 0;
        };
        const std::int64_t width = side("width"), height = side("height");
        if (width && height) preview_size.store(std::uint64_t(width) << 32 | std::uint64_t(height));
    }

    int receive(lws* wsi, session* s, const char* data, size_t length) {
        lws_validity_confirmed(wsi);
        if (lws_is_first_fragment(wsi)) {
            s->incoming.clear();
            s->incoming_size = 0;
            s->incoming_binary = lws_frame_is_binary(wsi) != 0;
        }
        if (s->oversized) return 0; // the rest of a refused message is discarded
        s->incoming_size += length;
        if (s->incoming_size > settings.max_message_bytes) {
            s->oversized = true;
            s->incoming.clear();
            clearQueue(s);
            lws_callback_on_writable(wsi);
            return 0;
        }
        s->incoming.append(data, length);
        if (lws_is_final_fragment(wsi)) {
            std::cout << "Message received: " << s->incoming << std::endl;
            received_messages.fetch_add(1);
            if (!s->incoming_binary && wsi == preview.load()) notePreviewSize(s->incoming);
            if (s->unsent + s->incoming.size() > settings.backlog_limit_bytes) {
                // A page that sends without reading: its echoes go, not the server's memory.
                dropped_echoes.fetch_add(1);
                if (!s->echo_drop_reported)
                    std::cerr << "Echoes dropped: the connection does not read what it is sent" << std::endl;
                s->echo_drop_reported = true;
            } else {
                enqueue(wsi, s, std::move(s->incoming), s->incoming_binary);
            }
            s->incoming.clear();
        }
        return 0;
    }

    int callback(lws* wsi, lws_callback_reasons reason, session** slot, void* in, size_t len) {
        switch (reason) {
        case LWS_CALLBACK_HTTP:
            // A plain request without the upgrade.
            return writeHttpAnswer(wsi, "404 File Not Found", "<html><body><h1>404 File Not Found</h1></body></html>");
        case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
            if (!originAllowed(wsi))
                return writeHttpAnswer(wsi, "403 Forbidden", "<html><body><h1>403 Forbidden</h1></body></html>");
            return 0;
        case LWS_CALLBACK_ESTABLISHED: {
            if (accepted* c = find(wsi)) c->upgraded = true;
            *slot = new session;
            (*slot)->wsi = wsi;
            std::cout << "Connection opened" << std::endl;
            preview.store(wsi); // an earlier preview connection stays open, without pictures
            preview_waiting.store(false);
            preview_size.store(0); // the new page tells its own size
            return 0;
        }
        case LWS_CALLBACK_RECEIVE:
            return *slot ? receive(wsi, *slot, static_cast<const char*>(in), len) : -1;
        case LWS_CALLBACK_RECEIVE_PONG:
            lws_validity_confirmed(wsi);
            if (*slot) answered(*slot, static_cast<const unsigned char*>(in), len);
            return 0;
        case LWS_CALLBACK_SERVER_WRITEABLE:
            return *slot ? writeQueued(wsi, *slot) : 0;
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
            if (session* s = *slot) {
                auto* bytes = static_cast<const unsigned char*>(in);
                s->peer_closed = true;
                if (len >= 2) {
                    s->peer_code = static_cast<unsigned short>((bytes[0] << 8) | bytes[1]);
                    s->peer_reason.assign(reinterpret_cast<const char*>(bytes) + 2, len - 2);
                }
            }
            return 0;
        case LWS_CALLBACK_CLOSED:
            if (session* s = *slot) {
                unsigned short code = s->peer_closed ? s->peer_code
                                      : s->oversized ? close_message_too_big
                                      : s->stalled   ? close_policy
                                                     : close_abnormal;
                std::string message = s->peer_closed ? s->peer_reason
                                      : s->oversized ? "Message too big"
                                      : s->stalled   ? not_reading_reason
                                                     : "";
                std::cout << "Connection closed with code " << code << " and message: " << message << std::endl;
                // The stream ends after what the socket holds, whoever else holds the descriptor.
                if (s->stalled) ::shutdown(lws_get_socket_fd(wsi), SHUT_RDWR);
                lws* expected = wsi;
                clearQueue(s);
                if (preview.compare_exchange_strong(expected, nullptr)) {
                    preview_size.store(0);
                    preview_waiting.store(false);
                }
                delete s;
                *slot = nullptr;
            }
            return 0;
        case LWS_CALLBACK_WSI_DESTROY:
            connections.remove_if([wsi](const accepted& c) { return c.wsi == wsi; });
            connection_count.store(connections.size());
            return lws_callback_http_dummy(wsi, reason, slot, in, len);
        default:
            return lws_callback_http_dummy(wsi, reason, slot, in, len);
        }
    }

    void run() {
        uv_loop_init(&loop);
        wake.data = this;
        uv_async_init(&loop, &wake, [](uv_async_t* handle) { static_cast<impl*>(handle->data)->drain(); });
        {
            std::lock_guard lock(tasks_mutex);
            accepting = true;
            if (stop_requested) queueShutDown();
        }

        lws_set_log_level(LLL_ERR, nullptr);
        protocols[0].name = "glimmerly-preview";
        protocols[0].callback = lwsCallback;
        protocols[0].per_session_data_size = sizeof(session*);
        protocols[0].rx_buffer_size = 16384;
        protocols[0].tx_packet_size = fragment_bytes;
        idle_policy.secs_since_valid_ping = static_cast<uint16_t>(settings.idle_timeout_seconds / 2);
        idle_policy.secs_since_valid_hangup = static_cast<uint16_t>(settings.idle_timeout_seconds);

        void* loops[] = {&loop, nullptr};
        lws_context_creation_info info{};
        info.port = CONTEXT_PORT_NO_LISTEN_SERVER; // connections are accepted here and adopted
        info.protocols = protocols;
        info.options = LWS_SERVER_OPTION_LIBUV | LWS_SERVER_OPTION_DISABLE_IPV6;
        info.foreign_loops = loops;
        info.user = this;
        info.retry_and_idle_policy = &idle_policy;
        context = lws_create_context(&info);
        if (context) vhost = lws_get_vhost_by_name(context, "default");
        if (!vhost) {
            reportListening(0, ENOMEM);
        } else {
            uv_timer_init(&loop, &listen_retry);
            listen_retry.data = this;
            retry_handle = true;
            uv_timer_init(&loop, &stall_check);
            stall_check.data = this;
            stall_handle = true;
            uv_timer_start(
                &stall_check,
                [](uv_timer_t* timer) {
                    auto* self = static_cast<impl*>(timer->data);
                    if (!self->stopped) self->dropStalled();
                },
                stall_check_ms, stall_check_ms);
            startListening();
        }

        uv_run(&loop, UV_RUN_DEFAULT);

        {
            std::lock_guard lock(tasks_mutex);
            accepting = false;
            tasks.clear();
        }
        if (context) {
            lws_context_destroy(context); // once more after the loop ended: frees what is left
            context = nullptr;
        }
        uv_run(&loop, UV_RUN_DEFAULT);
        uv_loop_close(&loop);
        if (listen_fd >= 0) ::close(listen_fd);
        listen_fd = -1;
    }
};

namespace {
int lwsCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    auto* self = static_cast<preview_server::impl*>(lws_context_user(lws_get_context(wsi)));
    if (!self) return lws_callback_http_dummy(wsi, reason, user, in, len);
    return self->callback(wsi, reason, static_cast<session**>(user), in, len);
}
} // namespace

preview_server::preview_server(preview_server_settings settings) : m_impl(std::make_unique<impl>()) {
    m_impl->settings = std::move(settings);
}

preview_server::~preview_server() = default;

void preview_server::run() { m_impl->run(); }

void preview_server::postPreviewMessage(std::string bytes) {
    m_impl->posted_pictures.fetch_add(1);
    // The count goes down when the task has run or is dropped unrun.
    std::shared_ptr<void> posted(nullptr, [self = m_impl.get()](void*) { self->posted_pictures.fetch_sub(1); });
    m_impl->post([self = m_impl.get(), bytes = std::move(bytes), posted = std::move(posted)]() mutable {
        self->sendPreview(bytes);
        posted.reset();
    });
}

bool preview_server::previewReady() const {
    return hasPreviewConnection() && m_impl->posted_pictures.load() == 0 && !m_impl->preview_waiting.load();
}

void preview_server::closePreviewConnection() {
    m_impl->post([self = m_impl.get()] { self->closePreview(); });
}

bool preview_server::hasPreviewConnection() const { return m_impl->preview.load() != nullptr; }

std::pair<int, int> preview_server::previewSize() const {
    const std::uint64_t size = m_impl->preview_size.load();
    return {int(size >> 32), int(size & 0xffffffffu)};
}

preview_server_statistics preview_server::statistics() const {
    preview_server_statistics now;
    now.connections = m_impl->connection_count.load();
    now.queued_bytes = m_impl->queued_bytes.load();
    now.received_messages = m_impl->received_messages.load();
    now.dropped_echoes = m_impl->dropped_echoes.load();
    return now;
}

void preview_server::stop() { m_impl->requestStop(); }

int preview_server::waitUntilListening() {
    std::unique_lock lock(m_impl->state_mutex);
    m_impl->state_changed.wait(lock, [&] { return m_impl->tried_listening; });
    return m_impl->listening_port;
}

int preview_server::waitUntilListening(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_impl->state_mutex);
    m_impl->state_changed.wait_for(lock, limit, [&] { return m_impl->listening_port > 0; });
    return m_impl->listening_port;
}

// --- the application's server ---------------------------------------------------------------

namespace {
std::mutex g_server_mutex;
preview_server* g_server = nullptr;
bool g_stop_requested = false;
} // namespace

void runWebSocketServer() { runWebSocketServer(websiteBaseAddress()); }

void runWebSocketServer(const std::string& allowed_origin) {
    installAbortHandler();
    preview_server_settings settings;
    settings.allowed_origin = allowed_origin;
    settings.log = [](const std::string& line) { writeLogFileOnly(line); };
    preview_server server(settings);
    {
        std::lock_guard lock(g_server_mutex);
        g_server = &server;
        if (g_stop_requested) server.stop();
    }
    server.run();
    std::lock_guard lock(g_server_mutex);
    g_server = nullptr;
}

void webSocketThreadMain() { runWebSocketServer(); }

void postPreviewMessage(std::string bytes) {
    std::lock_guard lock(g_server_mutex);
    if (g_server) g_server->postPreviewMessage(std::move(bytes));
}

void closeWebSocket() {
    std::lock_guard lock(g_server_mutex);
    if (g_server) g_server->closePreviewConnection();
}

void stopWebSocketServer() {
    std::lock_guard lock(g_server_mutex);
    g_stop_requested = true;
    if (g_server) g_server->stop();
}

bool webSocketHasConnection() {
    std::lock_guard lock(g_server_mutex);
    return g_server && g_server->hasPreviewConnection();
}

bool webSocketPreviewReady() {
    std::lock_guard lock(g_server_mutex);
    return g_server && g_server->previewReady();
}

std::pair<int, int> webSocketPreviewSize() {
    std::lock_guard lock(g_server_mutex);
    return g_server ? g_server->previewSize() : std::pair<int, int>{0, 0};
}

} // namespace glimmerly
