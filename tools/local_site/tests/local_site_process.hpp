#pragma once
// The local site as a child process for tests: started with or without driver mode, its origin
// and certificate read from its output, its pages fetched over loopback with libcurl.
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace glimmerly::test {

struct reply {
    long status = 0;
    std::string content_type;
    std::string body;
};

// The local site as a child process whose standard output the test reads.
class local_site {
public:
    explicit local_site(bool driver, std::vector<std::string> arguments = {}) {
        if (driver) arguments.insert(arguments.begin(), "--driver");
        std::vector<char*> argv{const_cast<char*>(GLIMMERLY_LOCAL_SITE)};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(GLIMMERLY_LOCAL_SITE, argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = fdopen(out[0], "r");
        // Its output is read as it comes, so that a site that prints much never blocks on a full pipe.
        m_reader = std::thread([this] {
            std::string text;
            for (int c; (c = fgetc(m_out)) != EOF;) {
                if (c != '\n') {
                    text += char(c);
                    continue;
                }
                std::lock_guard lock(m_mutex);
                m_lines.push_back(text);
                text.clear();
                m_changed.notify_all();
            }
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        });
        const std::string first = line(), second = line();
        if (first.rfind("origin: ", 0) == 0) origin = first.substr(8);
        if (second.rfind("certificate: ", 0) == 0) certificate = second.substr(13);
    }
    ~local_site() {
        if (m_pid > 0) stop();
        if (m_reader.joinable()) m_reader.join();
        if (m_out) fclose(m_out);
    }

    // The next line of its output, without the line end; empty at the end.
    std::string line() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_lines.empty() || m_ended; });
        if (m_lines.empty()) return {};
        std::string text = std::move(m_lines.front());
        m_lines.pop_front();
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
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    bool m_ended = false;
};

} // namespace glimmerly::test
