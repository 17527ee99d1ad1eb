// The whole look on the control page, in the application's web view behind the application's web
// view host, page commands and filter-settings builder: every key the builder reads has a control,
// each control sends that key alone, resets and the kept look, and the page's size and messages.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "glimmerly/platform/main_window.hpp"
#include "glimmerly/platform/testing/https_test_server.hpp"
#include "glimmerly/platform/webkit_web_view.hpp"
#include "glimmerly/makeup/filter_settings.hpp"
#include "glimmerly/shell/web_view_host.hpp"
#include "local_site_process.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using glimmerly::filter_setting_kind;
using glimmerly::test::run_until;
using nlohmann::json;
using strings = std::vector<std::string>;

class recording_player final : public glimmerly::page_effect_player {
public:
    void eval_js(const std::string& script, result_function) override { events.push_back(script); }
    void load_effect(const std::string& folder) override { events.push_back("load " + folder); }
    void unload_effect() override { events.push_back("unload"); }
    bool sent(const std::string& prefix) const {
        return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }
    strings events;
};

// The names of the files of an effect folder's sub-folder with the extension, sorted, with or
// without the extension.
strings effectFiles(const std::string& folder, const std::string& extension, bool keep_extension) {
    strings names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(GLIMMERLY_MAKEUP_EFFECT) / folder))
        if (entry.path().extension() == extension)
            names.push_back(keep_extension ? entry.path().filename().string() : entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The keys whose values differ between two settings objects (present in one only counts).
strings changedKeys(const json& before, const json& after) {
    std::set<std::string> keys;
    for (const auto& [key, value] : before.items()) keys.insert(key);
    for (const auto& [key, value] : after.items()) keys.insert(key);
    strings changed;
    for (const auto& key : keys)
        if (!before.contains(key) || !after.contains(key) || before[key] != after[key]) changed.push_back(key);
    return changed;
}

class ControlPageLook : public ::testing::Test {
protected:
    void open(const strings& names) {
        ASSERT_FALSE(site.origin.empty()) << site.printed;
        window = std::make_unique<glimmerly::main_window>();
        view = std::make_unique<glimmerly::webkit_web_view>(folder / "Glimmerly");
        view->allow_certificate_for_host(site.certificate, "127.0.0.1");
        window->set_child(view->widget());
        window->show();
        glimmerly::page_command_context context;
        context.player = player;
        context.site_address = site.origin;
        context.set_mirror = [](bool) {};
        context.camera_unavailable = [] { return false; };
        context.switch_camera = [](const std::string&) {};
        glimmerly::hostWebView(*view, glimmerly::makePageScripts(names), context);
    }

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
            glimmerly::test::iterate_main_context_for(30);
            return reports(kind).size() >= count;
        });
    }
    void queue(const json& step) { ASSERT_EQ(site.fetch("/driver/queue", step.dump(), true).status, 204); }

    // The settings objects the application has handled so far, in the order it handled them.
    std::vector<json> handled() {
        std::vector<json> settings;
        for (const auto& echo : reports("echo")) {
            const json message = json::parse(echo["text"].get<std::string>(), nullptr, false);
            if (message.is_object() && message.contains("cameraSettings"))
                settings.push_back(message["cameraSettings"]);
        }
        return settings;
    }
    // The next settings object the application handles after those already looked at.
    json next_sent() {
        json found;
        run_until([&] {
            glimmerly::test::iterate_main_context_for(30);
            const std::vector<json> all = handled();
            if (all.size() <= consumed) return false;
            found = all[consumed++];
            return true;
        });
        return found;
    }
    // The next one that differs from `last` (a page that sends the same settings again has not
    // changed them).
    json next_change(const json& last) {
        for (json found = next_sent();; found = next_sent())
            if (found.is_null() || found != last) return found;
    }
    json first_settings() { return next_sent(); }
    json layout(bool scrolled = false) {
        const std::size_t count = reports("layout").size();
        queue({{"layout", true}, {"scroll", scrolled}});
        EXPECT_TRUE(wait_for_reports("layout", count + 1));
        const auto all = reports("layout");
        return all.empty() ? json() : all.back();
    }

    // With the environment variable `name` naming a PNG file: the window written there.
    void keep_picture(const char* name) {
        const char* path = std::getenv(name);
        if (!path) return;
        glimmerly::test::iterate_main_context_for(500);
        GdkWindow* shown = gtk_widget_get_window(window->widget());
        GdkPixbuf* picture =
            gdk_pixbuf_get_from_window(shown, 0, 0, gdk_window_get_width(shown), gdk_window_get_height(shown));
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(gdk_pixbuf_save(picture, path, "png", nullptr, nullptr));
        g_object_unref(picture);
    }

    glimmerly::test::local_site site{true};
    vnt::test::temp_dir folder;
    std::unique_ptr<glimmerly::main_window> window;
    std::unique_ptr<glimmerly::webkit_web_view> view;
    std::shared_ptr<recording_player> player = std::make_shared<recording_player>();
    std::size_t consumed = 0;
};

const strings one_camera = {"Cam 1"};

// For every key of the builder: the page has its control, and moving it (a slider dragged, a
// colour picked, another choice) sends a settings object in which that key alone changed, to a
// value the builder reads as given (not its default).
TEST_F(ControlPageLook, EveryKeyOfTheBuilderHasAControlThatChangesThatKeyAlone) {
    open(one_camera);
    ASSERT_TRUE(wait_for_reports("controls", 1));
    const json offered = reports("controls")[0]["controls"];
    json controls;
    for (const auto& control : offered) controls[control["id"].get<std::string>()] = control;
    json last = first_settings();
    ASSERT_TRUE(last.is_object());

    const auto keys = glimmerly::filterSettingKeys();
    EXPECT_EQ(keys.size(), 68u); // 54 numbers, 11 colours, 3 names
    for (const auto& [key, kind] : keys) {
        SCOPED_TRACE(key);
        // A first start: every setting sent, every amount 0 but the colour look's strength.
        ASSERT_TRUE(last.contains(key));
        if (kind == filter_setting_kind::number) {
            EXPECT_EQ(last[key], key == "lutFilterAmount" ? 1 : 0);
        }
        if (!controls.contains(key)) {
            ADD_FAILURE() << "the page has no control for " << key;
            continue;
        }
        const json& control = controls[key];
        json value;
        if (kind == filter_setting_kind::number) {
            ASSERT_EQ(control["type"], "range");
            EXPECT_EQ(control["max"], 1);
            value = control["min"] == -1 ? -0.4 : 0.55;
        } else if (kind == filter_setting_kind::colour) {
            ASSERT_EQ(control["type"], "color");
            value = "#3a7bd5";
        } else {
            ASSERT_EQ(control["type"], "select-one");
            for (const auto& option : control["options"])
                if (option != last[key]) value = option;
            ASSERT_TRUE(value.is_string()) << "a single choice";
        }
        queue({{"input", key}, {"value", value}});
        const json next = next_change(last);
        ASSERT_TRUE(next.is_object()) << "moving the control sent nothing";
        EXPECT_EQ(changedKeys(last, next), strings{key});
        EXPECT_EQ(next[key], value);
        if (kind == filter_setting_kind::number) {
            EXPECT_EQ(glimmerly::getFloatSetting(next, key, 0, -1, 1), value.dump());
        }
        if (kind == filter_setting_kind::colour) {
            EXPECT_EQ(glimmerly::getStringSetting(next, key, "#000000"), "0.227451 0.482353 0.835294");
        }
        last = next;
    }
    // The choices are the effect's own.
    EXPECT_EQ(controls["blushTexture"]["options"], json(effectFiles("blush", ".ktx", true)));
    json looks = controls["lutFilter"]["options"];
    ASSERT_TRUE(looks.is_array() && !looks.empty());
    EXPECT_EQ(looks[0], "identity"); // "none" first
    std::sort(looks.begin(), looks.end());
    EXPECT_EQ(looks, json(effectFiles("luts", ".png", false)));
    EXPECT_NE(std::find(controls["typeOfLipStick"]["options"].begin(), controls["typeOfLipStick"]["options"].end(),
                        json("matt")),
              controls["typeOfLipStick"]["options"].end());
    // What the builder made of the choices.
    EXPECT_TRUE(
        player->sent("Lips." + last["typeOfLipStick"].get<std::string>() + "('0.227451 0.482353 0.835294 0.55')"));
    EXPECT_TRUE(player->sent("Makeup.blushes('blush/" + last["blushTexture"].get<std::string>() + "')"));
    EXPECT_TRUE(player->sent("Filter.set('luts/" + last["lutFilter"].get<std::string>() + ".png')"));
}

// A swatch picks its shade; a group's reset puts that group back alone; the look comes back after
// the page is opened again; the whole-look reset sends every amount 0.
TEST_F(ControlPageLook, SwatchesResetsAndTheKeptLook) {
    open(one_camera);
    json last = first_settings();
    ASSERT_TRUE(last.is_object());
    const json start = last;

    queue({{"input", "skinSmoothingAmount"}, {"value", 0.6}});
    last = next_change(last);
    queue({{"input", "lipColorAmount"}, {"value", 0.8}});
    last = next_change(last);
    queue({{"click", ".swatch[data-colour=lipColor][data-shade='#9e1b32']"}});
    last = next_change(last);
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last["lipColor"], "#9e1b32");
    EXPECT_EQ(glimmerly::getStringSetting(last, "lipColor", "#000000"), glimmerly::hexToRGBNormalized("#9E1B32"));
    queue({{"input", "noseWidthAmount"}, {"value", -0.3}});
    last = next_change(last);

    queue({{"click", "skinGroupReset"}});
    const json skin_reset = next_change(last);
    ASSERT_TRUE(skin_reset.is_object());
    EXPECT_EQ(changedKeys(last, skin_reset), strings{"skinSmoothingAmount"});
    last = skin_reset;

    // Opened again: the kept look is the first thing sent.
    view->navigate(site.origin + "/controls2");
    const json reopened = next_sent();
    ASSERT_TRUE(reopened.is_object());
    EXPECT_EQ(reopened, last);

    queue({{"click", "resetLook"}});
    const json reset = next_change(last);
    ASSERT_TRUE(reset.is_object());
    EXPECT_EQ(reset, start);
    for (const auto& [key, kind] : glimmerly::filterSettingKeys())
        if (kind == filter_setting_kind::number && key != "lutFilterAmount") {
            EXPECT_EQ(reset[key], 0) << key;
        }
}

// In the application's 1280-wide window the preview is at least 960 x 540 at the camera's 16:9,
// and stays where it is while the controls scroll under it.
TEST_F(ControlPageLook, ThePreviewIsLargeAndStaysInViewWhileTheControlsScroll) {
    open(one_camera);
    ASSERT_TRUE(wait_for_reports("storage", 1));
    const json before = layout();
    const json after = layout(true);
    ASSERT_TRUE(before.is_object() && after.is_object());
    const double width = before["preview"][2], height = before["preview"][3];
    EXPECT_EQ(before["window"][0], glimmerly::main_window::width);
    EXPECT_GE(width, 960);
    EXPECT_GE(height, 540);
    EXPECT_NEAR(width / height, 16.0 / 9.0, 0.01);
    EXPECT_EQ(after["preview"], before["preview"]);
    EXPECT_GT(after["scrolled"].get<double>(), 0) << "the controls do not scroll";
    EXPECT_EQ(before["notice"], "");

    // The controls scrolled to the end and the first face-shape group open, for people to look at.
    if (std::getenv("GLIMMERLY_PAGE_PICTURE")) {
        queue({{"click", ".fold summary"}});
        layout(true);
        keep_picture("GLIMMERLY_PAGE_PICTURE");
    }
}

TEST_F(ControlPageLook, AnEmptyDeviceListSaysNoCameraWasFound) {
    open({});
    ASSERT_TRUE(wait_for_reports("storage", 1));
    const json shown = layout();
    ASSERT_TRUE(shown.is_object());
    EXPECT_NE(shown["notice"].get<std::string>().find("No camera found"), std::string::npos) << shown;
}

// The site gone: the window says so and what to try, rather than staying empty.
TEST_F(ControlPageLook, AnUnreachableSiteGivesAMessageWithWhatToTry) {
    open(one_camera);
    ASSERT_TRUE(wait_for_reports("storage", 1));
    const std::string address = site.origin + "/controls2";
    EXPECT_EQ(site.stop(), 0);
    view->navigate(address);
    EXPECT_TRUE(run_until([&] { return view->title() == "Glimmerly cannot reach its control page"; })) << view->title();
    EXPECT_EQ(view->uri(), address); // what it tries again
    keep_picture("GLIMMERLY_SITE_DOWN_PICTURE");
}

} // namespace
