/*
 * Checks what is learned about an effect from the texts of its config.json and config.js: whether
 * it uses audio, video, touches or background separation. The fixture writes small effect folders
 * into a temporary directory and passes their file URLs to get_effect_info and to the single
 * probes, covering good, absent and malformed configs. The text matchers are then tested directly,
 * without a folder: first against std::regex on short strings, then on words too long for it.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/effect_player/interfaces/utility_manager.hpp"
#include "vnt/effect_player/internal/effect/effect_info_probes.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using vnt::interfaces::effect_manager;

// The utility manager is initialized before each test body and released after it; the folder,
// being a member, is removed only after that release.
class effect_info_probes : public ::testing::Test {
protected:
    effect_info_probes() { vnt::interfaces::utility_manager::initialize({}); }
    ~effect_info_probes() override { vnt::interfaces::utility_manager::release(); }

    // An effect folder with these texts (null: no such file); returns its URL.
    std::string effect(const std::string& name, const char* config_json, const char* config_js) {
        // Null and "" differ here: "" still writes an empty file.
        if (config_json) dir.write(name + "/config.json", config_json);
        if (config_js) dir.write(name + "/config.js", config_js);
        return "file://" + (dir / name).string();
    }

    vnt::test::temp_dir dir;
};

TEST_F(effect_info_probes, the_record_follows_the_texts_of_the_effect) {
    struct sample {
        // Also the folder name, so it must be unique: a repeated name would reuse the folder, and
        // a null config_js would leave the earlier row's script in place.
        const char* name;
        const char* config_json;
        const char* config_js;
        bool audio, video, touches, bg_separation;
    };
    // For background separation the key's presence counts, not its value, so false still gives
    // true. "background" is found in a recognizer array, object or single string. The mp4 rows
    // show that the character before "mp4" need not be a dot: "clip_mp4" counts, but a line end
    // does not.
    const std::vector<sample> table{
        {"plain", "{}", nullptr, false, false, false, false},
        {"bg key false", R"({"backgroundSeparation": false})", "", false, false, false, true},
        {"recognizer array", R"({"recognizer": ["frx", "background"]})", nullptr, false, false, false, true},
        {"recognizer without", R"({"recognizer": ["frx", "hair"]})", nullptr, false, false, false, false},
        {"recognizer object", R"({"recognizer": {"a": "background"}})", nullptr, false, false, false, true},
        {"recognizer single", R"(/* comment */ {"recognizer": "background"})", nullptr, false, false, false, true},
        {"ogg only in script", "{}", "playSound('sounds/pop.ogg')", true, false, false, false},
        {"ogg in config", R"({"sound": "a.ogg"})", nullptr, true, false, false, false},
        {"any character before mp4", R"({"video": "clip_mp4"})", nullptr, false, true, false, false},
        {"line end before mp4", "{}", "x\nmp4", false, false, false, false},
        {"touch callback", "{}", "function onTouchesBegan(t) {}", false, false, true, false},
        {"gesture callback", "{}", "Api.onSwipeGestureEnded = f;", false, false, true, false},
        {"gesture in another word", "{}", "on Gesture", false, false, false, false},
        {"everything", R"({"backgroundSeparation": 1, "s": "x.ogg", "v": "y.mp4"})", "onDoubleTapGesture", true, true,
         true, true},
    };
    for (const sample& s : table) {
        SCOPED_TRACE(s.name);
        const std::string url = effect(s.name, s.config_json, s.config_js);
        const vnt::interfaces::effect_info info = effect_manager::get_effect_info(url);
        EXPECT_EQ(info.url, url);
        // Stays empty even for the rows whose config lists recognizer features.
        EXPECT_TRUE(info.recognizer_features.empty());
        EXPECT_EQ(info.uses_audio, s.audio);
        EXPECT_EQ(info.uses_video, s.video);
        EXPECT_EQ(info.uses_touches, s.touches);
        EXPECT_EQ(info.uses_bg_separation, s.bg_separation);
    }
}

TEST_F(effect_info_probes, an_empty_url_needs_nothing) {
    const auto info = effect_manager::get_effect_info("");
    EXPECT_EQ(info.url, "");
    EXPECT_TRUE(info.recognizer_features.empty());
    EXPECT_FALSE(info.uses_audio || info.uses_video || info.uses_touches || info.uses_bg_separation);
}

TEST_F(effect_info_probes, a_folder_without_config_json_is_an_invalid_effect) {
    const std::string url = effect("scripts only", nullptr, "onTouchesBegan");
    // The unary plus turns the lambda into a function pointer; without it the list would hold
    // different types and auto could not deduce one. Its return value only fits the probes'
    // signature.
    for (auto probe : {vnt::effect_has_audio, vnt::effect_has_video, vnt::effect_uses_touches,
                       vnt::effect_supports_bg_separation, +[](const std::string& u) {
                           effect_manager::get_effect_info(u);
                           return false;
                       }}) {
        // Stays empty if the probe throws nothing, and the size check below then fails. That check
        // must come before substr, where the unsigned subtraction would wrap on a short message.
        std::string message;
        vnt::test::capture_stderr quiet;
        try {
            probe(url);
        } catch (const std::logic_error& error) {
            message = error.what();
        }
        const std::string end = ". Invalid effect:" + url;
        ASSERT_GE(message.size(), end.size()) << message;
        EXPECT_EQ(message.substr(message.size() - end.size()), end);
    }
}

TEST_F(effect_info_probes, a_config_that_is_not_json_fails_the_background_probe) {
    // The array is never closed, so parsing throws, yet the audio probe still finds "x.ogg" in the
    // script.
    const std::string url = effect("broken", "{\"recognizer\": [", "x.ogg");
    EXPECT_THROW(effect_manager::get_effect_info(url), nlohmann::json::parse_error);
    EXPECT_TRUE(vnt::effect_has_audio(url));
}

// The scans answer as an ECMAScript search of the probes' patterns would.
TEST(effect_text_scans, agree_with_the_patterns) {
    struct scan {
        const char* pattern;
        vnt::effect_text_matcher matches;
    };
    const std::vector<scan> scans{{R"(\w*\.ogg)", vnt::has_ogg_name},
                                  {R"(\w*.mp4)", vnt::has_mp4_name},
                                  {R"((onTouches\w*)|(on\w*Gesture\w*))", vnt::has_touch_callback}};
    // Near misses sit beside matches: "on_1Gesture" has only word characters between "on" and
    // "Gesture", "on-Gesture" does not. The NUL text needs its explicit length, or the string
    // would end at the first byte and be empty.
    const std::vector<std::string> texts{
        "",
        ".ogg",
        "a.ogg",
        "a.og",
        "aogg",
        "mp4",
        "xmp4",
        "\nmp4",
        "\rmp4",
        " mp4",
        std::string("\0mp4", 4),
        "onTouches",
        "onTouchesEnd",
        "ontouches",
        "onGesture",
        "onxGesture",
        "on_1Gesture",
        "o nGesture",
        "on-Gesture",
        "oonnGesturex",
        "Gesture on",
        "on\xc3\xa9Gesture",
        "nGesture",
        "onGestur",
        "on on onGesture",
        "xonGesture ",
        "on Gesture",
    };
    for (const scan& s : scans) {
        const std::regex pattern(s.pattern, std::regex::ECMAScript);
        // The expected value comes from regex_search, so a match anywhere in the text counts, as
        // in "xonGesture ".
        for (const std::string& text : texts)
            EXPECT_EQ(s.matches(text), std::regex_search(text, pattern)) << s.pattern << " in \"" << text << "\"";
    }
}

TEST(effect_text_scans, a_long_word_is_scanned_without_recursion) {
    // std::regex overflows the stack on words this long.
    const std::string word = "on" + std::string(1 << 21, 'a');
    EXPECT_TRUE(vnt::has_touch_callback(word + "Gesture"));
    EXPECT_FALSE(vnt::has_touch_callback(word));
    EXPECT_TRUE(vnt::has_ogg_name(word + ".ogg"));
    EXPECT_FALSE(vnt::has_mp4_name(word));
}

} // namespace
