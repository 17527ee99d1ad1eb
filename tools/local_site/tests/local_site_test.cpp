/*
 * Runs the real site program as a child process and checks it from outside, through its pages, its
 * printed lines, its exit status and the files it leaves. Constructing a local_site blocks until
 * two output lines have come or the output has ended, so origin and certificate are settled before
 * the first fetch. Each test starts its own processes, and the destructor ends those a test has
 * not stopped itself.
 */
#include <sys/stat.h>

#include "local_site_process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

using glimmerly::test::local_site;
using glimmerly::test::reply;

// Binary mode keeps the bytes unchanged for the comparison with a fetched body. A file that cannot
// be opened gives an empty string, not an exception.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(LocalSite, ServesItsPagesOnLoopbackWithNothingFromOutside) {
    local_site site(false);
    ASSERT_TRUE(std::regex_match(site.origin, std::regex(R"(https://127\.0\.0\.1:[0-9]+)"))) << site.printed;
    const std::filesystem::path folder = std::filesystem::path(site.certificate).parent_path();
    ASSERT_TRUE(std::filesystem::exists(site.certificate));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u); // the key's folder is private
    // The key is in the server's memory only: a site killed with SIGKILL leaves no key behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "server.key"));

    for (const std::string path : {"/controls2", "/no-camera-detected", "/app-startup-failed", "/auth/signout"}) {
        SCOPED_TRACE(path);
        const reply page = site.fetch(path);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
        // Nothing is loaded from elsewhere: the only address is the preview server's.
        EXPECT_EQ(page.body.find("http://"), std::string::npos);
        EXPECT_EQ(page.body.find("https://"), std::string::npos);
        // The preview server's address is cut out first, so a "://" that is still found belongs to
        // some other address, whatever its scheme.
        EXPECT_EQ(std::regex_replace(page.body, std::regex("ws://127\\.0\\.0\\.1:9321"), "").find("://"),
                  std::string::npos);
    }
    const std::string controls = site.fetch("/controls2").body;
    for (const std::string key :
         {"'glyAvailableDevices'", "'glyWindowsVersion'", "cameraSettings:", "enableFilter:", "checkEmail:",
          "openInDefaultBrowser:", "signOutWindows:", "lutFilter", "lutFilterAmount", "mirrorCamera", "cameraName"})
        EXPECT_NE(controls.find(key), std::string::npos) << key;

    const reply picture = site.fetch("/background2.png");
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.content_type, "image/png");
    EXPECT_EQ(picture.body, file_bytes(GLIMMERLY_LOCAL_SITE_BACKGROUND));

    EXPECT_EQ(site.fetch("/elsewhere").status, 404);
    EXPECT_EQ(site.fetch("/driver/next").status, 404); // no driver without --driver

    // stop() gives -1 for a process that a signal killed, so 0 means the site caught SIGTERM and
    // exited by itself. It also waits for that exit, so the folder can be checked right after.
    EXPECT_EQ(site.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder)); // the key goes with the site
    EXPECT_EQ(site.printed.find("PRIVATE KEY"), std::string::npos);
}

// The page keeps its look in the storage of its origin: the same port every start keeps it, and a
// taken port still gives a working site.
TEST(LocalSite, ListensOnTheAskedPortWhileItIsFreeAndOnAnotherOnceItIsTaken) {
    local_site first(false, {"--port", "0"});
    EXPECT_TRUE(first.origin.empty()) << "port 0 is no port to ask for: " << first.printed;

    local_site any(false);
    const std::string port = any.origin.substr(any.origin.rfind(':') + 1);
    // Frees the port before the next site asks for it.
    any.stop();
    local_site asked(false, {"--port", port});
    EXPECT_EQ(asked.origin, "https://127.0.0.1:" + port) << asked.printed;
    // The site before it still runs and holds the port, so this one has to take another.
    local_site second(false, {"--port", port});
    ASSERT_TRUE(std::regex_match(second.origin, std::regex(R"(https://127\.0\.0\.1:[0-9]+)"))) << second.printed;
    EXPECT_NE(second.origin, asked.origin);
    EXPECT_EQ(second.fetch("/controls2").status, 200);
}

TEST(LocalSite, DriverModeHandsOverQueuedStepsAndCollectsReports) {
    local_site site(true);
    ASSERT_FALSE(site.origin.empty()) << site.printed;
    EXPECT_EQ(site.fetch("/driver/next").status, 204);
    EXPECT_EQ(site.fetch("/driver/queue", R"({"set": {"lutFilter": "mono", "lutFilterAmount": 1}})", true).status, 204);
    EXPECT_EQ(site.fetch("/driver/queue", R"({"post": "{\"enableFilter\": false}"})", true).status, 204);
    // Steps come back unchanged in the order they were queued, and each is handed over once: the
    // third request finds the queue empty and gets 204 again.
    EXPECT_EQ(site.fetch("/driver/next").body, R"({"set": {"lutFilter": "mono", "lutFilterAmount": 1}})");
    EXPECT_EQ(site.fetch("/driver/next").body, R"({"post": "{\"enableFilter\": false}"})");
    EXPECT_EQ(site.fetch("/driver/next").status, 204);

    EXPECT_EQ(site.fetch("/driver/report", "{\"kind\": \"echo\",\n\"text\": \"x\"}", true).status, 204);
    // The line break inside the report is printed as a space, which keeps one report to one line.
    // The constructor took the two startup lines, so this is the next one, and line() waits until
    // it arrives.
    EXPECT_EQ(site.line(), R"(report {"kind": "echo", "text": "x"})");
    EXPECT_EQ(site.fetch("/driver/reports").body, R"([{"kind": "echo", "text": "x"}])");
    EXPECT_EQ(site.stop(), 0);
}

} // namespace
