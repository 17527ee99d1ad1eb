#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

struct reply {
    long status = 0;
    std::string content_type;
    std::string body;
};

// The local site as a child process whose standard output the test reads.
class local_site {
public:
    explicit local_site(bool driver) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (driver)
                execl(GLIMMERLY_LOCAL_SITE, GLIMMERLY_LOCAL_SITE, "--driver", static_cast<char*>(nullptr));
            else
                execl(GLIMMERLY_LOCAL_SITE, GLIMMERLY_LOCAL_SITE, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        m_out = fdopen(out[0], "r");
        const std::string first = line(), second = line();
        if (first.rfind("origin: ", 0) == 0) origin = first.substr(8);
        if (second.rfind("certificate: ", 0) == 0) certificate = second.substr(13);
    }
    ~local_site() {
        if (m_pid > 0) stop();
        if (m_out) fclose(m_out);
    }

    // The next line of its output, without the line end; empty at the end.
    std::string line() {
        std::string text;
        for (int c; (c = fgetc(m_out)) != EOF && c != '\n';) text += char(c);
        printed += text + "\n";
        return text;
    }

    // SIGTERM; the exit status.
    int stop() {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    reply fetch(const std::string& path, const std::string& post_body = "", bool post = false) const {
        reply result;
        CURL* curl = curl_easy_init();
        const std::string address = origin + path;
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body.c_str());
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* body) {
                static_cast<std::string*>(body)->append(data, size * count);
                return size * count;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
        if (curl_easy_perform(curl) == CURLE_OK) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
            char* type = nullptr;
            curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
            if (type) result.content_type = type;
        }
        curl_easy_cleanup(curl);
        return result;
    }

    std::string origin;
    std::string certificate;
    std::string printed;

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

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

    for (const std::string path : {"/controls2", "/no-camera-detected", "/app-startup-failed", "/auth/signout"}) {
        SCOPED_TRACE(path);
        const reply page = site.fetch(path);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
        // Nothing is loaded from elsewhere: the only address is the preview server's.
        EXPECT_EQ(page.body.find("http://"), std::string::npos);
        EXPECT_EQ(page.body.find("https://"), std::string::npos);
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

    EXPECT_EQ(site.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder)); // the key goes with the site
    EXPECT_EQ(site.printed.find("PRIVATE KEY"), std::string::npos);
}

TEST(LocalSite, DriverModeHandsOverQueuedStepsAndCollectsReports) {
    local_site site(true);
    ASSERT_FALSE(site.origin.empty()) << site.printed;
    EXPECT_EQ(site.fetch("/driver/next").status, 204);
    EXPECT_EQ(site.fetch("/driver/queue", R"({"set": {"lutFilter": "mono", "lutFilterAmount": 1}})", true).status, 204);
    EXPECT_EQ(site.fetch("/driver/queue", R"({"post": "{\"enableFilter\": false}"})", true).status, 204);
    EXPECT_EQ(site.fetch("/driver/next").body, R"({"set": {"lutFilter": "mono", "lutFilterAmount": 1}})");
    EXPECT_EQ(site.fetch("/driver/next").body, R"({"post": "{\"enableFilter\": false}"})");
    EXPECT_EQ(site.fetch("/driver/next").status, 204);

    EXPECT_EQ(site.fetch("/driver/report", "{\"kind\": \"echo\",\n\"text\": \"x\"}", true).status, 204);
    EXPECT_EQ(site.line(), R"(report {"kind": "echo", "text": "x"})");
    EXPECT_EQ(site.fetch("/driver/reports").body, R"([{"kind": "echo", "text": "x"}])");
    EXPECT_EQ(site.stop(), 0);
}

} // namespace
