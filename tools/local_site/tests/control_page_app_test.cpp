#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "glimmerly/platform/main_window.hpp"
#include "glimmerly/platform/testing/https_test_server.hpp"
#include "glimmerly/platform/webkit_web_view.hpp"
#include "glimmerly/services/preview_server.hpp"
#include "glimmerly/shell/web_view_host.hpp"
#include "local_site_process.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using glimmerly::test::run_until;
using nlohmann::json;
using ::testing::ElementsAre;
using strings = std::vector<std::string>;

class recording_player final : public glimmerly::page_effect_player {
public:
    void eval_js(const std::string& script, result_function) override { events.push_back(script); }
    void load_effect(const std::string& folder) override { events.push_back("load " + folder); }
    void unload_effect() override { events.push_back("unload"); }
    strings events;
};

// The control page of the local site in driver mode, in the application's web view, behind the
// application's web view host and page commands.
class ControlPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(site.origin.empty()) << site.printed;
        window = std::make_unique<glimmerly::main_window>();
        view = std::make_unique<glimmerly::webkit_web_view>(folder / "Glimmerly");
        view->allow_certificate_for_host(site.certificate, "127.0.0.1");
        window->set_child(view->widget());
        window->show();

        glimmerly::page_command_context context;
        context.player = player;
        context.site_address = site.origin;
        context.set_mirror = [this](bool on) { mirror.push_back(on); };
        context.camera_unavailable = [] { return false; };
        context.switch_camera = [this](const std::string& name) { cameras.push_back(name); };
        const glimmerly::page_scripts scripts = glimmerly::makePageScripts(names);
        glimmerly::hostWebView(*view, scripts, context);
    }

    // The reports of the given kind that the page has sent so far.
    std::vector<json> reports(const std::string& kind) {
        std::vector<json> result;
        const json all = json::parse(site.fetch("/driver/reports").body, nullptr, false);
        if (!all.is_array()) return result;
        for (const auto& entry : all)
            if (entry.value("kind", "") == kind) result.push_back(entry);
        return result;
    }
    bool wait_for_reports(const std::string& kind, std::size_t count) {
        return run_until([&] {
            glimmerly::test::iterate_main_context_for(50);
            return reports(kind).size() >= count;
        });
    }
    void queue(const json& step) { ASSERT_EQ(site.fetch("/driver/queue", step.dump(), true).status, 204); }
    int count(const std::string& event) const {
        return int(std::count(player->events.begin(), player->events.end(), event));
    }

    const strings names = {"Cam \"1\"", "O'Brien's </script>", "Kamera \xC3\xA9", "bad\xFF"};
    glimmerly::test::local_site site{true};
    vnt::test::temp_dir folder;
    std::unique_ptr<glimmerly::main_window> window;
    std::unique_ptr<glimmerly::webkit_web_view> view;
    std::shared_ptr<recording_player> player = std::make_shared<recording_player>();
    std::vector<bool> mirror;
    strings cameras;
};

TEST_F(ControlPage, ReadsTheStorageSendsItsSettingsAndShowsTheEchoes) {
    ASSERT_TRUE(wait_for_reports("storage", 1));
    const json storage = reports("storage")[0];
    EXPECT_EQ(storage["glyWindowsVersion"], "2.0.44");
    EXPECT_EQ(json::parse(storage["glyAvailableDevices"].get<std::string>()),
              json({"Cam \"1\"", "O'Brien's </script>", "Kamera \xC3\xA9", "bad\xEF\xBF\xBD"}));

    // Once on load: the whole settings object, echoed back to the page.
    ASSERT_TRUE(wait_for_reports("echo", 1));
    const json first = json::parse(reports("echo")[0]["text"].get<std::string>());
    EXPECT_EQ(first["cameraSettings"]["cameraName"], "Cam \"1\"");
    // Mirror off: the call sees the true picture; the look "none" replaces any table.
    EXPECT_EQ(first["cameraSettings"]["mirrorCamera"], false);
    EXPECT_EQ(first["cameraSettings"]["lutFilter"], "identity");
    EXPECT_TRUE(first["cameraSettings"].contains("skinSmoothingAmount"));
    EXPECT_THAT(mirror, ElementsAre(false));
    EXPECT_THAT(cameras, ElementsAre("Cam \"1\""));

    // A change sends the whole object again.
    queue({{"set", {{"lutFilter", "mono"}, {"lutFilterAmount", 1}, {"cameraName", "Kamera \xC3\xA9"}}}});
    ASSERT_TRUE(wait_for_reports("echo", 2));
    const json second = json::parse(reports("echo")[1]["text"].get<std::string>());
    EXPECT_EQ(second["cameraSettings"]["lutFilter"], "mono");
    EXPECT_EQ(second["cameraSettings"]["mirrorCamera"], false);
    EXPECT_EQ(count("Filter.set('luts/mono.png')"), 1);
    EXPECT_EQ(count("Filter.set('luts/identity.png')"), 1);
    EXPECT_EQ(count("Filter.strength(1)"), 2); // the strength goes with both messages
    EXPECT_THAT(cameras, ElementsAre("Cam \"1\"", "Kamera \xC3\xA9"));

    // The effect switch, as a click.
    queue({{"click", "enableFilter"}});
    ASSERT_TRUE(wait_for_reports("echo", 3));
    EXPECT_EQ(reports("echo")[2]["text"], R"({"enableFilter":false})");
    EXPECT_EQ(player->events.back(), "unload");
}

// What a user does with the mouse: "sepia", then "none" (the sepia table must go), the effect off
// and on again (the reloaded effect gets the whole look back at once).
TEST_F(ControlPage, TheLookNoneRemovesTheTableAndEffectOnBringsTheLookBack) {
    ASSERT_TRUE(wait_for_reports("echo", 1));
    queue({{"choose", "lutFilter"}, {"value", "sepia"}});
    ASSERT_TRUE(wait_for_reports("echo", 2));
    EXPECT_EQ(player->events.back(), "Filter.strength(1)");
    EXPECT_EQ(count("Filter.set('luts/sepia.png')"), 1);

    queue({{"choose", "lutFilter"}, {"value", "identity"}});
    ASSERT_TRUE(wait_for_reports("echo", 3));
    EXPECT_EQ(json::parse(reports("echo")[2]["text"].get<std::string>())["cameraSettings"]["lutFilter"], "identity");
    // The last table set is the identity table, so the picture has no filter.
    const auto last_table = std::find_if(player->events.rbegin(), player->events.rend(),
                                         [](const std::string& e) { return e.rfind("Filter.set(", 0) == 0; });
    ASSERT_NE(last_table, player->events.rend());
    EXPECT_EQ(*last_table, "Filter.set('luts/identity.png')");

    queue({{"choose", "lutFilter"}, {"value", "warm"}});
    queue({{"click", "enableFilter"}});
    queue({{"click", "enableFilter"}});
    ASSERT_TRUE(wait_for_reports("echo", 7));
    // The page reports its echoes over requests of their own, which may reach the site in another
    // order: the order that counts is the application's, in the player's events.
    std::vector<std::string> echoes;
    for (const auto& report : reports("echo")) echoes.push_back(report["text"].get<std::string>());
    EXPECT_EQ(std::count(echoes.begin(), echoes.end(), R"({"enableFilter":false})"), 1);
    EXPECT_EQ(std::count(echoes.begin(), echoes.end(), R"({"enableFilter":true})"), 1);
    const auto unload = std::find(player->events.begin(), player->events.end(), "unload");
    ASSERT_NE(unload, player->events.end());
    // After the load come the whole settings: the warm table again.
    const auto load = std::find(unload, player->events.end(), "load effects/Makeup");
    ASSERT_NE(load, player->events.end());
    EXPECT_NE(std::find(load, player->events.end(), "Filter.set('luts/warm.png')"), player->events.end());
    EXPECT_EQ(player->events.back(), "Filter.strength(1)");
}

// The page tells the preview server the size it shows the preview at (in device pixels, at least
// 960 x 540 in the application's window), so the pictures it gets are made no larger.
TEST_F(ControlPage, TellsThePreviewServerTheSizeItShowsThePreviewAt) {
    glimmerly::preview_server_settings settings;
    settings.port = 9321; // the page's fixed address
    settings.allowed_origin = site.origin;
    settings.listen_retry_ms = 100;
    glimmerly::preview_server server(settings);
    std::thread loop([&] { server.run(); });
    if (server.waitUntilListening(std::chrono::seconds(5)) != 9321) {
        server.stop();
        loop.join();
        GTEST_SKIP() << "port 9321 is taken on this machine";
    }
    // The page tries the preview server again every second until it answers.
    const bool told = run_until([&] {
        glimmerly::test::iterate_main_context_for(50);
        return server.previewSize().first != 0;
    });
    const auto size = server.previewSize();
    server.stop();
    loop.join();
    ASSERT_TRUE(told);
    EXPECT_GE(size.first, 960);
    EXPECT_GE(size.second, 540);
    EXPECT_NEAR(double(size.first) / size.second, 16.0 / 9.0, 0.01);
}

TEST_F(ControlPage, SignOutOpensTheSignOutPageAndTheScriptsFillTheStorageAgain) {
    ASSERT_TRUE(wait_for_reports("echo", 1));
    queue({{"click", "signOut"}});
    ASSERT_TRUE(run_until([&] { return view->uri() == site.origin + "/auth/signout"; }));
    view->navigate(site.origin + "/controls2");
    ASSERT_TRUE(wait_for_reports("storage", 2));
    EXPECT_EQ(reports("storage")[1]["glyWindowsVersion"], "2.0.44");
}

} // namespace
