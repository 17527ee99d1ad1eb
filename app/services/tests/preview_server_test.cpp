#include "glimmerly/services/preview_server.hpp"
#include "glimmerly/services/product.hpp"
#include "glimmerly/services/testing/ws_test_client.hpp"

#include <vnt/test/capture.hpp>
#include <vnt/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <atomic>
#include <optional>
#include <poll.h>
#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace glimmerly;
using namespace std::chrono_literals;
using client = test::ws_test_client;

const std::string origin = "https://www.glimmerly.example";

// How many of the sockets the server has ended, waiting up to `limit` for `wanted` of them.
int endedWithin(const std::vector<int>& sockets, int wanted, std::chrono::milliseconds limit) {
    std::vector<bool> ended(sockets.size());
    int count = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (count < wanted && std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            pollfd p{sockets[i], POLLIN, 0};
            char byte;
            if (!ended[i] && ::poll(&p, 1, 0) == 1 && ::recv(sockets[i], &byte, 1, MSG_DONTWAIT) <= 0) {
                ended[i] = true;
                ++count;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return count;
}

// A server on a free loopback port, run on its own thread for the test.
class PreviewServer : public ::testing::Test {
protected:
    void SetUp() override {
        preview_server_settings settings;
        settings.port = 0;
        settings.allowed_origin = origin;
        server = std::make_unique<preview_server>(settings);
        thread = std::thread([this] { server->run(); });
        port = server->waitUntilListening();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        server->stop();
        thread.join();
    }
    // Waits until the server holds a preview connection (or none).
    bool waitForPreview(bool wanted) {
        for (int i = 0; i < 500; ++i) {
            if (server->hasPreviewConnection() == wanted) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::unique_ptr<preview_server> server;
    std::thread thread;
    int port = 0;
};

TEST_F(PreviewServer, SendsPostedPicturesAsOneBinaryMessage) {
    client page(port, origin, "/any/path");
    ASSERT_EQ(page.status(), 101) << page.answer();
    ASSERT_TRUE(waitForPreview(true));
    std::string picture(300000, '\0');
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
    server->postPreviewMessage(picture);
    auto got = page.receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->opcode, client::binary);
    EXPECT_EQ(got->data, picture);
}

TEST_F(PreviewServer, EchoesTextAsTextAndBinaryAsBinary) {
    vnt::test::capture_stdout out;
    client page(port, origin);
    ASSERT_EQ(page.status(), 101);
    page.send(client::text, "hello page");
    auto text = page.receive(5s);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->opcode, client::text);
    EXPECT_EQ(text->data, "hello page");
    std::string bytes("\x01\x00\xff binary", 10);
    page.send(client::binary, bytes);
    auto binary = page.receive(5s);
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->opcode, client::binary);
    EXPECT_EQ(binary->data, bytes);
    // A message in two fragments comes back whole.
    page.send(client::text, "first half, ", false);
    page.send(client::continuation, "second half");
    auto joined = page.receive(5s);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->data, "first half, second half");
    EXPECT_NE(out.text().find("Connection opened\nMessage received: hello page\n"), std::string::npos) << out.text();
}

// The preview connection's {"kind": "previewSize", ...} sets the size pictures are made at; other
// texts, other connections' sizes and sizes out of range change nothing, and it goes with the
// connection. Every message is still echoed.
TEST_F(PreviewServer, ThePreviewConnectionTellsTheSizeItShowsThePictureAt) {
    vnt::test::capture_stdout out;
    using size = std::pair<int, int>;
    EXPECT_EQ(server->previewSize(), size(0, 0));
    client older(port, origin);
    ASSERT_EQ(older.status(), 101);
    ASSERT_TRUE(waitForPreview(true));
    client page(port, origin);
    ASSERT_EQ(page.status(), 101);
    // Each message's echo shows the server has read it.
    const auto say = [](client& c, client::opcode kind, const std::string& text) {
        c.send(kind, text);
        const auto echo = c.receive(5s);
        ASSERT_TRUE(echo) << text;
        EXPECT_EQ(echo->data, text);
    };
    say(page, client::text, R"({"kind": "previewSize", "width": 480, "height": 270})");
    EXPECT_EQ(server->previewSize(), size(480, 270));
    struct row {
        const char* why;
        client* from;
        client::opcode kind;
        std::string text;
    };
    // A size with an array of `levels` - 1 levels beside it: `levels` in all.
    const auto nested = [](std::size_t levels, int width) {
        return R"({"kind": "previewSize", "width": )" + std::to_string(width) + R"(, "height": 50, "x": )" +
               std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    const row ignored[] = {
        {"65 levels of nesting", &page, client::text, nested(65, 100)},
        {"8,000 levels of nesting", &page, client::text, nested(8000, 100)},
        {"another connection", &older, client::text, R"({"kind": "previewSize", "width": 100, "height": 50})"},
        {"binary", &page, client::binary, R"({"kind": "previewSize", "width": 100, "height": 50})"},
        {"another kind", &page, client::text, R"({"kind": "echo", "width": 100, "height": 50})"},
        {"a kind that is no text", &page, client::text, R"({"kind": 5, "width": 100, "height": 50})"},
        {"a width of 0", &page, client::text, R"({"kind": "previewSize", "width": 0, "height": 50})"},
        {"a height too large", &page, client::text, R"({"kind": "previewSize", "width": 100, "height": 9000})"},
        {"a fraction", &page, client::text, R"({"kind": "previewSize", "width": 100.5, "height": 50})"},
        {"a text number", &page, client::text, R"({"kind": "previewSize", "width": "100", "height": 50})"},
        {"no height", &page, client::text, R"({"kind": "previewSize", "width": 100})"},
        {"not JSON", &page, client::text, R"({"kind": "previewSize", "width": 100, )"},
        {"an array", &page, client::text, R"([480, 270])"},
    };
    for (const row& r : ignored) {
        SCOPED_TRACE(r.why);
        say(*r.from, r.kind, r.text);
        EXPECT_EQ(server->previewSize(), size(480, 270));
    }
    say(page, client::text, nested(64, 640));
    EXPECT_EQ(server->previewSize(), size(640, 50)) << "64 levels are within the limit";
    say(page, client::text, R"({"kind": "previewSize", "width": 8192, "height": 1})");
    EXPECT_EQ(server->previewSize(), size(8192, 1));
    page.send(client::close, std::string("\x03\xe8", 2));
    ASSERT_TRUE(waitForPreview(false));
    EXPECT_EQ(server->previewSize(), size(0, 0));
}

TEST_F(PreviewServer, TheNewestConnectionGetsThePicturesAndTheOlderKeepsItsEcho) {
    client first(port, origin);
    ASSERT_EQ(first.status(), 101);
    ASSERT_TRUE(waitForPreview(true));
    client second(port, origin);
    ASSERT_EQ(second.status(), 101);
    // The second connection is the preview once its echo shows it is established.
    second.send(client::text, "ready");
    ASSERT_TRUE(second.receive(5s));

    server->postPreviewMessage("picture 1");
    auto got = second.receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "picture 1");
    first.send(client::text, "still there?");
    auto echo = first.receive(5s);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "still there?"); // the first one's next message is the echo, no picture

    // The first one closing changes nothing for the second.
    first.send(client::close, std::string("\x03\xe8", 2));
    EXPECT_TRUE(first.waitForEnd(5s));
    server->postPreviewMessage("picture 2");
    got = second.receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "picture 2");

    // Once the preview connection is gone no connection gets pictures until a new one opens.
    second.drop();
    ASSERT_TRUE(waitForPreview(false));
    server->postPreviewMessage("picture 3");
    client third(port, origin);
    ASSERT_EQ(third.status(), 101);
    ASSERT_TRUE(waitForPreview(true));
    server->postPreviewMessage("picture 4");
    got = third.receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "picture 4");
}

// Makes pictures of `bytes` every 33 ms, as the frame output does: one only when the server is
// ready for the next (`waits`), or, as a caller that does not ask, one every time.
class picture_maker {
public:
    picture_maker(preview_server& server, std::size_t bytes, bool waits = true)
        : m_thread([this, &server, bytes, waits] {
              const std::string picture(bytes, 'p');
              while (!m_stop.load()) {
                  if (!waits || server.previewReady()) server.postPreviewMessage(picture);
                  m_ticks.fetch_add(1);
                  std::this_thread::sleep_for(33ms);
              }
          }) {}
    ~picture_maker() {
        m_stop.store(true);
        m_thread.join();
    }
    // The times it has looked whether to make a picture.
    int ticks() const { return m_ticks.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_ticks{0};
    std::thread m_thread;
};

// Waits until `done` holds or the time runs out; whether it holds.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Pictures of `bytes` each that `page` receives, up to `wanted`, within the time.
int picturesReceived(client& page, int wanted, std::size_t bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int count = 0;
    while (count < wanted) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto got = page.receive(left);
        if (!got) break;
        if (got->opcode == client::binary && got->data.size() == bytes) ++count;
    }
    return count;
}

// A server on a free port with the given stall limit, run on its own thread.
class stall_server {
public:
    explicit stall_server(int stalled_send_seconds) : server(settingsWith(stalled_send_seconds)) {
        thread = std::thread([this] { server.run(); });
        port = server.waitUntilListening();
    }
    ~stall_server() {
        server.stop();
        thread.join();
    }
    preview_server server;
    std::thread thread;
    int port = 0;

private:
    static preview_server_settings settingsWith(int stalled_send_seconds) {
        preview_server_settings settings;
        settings.port = 0;
        settings.allowed_origin = origin;
        settings.stalled_send_seconds = stalled_send_seconds;
        return settings;
    }
};

// Two pages, the first never reading and kept (its limit is longer than the test): the newest
// page gets the pictures from its first second on, at the rate they are made.
TEST(PreviewServerStall, APageThatNeverReadsDoesNotHoldBackTheNewestPagesPictures) {
    stall_server s(600);
    ASSERT_GT(s.port, 0);
    client stuck(s.port, origin); // never reads
    ASSERT_EQ(stuck.status(), 101);
    ASSERT_TRUE(waitUntil([&] { return s.server.hasPreviewConnection(); }, 5s));
    // Pictures posted as any caller may, until its socket takes no more and bytes wait in the
    // server: the queue stays full over ten looks in a row.
    {
        picture_maker flood(s.server, 1 << 20, false);
        int full_in_a_row = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                full_in_a_row = s.server.statistics().queued_bytes > 0 ? full_in_a_row + 1 : 0;
                std::this_thread::sleep_for(40ms);
                return full_in_a_row >= 10;
            },
            30s));
    }

    const std::size_t bytes = 36508;
    picture_maker maker(s.server, bytes); // as the frame output makes them
    client page(s.port, origin);
    ASSERT_EQ(page.status(), 101);
    EXPECT_EQ(picturesReceived(page, 1, bytes, 1s), 1) << "no picture within a second of connecting";
    // The rate: a picture at most of the maker's next 30 looks (the page answers at once).
    const int from = maker.ticks();
    int received = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (maker.ticks() < from + 30 && std::chrono::steady_clock::now() < deadline)
        received += picturesReceived(page, 1, bytes, 100ms);
    EXPECT_GE(received, 20) << "pictures at " << maker.ticks() - from << " looks";
    EXPECT_GT(s.server.statistics().queued_bytes, 0u) << "the first page is still kept, unread";
}

// A page that reads and then stops is dropped the stall limit after it stopped, whether the
// pictures are made only when the server is ready or come regardless and fill the socket buffers
// of both ends, which take megabytes a page never read. It finds the close frame after what the
// sockets held, and comes back.
TEST(PreviewServerStall, APageThatStopsReadingIsDroppedWithACloseFrameAndMayComeBack) {
    for (const bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "pictures made when the server is ready" : "pictures made regardless");
        std::string out_text, err_text;
        {
            vnt::test::capture_stdout out;
            vnt::test::capture_stderr err;
            [&] {
                stall_server s(1);
                ASSERT_GT(s.port, 0);
                const std::size_t bytes = 36508;
                client page(s.port, origin);
                ASSERT_EQ(page.status(), 101);
                page.setReceiveBuffer(8 << 20);
                picture_maker maker(s.server, bytes, waits);
                ASSERT_EQ(picturesReceived(page, 10, bytes, 10s), 10) << "the page reads at first";

                // It stops reading here.
                const auto stopped = std::chrono::steady_clock::now();
                ASSERT_TRUE(waitUntil([&] { return !s.server.hasPreviewConnection(); }, 5s))
                    << "a page that has not read for 5 s is still kept";
                const auto after = std::chrono::steady_clock::now() - stopped;
                EXPECT_GE(after, 500ms) << "dropped before its time";

                // It reads again: what the sockets held, then the close frame, then the end.
                std::optional<client::message> last;
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (std::chrono::steady_clock::now() < deadline) {
                    auto got = page.receive(2s);
                    if (!got) break;
                    last = got;
                    if (got->opcode == client::close) break;
                }
                ASSERT_TRUE(last);
                EXPECT_EQ(last->opcode, client::close);
                EXPECT_EQ(last->closeCode(), 1008);
                EXPECT_EQ(last->data.substr(2), "The page does not read");
                EXPECT_TRUE(page.waitForEnd(10s));

                // The page connects again, as it does after any close, and reads: its pictures come.
                client again(s.port, origin);
                ASSERT_EQ(again.status(), 101);
                EXPECT_EQ(picturesReceived(again, 10, bytes, 10s), 10);
            }(); // the server stops here: its close lines are written
            out_text = out.text();
            err_text = err.text();
        }
        // The captured output holds this test's own failure messages too.
        if (::testing::Test::HasFailure()) std::cout << out_text;
        EXPECT_NE(out_text.find("Connection closed with code 1008 and message: The page does not read"),
                  std::string::npos);
        EXPECT_NE(err_text.find("Connection dropped: it has not read for 1 s"), std::string::npos) << err_text;
    }
}

// A page that never reads, its socket full: the close frame cannot go out, so the socket is shut
// once the frame had its time, and the stream ends after what the socket held.
TEST(PreviewServerStall, APageWhoseSocketStaysFullIsShutAfterTheCloseFrameHadItsTime) {
    vnt::test::capture_stderr err;
    stall_server s(1);
    ASSERT_GT(s.port, 0);
    client page(s.port, origin);
    ASSERT_EQ(page.status(), 101);
    ASSERT_TRUE(waitUntil([&] { return s.server.hasPreviewConnection(); }, 5s));
    picture_maker flood(s.server, 1 << 20, false);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return !s.server.hasPreviewConnection(); }, 15s)) << "still kept after 15 s";
    // The drop after 1 s, the shut 5 s later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(page.waitForEnd(10s));
    EXPECT_NE(err.text().find("Connection dropped: it has not read for 1 s"), std::string::npos);
}

// A page that reads slowly, a picture taking longer than the stall limit, is never dropped: it
// answers for every fragment of 64 KB it takes.
TEST(PreviewServerStall, APageThatReadsSlowlyIsKept) {
    vnt::test::capture_stderr err;
    stall_server s(1);
    ASSERT_GT(s.port, 0);
    const std::size_t bytes = 512 * 1024;
    client page(s.port, origin);
    ASSERT_EQ(page.status(), 101);
    page.readSlowly(16 * 1024, 50ms); // about 300 KB a second: a picture takes over 1.5 s
    picture_maker maker(s.server, bytes);
    EXPECT_EQ(picturesReceived(page, 3, bytes, 30s), 3);
    EXPECT_TRUE(s.server.hasPreviewConnection());
    EXPECT_EQ(err.text().find("Connection dropped"), std::string::npos) << err.text();
}

TEST_F(PreviewServer, AMessageOverTheSizeLimitClosesTheConnection) {
    vnt::test::capture_stdout out;
    client page(port, origin);
    ASSERT_EQ(page.status(), 101);
    std::string largest(16384, 'a');
    page.send(client::binary, largest);
    auto echo = page.receive(5s);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data.size(), largest.size());

    page.send(client::binary, std::string(16385, 'b'));
    auto answer = page.receive(5s);
    if (answer) { // the close frame may be lost when the server ends the socket
        EXPECT_EQ(answer->opcode, client::close);
        EXPECT_EQ(answer->closeCode(), 1009);
    }
    EXPECT_TRUE(page.waitForEnd(5s));
    ASSERT_TRUE(waitForPreview(false));
    EXPECT_NE(out.text().find("Connection closed with code 1009 and message: Message too big\n"), std::string::npos)
        << out.text();
}

TEST_F(PreviewServer, APlainGetIsAnsweredWithNotFound) {
    std::string answer = test::httpExchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 File Not Found\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("<html>"), std::string::npos) << answer;
}

TEST_F(PreviewServer, UpgradesFromAnotherOriginAreRefused) {
    // A NUL inside the value: the whole value counts, not what a C string comparison sees.
    const std::string with_nul[] = {origin + std::string(1, '\0') + ".evil.example", std::string(1, '\0') + origin};
    for (std::string foreign : {std::string("https://evil.example"), std::string("http://www.glimmerly.example"),
                                std::string("null"), std::string(), with_nul[0], with_nul[1]}) {
        client page(port, foreign);
        EXPECT_EQ(page.status(), 403) << foreign << "\n" << page.answer();
        EXPECT_TRUE(page.waitForEnd(5s)) << foreign;
    }
    EXPECT_FALSE(server->hasPreviewConnection());
    client page(port, "HTTPS://WWW.GLIMMERLY.EXAMPLE");
    EXPECT_EQ(page.status(), 101);
}

TEST_F(PreviewServer, ClosingThePreviewConnectionEndsItWithoutAHandshake) {
    vnt::test::capture_stdout out;
    client page(port, origin);
    ASSERT_TRUE(waitForPreview(true));
    server->closePreviewConnection();
    auto answer = page.receive(5s);
    EXPECT_FALSE(answer) << "a close frame arrived: " << answer->opcode;
    EXPECT_TRUE(page.waitForEnd(5s));
    ASSERT_TRUE(waitForPreview(false));
    server->closePreviewConnection(); // nothing left to close
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(out.text().find("Connection closed with code 1006 and message: \n"), std::string::npos) << out.text();
}

TEST_F(PreviewServer, ASlowPageGetsFewerPicturesInsteadOfAGrowingDelay) {
    client page(port, origin);
    ASSERT_TRUE(waitForPreview(true));
    const int posted = 200;
    std::string picture(300000, 'p');
    for (int i = 0; i < posted; ++i) server->postPreviewMessage(picture);
    std::this_thread::sleep_for(500ms); // the page reads nothing meanwhile
    int received = 0;
    while (auto got = page.receive(1s)) {
        ASSERT_EQ(got->data.size(), picture.size());
        ++received;
    }
    EXPECT_GT(received, 0);
    EXPECT_LT(received, posted);
    server->postPreviewMessage("after the backlog");
    auto got = page.receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "after the backlog");
}

TEST_F(PreviewServer, APageThatNeverReadsCostsNoMoreThanTheBacklogLimit) {
    const int sent = 2000;
    const std::string message(16384, 'e');
    client page(port, origin);
    ASSERT_EQ(page.status(), 101);
    std::size_t peak = 0;
    preview_server_statistics flooded;
    std::string err_text;
    {
        vnt::test::capture_stdout out; // every message is written there
        vnt::test::capture_stderr err;
        // Far more than the socket buffers of both ends hold, so most echoes cannot be written.
        for (int i = 0; i < sent; ++i) page.send(client::binary, message);
        for (int i = 0; i < 2000 && server->statistics().received_messages < sent; ++i) {
            peak = std::max(peak, server->statistics().queued_bytes);
            std::this_thread::sleep_for(10ms);
        }
        flooded = server->statistics();
        err_text = err.text();
    }
    ASSERT_EQ(flooded.received_messages, static_cast<std::uint64_t>(sent));
    EXPECT_LE(std::max(peak, flooded.queued_bytes), 65536u);
    EXPECT_GT(flooded.dropped_echoes, 0u);
    std::size_t lines = 0;
    for (auto at = err_text.find("Echoes dropped"); at != std::string::npos;
         at = err_text.find("Echoes dropped", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "one line per connection:\n" << err_text;

    // A picture still goes in behind the backlog; once the page reads, what was kept arrives.
    server->postPreviewMessage("picture");
    std::size_t echoes = 0;
    bool picture = false;
    while (auto got = page.receive(2s)) {
        if (got->data == "picture") {
            picture = true;
            break;
        }
        ASSERT_EQ(got->data, message);
        ++echoes;
    }
    EXPECT_TRUE(picture);
    EXPECT_EQ(echoes + flooded.dropped_echoes, static_cast<std::uint64_t>(sent));
    // The connection is still open and its echoes come whole again.
    page.send(client::text, "read now");
    auto echo = page.receive(5s);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "read now");
    for (int i = 0; i < 500 && server->statistics().queued_bytes > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server->statistics().queued_bytes, 0u);
}

TEST_F(PreviewServer, ConnectionsBeyondTheLimitMakeRoomOrAreRefused) {
    // Idle sockets that never ask for the upgrade: the oldest of them go to make room.
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(test::tryConnectLoopback(port));
    client page(port, origin);
    ASSERT_EQ(page.status(), 101);
    ASSERT_TRUE(waitForPreview(true));
    for (int i = 0; i < 500 && server->statistics().connections > 8; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_LE(server->statistics().connections, 8u);
    EXPECT_GE(endedWithin(idle, 20 - 7, 5s), 20 - 7); // dropped to make room
    for (int s : idle) ::close(s);
    page.send(client::text, "still here");
    auto echo = page.receive(5s);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "still here");

    // With every kept connection upgraded, one more is refused and the pages keep theirs.
    std::vector<std::unique_ptr<client>> pages;
    for (int i = 0; i < 7; ++i) {
        pages.push_back(std::make_unique<client>(port, origin));
        ASSERT_EQ(pages.back()->status(), 101) << i;
    }
    client refused(port, origin);
    EXPECT_NE(refused.status(), 101);
    EXPECT_TRUE(refused.waitForEnd(5s));
    page.send(client::text, "kept");
    echo = page.receive(5s);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "kept");
}

TEST_F(PreviewServer, PicturesFromSeveralThreadsArriveWholeAndInOrderPerThread) {
    client page(port, origin);
    ASSERT_TRUE(waitForPreview(true));
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) server->postPreviewMessage(std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& p : posters) p.join();
    int next[4] = {0, 0, 0, 0};
    for (int n = 0; n < 100; ++n) {
        auto got = page.receive(5s);
        ASSERT_TRUE(got);
        int t = got->data[0] - '0';
        EXPECT_EQ(got->data, std::to_string(t) + ":" + std::to_string(next[t]++));
    }
}

TEST_F(PreviewServer, ASecondServerCannotListenOnTheSamePort) {
    preview_server_settings settings;
    settings.port = port;
    settings.allowed_origin = origin;
    preview_server second(settings);
    vnt::test::capture_stderr err;
    std::thread runner([&] { second.run(); });
    EXPECT_EQ(second.waitUntilListening(), 0);
    second.stop();
    runner.join();
    EXPECT_NE(err.text().find("Failed to listen on port " + std::to_string(port) + ": Address already in use"),
              std::string::npos)
        << err.text();
    // The first one is not affected.
    client page(port, origin);
    EXPECT_EQ(page.status(), 101);
}

// Another program holds the port when the application starts, then lets it go: the server keeps
// trying and the page gets its pictures once the port is free, with one log line for the failure
// and one for the listening, however many tries it took.
TEST_F(PreviewServer, APortHeldByAnotherProgramIsTriedAgainUntilItIsFree) {
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 4), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int held = ntohs(address.sin_port);

    std::mutex lines_mutex;
    std::vector<std::string> lines;
    preview_server_settings settings;
    settings.port = held;
    settings.allowed_origin = origin;
    settings.listen_retry_ms = 100;
    settings.log = [&](const std::string& line) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(line);
    };
    preview_server waiting(settings);
    std::thread runner([&] { waiting.run(); });
    EXPECT_EQ(waiting.waitUntilListening(), 0);
    std::this_thread::sleep_for(450ms); // a few tries against the held port
    ::close(holder);
    EXPECT_EQ(waiting.waitUntilListening(5s), held);

    client page(held, origin);
    ASSERT_EQ(page.status(), 101) << page.answer();
    for (int i = 0; i < 500 && !waiting.hasPreviewConnection(); ++i) std::this_thread::sleep_for(10ms);
    waiting.postPreviewMessage("picture");
    auto got = page.receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "picture");
    waiting.stop();
    runner.join();
    std::lock_guard lock(lines_mutex);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Failed to listen on port " + std::to_string(held) + ": Address already in use", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1], "Listening on port " + std::to_string(held));
}

int port_of(preview_server& server) { return server.waitUntilListening(); }

TEST(PreviewServerIdle, PingsKeepALivePageAndASilentOneIsClosed) {
    preview_server_settings settings;
    settings.port = 0;
    settings.allowed_origin = origin;
    settings.idle_timeout_seconds = 2; // pings after 1 s of silence
    preview_server server(settings);
    std::thread runner([&] { server.run(); });
    int port = server.waitUntilListening();
    client live(port, origin);   // answers pings while it waits in receive
    client silent(port, origin); // never reads, so never answers
    ASSERT_EQ(live.status(), 101);
    ASSERT_EQ(silent.status(), 101);
    auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) EXPECT_FALSE(live.receive(100ms));
    EXPECT_TRUE(silent.waitForEnd(1s));
    live.send(client::text, "alive");
    auto echo = live.receive(5s);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "alive");
    server.stop();
    runner.join();
}

// The server in a child process that has run out of descriptors but four, with its standard
// error in a file; the test plays the pages. Idle sockets that never ask for the upgrade take
// the four; the server must neither spin on accept nor flood its standard error, and a new page
// must still get its upgrade.
TEST(PreviewServerDescriptors, OutOfDescriptorsTheServerRestsAndStillAnswersANewPage) {
    vnt::test::temp_dir dir;
    const std::string err_path = (dir.path() / "stderr.txt").string();
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60); // never outlives the test
        ::close(channel[0]);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::close(err);
        rlimit limit{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        preview_server_settings settings;
        settings.port = 0;
        settings.allowed_origin = origin;
        auto* server = new preview_server(settings); // ends with the process
        std::thread([server] { server->run(); }).detach();
        int port = server->waitUntilListening();
        std::vector<int> held;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
        for (int i = 0; i < 4 && !held.empty(); ++i) {
            ::close(held.back());
            held.pop_back();
        }
        if (::write(channel[1], &port, sizeof port) != sizeof port) _exit(2);
        for (;;) ::pause(); // until the test ends it
    }
    ::close(channel[1]);
    int port = 0;
    const bool told = ::read(channel[0], &port, sizeof port) == sizeof port; // 0 if the child died
    ::close(channel[0]);
    std::vector<int> idle;
    int status = 0;
    if (told && port > 0) {
        for (int i = 0; i < 12; ++i) idle.push_back(test::tryConnectLoopback(port));
        client page(port, origin);
        EXPECT_EQ(page.status(), 101) << page.answer();
        if (page.status() == 101) {
            page.send(client::text, "answered");
            auto echo = page.receive(5s);
            ASSERT_TRUE(echo);
            EXPECT_EQ(echo->data, "answered");
        }
    } else {
        ADD_FAILURE() << "the server did not start";
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    for (int s : idle) ::close(s);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

    std::ifstream err(err_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty()) << "the descriptors did not run out";
    EXPECT_EQ(lines.front(), "Failed to accept a connection: Too many open files");
    EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds.count()) + 1) << "at most one line a second";
}

TEST(PreviewServerLifetime, PostsWithoutARunningLoopAreDropped) {
    preview_server_settings settings;
    settings.port = 0;
    preview_server server(settings);
    server.postPreviewMessage("before the loop");
    server.closePreviewConnection();
    EXPECT_FALSE(server.hasPreviewConnection());
    std::thread runner([&] { server.run(); });
    ASSERT_GT(server.waitUntilListening(), 0);
    server.stop();
    runner.join();
    server.postPreviewMessage("after the loop");
    server.stop();
}

TEST(PreviewServerLifetime, AStopBeforeTheLoopRunsIsNotLost) {
    preview_server_settings settings;
    settings.port = 0;
    preview_server server(settings);
    server.stop();
    std::promise<void> ended;
    auto done = ended.get_future();
    std::thread runner([&] {
        server.run();
        ended.set_value();
    });
    ASSERT_GT(server.waitUntilListening(), 0);
    bool stopped = done.wait_for(10s) == std::future_status::ready;
    if (!stopped) server.stop(); // the loop takes work now: let the test end
    runner.join();
    EXPECT_TRUE(stopped);
}

TEST(PreviewServerLifetime, StoppingEndsOpenConnections) {
    preview_server_settings settings;
    settings.port = 0;
    settings.allowed_origin = origin;
    preview_server server(settings);
    std::thread runner([&] { server.run(); });
    client page(port_of(server), origin);
    ASSERT_EQ(page.status(), 101);
    server.stop();
    runner.join();
    EXPECT_TRUE(page.waitForEnd(5s));
    EXPECT_FALSE(server.hasPreviewConnection());
}

TEST(ApplicationPreviewServer, ServesTheWebSitesPagesOnPort9321) {
    if (test::loopbackPortTaken(9321)) GTEST_SKIP() << "port 9321 is in use on this machine";
    GTEST_FLAG_SET(death_test_style, "fast");
    // In a child process: the server thread is never stopped and ends with the process.
    EXPECT_EXIT(
        {
            std::thread(webSocketThreadMain).detach();
            std::unique_ptr<client> page;
            for (int i = 0; i < 500 && !page; ++i) {
                try {
                    page = std::make_unique<client>(9321, websiteBaseAddress());
                } catch (const std::exception&) {
                    std::this_thread::sleep_for(10ms);
                }
            }
            if (!page || page->status() != 101) _exit(2);
            for (int i = 0; i < 500 && !webSocketHasConnection(); ++i) std::this_thread::sleep_for(10ms);
            if (!webSocketHasConnection()) _exit(3);
            postPreviewMessage("picture");
            auto got = page->receive(5s);
            if (!got || got->data != "picture" || got->opcode != client::binary) _exit(4);
            closeWebSocket();
            if (!page->waitForEnd(5s)) _exit(5);
            for (int i = 0; i < 500 && webSocketHasConnection(); ++i) std::this_thread::sleep_for(10ms);
            if (webSocketHasConnection()) _exit(6);
            std::fprintf(stderr, "preview served\n");
            _exit(0);
        },
        testing::ExitedWithCode(0), "preview served");
}

TEST(PreviewServerLifetime, TheApplicationsHandOversDoNothingWithoutItsServer) {
    EXPECT_FALSE(webSocketHasConnection());
    postPreviewMessage("dropped");
    closeWebSocket();
}

} // namespace
