#pragma once
// What an effect folder needs, read from the text of its "config.json" and "config.js" alone:
// nothing is loaded, parsed into a scene or cached, and every call reads the files anew through
// the process-wide resource manager (the engine must be started). `get_effect_info` of the effect
// manager is made of these probes.
//
// The text probes answer whether an ECMAScript search would find their pattern anywhere:
//   audio   \w*\.ogg                             (a name ending in ".ogg")
//   video   \w*.mp4                              (any character but a line end, then "mp4")
//   touches (onTouches\w*)|(on\w*Gesture\w*)     (onTouches…, or on…Gesture within one word)
// They scan the text in one pass instead of running std::regex: its backtracking recurses once per
// character of a long word and overflows the stack on a large minified script.
//
// Errors: a non-empty URL without "config.json" throws std::logic_error "Invalid effect:" + URL;
// `effect_supports_bg_separation` throws the JSON reader's error for a "config.json" that is not
// JSON (comments are allowed). An empty URL gives false. Threads: any; no state, no lock.
#include <string>
#include <string_view>

namespace vnt {

// Whether a text has what a probe looks for.
using effect_text_matcher = bool (*)(std::string_view text);

bool has_ogg_name(std::string_view text);
bool has_mp4_name(std::string_view text);
bool has_touch_callback(std::string_view text);

// Whether "config.json" or else "config.js" of the effect satisfies `matches` (empty or missing
// texts are skipped).
bool effect_text_matches(const std::string& url, effect_text_matcher matches);

bool effect_has_audio(const std::string& url);
bool effect_has_video(const std::string& url);
bool effect_uses_touches(const std::string& url);
// "config.json" has the key "backgroundSeparation" (whatever its value), or its "recognizer" (an
// array, an object's values or a single value) holds the text "background".
bool effect_supports_bg_separation(const std::string& url);

} // namespace vnt
