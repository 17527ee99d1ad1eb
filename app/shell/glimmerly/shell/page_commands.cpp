/*
 * Runs the commands found in a JSON message from the control page. onWebMessageReceived compares
 * the sender's origin with the site's, parses the text and passes the value under each known key
 * to its handler, which acts through the functions and the player in page_command_context.
 * Handlers run one after another on the same call, so an exception that leaves one of them skips
 * the later commands and the echo, while the effects of earlier ones remain. The address splitting
 * serves both the origin comparison and the check on links to open.
 */
#include "glimmerly/shell/page_commands.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "glimmerly/makeup/filter_settings.hpp"
#include "glimmerly/services/log_file.hpp"
#include "vnt/utils/json_nesting.hpp"

namespace glimmerly {

namespace {

using nlohmann::json;

constexpr const char* effect_folder = "effects/Makeup";

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct address_parts {
    std::string scheme;  // lower case
    std::string host;    // with its port, as written
    std::size_t end = 0; // where the authority ends
};

// Scheme and authority of "scheme://authority…"; false when the text has no such start.
bool splitAddress(const std::string& text, address_parts& parts) {
    const auto colon = text.find("://");
    // Refusing a colon at position 0 rules out an empty scheme and also guarantees that text[0]
    // exists.
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    parts.scheme = lowercase(text.substr(0, colon));
    const std::size_t start = colon + 3;
    parts.end = text.find_first_of("/?#", start);
    if (parts.end == std::string::npos) parts.end = text.size();
    parts.host = text.substr(start, parts.end - start);
    // Text before an '@' is user information and the real host follows it, so such an authority is
    // refused rather than mistaken for a host.
    return !parts.host.empty() && parts.host.find('@') == std::string::npos;
}

// "enableFilter" and the others raise this after logging their own lines.
[[noreturn]] void fail(const std::exception& error, const char* line, const char* raised) {
    writeLog(error.what());
    writeLog(line);
    throw std::runtime_error(raised);
}

// A JSON string as its text; any other value serialised with its double quotes removed.
std::string cameraNameText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    std::string text = value.dump();
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

// Whether the settings are a look: an object with at least one key the filter builder reads. Any
// other value (not an object, {}, only unknown keys, only "mirrorCamera" or "cameraName") would
// put every setting back to the builder's defaults, so it leaves the look as it is.
bool isLook(const json& settings) {
    if (!settings.is_object()) return false;
    // The key list is built on the first call and kept for later ones.
    static const std::vector<filter_setting_key> keys = filterSettingKeys();
    return std::any_of(keys.begin(), keys.end(), [&](const filter_setting_key& k) { return settings.contains(k.key); });
}

void cameraSettings(const json& settings, const page_command_context& context) {
    json s = settings;
    writeLog(s.dump());
    if (s.is_object() && s.contains("mirrorCamera") && context.set_mirror)
        context.set_mirror(s["mirrorCamera"].dump() == "true");
    if (isLook(s)) {
        writeLog("activating filters...");
        if (context.player) applyCameraSettings(s, context.player);
    } else {
        writeLog("no look in cameraSettings: the look stays");
    }
    // Asked before the switch below, so the answer describes the camera as it was before this
    // message's "cameraName" takes effect.
    const bool unavailable = context.camera_unavailable && context.camera_unavailable();
    writeLog(std::string("isCameraBusy: ") + (unavailable ? "1" : "0"));
    if (unavailable && context.send_preview_frame) context.send_preview_frame(context.no_camera_picture);
    writeLog("isCameraBusy check passed");
    if (s.is_object() && s.contains("cameraName")) {
        const std::string name = cameraNameText(s["cameraName"]);
        // The switch comes last because it may throw; by then the mirror flag and the look have
        // already been applied. An empty name leaves the camera alone.
        if (!name.empty() && context.switch_camera) context.switch_camera(name);
    }
}

void openInDefaultBrowser(const json& value, const page_command_context& context) {
    try {
        // A value that is not a string throws here and ends the message through fail(). A string
        // that is not a web address is skipped quietly, and the message goes on.
        const std::string address = value.get<std::string>();
        if (isWebAddress(address) && context.open_in_browser) context.open_in_browser(address);
    } catch (const std::exception& error) {
        fail(error, "url json parsing failed", "urlJson parsing failed");
    }
}

void checkEmail(const json& value, const page_command_context& context) {
    std::string email;
    try {
        writeLog("checkEmail check");
        email = value.get<std::string>();
        writeLog(email);
    } catch (const std::exception& error) {
        fail(error, "email json parsing failed", "email parsing failed");
    }
    try {
        // A failure to store the address is swallowed so that the remaining commands still run,
        // unlike a value that is not a string, which ends the message.
        if (context.set_user_email) context.set_user_email(email);
    } catch (...) {}
}

void signOut(web_view& sender, const page_command_context& context) {
    try {
        // The script goes first because local storage belongs to the document now shown, which the
        // navigation replaces. Each step has its own catch, so a failing script does not prevent
        // the sign-out.
        sender.execute_script("window.localStorage.clear();");
    } catch (const std::exception& error) {
        writeLog(error.what());
    }
    try {
        sender.navigate(context.site_address + "/auth/signout");
    } catch (const std::exception& error) {
        writeLog(error.what());
    }
}

void enableFilter(const json& value, const page_command_context& context) {
    try {
        // Only a JSON boolean is accepted; 1 or "true" throws and leaves the effect as it was.
        const bool on = value.get<bool>();
        writeLog(std::string("isFiltersOn: ") + (on ? "1" : "0"));
        if (on) {
            writeLog(effect_folder);
            if (context.player) context.player->load_effect(effect_folder);
        } else if (context.player) {
            context.player->unload_effect();
        }
    } catch (const std::exception& error) {
        fail(error, "isFiltersOn parsing failed", "isFiltersOn parsing failed");
    }
}

} // namespace

std::string serialisedOrigin(const std::string& address) {
    address_parts parts;
    if (!splitAddress(address, parts)) return address;
    std::string host = lowercase(parts.host);
    const std::string default_port = parts.scheme == "https" ? ":443" : parts.scheme == "http" ? ":80" : "";
    // With https, "host:443" becomes "host" while "host:80" stays. The size test keeps a host made
    // of nothing but the port from shrinking to an empty one.
    if (!default_port.empty() && host.size() > default_port.size() &&
        host.compare(host.size() - default_port.size(), default_port.size(), default_port) == 0)
        host.resize(host.size() - default_port.size());
    return parts.scheme + "://" + host;
}

bool isWebAddress(const std::string& text) {
    address_parts parts;
    return splitAddress(text, parts) && (parts.scheme == "http" || parts.scheme == "https");
}

void onWebMessageReceived(web_view& sender, const std::string& text, const std::string& origin,
                          const page_command_context& context) {
    // Both sides are normalised, so letter case or an explicit default port makes no difference.
    // An origin of "null" comes back unchanged and cannot equal a site address that has a scheme.
    if (serialisedOrigin(origin) != serialisedOrigin(context.site_address)) {
        writeLog("Web message ignored from origin " + origin);
        return;
    }
    try {
        // The nesting is checked on the raw text before a tree is built, since dump() recurses
        // once for each level.
        vnt::json_text::check_nesting(text, "The web message");
        const json message = json::parse(text);
        writeLog(message.dump());
        if (message.is_object()) {
            if (message.contains("cameraSettings")) cameraSettings(message["cameraSettings"], context);
            if (message.contains("openInDefaultBrowser"))
                openInDefaultBrowser(message["openInDefaultBrowser"], context);
            if (message.contains("checkEmail")) checkEmail(message["checkEmail"], context);
            // The key's presence is enough: its value is not read, so even false signs the user
            // out.
            if (message.contains("signOutWindows")) signOut(sender, context);
            if (message.contains("enableFilter")) enableFilter(message["enableFilter"], context);
        }
        sender.post_web_message_as_string(text);
    } catch (...) {
        // The command that failed has logged what happened; the message is not posted back.
    }
}

} // namespace glimmerly
