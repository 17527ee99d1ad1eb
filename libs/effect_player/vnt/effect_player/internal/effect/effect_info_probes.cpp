#include "vnt/effect_player/internal/effect/effect_info_probes.hpp"

#include <nlohmann/json.hpp>

#include "vnt/effect_player/interfaces/effect_manager.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/json_text.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

namespace {

resource_manager& resources() { return scoped_singleton<resource_manager>::instance(); }

// The URL of the effect's "config.json"; throws when there is none.
std::string config_json_of(const std::string& url) {
    std::string config = resource_manager::combine_urls(url, "config.json");
    if (!resources().exists(config)) VNT_THROW_LOGIC("Invalid effect:" + url);
    return config;
}

// \w of ECMAScript over bytes.
bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

} // namespace

bool has_ogg_name(std::string_view text) {
    // The leading \w* may match nothing, so a search finds the pattern wherever ".ogg" stands.
    return text.find(".ogg") != std::string_view::npos;
}

bool has_mp4_name(std::string_view text) {
    // "." of ECMAScript is any character but a line end; the leading \w* may match nothing.
    for (auto at = text.find("mp4", 1); at != std::string_view::npos; at = text.find("mp4", at + 1))
        if (text[at - 1] != '\n' && text[at - 1] != '\r') return true;
    return false;
}

bool has_touch_callback(std::string_view text) {
    if (text.find("onTouches") != std::string_view::npos) return true;
    // on\w*Gesture: an "on" whose following characters up to a "Gesture" are all word characters.
    // `open_on` tells whether such an "on" has been seen since the last non-word character.
    constexpr std::string_view gesture = "Gesture";
    bool open_on = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (open_on && text.compare(i, gesture.size(), gesture) == 0) return true;
        if (!is_word(text[i])) {
            open_on = false;
        } else if (text[i] == 'o' && i + 1 < text.size() && text[i + 1] == 'n') {
            open_on = true;
            ++i; // the "n" is a word character and keeps the "on" open
        }
    }
    return false;
}

bool effect_text_matches(const std::string& url, effect_text_matcher matches) {
    if (url.empty()) return false;
    const std::string config_json = config_json_of(url);
    for (const std::string& file : {config_json, resource_manager::combine_urls(url, "config.js")}) {
        const std::string text = resources().get_string_data(file, "", file_kind::document);
        if (!text.empty() && matches(text)) return true;
    }
    return false;
}

bool effect_has_audio(const std::string& url) { return effect_text_matches(url, has_ogg_name); }

bool effect_has_video(const std::string& url) { return effect_text_matches(url, has_mp4_name); }

bool effect_uses_touches(const std::string& url) { return effect_text_matches(url, has_touch_callback); }

bool effect_supports_bg_separation(const std::string& url) {
    if (url.empty()) return false;
    const std::string text = resources().get_string_data(config_json_of(url), file_kind::document);
    const auto config = json_text::parse(text, "config.json", true);
    if (!config.is_object()) return false;
    if (config.contains("backgroundSeparation")) return true;
    const auto recognizer = config.find("recognizer");
    if (recognizer == config.end()) return false;
    if (!recognizer->is_structured()) return *recognizer == "background";
    for (const auto& item : *recognizer)
        if (item == "background") return true;
    return false;
}

namespace interfaces {

effect_info effect_manager::get_effect_info(const std::string& url) {
    // Each probe reads the texts anew, in this order.
    const bool bg_separation = effect_supports_bg_separation(url);
    const bool touches = effect_uses_touches(url);
    const bool video = effect_has_video(url);
    const bool audio = effect_has_audio(url);
    return effect_info(url, {}, audio, video, touches, bg_separation);
}

} // namespace interfaces

} // namespace vnt
