// Glimmerly: builds the application's parts in start-up order, runs the window's loop and shuts
// down in order. Every piece with logic of its own lives in app/<part>/; this file only wires.
#include <csignal>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <opencv2/imgcodecs.hpp>
#include <vnt/effect_player/interfaces/utility_manager.hpp>
#include <vnt/effect_player/utility.hpp>

#include "glimmerly/camera/camera_devices.hpp"
#include "glimmerly/camera/camera_selection.hpp"
#include "glimmerly/camera/test_camera.hpp"
#include "glimmerly/platform/main_window.hpp"
#include "glimmerly/platform/virtual_camera.hpp"
#include "glimmerly/platform/webkit_web_view.hpp"
#include "glimmerly/services/app_folders.hpp"
#include "glimmerly/services/background_picture.hpp"
#include "glimmerly/services/browser.hpp"
#include "glimmerly/services/crash_handling.hpp"
#include "glimmerly/services/display_scaling.hpp"
#include "glimmerly/services/instance_lock.hpp"
#include "glimmerly/services/log_file.hpp"
#include "glimmerly/services/preview_frame.hpp"
#include "glimmerly/services/preview_server.hpp"
#include "glimmerly/services/product.hpp"
#include "glimmerly/services/update_check.hpp"
#include "glimmerly/services/web_fetch.hpp"
#include "glimmerly/shell/application_files.hpp"
#include "glimmerly/shell/frame_output.hpp"
#include "glimmerly/shell/page_commands.hpp"
#include "glimmerly/shell/run_time_settings.hpp"
#include "glimmerly/shell/web_view_host.hpp"
#include "vnt/kpl/interfaces/effect_player.hpp"
#include "vnt/kpl/interfaces/offscreen_effect_player.hpp"
#include "vnt/kpl/interfaces/offscreen_render_target.hpp"
#include "vnt/kpl/interfaces/render_context.hpp"
#include "vnt/kpl/renderer.hpp"

namespace {

using namespace glimmerly;
using vnt::kpl::interfaces::offscreen_effect_player;

// The effect player, the offscreen player and the virtual camera are all created with this size.
// send_frame takes a bare pointer without a size, so the buffers given to it have to match.
constexpr int frame_width = output_frame_width;
constexpr int frame_height = output_frame_height;

// The page commands' view of the offscreen effect player (their script sender), which knows
// nothing of the application's services.
class page_player final : public page_effect_player {
public:
    explicit page_player(std::shared_ptr<offscreen_effect_player> player) : m_player(std::move(player)) {}
    void eval_js(const std::string& script, result_function result) override {
        m_player->eval_js(script, std::move(result));
    }
    void load_effect(const std::string& folder) override { m_player->load_effect(folder); }
    void unload_effect() override { m_player->unload_effect(); }

private:
    std::shared_ptr<offscreen_effect_player> m_player;
};

// What a camera change acts on: the player, the page's preview and the virtual camera.
class application_camera_host final : public camera_host {
public:
    application_camera_host(std::shared_ptr<offscreen_effect_player> player, frame_callback_state state,
                            cv::Mat no_camera_picture, const std::uint8_t* no_camera_frame)
        : m_player(std::move(player)), m_state(std::move(state)), m_no_camera_picture(std::move(no_camera_picture)),
          m_no_camera_frame(no_camera_frame) {}
    void stop_player() override { m_player->stop(); }
    void resume_player() override { m_player->resume(); }
    void send_no_camera_to_page() override { sendPreviewFrame(m_no_camera_picture); }
    void send_no_camera_to_virtual_camera() override {
        // Either pointer may be null, and the picture is then dropped.
        if (m_state.output.sinks && m_state.output.sinks->camera)
            m_state.output.sinks->camera->send_frame(m_no_camera_frame);
    }
    camera_frame_callback make_frame_callback() override { return makeFrameCallback(m_state); }

private:
    std::shared_ptr<offscreen_effect_player> m_player;
    // A copy, but its shared pointers lead to the same sinks and output worker as the state in
    // runApplication.
    frame_callback_state m_state;
    cv::Mat m_no_camera_picture;
    // Not owned. runApplication holds the buffer and must keep it alive for as long as this host.
    const std::uint8_t* m_no_camera_frame;
};

// A failed camera or page-script step: its lines, the camera error page, and the clean-up.
int failBlock(const std::string& block, const std::string& site_address, const std::string* error_text) {
    writeLog("error in block " + block);
    // Null when the exception was of an unknown type and there is no text to log.
    if (error_text) writeLog(*error_text);
    openUrlInDefaultBrowser(site_address + "/no-camera-detected");
    cleanupUpdater();
    writeLog("cleaning up view in block " + block);
    if (webSocketHasConnection()) closeWebSocket();
    writeLog("block " + block + " cleaned");
    return -1;
}

// One line of the application's log.
void logLine(const std::string& message) { writeLog(message); }

// The process exit status of a result: -1 is 255.
int exitStatus(int code) { return code & 0xff; }

// How a user gets a v4l2loopback device, as the README says.
constexpr const char* no_loopback_commands =
    "sudo apt-get install v4l2loopback-dkms && sudo modprobe v4l2loopback devices=1 video_nr=10 "
    "card_label=Glimmerly exclusive_caps=1";

// The exit status of a start while another copy runs for the same user.
constexpr int already_running_status = 3;

// A setting that stops the start: one sentence on standard error and in the log (when it is
// open), which is then closed.
int startUpError(const std::string& text) {
    std::cerr << text << "\n";
    writeLogFileOnly(text);
    closeLogFile(logStream());
    // Tells a bad setting apart from a failed run, which ends as 255, and from a second start,
    // which ends as 3.
    return 1;
}

// Engine records below WARNING reach the terminal only when GLIMMERLY_VERBOSE is set.
bool verboseEngineLog() {
    const char* verbose = std::getenv("GLIMMERLY_VERBOSE");
    // Unset, empty and exactly "0" mean quiet; other values, even "false", turn the records on.
    return verbose && *verbose && std::string(verbose) != "0";
}

// Steps 10 to 28: every object lives in this scope, so leaving it releases them in reverse order.
int runApplication(main_window& window, const run_time_settings& settings,
                   const std::shared_ptr<virtual_camera>& output_camera, const std::string& own_output_node,
                   const std::filesystem::path& data_folder) {
    const application_files files = applicationFiles(getExecutableDirectory());
    const cv::Mat no_camera_picture = cv::imread(files.no_camera_picture, cv::IMREAD_UNCHANGED);
    writeLog("b_1 image loaded");
    cv::Mat background;
    const std::string picture_address = settings.background_picture_address();
    if (!picture_address.empty()) {
        background = downloadBackgroundImage(picture_address, settings.picture_ca_file(certificateBundle()));
        writeLog("b_2 image loaded");
        // An address that is set but yields no picture ends the run with -1, while no address at
        // all leaves background empty and the start goes on.
        if (background.empty()) {
            writeLog("b_2 image load error");
            return -1;
        }
    } else {
        writeLog("background picture host not set: download skipped");
        writeLog("b_2 image loaded");
    }

    std::vector<std::string> resource_paths{files.resources_folder};
    if (!files.models_folder.empty()) resource_paths.push_back(files.models_folder);
    // Declared before the context and the players, so it is destroyed after them.
    vnt::utility engine(resource_paths, "");
    if (!verboseEngineLog()) vnt::interfaces::utility_manager::set_log_level(vnt::interfaces::severity_level::warning);

    writeLog("creating render context...");
    std::shared_ptr<vnt::kpl::interfaces::render_context> context;
    try {
        context = vnt::kpl::interfaces::render_context::create();
    } catch (...) {
        openUrlInDefaultBrowser(settings.site_address() + "/app-startup-failed");
        writeLog("render context creation failed");
        // Replaces whatever was caught with a standard exception, which main catches, logs and
        // turns into exit status 255 after stopping the web socket server.
        throw std::runtime_error("rc creation failed");
    }
    writeLog("render context created");
    writeLog("created ort...");
    auto target = vnt::kpl::interfaces::offscreen_render_target::create(context);
    writeLog("ort created");
    writeLog("created ep...");
    auto wrapper = vnt::kpl::interfaces::effect_player::create(frame_width, frame_height);
    writeLog("ep created");
    writeLog("created kpl...");
    auto player = offscreen_effect_player::create(wrapper, target, frame_width, frame_height);
    writeLog("kpl created");
    writeLog("loading filters...");
    auto renderer = std::make_shared<vnt::render::renderer>();
    player->load_effect("effects/Makeup");
    writeLog("filters loaded");

    std::vector<camera_device> devices = list_camera_devices(logLine, own_output_node);

    frame_callback_state frame_state;
    frame_state.player = player;
    frame_state.renderer = renderer;
    auto sinks = std::make_shared<frame_sinks>();
    // The sinks object is shared, so the camera host, which gets a copy of frame_state further
    // down, sends its no-camera frame to this same virtual camera.
    sinks->camera = output_camera;
    sinks->send_preview = [](const cv::Mat& picture) { sendPreviewFrame(picture); };
    sinks->preview_wanted = [] { return webSocketPreviewReady(); };
    sinks->preview_size = [] { return webSocketPreviewSize(); };
    frame_state.output.sinks = sinks;
    frame_state.output.worker = std::make_shared<frame_output_worker>();
    frame_state.output.background = background;
    writeLog("checkpoint");

    // Made once and lent to the host as a raw pointer. It is declared before the host and the
    // camera selection, so it outlives both.
    const std::unique_ptr<std::uint8_t[]> no_camera_frame = makeNoCameraFrame(no_camera_picture);
    application_camera_host host(player, frame_state, no_camera_picture, no_camera_frame.get());
    // Takes the host through its abstract base, so it refers to the object above rather than to a
    // copy; being declared later, it is destroyed first.
    camera_selection cameras(std::move(devices), host, logLine, logStream());
    try {
        cameras.start();
    } catch (const std::exception& error) {
        const std::string text = error.what();
        // The run ends here before the page is built. The block numbers are labels in the log and
        // do not follow the order of the steps: 2 is the camera start, 1 the page scripts.
        return failBlock("2", settings.site_address(), &text);
    }

    page_scripts scripts;
    try {
        scripts = makePageScripts(cameras.device_names());
    } catch (...) {
        return failBlock("1", settings.site_address(), nullptr);
    }

    // Declared after cameras, which the page commands below capture by reference, so the view is
    // destroyed while the camera selection still exists.
    std::unique_ptr<webkit_web_view> view;
    try {
        view = std::make_unique<webkit_web_view>(data_folder / "Glimmerly");
        // The certificate is accepted for the configured host alone, with the port cut off the
        // setting first.
        if (!settings.website_certificate.empty())
            view->allow_certificate_for_host(settings.website_certificate, hostWithoutPort(settings.website_host));
        window.set_child(view->widget());
        page_command_context commands;
        commands.player = std::make_shared<page_player>(player);
        commands.site_address = settings.site_address();
        commands.set_mirror = [](bool mirror) { mirrorFlag() = mirror; };
        commands.camera_unavailable = [&cameras] { return cameras.camera_unavailable(); };
        commands.no_camera_picture = no_camera_picture;
        commands.send_preview_frame = [](const cv::Mat& picture) { sendPreviewFrame(picture); };
        commands.switch_camera = [&cameras](const std::string& name) { cameras.switch_to(name); };
        commands.open_in_browser = openUrlInDefaultBrowser;
        commands.set_user_email = [](const std::string& email) {
            // Without a crash reporter the pointer is null and the address is dropped.
            if (crash_reporter* reporter = crashReporter()) reporter->setDefaultUserEmail(email);
        };
        // Moves the commands away, so every field has to be filled in before this call.
        hostWebView(*view, scripts, std::move(commands));
    } catch (const std::exception& error) {
        // Unlike the two blocks above, a view that fails to build does not end the run: the error
        // is logged, and the window's loop still starts with the camera already running.
        writeLog(error.what());
    }
    writeLog("checkpoint 2");

    // Blocks until the window closes, whether the user closes it or closeOnSignal does. What
    // follows is the orderly shutdown.
    const int quit_code = window.run();

    writeLog("run stopped");
    writeLog("Window closed");
    cleanupUpdater();
    if (webSocketHasConnection()) {
        writeLog("closing web socket");
        closeWebSocket();
    }
    // The cast shows a negative code as a large number: -1 is logged as 4294967295 with a 32-bit
    // int.
    writeLog(std::to_string(static_cast<unsigned>(quit_code)));
    // The cast gives null for a virtual camera that is not a file sink, and the line is also left
    // out when no frame was repeated.
    if (const auto* file = dynamic_cast<const file_sink*>(output_camera.get()); file && file->repeated_frames())
        writeLog("virtual camera: " + std::to_string(file->repeated_frames()) +
                 " frames repeated to keep the stream's rate");
    writeLog("closing log file :)");
    closeLogFile(logStream());
    return quit_code;
}

// GLib calls this from the main loop and not inside the signal handler, so it may use GTK.
// Returning G_SOURCE_CONTINUE keeps the source installed for a further signal.
gboolean closeOnSignal(gpointer window) {
    static_cast<main_window*>(window)->close();
    return G_SOURCE_CONTINUE;
}

// The window a second start brings to the front; none until it exists.
main_window* g_shown_window = nullptr;
gboolean presentOnSignal(gpointer) {
    // A signal stays pending until the main context iterates. The pointer is set before the
    // window's loop runs, so this test covers an iteration that comes earlier.
    if (!g_shown_window) return G_SOURCE_CONTINUE;
    writeLog("another start: the window comes to the front");
    gtk_window_present(GTK_WINDOW(g_shown_window->widget()));
    return G_SOURCE_CONTINUE;
}

} // namespace

int main() {
    // A second start asks the running copy to show its window.
    g_unix_signal_add(SIGUSR2, presentOnSignal, nullptr);
    const std::filesystem::path data_folder = getLocalAppDataFolder();
    // One running copy per user, taken before the log is opened, so that a second start leaves the
    // first one's log alone.
    std::optional<instance_lock> single_copy;
    // Without a data folder there is no place for the lock file, and the one-copy rule is not
    // applied.
    if (!data_folder.empty()) {
        // SIGUSR2 is already handled when the lock is taken. In the other order, a second start
        // could signal this process while the default action, termination, still applied.
        single_copy.emplace(data_folder / "Glimmerly.lock");
        if (single_copy->result() == instance_lock::state::held_elsewhere) {
            std::cerr << "Glimmerly is already running\n";
            // A process number can be reused, and SIGUSR2 ends a program that does not handle it,
            // so the holder is checked to be this program before it is signalled.
            if (runsThisProgram(single_copy->holder())) kill(single_copy->holder(), SIGUSR2);
            return already_running_status;
        }
    }
    std::cout << data_folder.string() << "\n";
    // Opened before the settings are read, so that a rejected setting can be written to the log as
    // well.
    initLogFile(logStream(), data_folder);

    run_time_settings settings;
    try {
        settings = readRunTimeSettings();
    } catch (const std::invalid_argument& error) {
        return startUpError(error.what());
    }
    if (!start_toolkit())
        return startUpError("Glimmerly needs a display: set DISPLAY or WAYLAND_DISPLAY (or run it under xvfb-run)");
    // The optional lets construction fail inside the try block while the window itself lives in
    // main's scope and outlasts runApplication.
    std::optional<main_window> window;
    try {
        window.emplace();
    } catch (const std::exception& error) {
        return startUpError(error.what());
    }
    window->show();
    // Points into the optional, so the window must not be emplaced again while signals can arrive.
    g_shown_window = &*window;
    // Ctrl-C and a termination request close the window as the user would.
    g_unix_signal_add(SIGINT, closeOnSignal, &*window);
    g_unix_signal_add(SIGTERM, closeOnSignal, &*window);

    setupCrashReporting();
    if (crash_reporter* reporter = crashReporter()) reporter->sendAdditionalFile(logFilePath(data_folder));

    writeLog("Start logging");
    writeLog("Creating virtual camera");
    virtual_camera_settings output_settings = virtual_camera_settings::from_environment();
    // Set before the camera is created, so the settings passed to create_virtual_camera already
    // carry the log function.
    output_settings.log = [](const std::string& text) {
        std::cerr << "virtual camera: " << text << "\n";
        writeLogFileOnly("virtual camera: " + text);
    };
    std::shared_ptr<virtual_camera> output_camera;
    try {
        output_camera = create_virtual_camera(frame_width, frame_height, 30.0, output_settings);
    } catch (const std::invalid_argument& error) {
        return startUpError(error.what());
    }
    const std::string sink = output_camera->description();
    const std::string loopback_prefix = "v4l2loopback ";
    // rfind with position 0 is a starts-with test. "v4l2loopback /dev/video10" leaves
    // "/dev/video10"; a description without the prefix leaves an empty string, which from here on
    // means there is no loopback device.
    const std::string own_output_node =
        sink.rfind(loopback_prefix, 0) == 0 ? sink.substr(loopback_prefix.size()) : std::string();
    if (own_output_node.empty()) {
        // Without a loopback device no other program sees Glimmerly as a camera: one line that says
        // how to get one (the README's two commands).
        const std::string text = "virtual camera: " + sink +
                                 " (no v4l2loopback device, so no other program can use "
                                 "Glimmerly as a camera; to get one: " +
                                 no_loopback_commands + ")";
        std::cout << text << "\n";
        writeLogFileOnly(text);
    } else {
        std::cout << "virtual camera: " << sink << "\n";
    }
    writeLog("virtual camera created");

    std::unique_ptr<test_camera> test;
    try {
        test = test_camera::from_environment(own_output_node);
    } catch (const std::invalid_argument& error) {
        return startUpError(error.what());
    }
    // A null pointer means that no test camera was asked for; an invalid setting has already ended
    // the start with status 1.
    if (test) std::cout << test->description() << "\n";

    queryDisplayScaling();
    writeLog("Checking update...");
    startUpdateCheck(applicationUpdater());
    writeLog("Update check completed");

    // From here on main must reach the join below, because destroying a joinable std::thread
    // terminates the process. That is why the startUpError returns all come earlier. The lambda
    // owns its copy of the address.
    std::thread server([origin = settings.site_address()] { runWebSocketServer(origin); });

    int code = 0;
    try {
        code = runApplication(*window, settings, output_camera, own_output_node, data_folder);
    } catch (const std::exception& error) {
        writeLog("Version: " + std::string(product_version) + " Exception: " + error.what());
        if (webSocketHasConnection()) {
            writeLog("closing web socket");
            closeWebSocket();
        }
        writeLog("closing log file :)");
        closeLogFile(logStream());
        cleanupUpdater();
        code = -1;
    }
    // The other threads end before the statics go, so closing is never a crash.
    stopWebSocketServer();
    // The server has to be told to stop first, or this would wait for a loop that is still
    // serving.
    server.join();
    // The mask keeps the low eight bits, so a quit code of 0 stays 0 and -1 becomes 255.
    return exitStatus(code);
}
