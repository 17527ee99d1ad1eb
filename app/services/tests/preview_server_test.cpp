#include "services/preview_server.hpp"
#include "services/product.hpp"
#include "services/testing/ws_test_client.hpp"

#include <vnt/test/capture.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <unistd.h>

namespace {

using namespace glimmerly;
using namespace std::chrono_literals;
using client = test::ws_test_client;

const std::string origin = "https://www.glimmerly.example";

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
    for (std::string foreign : {"https://evil.example", "http://www.glimmerly.example", "null", ""}) {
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
    EXPECT_NE(err.text().find("Failed to listen on port " + std::to_string(port) + "\n"), std::string::npos);
    // The first one is not affected.
    client page(port, origin);
    EXPECT_EQ(page.status(), 101);
}

int port_of(preview_server& server) {
    return server.waitUntilListening();
}

TEST(PreviewServerIdle, PingsKeepALivePageAndASilentOneIsClosed) {
    preview_server_settings settings;
    settings.port = 0;
    settings.allowed_origin = origin;
    settings.idle_timeout_seconds = 2; // pings after 1 s of silence
    preview_server server(settings);
    std::thread runner([&] { server.run(); });
    int port = server.waitUntilListening();
    client live(port, origin);  // answers pings while it waits in receive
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
