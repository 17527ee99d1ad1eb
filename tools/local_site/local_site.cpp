// The local control site: serves the application's web site pages over HTTPS on 127.0.0.1 (a free
// port), with a self-signed certificate made at start. Prints "origin: <origin>" and
// "certificate: <path>", then serves until SIGINT or SIGTERM. The private key lives in a private
// temporary folder that is removed at exit.
//
//   glimmerly_local_site [--driver] [--background <png file>] [--port <port>]
//
// With --port it listens on that port when it is free: the page keeps its look in the browser's
// storage for its origin, so the same port every start keeps the look across restarts.
//
// Driver mode, for tests: the control page asks the site for steps to take ("/driver/next", one
// JSON object each: {"post": text}, {"set": settings}, {"click": control id}, {"choose": list id,
// "value": option value}), which a test queues
// with POST "/driver/queue", and reports what it sees (storage values, echoes, previews shown) to
// "/driver/report"; each report is printed as "report <json>" and all are read back from
// GET "/driver/reports".
#include <glib-unix.h>
#include <glib.h>
#include <stdlib.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "glimmerly/platform/https_server.hpp"
#include "pages.hpp"

namespace {

using glimmerly::https_request;
using glimmerly::https_response;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string messagePage(const std::string& title, const std::string& text) {
    return replaced(replaced(glimmerly::local_site::message_page, "{{TITLE}}", title), "{{TEXT}}", text);
}

// A folder only this user can enter, removed when the object goes.
struct private_folder {
    std::filesystem::path path;
    private_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "glimmerly-local-site-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot make a private temporary folder");
        path = pattern;
    }
    ~private_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

struct driver_state {
    std::deque<std::string> steps;
    std::vector<std::string> reports;
};

std::string jsonArray(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    return text + "]";
}

int run(bool driver, const std::filesystem::path& background, int port) {
    private_folder folder;
    glimmerly::https_server server(folder.path, port);
    if (port > 0 && server.port() != port)
        std::cerr << "local site: port " << port << " is taken, serving on " << server.port()
                  << ": the page starts without the look it kept\n";
    server.add_page("/controls2", glimmerly::local_site::controls_page);
    server.add_page("/no-camera-detected",
                    messagePage("No camera detected", "Glimmerly found no camera it could open. Connect a camera, "
                                                      "close the program that uses it, or choose another one."));
    server.add_page("/app-startup-failed",
                    messagePage("Glimmerly could not start", "The graphics could not be set up. The log file "
                                                             "Glimmerly/log.txt tells what failed."));
    server.add_page("/auth/signout", messagePage("Signed out", "You are signed out of Glimmerly."));
    std::ifstream picture(background, std::ios::binary);
    if (picture) {
        std::ostringstream bytes;
        bytes << picture.rdbuf();
        server.add_file("/background2.png", "image/png", bytes.str());
    } else {
        std::cerr << "No background picture at " << background << "; /background2.png answers 404\n";
    }

    driver_state state;
    if (driver) {
        server.add_handler("/driver/queue", [&state](const https_request& request) {
            if (request.method != "POST") return https_response{405, "text/plain", ""};
            state.steps.push_back(request.body);
            return https_response{204, "text/plain", ""};
        });
        server.add_handler("/driver/next", [&state](const https_request& request) {
            if (request.method != "GET" || state.steps.empty()) return https_response{204, "text/plain", ""};
            https_response response{200, "application/json", state.steps.front()};
            state.steps.pop_front();
            return response;
        });
        server.add_handler("/driver/report", [&state](const https_request& request) {
            if (request.method != "POST") return https_response{405, "text/plain", ""};
            std::string line = replaced(replaced(request.body, "\n", " "), "\r", " ");
            std::cout << "report " << line << std::endl;
            state.reports.push_back(line);
            return https_response{204, "text/plain", ""};
        });
        server.add_handler("/driver/reports", [&state](const https_request&) {
            return https_response{200, "application/json", jsonArray(state.reports)};
        });
    }

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
    };
    const guint interrupt = g_unix_signal_add(SIGINT, quit, loop);
    const guint terminate = g_unix_signal_add(SIGTERM, quit, loop);
    // Printed once a signal ends the site cleanly: whoever reads the origin may stop it at once.
    std::cout << "origin: " << server.origin() << "\ncertificate: " << server.certificate().string() << std::endl;
    g_main_loop_run(loop);
    g_source_remove(interrupt);
    g_source_remove(terminate);
    g_main_loop_unref(loop);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool driver = false;
    std::filesystem::path background = GLIMMERLY_LOCAL_SITE_BACKGROUND;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--driver") {
            driver = true;
        } else if (argument == "--background" && i + 1 < argc) {
            background = argv[++i];
        } else if (argument == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1 || value > 65535) {
                std::cerr << "local site: --port takes a number from 1 to 65535\n";
                return 2;
            }
            port = static_cast<int>(value);
        } else {
            std::cerr << "usage: " << argv[0] << " [--driver] [--background <png file>] [--port <port>]\n";
            return 2;
        }
    }
    try {
        return run(driver, background, port);
    } catch (const std::exception& error) {
        std::cerr << "local site: " << error.what() << "\n";
        return 1;
    }
}
