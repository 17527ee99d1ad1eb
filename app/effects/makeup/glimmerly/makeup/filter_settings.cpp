/*
 * Turns a JSON object of make-up settings into an ordered series of script calls and sends them to
 * the player. applyCameraSettings() has buildCalls() make the whole series first, then prints the
 * labels and evaluates the scripts one by one. Numbers that are missing or out of range become 0,
 * missing colours get a default, and names are checked before they enter a script.
 * filterSettingKeys() runs the same builder on an empty object while readKey() records what is
 * asked for, so the list of keys follows the code that uses them.
 */
#include "glimmerly/makeup/filter_settings.hpp"

#include "glimmerly/services/log_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace glimmerly {

namespace {

// Amounts run from -1 to 1; a value outside falls back to 0 and is not clamped to the nearer
// limit.
constexpr float amount_default = 0.0f;
constexpr float amount_lowest = -1.0f;
constexpr float amount_highest = 1.0f;

// While filterSettingKeys runs the builder: every key read, in the order read.
thread_local std::vector<filter_setting_key>* keys_read = nullptr;
void readKey(const std::string& key, filter_setting_kind kind) {
    // Does nothing in normal use, when no list is set. The pointer is per thread, so recording on
    // one thread does not pick up keys from an applyCameraSettings() on another.
    if (keys_read) keys_read->push_back({key, kind});
}

std::string printedFloat(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

std::string withoutQuotes(std::string text) {
    std::erase(text, '"');
    return text;
}

// The name settings: the value's JSON text without double quotes; "null" for a missing key.
// A settings value that is not an object fails here.
std::string nameSetting(const nlohmann::json& settings, const std::string& key) {
    readKey(key, filter_setting_kind::name);
    return withoutQuotes(settings.value(key, nlohmann::json()).dump());
}

// Expects text from getFloatSetting(): 0, 0.0, -0.0 and the default 0.000000 all count as zero.
bool isZero(const std::string& text) { return std::strtof(text.c_str(), nullptr) == 0.0f; }

bool isFunctionName(const std::string& text) {
    // The name goes into the script bare, as in Lips.matt(...), where quoting cannot help, so only
    // ASCII letters, digits and underscores pass. The c < 128 test keeps out bytes that a locale
    // might count as letters.
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!(c < 128 && (std::isalnum(c) || c == '_'))) return false;
    return true;
}

// Label + value pairs of a FaceMorph call, "label: value, label: value".
std::string fields(const nlohmann::json& settings, std::initializer_list<std::pair<const char*, const char*>> list) {
    std::string text;
    // With noseWidthAmount 0.5 and no other key, the nose list starts "width: 0.5, length:
    // 0.000000": a label is written even when its value is the default.
    for (const auto& [label, key] : list) {
        readKey(key, filter_setting_kind::number);
        if (!text.empty()) text += ", ";
        text +=
            std::string(label) + ": " + getFloatSetting(settings, key, amount_default, amount_lowest, amount_highest);
    }
    return text;
}

// One call of the series; `announce` is written to standard output before it is sent (or in
// its place when `always_announced`).
struct call {
    std::string announce;
    std::string script; // empty: not sent
    bool always_announced = false;
};

// Calls are listed in the order in which they are sent. Settings are read through helpers that
// also record the key; one read only from s directly would be missing from filterSettingKeys().
std::vector<call> buildCalls(const nlohmann::json& s) {
    auto amount = [&](const char* key) {
        readKey(key, filter_setting_kind::number);
        return getFloatSetting(s, key, amount_default, amount_lowest, amount_highest);
    };
    auto colour = [&](const char* key, const char* fallback) {
        readKey(key, filter_setting_kind::colour);
        return getStringSetting(s, key, fallback);
    };
    // The script text is built whatever the condition says; a false condition leaves the call
    // empty, and empty calls are not sent.
    auto when = [](bool condition, std::string script) { return condition ? script : std::string(); };

    // Amounts that a clear row tests are read once here, so the effect's own call and its clear
    // row see the same text.
    const std::string smoothing = amount("skinSmoothingAmount");
    const std::string foundation = amount("foundationAmount");
    const std::string teeth = amount("teethWhiteningAmount");
    const std::string eye_colour = amount("eyeColorAmount");
    const std::string eye_flare = amount("eyeFlareAmount");
    const std::string eye_whitening = amount("eyeWhiteningAmount");
    const std::string brow_colour = amount("eyebrowColorAmount");
    const std::string softlight = amount("softlightAmount");
    const std::string lip_colour = amount("lipColorAmount");
    const std::string liner_colour = amount("lipLinerColorAmount");

    // A missing key gives the word null, which would pass as a function name, hence the separate
    // contains() test.
    std::string lipstick = nameSetting(s, "typeOfLipStick");
    // Missing, or not fit to be part of a function name: matt.
    if (!s.contains("typeOfLipStick") || !isFunctionName(lipstick)) lipstick = "matt";
    std::string blush = nameSetting(s, "blushTexture");
    blush = isPlainFileName(blush) ? blushTexturePath(blush) : "blush_default.ktx";
    std::string lut = nameSetting(s, "lutFilter");
    // Without a usable name no filter is set. A setting of warm gives luts/warm.png, so it holds
    // the name without its extension.
    bool lut_usable = lut != "null" && isPlainFileName(lut);

    // Each clear call comes after the calls of its group and is sent only when the amounts it
    // tests are all zero. An empty object, for instance, sends Skin.softening(0.000000), then
    // Skin.color('0.960784 0.866667 0.698039 0.000000') and then Skin.clear(). Moved ahead of its
    // group, a clear call would be followed by the effect being set again.
    return {
        {"", "Skin.softening(" + smoothing + ")"},
        {"Skin.color", "Skin.color('" + colour("foundationColor", "#F5DDB2") + " " + foundation + "')"},
        {"Skin.clear", when(isZero(smoothing) && isZero(foundation), "Skin.clear()")},
        {"Teeth.whitening", "Teeth.whitening(" + teeth + ")"},
        {"Eyes.color", "Eyes.color('" + colour("eyeColor", "#1569C7") + " " + eye_colour + "')"},
        {"Eyes.flare", "Eyes.flare(" + eye_flare + ")"},
        {"Eyes.whitening", "Eyes.whitening(" + eye_whitening + ")"},
        {"Eyes.clear", when(isZero(eye_colour) && isZero(eye_flare) && isZero(eye_whitening), "Eyes.clear()")},
        {"Brows.color", "Brows.color('" + colour("eyebrowColor", "#000000") + " " + brow_colour + "')"},
        {"Brows.clear", when(isZero(brow_colour), "Brows.clear()")},
        {"Makeup.eyeliner",
         "Makeup.eyeliner('" + colour("eyelinerColor", "#000000") + " " + amount("eyelinerColorAmount") + "')"},
        {"Makeup.eyeshadow",
         "Makeup.eyeshadow('" + colour("eyeShadowColor", "#000000") + " " + amount("eyeShadowColorAmount") + "')"},
        {"Makeup.lashes",
         "Makeup.lashes('" + colour("eyelashesColor", "#000000") + " " + amount("eyelashesColorAmount") + "')"},
        {"Makeup.blushes", "Makeup.blushes('blush/" + escapeScriptString(blush) + "')"},
        {"", "Makeup.blushes('" + colour("blushColor", "#B21A33") + " " + amount("blushColorAmount") + "')"},
        {"Makeup.highlighter", "Makeup.highlighter('" + colour("highlighterColor", "#BFBDBD") + " " +
                                   amount("highlighterColorAmount") + "')"},
        {"Makeup.contour",
         "Makeup.contour('" + colour("contourColor", "#000000") + " " + amount("contourColorAmount") + "')"},
        {"Softlight.strength", "Softlight.strength(" + softlight + ")"},
        {"Softlight.clear", when(isZero(softlight), "Softlight.clear()")},
        {"FaceMorph.face", "FaceMorph.face({" +
                               fields(s, {{"narrowing", "faceNarrowingAmount"},
                                          {"v_shape", "vShapeAmount"},
                                          {"cheekbones_narrowing", "cheekbonesNarrowingAmount"},
                                          {"cheeks_narrowing", "cheeksNarrowingAmount"},
                                          {"jaw_narrowing", "jawNarrowingAmount"},
                                          {"chin_shortening", "chinShorteningAmount"},
                                          {"chin_narrowing", "chinNarrowingAmount"},
                                          {"sunken_cheeks", "sunkenCheeksAmount"},
                                          {"cheeks_jaw_narrowing", "cheeksAndJawNarrowingAmount"},
                                          {"jaw_wide_thin", "jawWideThinAmount"},
                                          {"chin", "chinAmount"},
                                          {"forehead", "foreHeadAmount"}}) +
                               "})"},
        {"FaceMorph.nose", "FaceMorph.nose({" +
                               fields(s, {{"width", "noseWidthAmount"},
                                          {"length", "noseLengthAmount"},
                                          {"tip_width", "noseTipWidthAmount"},
                                          {"down_up", "noseDownUpAmount"},
                                          {"sellion", "noseSellionAmount"}}) +
                               "})"},
        {"FaceMorph.eyes", "FaceMorph.eyes({" +
                               fields(s, {{"rounding", "roundnessAmount"},
                                          {"enlargement", "enlargementAmount"},
                                          {"height", "heightAmount"},
                                          {"spacing", "spacingAmount"},
                                          {"squint", "squintAmount"},
                                          {"lower_eyelid_pos", "lowerEyelidPositionAmount"},
                                          {"lower_eyelid_size", "lowerEyelidSizeAmount"},
                                          {"down", "downAmount"},
                                          {"eyelid_upper", "eyelidUpperAmount"},
                                          {"eyelid_lower", "eyelidLowerAmount"}}) +
                               "})"},
        {"FaceMorph.eyebrows", "FaceMorph.eyebrows({" +
                                   fields(s, {{"spacing", "eyebrowSpacingAmount"},
                                              {"height", "eyebrowHeightAmount"},
                                              {"bend", "eyebrowBendAmount"}}) +
                                   "})"},
        {"Lips." + lipstick, "Lips." + lipstick + "('" + colour("lipColor", "#D86E7F") + " " + lip_colour + "')"},
        {"Lips.clear", when(isZero(lip_colour), "Lips.clear()")},
        {"", "LipsLiner.color('" + colour("lipLinerColor", "#8D0000") + " " + liner_colour + "')"},
        {"LipsLiner.clear", when(isZero(liner_colour), "LipsLiner.clear()")},
        {"FaceMorph.lips", "FaceMorph.lips({" +
                               fields(s, {{"size", "lipSize"},
                                          {"height", "lipHeight"},
                                          {"thickness", "lipThickness"},
                                          {"smile", "smile"},
                                          {"shape", "lipShape"},
                                          {"mouth_size", "mouthSize"},
                                          {"sharp", "lipSharp"}}) +
                               "})"},
        // "Filter.set" is announced also when the call is skipped.
        {"Filter.set", when(lut_usable, "Filter.set('luts/" + escapeScriptString(lut) + ".png')"), true},
        {"Filter.strength", "Filter.strength(" + amount("lutFilterAmount") + ")"},
    };
}

} // namespace

std::vector<filter_setting_key> filterSettingKeys() {
    std::vector<filter_setting_key> read;
    // buildCalls() reports to this local list only between the two assignments; the pointer must
    // be reset before the list goes away.
    keys_read = &read;
    // This has to be an object, because the name settings throw for other values. It can be empty,
    // since keys are recorded before they are looked up.
    buildCalls(nlohmann::json::object());
    keys_read = nullptr;
    std::vector<filter_setting_key> keys;
    for (const auto& key : read)
        if (std::none_of(keys.begin(), keys.end(), [&](const filter_setting_key& k) { return k.key == key.key; }))
            keys.push_back(key);
    return keys;
}

std::string getFloatSetting(const nlohmann::json& settings, const std::string& key, float default_value, float lowest,
                            float highest) {
    try {
        if (!settings.is_object() || !settings.contains(key)) return printedFloat(default_value);
        // Usable JSON text is returned as it is, not as a reprinted float: 0.25 stays 0.25. A
        // string "0.5" begins with a quote, so strtof() converts nothing and the default is used.
        std::string text = settings.at(key).dump();
        // strtof() sets errno on overflow but does not clear it on success, so an old ERANGE would
        // reject a good number.
        errno = 0;
        char* end = nullptr;
        float value = std::strtof(text.c_str(), &end);
        bool usable = end != text.c_str() && errno != ERANGE && value >= lowest && value <= highest;
        return usable ? text : printedFloat(default_value);
    } catch (const std::exception&) {
        return printedFloat(default_value);
    }
}

std::string getStringSetting(const nlohmann::json& settings, const std::string& key,
                             const std::string& default_colour) {
    try {
        if (settings.is_object() && settings.contains(key)) {
            std::string text = settings.at(key).dump();
            // Nine characters are two quotes, # and six digits, as in "#F5DDB2"; six digits
            // without # make eight and get the default.
            if (text.size() == 9) return hexToRGBNormalized(text);
        }
    } catch (const std::exception&) {}
    return hexToRGBNormalized(default_colour);
}

// Gives the three colour parts as numbers from 0 to 1: #F5DDB2 is 245, 221 and 178, so the result
// is "0.960784 0.866667 0.698039". Quotes, outer white space and one leading # are dropped first.
// If six characters do not remain, the result is an empty string and not an exception.
std::string hexToRGBNormalized(const std::string& colour) {
    try {
        std::string text = withoutQuotes(colour);
        const char* space = " \t\n\r\f\v";
        auto first = text.find_first_not_of(space);
        text =
            first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(space) - first + 1);
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!text.empty() && text.front() == '#') text.erase(0, 1);
        if (text.size() != 6) return {};
        unsigned int value = 0;
        std::istringstream in(text);
        in >> std::hex >> value;
        char result[96];
        std::snprintf(result, sizeof result, "%f %f %f", ((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0,
                      (value & 255) / 255.0);
        return result;
    } catch (const std::exception&) {
        writeLog("error in hexToRGBNormalized");
        throw std::runtime_error("error in hexToRGBNormalized");
    }
}

std::string blushTexturePath(const std::string& name) {
    auto endsWith = [&](const char* suffix) {
        std::string s(suffix);
        // The length test comes first: for a shorter name the subtraction would wrap round and
        // compare() would throw.
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    // Case matters: rose.ktx stays, rose.png becomes rose.ktx, and rose.PNG gets the default, as
    // does the null of a missing setting.
    if (endsWith(".ktx")) return name;
    if (endsWith(".png")) return name.substr(0, name.size() - 4) + ".ktx";
    return "blush_default.ktx";
}

// Prepares text for a single-quoted script string: it's becomes it\'s. Each character is handled
// once, so backslashes added here are not escaped again.
std::string escapeScriptString(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\'':
            escaped += "\\'";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

bool isPlainFileName(const std::string& name) {
    // Slashes are not among the permitted characters and .. is refused, so the name cannot lead
    // out of the folder put before it: warm-1.2 passes, a..b and a/b do not.
    if (name.empty() || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) && c < 128) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

void applyCameraSettings(nlohmann::json settings, std::shared_ptr<script_sender> player) {
    try {
        // The whole series is built before anything is sent, so settings that are not an object
        // change nothing in the player. An exception from eval_js() halfway leaves the earlier
        // calls sent.
        std::vector<call> calls = buildCalls(settings);
        for (const call& c : calls) {
            if (!c.announce.empty() && (!c.script.empty() || c.always_announced)) std::cout << c.announce << std::endl;
            if (!c.script.empty()) player->eval_js(c.script, nullptr);
        }
    } catch (const std::exception& e) {
        writeLog(e.what());
        // The replace handler matters here: with the default one, invalid UTF-8 would make dump()
        // throw out of this catch block, and the error below would not be raised.
        writeLog(settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        throw std::runtime_error("unable to load filters");
    }
}

} // namespace glimmerly
