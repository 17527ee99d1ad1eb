#pragma once
// The control page's commands. The page posts JSON objects whose top-level keys name commands;
// onWebMessageReceived runs them in a fixed order ("cameraSettings", "openInDefaultBrowser",
// "checkEmail", "signOutWindows", "enableFilter") whatever their order in the text, and then
// posts the text back unchanged. Messages from documents of any origin other than the web
// site's are neither run nor posted back. A "cameraSettings" value that is not a look (not an
// object, or an object without any key the filter builder reads) leaves the effect's settings as
// they are; its "mirrorCamera" and "cameraName" still act. Everything here runs on the UI thread.
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "glimmerly/platform/web_view.hpp"
#include "glimmerly/services/script_sender.hpp"

namespace glimmerly {

// The effect player as the page commands see it: script calls (the filter settings) and loading
// or unloading the effect. Every call queues work on the player's worker and returns at once.
class page_effect_player : public script_sender {
public:
    virtual void load_effect(const std::string& effect_folder) = 0;
    virtual void unload_effect() = 0;
};

// What the commands act on; app/main.cpp wires it to the application's objects, which outlive
// the web view. Used on the UI thread only. An empty function is not called.
struct page_command_context {
    std::shared_ptr<page_effect_player> player;
    // "https://" + the web site host: the only origin whose messages run, and the base of the
    // sign-out page address.
    std::string site_address;
    // The mirror flag of the frame output (read on the capture threads).
    std::function<void(bool)> set_mirror;
    // Whether no camera runs (the last requested device could not be opened).
    std::function<bool()> camera_unavailable;
    // The no-camera picture and how a picture reaches the page's preview (sendPreviewFrame).
    cv::Mat no_camera_picture;
    std::function<void(const cv::Mat&)> send_preview_frame;
    // The camera switch: the requested device name (never empty here). May throw; the message's
    // handling then ends.
    std::function<void(const std::string&)> switch_camera;
    // Opens an http or https address in the user's browser (openUrlInDefaultBrowser).
    std::function<void(const std::string&)> open_in_browser;
    // The crash reporter's default user e-mail (setDefaultUserEmail).
    std::function<void(const std::string&)> set_user_email;
};

// Handles one message that the page in `sender` posted (UTF-8 text) from a document of `origin`.
// Never throws: a failing command is logged (its error, then a line naming the command), ends
// the message's handling, and the message is not posted back. Text that is not JSON is neither
// logged nor posted back; JSON that is not an object is logged and posted back.
void onWebMessageReceived(web_view& sender, const std::string& text, const std::string& origin,
                          const page_command_context& context);

// The origin in its serialised form: scheme and host in lower case, without the scheme's default
// port ("HTTPS://Example.COM:443/x" → "https://example.com"). Text that is not an address with
// a host comes back unchanged.
std::string serialisedOrigin(const std::string& address);

// Whether the text is an absolute address with the scheme http or https (in any case) and a host.
bool isWebAddress(const std::string& text);

} // namespace glimmerly
