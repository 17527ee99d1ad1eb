/*
 * Launches the opener as a child process and leaves a detached thread to collect its exit status,
 * so the caller returns without waiting for it.
 */
#include "glimmerly/services/browser.hpp"

#include "glimmerly/services/log_file.hpp"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace glimmerly {

void openUrlInDefaultBrowser(const std::string& address) {
    if (address.empty() || address.front() == '-') return;
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = 0;
    // Searches PATH for the program and returns the error number itself, which is why errno is not
    // consulted here.
    if (const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); error != 0) {
        writeLog(error == ENOENT ? "Cannot open " + address + " in the browser: xdg-open is not installed"
                                 : "Cannot open " + address + " in the browser: xdg-open did not start");
        return;
    }
    // Reaped in the background, so no finished opener lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait before the child has ended; only that case is retried.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

} // namespace glimmerly
