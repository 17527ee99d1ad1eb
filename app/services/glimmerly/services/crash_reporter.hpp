#pragma once
// The crash reporter: our own stand-in for a crash-report sender. When the process dies of a
// fatal error it writes a local report (application, version, reason, backtrace) into its report
// folder, with copies of the attached files; it sends nothing over the network.
//
// Constructing it installs handlers for the fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) on
// an alternate stack; handlers installed before it are called after the report is written.
// Everything the report needs is prepared beforehand, so writing it uses only async-signal-safe
// calls.
#include <cstddef>
#include <filesystem>
#include <string>

namespace glimmerly {

class crash_reporter {
public:
    // `report_folder` receives one sub-folder per report; empty: the report goes to standard
    // error only. `app_identifier` may be null.
    crash_reporter(const std::string& database, const std::string& application, const std::string& version,
                   const char* app_identifier, unsigned flags, std::filesystem::path report_folder);
    crash_reporter(const crash_reporter&) = delete;
    crash_reporter& operator=(const crash_reporter&) = delete;
    ~crash_reporter();

    // Reserves memory that is given back when the process runs out of it, so a report can
    // still be written.
    void setGuardByteBufferSize(std::size_t bytes);
    // Copies of these files go with every report (at most 8 files).
    void sendAdditionalFile(const std::filesystem::path& file);
    // The e-mail address written into reports.
    void setDefaultUserEmail(const std::string& email);

    // Writes the report for a fatal error; `signal` is the signal that carried it, 0 for none.
    // Only the first call in a process writes and returns true; a later call on the same thread
    // (a fault while reporting) returns false at once, and one on another thread waits for the
    // process to end. Async-signal-safe.
    bool writeReport(const char* reason, int signal);
    // Gives the guard memory back.
    void releaseGuard();

private:
    struct state;
    state* m_state;
};

// Gives the calling thread an alternate signal stack (once), so a stack overflow can still be
// reported.
void ensureAlternateSignalStack();

// Inside a signal handler: restores the default action of `signal` and raises it again, so the
// process dies of it as soon as the handler returns. Async-signal-safe.
void dieOfSignal(int signal);

} // namespace glimmerly
