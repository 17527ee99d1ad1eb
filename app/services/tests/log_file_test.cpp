/*
 * Exercises the log from opening to closing, and the lookup of the folders the application works
 * with. Each log test gives its own stream and temporary folder to initLogFile, writes through
 * writeLog, then compares three outputs: the echo on standard output, complaints on standard error
 * and the file itself. A capture object sees only what is printed during its lifetime, so where it
 * is declared decides which messages a test expects. The folder tests replace environment
 * variables for one scope at a time.
 */
#include "glimmerly/services/app_folders.hpp"
#include "glimmerly/services/log_file.hpp"

#include <vnt/test/capture.hpp>
#include <vnt/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>

namespace {

using glimmerly::closeLogFile;
using glimmerly::initLogFile;
using glimmerly::writeLog;
using vnt::test::read_file;

// ctime's layout: "Tue Dec 15 02:00:00 2026".
const std::string stamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})";

TEST(LogFile, FirstRunCreatesTheFolderAndWritesTimestampedLines) {
    vnt::test::temp_dir dir;
    std::ofstream stream;
    vnt::test::capture_stdout out;
    initLogFile(stream, dir.path());
    writeLog(stream, "Start logging");
    writeLog(stream, "");
    writeLog(stream, "two\nlines");
    // The echo carries the bare message, while the file adds the time stamp. An empty message
    // still makes a line, and a line break inside a message gets no second stamp.
    EXPECT_EQ(out.text(), "log folder does not exists. creating folder...\nlog folder created\n"
                          "Start logging\n\ntwo\nlines\n");
    std::string log = read_file(dir / "Glimmerly/log.txt");
    // regex_match must cover the whole file, so an extra line fails too. The stream is still open
    // here, so each line must have reached the file without waiting for a close.
    EXPECT_TRUE(
        std::regex_match(log, std::regex(stamp + ": Start logging\n" + stamp + ": \n" + stamp + ": two\nlines\n")))
        << log;
}

TEST(LogFile, SecondRunTruncatesThePreviousLog) {
    vnt::test::temp_dir dir;
    {
        // The inner scope destroys this stream, and so closes the file, before the second run
        // opens it again.
        std::ofstream stream;
        initLogFile(stream, dir.path());
        writeLog(stream, "first run");
    }
    std::ofstream stream;
    vnt::test::capture_stdout out;
    initLogFile(stream, dir.path());
    EXPECT_EQ(out.text(), "log folder exists\n");
    // Empty before anything is written: the old content goes when the log is opened, not at the
    // first line.
    EXPECT_EQ(read_file(dir / "Glimmerly/log.txt"), "");
    writeLog(stream, "second run");
    EXPECT_EQ(read_file(dir / "Glimmerly/log.txt").find("first run"), std::string::npos);
}

TEST(LogFile, LinesWrittenWhileClosedOnlyEchoAndComplain) {
    vnt::test::temp_dir dir;
    std::ofstream stream;
    initLogFile(stream, dir.path());
    writeLog(stream, "kept");
    closeLogFile(stream);
    // Capturing starts after the close, so the folder messages and the echo of "kept" stay out of
    // the expected text.
    vnt::test::capture_stdout out;
    vnt::test::capture_stderr err;
    writeLog(stream, "after close");
    EXPECT_EQ(out.text(), "after close\n");
    EXPECT_EQ(err.text(), "Log file is not open. Failed to log message\n");
    std::string log = read_file(dir / "Glimmerly/log.txt");
    EXPECT_NE(log.find(": kept\n"), std::string::npos);
    EXPECT_EQ(log.find("after close"), std::string::npos);
}

TEST(LogFile, AFileNamedLikeTheFolderCountsAsExistingButCannotHoldTheLog) {
    vnt::test::temp_dir dir;
    // A regular file takes the folder's name: the existence check is satisfied, but no log.txt can
    // be opened beneath it.
    dir.write("Glimmerly", "not a folder");
    std::ofstream stream;
    vnt::test::capture_stdout out;
    vnt::test::capture_stderr err;
    initLogFile(stream, dir.path());
    EXPECT_EQ(out.text(), "log folder exists\n");
    EXPECT_EQ(err.text(), "Failed to initialize log file\n");
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(read_file(dir / "Glimmerly"), "not a folder");
}

TEST(LogFile, AnEmptyDataFolderOpensNoFile) {
    vnt::test::temp_dir dir;
    auto cwd = std::filesystem::current_path();
    // A path built on an empty folder would be relative, so a folder made by mistake would land in
    // the temporary directory, where the last check looks. The working directory belongs to the
    // whole process and is restored before the checks.
    std::filesystem::current_path(dir.path());
    std::ofstream stream;
    vnt::test::capture_stderr err;
    initLogFile(stream, {});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(err.text(), "Failed to initialize log file\n");
    EXPECT_FALSE(stream.is_open());
    EXPECT_FALSE(std::filesystem::exists(dir / "Glimmerly"));
}

TEST(LogFile, AMissingParentFolderIsAFileSystemError) {
    vnt::test::temp_dir dir;
    std::ofstream stream;
    vnt::test::capture_stdout out;
    // Only the last folder level is created. With "missing" absent that fails by exception, unlike
    // a log file that cannot be opened, which is only reported on standard error.
    EXPECT_THROW(initLogFile(stream, dir / "missing"), std::filesystem::filesystem_error);
}

TEST(LogFile, TimestampIsTheLocalTimeAsCtimeWritesIt) {
    std::time_t before = std::time(nullptr);
    std::string text = glimmerly::logTimestamp();
    std::time_t after = std::time(nullptr);
    // ctime writes 24 characters and a line break; the time stamp leaves the break out.
    ASSERT_EQ(text.size(), 24u) << text;
    // std::time reads the coarse clock, which may still show the previous second: the window
    // reaches one second past `after`.
    bool matched = false;
    // If before and after are both 100, the seconds 100 and 101 are tried.
    for (std::time_t t = before; t <= after + 1 && !matched; ++t) {
        char buffer[32];
        std::string expected(ctime_r(&t, buffer));
        expected.pop_back();
        matched = text == expected;
    }
    EXPECT_TRUE(matched) << text;
}

// Sets an environment variable (or removes it) for the scope.
class scoped_env {
public:
    scoped_env(const char* name, const char* value) : m_name(name) {
        // Copied into a string, because the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~scoped_env() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Not copied, so the name must outlive this object; the tests pass string literals.
    const char* m_name;
    // Empty when the variable was not set, which the destructor restores by unsetting it; a
    // variable set to "" is kept as an empty string.
    std::optional<std::string> m_old;
};

TEST(AppFolders, LocalDataFolderFollowsXdgThenHomeAndNeverTheRoot) {
    struct row {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // XDG_DATA_HOME counts only as an absolute path other than the root; otherwise HOME with
    // .local/share is used. When neither is usable, as with "/" and "relative", the result is
    // empty and an error is printed.
    const row rows[] = {
        {"/data/xdg", "/home/u", "/data/xdg"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {"relative/xdg", "/home/u", "/home/u/.local/share"},
        {"/", "/home/u", "/home/u/.local/share"},
        {"//", "/home/u", "/home/u/.local/share"},
        {nullptr, nullptr, ""},
        {"/", "relative", ""},
    };
    for (const row& r : rows) {
        // Both variables are restored at the end of each pass, so no row sees the values of the
        // one before.
        scoped_env xdg("XDG_DATA_HOME", r.xdg);
        scoped_env home("HOME", r.home);
        vnt::test::capture_stderr err;
        EXPECT_EQ(glimmerly::getLocalAppDataFolder().string(), r.expected)
            << (r.xdg ? r.xdg : "(unset)") << " / " << (r.home ? r.home : "(unset)");
        EXPECT_EQ(err.text(), r.expected.empty() ? "Failed to retrieve Local AppData directory path.\n" : "");
    }
}

TEST(AppFolders, ExecutableDirectoryIsTheFolderOfThisProgram) {
    auto expected = std::filesystem::canonical("/proc/self/exe").parent_path();
    EXPECT_EQ(glimmerly::getExecutableDirectory(), expected.string());
}

TEST(AppFolders, DirectoryEndsBeforeTheLastSlashOfEitherKind) {
    EXPECT_EQ(glimmerly::directoryOf("/opt/glimmerly/bin/glimmerly"), "/opt/glimmerly/bin");
    EXPECT_EQ(glimmerly::directoryOf("C:\\Program Files\\Glimmerly\\glimmerly.exe"), "C:\\Program Files\\Glimmerly");
    // Whichever separator comes last decides: the cut is at the backslash before "app", and the
    // earlier slash stays. A name without a separator comes back whole.
    EXPECT_EQ(glimmerly::directoryOf("C:\\mixed/dir\\app"), "C:\\mixed/dir");
    EXPECT_EQ(glimmerly::directoryOf("glimmerly"), "glimmerly");
    EXPECT_EQ(glimmerly::directoryOf(""), "");
}

} // namespace
