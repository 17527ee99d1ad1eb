#include "glimmerly/services/crash_handling.hpp"
#include "glimmerly/services/log_file.hpp"

#include <vnt/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/wait.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using vnt::test::read_file;
namespace fs = std::filesystem;

// Runs in the child process of a death test: a started application with its log attached.
void startLikeTheApplication(const fs::path& data_folder) {
    setenv("XDG_DATA_HOME", data_folder.c_str(), 1);
    glimmerly::setupCrashReporting();
    glimmerly::initLogFile(glimmerly::logStream(), data_folder);
    glimmerly::crashReporter()->sendAdditionalFile(glimmerly::logFilePath(data_folder));
    glimmerly::crashReporter()->setDefaultUserEmail("user@example.org");
    glimmerly::writeLog("Start logging");
}

// The one report folder under "Glimmerly/crashes"; fails the test unless there is exactly one.
fs::path onlyReport(const fs::path& data_folder) {
    fs::path crashes = data_folder / "Glimmerly" / "crashes";
    std::vector<fs::path> reports;
    if (fs::exists(crashes))
        for (const auto& entry : fs::directory_iterator(crashes)) reports.push_back(entry.path());
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? fs::path() : reports.front();
}

void expectReport(const fs::path& data_folder, const std::string& reason) {
    fs::path report = onlyReport(data_folder);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.extension(), "") << "an unfinished report was left: " << report;
    std::string text = read_file(report / "report.txt");
    EXPECT_NE(text.find("Application: Glimmerly\nVersion: 2.0.44\nDatabase: bugs\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Flags: 0x6010\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Reason: " + reason + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("User e-mail: user@example.org\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Backtrace:\n"), std::string::npos) << text;
    // The attached log is the log as it was when the process died.
    EXPECT_EQ(read_file(report / "log.txt"), read_file(data_folder / "Glimmerly" / "log.txt"));
    EXPECT_NE(read_file(report / "log.txt").find(": Start logging\n"), std::string::npos);
}

class CrashReporting : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    vnt::test::temp_dir dir;
};

TEST_F(CrashReporting, AbortWritesAReportWithTheLogAttached) {
    EXPECT_EXIT(
        {
            startLikeTheApplication(dir.path());
            glimmerly::writeLog("about to abort");
            std::abort();
        },
        testing::KilledBySignal(SIGABRT), "crash report written to");
    expectReport(dir.path(), "abort() called");
    EXPECT_NE(read_file(onlyReport(dir.path()) / "report.txt").find("Signal: SIGABRT (6)\n"), std::string::npos);
    EXPECT_NE(read_file(onlyReport(dir.path()) / "log.txt").find(": about to abort\n"), std::string::npos);
}

TEST_F(CrashReporting, AbortOnAnotherThreadIsReported) {
    EXPECT_EXIT(
        {
            startLikeTheApplication(dir.path());
            std::thread([] { std::abort(); }).join();
        },
        testing::KilledBySignal(SIGABRT), "");
    expectReport(dir.path(), "abort() called");
}

TEST_F(CrashReporting, UncaughtExceptionOnAnotherThreadIsReportedWithItsText) {
    EXPECT_EXIT(
        {
            startLikeTheApplication(dir.path());
            std::thread([] { throw std::runtime_error("camera thread failed"); }).join();
        },
        testing::KilledBySignal(SIGABRT), "");
    expectReport(dir.path(), "Uncaught exception: camera thread failed");
}

TEST_F(CrashReporting, TerminateWithoutAnExceptionIsReported) {
    EXPECT_EXIT(
        {
            startLikeTheApplication(dir.path());
            std::terminate();
        },
        testing::KilledBySignal(SIGABRT), "");
    expectReport(dir.path(), "std::terminate called without an active exception");
}

// Sanitizers that install signal handlers of their own (address, thread, memory, undefined
// behaviour with its handlers on) take part in every crash: they report stack overflows and failed
// allocations themselves and may end the process their own way after our report. Known at build
// time where the compiler says so, else seen at start-up as a fault handler that is already there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool built_with_signal_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) ||          \
    __has_feature(hwaddress_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool built_with_signal_sanitizer = true;
#else
constexpr bool built_with_signal_sanitizer = false;
#endif
#else
constexpr bool built_with_signal_sanitizer = false;
#endif

bool faultHandlerAtStart() {
    struct sigaction current {};
    ::sigaction(SIGSEGV, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr
                                           : current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}
const bool g_fault_handler_at_start = faultHandlerAtStart(); // before any test installs one

bool sanitizerOwnsSignals() { return built_with_signal_sanitizer || g_fault_handler_at_start; }

// Killed by the signal; under such a sanitizer its own fault handler (called after the report, as
// an earlier handler) may end the process with its exit status instead.
bool diedOf(int signal, int status) {
    if (sanitizerOwnsSignals() && WIFEXITED(status) && WEXITSTATUS(status) != 0) return true;
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST_F(CrashReporting, SegmentationFaultIsReportedAndKillsWithItsSignal) {
    EXPECT_EXIT(
        {
            startLikeTheApplication(dir.path());
            volatile std::uintptr_t nowhere = 16; // an unmapped page the compiler cannot see through
            *reinterpret_cast<volatile int*>(nowhere) = 1;
        },
        [](int status) { return diedOf(SIGSEGV, status); }, "");
    expectReport(dir.path(), "SIGSEGV");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int recurse(int depth) {
    volatile char block[1024];
    block[0] = static_cast<char>(depth);
    return recurse(depth + 1) + block[0];
}
#pragma GCC diagnostic pop

TEST_F(CrashReporting, StackOverflowIsReportedFromTheAlternateStack) {
    if (sanitizerOwnsSignals()) GTEST_SKIP() << "the sanitizer reports stack overflows itself";
    EXPECT_EXIT(
        {
            startLikeTheApplication(dir.path());
            recurse(0);
        },
        testing::KilledBySignal(SIGSEGV), "");
    expectReport(dir.path(), "SIGSEGV");
}

TEST_F(CrashReporting, AllocationFailureIsReported) {
    if (sanitizerOwnsSignals()) GTEST_SKIP() << "the sanitizer refuses the allocation itself";
    EXPECT_EXIT(
        {
            startLikeTheApplication(dir.path());
            void* p = ::operator new(std::size_t(1) << 62);
            std::printf("%p\n", p);
        },
        testing::KilledBySignal(SIGABRT), "");
    expectReport(dir.path(), "Out of memory: an allocation failed");
}

// A handler installed before the reporter still runs, after the report.
fs::path g_marker;
void earlierHandler(int) {
    int fd = ::open(g_marker.c_str(), O_WRONLY | O_CREAT, 0600);
    ::close(fd);
    ::_exit(3);
}

TEST_F(CrashReporting, EarlierFaultHandlerIsCalledAfterTheReport) {
    g_marker = dir / "earlier-handler-ran";
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, earlierHandler);
            startLikeTheApplication(dir.path());
            std::raise(SIGSEGV);
        },
        testing::ExitedWithCode(3), "");
    expectReport(dir.path(), "SIGSEGV");
    EXPECT_TRUE(fs::exists(g_marker));
}

TEST_F(CrashReporting, NormalExitLeavesNoReport) {
    EXPECT_EXIT(
        {
            startLikeTheApplication(dir.path());
            glimmerly::writeLog("closing log file :)");
            glimmerly::closeLogFile(glimmerly::logStream());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::exists(dir / "Glimmerly" / "log.txt"));
    EXPECT_FALSE(fs::exists(dir / "Glimmerly" / "crashes"));
}

TEST_F(CrashReporting, WithoutAReportFolderTheReportGoesToStandardError) {
    EXPECT_EXIT(
        {
            glimmerly::crash_reporter reporter("bugs", "Glimmerly", "2.0.44", nullptr, 0x6010, {});
            reporter.writeReport("test reason", 0);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "Version: 2.0.44\n(.|\n)*Reason: test reason\n");
}

} // namespace
