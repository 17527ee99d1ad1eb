#pragma once
// The application's fatal-error handling: one process-wide crash reporter and the handlers that
// hand every fatal error to it (uncaught exceptions and other std::terminate calls, allocation
// failures, abort, and through the reporter itself the fault signals).
#include <filesystem>

#include "glimmerly/services/crash_reporter.hpp"

namespace glimmerly {

inline constexpr unsigned crash_reporter_flags = 0x6010;
inline constexpr std::size_t crash_guard_bytes = 20971520;

// "<data folder>/Glimmerly/crashes", beside the log; empty for an empty data folder.
std::filesystem::path crashReportFolder(const std::filesystem::path& data_folder);

// Start-up: creates the process-wide crash reporter (reports under crashReportFolder of the local
// data folder), installs crashHandler as terminate handler, outOfMemoryHandler as new handler,
// the abort handler, and reserves the guard memory. Call once, before other threads exist.
void setupCrashReporting();

// The process-wide crash reporter; null before setupCrashReporting.
crash_reporter* crashReporter();

// The handlers; none of them returns to its caller.
[[noreturn]] void crashHandler();
[[noreturn]] void outOfMemoryHandler();
void abortSignalHandler(int signal);

// Installs abortSignalHandler for SIGABRT and gives the calling thread an alternate signal stack;
// threads that run for long (the preview server's) call it again when they start.
void installAbortHandler();

} // namespace glimmerly
