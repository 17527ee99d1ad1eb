/*
 * Routes uncaught exceptions, failed allocations and abort() into one process-wide crash reporter
 * and then ends the process. The terminate and new handlers write their report first and call
 * abort(), which raises SIGABRT and enters the abort handler. There a second report is refused, so
 * the first reason is the one kept. An abort() called directly is reported by the abort handler
 * itself. setupCrashReporting must run first, since the handlers find the reporter through a
 * shared pointer.
 */
#include "glimmerly/services/crash_handling.hpp"

#include "glimmerly/services/app_folders.hpp"
#include "glimmerly/services/product.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace glimmerly {

namespace {
std::atomic<crash_reporter*> g_reporter{nullptr};
// What handled SIGABRT before the first installAbortHandler call; still zeroed until then.
struct sigaction g_previous_abort = {};
std::atomic<bool> g_abort_installed{false};

[[noreturn]] void reportAndAbort(const char* reason) {
    if (crash_reporter* reporter = g_reporter.load()) reporter->writeReport(reason, 0);
    std::abort(); // the abort handler sees the report is written and lets the process die
}
} // namespace

std::filesystem::path crashReportFolder(const std::filesystem::path& data_folder) {
    if (data_folder.empty()) return {};
    return data_folder / "Glimmerly" / "crashes";
}

crash_reporter* crashReporter() { return g_reporter.load(); }

void setupCrashReporting() {
    // Kept for the rest of the run, never destroyed: handlers may use it until the very end.
    auto* reporter = new crash_reporter("bugs", std::string(product_name), std::string(product_version), nullptr,
                                        crash_reporter_flags, crashReportFolder(getLocalAppDataFolder()));
    // Published before the handlers below are installed, so each of them finds a reporter.
    g_reporter.store(reporter);
    std::set_terminate(crashHandler);
    std::set_new_handler(outOfMemoryHandler);
    installAbortHandler();
    reporter->setGuardByteBufferSize(crash_guard_bytes);
}

void crashHandler() {
    // No heap use here: the process may be out of memory.
    char reason[1024];
    std::exception_ptr current = std::current_exception();
    if (!current) {
        std::snprintf(reason, sizeof reason, "std::terminate called without an active exception");
    } else {
        // Rethrowing is how the stored exception's type, and with it the message, is recovered.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::snprintf(reason, sizeof reason, "Uncaught exception: %s", e.what());
        } catch (...) {
            std::snprintf(reason, sizeof reason, "Uncaught exception of a type that is not std::exception");
        }
    }
    reportAndAbort(reason);
}

void outOfMemoryHandler() { reportAndAbort("Out of memory: an allocation failed"); }

void abortSignalHandler(int signal) {
    crash_reporter* reporter = g_reporter.load();
    // False when reportAndAbort has already written the report on this thread; the earlier handler
    // is then skipped as well.
    bool first = reporter && reporter->writeReport("abort() called", signal);
    if (first && !(g_previous_abort.sa_flags & SA_SIGINFO) && g_previous_abort.sa_handler != SIG_DFL &&
        g_previous_abort.sa_handler != SIG_IGN && g_previous_abort.sa_handler != nullptr) {
        g_previous_abort.sa_handler(signal);
    }
    dieOfSignal(signal);
}

void installAbortHandler() {
    // The signal stack belongs to a thread but the action to the whole process, so a repeated call
    // on another thread mainly adds that thread's stack.
    ensureAlternateSignalStack();
    struct sigaction action = {};
    action.sa_handler = abortSignalHandler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    sigaction(SIGABRT, &action, &previous);
    // Only the first call saves the old action; a later one would get abortSignalHandler itself
    // back as the previous handler.
    if (!g_abort_installed.exchange(true)) g_previous_abort = previous;
}

} // namespace glimmerly
