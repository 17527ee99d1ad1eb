/*
 * Runs the real WebKit view in a window against local HTTPS servers and checks the bridge between
 * host and page: messages with their origin, refused navigations, certificate trust, limits on
 * sockets and where website data is kept. The fixture's handlers append to two lists, navigations
 * and messages, as the main context is iterated. Tests therefore alternate an action with
 * run_until, which waits for a result, or with iterate_main_context_for, which gives something
 * unwanted a fixed time to show up. Pages report what they saw by posting messages.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "glimmerly/platform/main_window.hpp"
#include "glimmerly/platform/testing/https_test_server.hpp"
#include "glimmerly/platform/webkit_web_view.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using glimmerly::test::run_until;
using ::testing::ElementsAre;

// A loopback port that nothing listens on.
int unused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one, which getsockname then reads back. The
    // socket never listens and is closed before returning, so connecting to the port is refused as
    // long as nobody else takes it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A plain WebSocket server on 127.0.0.1 that records the Origin of every connection it accepts.
class websocket_server {
public:
    // The handler receives this object as its data pointer, so the server must stay at one address
    // for its whole life.
    websocket_server() {
        m_server = soup_server_new(nullptr, nullptr);
        soup_server_add_websocket_handler(
            m_server, "/", nullptr, nullptr,
            +[](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection, gpointer data) {
                auto* self = static_cast<websocket_server*>(data);
                const char* origin = soup_websocket_connection_get_origin(connection);
                // The origin is null when the client sent none, and a std::string cannot be built
                // from null.
                self->origins.push_back(origin ? origin : "");
                // Our own reference keeps the connection alive after the handler returns; the
                // destructor gives it back.
                g_object_ref(connection);
                self->m_connections.push_back(connection);
            },
            this, nullptr);
        GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
        // Port 0 asks for any free port; the one chosen is read from the server's address list
        // below.
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        g_object_unref(loopback);
        soup_server_listen(m_server, address, SoupServerListenOptions(0), nullptr);
        g_object_unref(address);
        GSList* uris = soup_server_get_uris(m_server);
        port = g_uri_get_port(static_cast<GUri*>(uris->data));
        // The caller owns both the list and the addresses in it, so both are freed.
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~websocket_server() {
        for (auto* connection : m_connections) g_object_unref(connection);
        soup_server_disconnect(m_server);
        g_object_unref(m_server);
    }
    int port = 0;
    std::vector<std::string> origins;

private:
    SoupServer* m_server = nullptr;
    std::vector<SoupWebsocketConnection*> m_connections;
};

struct received {
    std::string text;
    std::string origin;
};

// A window with a web view that trusts the test server's certificate for 127.0.0.1 and only
// navigates to https addresses, recording what the page posts.
class WebView : public ::testing::Test {
protected:
    // Trust, settings and handlers are all in place before any test navigates, so the first load
    // is already subject to them.
    void SetUp() override {
        server = std::make_unique<glimmerly::test::https_test_server>(folder.path());
        window = std::make_unique<glimmerly::main_window>();
        view = std::make_unique<glimmerly::webkit_web_view>(folder / "Glimmerly");
        view->allow_certificate_for_host(server->certificate(), "127.0.0.1");
        view->apply_settings({});
        view->set_navigation_starting_handler([this](const std::string& uri) {
            // Recorded before the verdict, so refused addresses are in the list too.
            navigations.push_back(uri);
            // Compares the first five characters: a plain http address gives "http:" there and is
            // refused.
            return uri.compare(0, 5, "https") == 0;
        });
        view->set_web_message_received_handler([this](const std::string& text, const std::string& origin) {
            messages.push_back({text, origin});
        });
        window->set_child(view->widget());
        window->show();
    }

    bool wait_for_messages(size_t count) {
        // Accepts more than the count, since several messages can arrive in one pass. A test that
        // must rule out extra ones checks the size itself.
        return run_until([&] { return messages.size() >= count; });
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& m : messages) result.push_back(m.text);
        return result;
    }

    // Declared first and so destroyed last, after the server and the view that use folders in it.
    vnt::test::temp_dir folder;
    std::unique_ptr<glimmerly::test::https_test_server> server;
    std::unique_ptr<glimmerly::main_window> window;
    std::unique_ptr<glimmerly::webkit_web_view> view;
    std::vector<std::string> navigations;
    std::vector<received> messages;
};

// Posts ready only once its listener is installed, so a test that has seen ready knows the page
// will hear what it sends next.
constexpr const char* kEchoPage = R"(<!doctype html><html><head><script>
chrome.webview.addEventListener('message', function (e) { chrome.webview.postMessage('echo:' + e.data); });
chrome.webview.postMessage('ready');
</script></head><body>echo</body></html>)";

TEST_F(WebView, MessagesTravelBothWaysWithTheSendersOrigin) {
    server->add_page("/echo", kEchoPage);
    view->navigate(server->url("/echo"));
    ASSERT_TRUE(wait_for_messages(1));
    EXPECT_EQ(messages[0].text, "ready");
    EXPECT_EQ(messages[0].origin, server->origin());

    // Text that would break a script if pasted in raw.
    const std::vector<std::string> tricky = {"plain",
                                             "quote \" and ' and \\ backslash",
                                             "line\nbreak\r\ttab",
                                             "</script><script>x()</script>",
                                             "'); chrome.webview.postMessage('injected'); ('",
                                             "\xC3\xA9t\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",
                                             ""};
    // Sent without waiting in between, so the echoes also show that order is kept.
    for (const auto& text : tricky) view->post_web_message_as_string(text);
    ASSERT_TRUE(wait_for_messages(1 + tricky.size()));
    for (size_t i = 0; i < tricky.size(); ++i) EXPECT_EQ(messages[1 + i].text, "echo:" + tricky[i]);
    // An exact count, because the string that tries to break out of a literal would add a message
    // of its own if it were run as script.
    EXPECT_EQ(messages.size(), 1 + tricky.size());
}

TEST_F(WebView, BytesThatAreNotUtf8ReachThePageAsReplacementCharacters) {
    server->add_page("/echo", kEchoPage);
    view->navigate(server->url("/echo"));
    ASSERT_TRUE(wait_for_messages(1));
    view->post_web_message_as_string("Cam\xE9ra");
    ASSERT_TRUE(wait_for_messages(2));
    // EF BF BD is U+FFFD in UTF-8: only the stray byte is replaced, and the letters after it stay.
    EXPECT_EQ(messages[1].text, "echo:Cam\xEF\xBF\xBDra");
}

TEST_F(WebView, DocumentStartScriptsRunBeforeThePageInOrderAndAgainAfterNavigation) {
    // Falls back to an empty list, so start scripts that did not run show up as a wrong text
    // instead of a script error and a long wait.
    const std::string page = R"(<!doctype html><html><head><script>
chrome.webview.postMessage((window.startLog || []).join(',') + '|' + typeof chrome.webview.postMessage);
</script></head><body></body></html>)";
    server->add_page("/first", page);
    server->add_page("/second", page);
    view->add_script_to_execute_on_document_created("window.startLog = ['version'];");
    // Works only after the first script has made the list, so running them in the wrong order
    // fails.
    view->add_script_to_execute_on_document_created("window.startLog.push('devices');");
    view->navigate(server->url("/first"));
    ASSERT_TRUE(wait_for_messages(1));
    view->navigate(server->url("/second"));
    ASSERT_TRUE(wait_for_messages(2));
    // The second document has a fresh window. The same text again means that both scripts ran once
    // more, and not on top of the earlier list.
    EXPECT_THAT(texts(), ElementsAre("version,devices|function", "version,devices|function"));
}

TEST_F(WebView, NavigationsThatAreNotHttpsAreCancelled) {
    // The page answers the word where with its address and takes any other message as a place to
    // go.
    server->add_page("/stay", R"(<!doctype html><html><body><script>
chrome.webview.addEventListener('message', function (e) {
  if (e.data === 'where') chrome.webview.postMessage(location.href);
  else location.href = e.data;
});
chrome.webview.postMessage('loaded');
</script></body></html>)");
    view->navigate(server->url("/stay"));
    ASSERT_TRUE(wait_for_messages(1));

    // Not the test server's port: a plain connection to a TLS server would hang its shutdown.
    const std::string plain = "http://127.0.0.1:" + std::to_string(unused_port()) + "/stay";
    const std::vector<std::string> refused = {plain, "data:text/html,<p>x</p>", "about:blank"};
    for (const auto& uri : refused) {
        // Forgets earlier entries, so what is recorded next belongs to this address alone.
        navigations.clear();
        view->post_web_message_as_string(uri);
        ASSERT_TRUE(run_until([&] { return !navigations.empty(); })) << uri;
        // Leaves time for a wrongly allowed navigation to take effect; asking at once could still
        // be answered by the old page.
        glimmerly::test::iterate_main_context_for(100);
        view->post_web_message_as_string("where");
        ASSERT_TRUE(run_until([&] { return messages.size() >= 2; }));
        // The answer proves two things: the old page is still running and its address has not
        // changed.
        EXPECT_EQ(messages.back().text, server->url("/stay")) << uri;
        EXPECT_THAT(navigations, ElementsAre(uri));
        // Keeps only the loaded message, so the next round can wait for two again.
        messages.resize(1);
    }
    // Navigations the host starts are asked about too.
    for (const std::string& uri : {plain, std::string("file:///etc/hostname")}) {
        navigations.clear();
        view->navigate(uri);
        ASSERT_TRUE(run_until([&] { return !navigations.empty(); })) << uri;
        EXPECT_THAT(navigations, ElementsAre(uri));
    }
    glimmerly::test::iterate_main_context_for(200);
    EXPECT_EQ(view->uri(), server->url("/stay"));
    // A single request shows that the page stayed throughout and was not loaded again.
    EXPECT_EQ(server->requests("/stay"), 1);
}

TEST_F(WebView, OtherFramesAndPageScriptsCannotPostAsTheHostBridge) {
    // The second server works in a folder of its own, apart from the first one's files.
    std::filesystem::create_directories(folder.path() / "other");
    glimmerly::test::https_test_server other(folder.path() / "other");
    // Both servers share the host and differ in port, which is enough to make them different
    // origins. The frame has to load, so its certificate is allowed too.
    view->allow_certificate_for_host(other.certificate(), "127.0.0.1");
    // The frame and the page try every way around the shim; none of them may reach the host.
    other.add_page("/frame", R"(<!doctype html><html><body><script>
try { window.webkit.messageHandlers.glimmerly.postMessage({origin: 'forged', text: 'from frame handler'}); } catch (e) {}
try { parent.chrome.webview.postMessage('from frame parent'); } catch (e) {}
try { window.chrome.webview.postMessage('from frame shim'); } catch (e) {}
</script></body></html>)");
    // The page posts done 100 ms after the frame has loaded, so the frame's attempts have been
    // made by then.
    server->add_page("/host", "<!doctype html><html><body><iframe src='" + other.url("/frame") + R"('></iframe><script>
try { window.webkit.messageHandlers.glimmerly.postMessage({origin: 'forged', text: 'from page handler'}); } catch (e) {}
document.querySelector('iframe').onload = function () { setTimeout(function () { chrome.webview.postMessage('done'); }, 100); };
</script></body></html>)");
    view->navigate(server->url("/host"));
    ASSERT_TRUE(wait_for_messages(1));
    glimmerly::test::iterate_main_context_for(200);
    // The extra wait above gives late forgeries a chance to arrive; the text of the last message
    // is printed if there is one.
    ASSERT_EQ(messages.size(), 1u) << messages.back().text;
    EXPECT_EQ(messages[0].text, "done");
    EXPECT_EQ(messages[0].origin, server->origin());
    // Without this, a frame that failed to load would pass for one that was kept out.
    EXPECT_EQ(other.requests("/frame"), 1);
}

TEST_F(WebView, OriginFollowsTheDocumentThatPosted) {
    std::filesystem::create_directories(folder.path() / "other");
    glimmerly::test::https_test_server other(folder.path() / "other");
    view->allow_certificate_for_host(other.certificate(), "127.0.0.1");
    other.add_page("/echo", kEchoPage);
    server->add_page("/echo", kEchoPage);
    view->navigate(server->url("/echo"));
    ASSERT_TRUE(wait_for_messages(1));
    view->navigate(other.url("/echo"));
    ASSERT_TRUE(wait_for_messages(2));
    EXPECT_EQ(messages[0].origin, server->origin());
    EXPECT_EQ(messages[1].origin, other.origin());
    // If the origins were equal, the two checks above could not tell the documents apart.
    EXPECT_NE(server->origin(), other.origin());
}

TEST_F(WebView, CertificateIsTrustedForItsHostOnly) {
    server->add_page("/echo", kEchoPage);
    // "localhost" resolves to the same server, but the certificate was allowed for 127.0.0.1 only.
    view->navigate("https://localhost:" + std::to_string(server->port()) + "/echo");
    // No message announces a refused load, so the test waits for a fixed time. Had the page
    // loaded, it would have posted ready.
    glimmerly::test::iterate_main_context_for(1500);
    EXPECT_TRUE(messages.empty());
}

TEST_F(WebView, SettingsTurnDeveloperToolsOffAndWebMessagesCanBeSwitchedOff) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view->widget()));
    // These values come from the default settings applied in SetUp.
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
    EXPECT_TRUE(webkit_settings_get_enable_javascript(settings));

    server->add_page("/echo", kEchoPage);
    glimmerly::web_view_settings off;
    off.web_messages_enabled = false;
    // Applied before navigating, so the ready message is already covered by the switch.
    view->apply_settings(off);
    view->navigate(server->url("/echo"));
    glimmerly::test::iterate_main_context_for(1500);
    EXPECT_TRUE(messages.empty());
}

TEST_F(WebView, AnHttpsPageReachesALoopbackWebSocketWithItsOrigin) {
    websocket_server preview;
    // The literal is split to insert the port, which is known only once the server listens.
    server->add_page("/preview", R"(<!doctype html><html><body><script>
const socket = new WebSocket('ws://127.0.0.1:)" +
                                     std::to_string(preview.port) + R"(/');
socket.onopen = function () { chrome.webview.postMessage('open'); };
socket.onerror = function () { chrome.webview.postMessage('error'); };
</script></body></html>)");
    view->navigate(server->url("/preview"));
    ASSERT_TRUE(wait_for_messages(1));
    // The page posts on failure too, so a blocked socket shows up as error instead of a missing
    // message.
    EXPECT_THAT(texts(), ElementsAre("open"));
    EXPECT_THAT(preview.origins, ElementsAre(server->origin()));
}

TEST_F(WebView, PlainWebSocketsToOtherHostsAreRefused) {
    // Each address is tried in the page and in a frame; the guard is not to be got around through
    // the constructor of a socket that was allowed.
    server->add_page("/frame", "<!doctype html><html><body></body></html>");
    // Tries eight addresses with three constructors: the page's, the frame's and the one reached
    // through the prototype of an allowed socket. Creating a socket does not wait for a
    // connection, so port 1 needs no listener. Names such as 127.0.0.1.example begin like a
    // loopback address, so comparing only the start would let them through.
    server->add_page("/sockets", R"(<!doctype html><html><body><iframe src="/frame"></iframe><script>
function attempt(make, address) {
  try { const s = make(address); s.onerror = null; s.close(); return 'made'; } catch (e) { return e.name; }
}
document.querySelector('iframe').onload = function () {
  const frame = document.querySelector('iframe').contentWindow;
  const allowed = new WebSocket('ws://127.0.0.1:1/');
  const Inner = Object.getPrototypeOf(allowed).constructor;
  const makers = [a => new WebSocket(a), a => new frame.WebSocket(a), a => new Inner(a)];
  const addresses = ['ws://example.com/', 'ws://192.168.1.1/', 'ws://localhost.example/', 'ws://127.0.0.1.example/',
                     'ws://127.0.0.1:1/', 'ws://localhost:1/', 'ws://[::1]:1/', 'wss://example.com/'];
  const results = addresses.map(a => makers.map(m => attempt(m, a)).join('/'));
  chrome.webview.postMessage(results.join(','));
};
</script></body></html>)");
    view->navigate(server->url("/sockets"));
    ASSERT_TRUE(wait_for_messages(1));
    // One word for each constructor, in the order of the makers list.
    const std::string refused = "SecurityError/SecurityError/SecurityError";
    const std::string made = "made/made/made";
    // The first four addresses are plain sockets to other hosts. The next three are loopback, and
    // the last is encrypted, which is allowed to any host.
    EXPECT_EQ(texts()[0], refused + "," + refused + "," + refused + "," + refused + "," + made + "," + made + "," +
                              made + "," + made);
}

TEST_F(WebView, WebsiteDataIsKeptInTheUserDataFolder) {
    server->add_page("/store", R"(<!doctype html><html><body><script>
localStorage.setItem('glyWindowsVersion', '2.0.44');
chrome.webview.postMessage('stored');
</script></body></html>)");
    view->navigate(server->url("/store"));
    ASSERT_TRUE(wait_for_messages(1));
    // WebKit writes storage in its own time, possibly after the page has posted, so the folder is
    // polled.
    ASSERT_TRUE(run_until([&] {
        std::error_code ec;
        // A folder that does not exist yet sets the error code instead of throwing, and the next
        // poll tries again.
        for (auto it = std::filesystem::recursive_directory_iterator(folder / "Glimmerly", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) return true;
        return false;
    }));
}

} // namespace
