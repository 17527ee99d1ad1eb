/*
 * Tests what opening an address starts, without a real browser. The tests replace PATH, so the
 * lookup of xdg-open finds a script that records its arguments, or nothing at all, and put the old
 * value back afterwards. The recorded file may appear after the call has returned, so the fixture
 * polls for it.
 */
#include "glimmerly/services/browser.hpp"
#include "glimmerly/services/log_file.hpp"

#include <vnt/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Puts a fake "xdg-open" first on PATH that writes its argument count and arguments to a file.
class FakeOpener : public ::testing::Test {
protected:
    // The script writes to opened.tmp and then renames it, so waitForOpened never reads a
    // half-written file. The old PATH stays behind the fake folder because the script itself needs
    // mv.
    void SetUp() override {
        fs::path script =
            dir.write("bin/xdg-open", "#!/bin/sh\n"
                                      "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
                                          (dir / "opened.tmp").string() +
                                          "\"\n"
                                          "mv \"" +
                                          (dir / "opened.tmp").string() + "\" \"" + (dir / "opened").string() + "\"\n");
        ::chmod(script.c_str(), 0755);
        // Kept as a copy, since setenv may invalidate the pointer that getenv returned.
        m_path = std::getenv("PATH");
        setenv("PATH", ((dir / "bin").string() + ":" + m_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_path.c_str(), 1); }

    // What the opener received, once it has run (empty when it did not run in time).
    std::string waitForOpened(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(dir / "opened")) return vnt::test::read_file(dir / "opened");
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

    vnt::test::temp_dir dir;
    std::string m_path;
};

TEST_F(FakeOpener, TheAddressIsTheOpenersOnlyArgumentWithoutAShell) {
    std::string address =
        "https://www.glimmerly.example/a b?x='1'&y=\"2\";$(touch " + (dir / "injected").string() + ")`id`";
    glimmerly::openUrlInDefaultBrowser(address);
    EXPECT_EQ(waitForOpened(10s), "1\n" + address + "\n");
    // Checked after the opener has run, when a shell would already have carried out the touch
    // command in the address.
    EXPECT_FALSE(fs::exists(dir / "injected"));
}

TEST_F(FakeOpener, AddressesTheOpenerWouldReadAsOptionsAreNotOpened) {
    glimmerly::openUrlInDefaultBrowser("--manual");
    glimmerly::openUrlInDefaultBrowser("");
    // One wait covers both calls and lasts its full 500 ms when nothing opens.
    EXPECT_EQ(waitForOpened(500ms), "");
}

TEST(Browser, AMissingOpenerIsNotAnError) {
    std::string path = std::getenv("PATH");
    setenv("PATH", "/nonexistent", 1);
    EXPECT_NO_FATAL_FAILURE(glimmerly::openUrlInDefaultBrowser("https://www.glimmerly.example/"));
    setenv("PATH", path.c_str(), 1);
}

} // namespace

namespace {

// No opener on the path: one line in the log tells why nothing opened.
TEST(Browser, WithoutAnOpenerTheLogSaysSo) {
    vnt::test::temp_dir dir;
    std::ofstream& log = glimmerly::logStream();
    glimmerly::initLogFile(log, dir.path());
    const std::string path = std::getenv("PATH");
    // This folder is never created, so the lookup finds no program.
    setenv("PATH", (dir / "empty").c_str(), 1);
    glimmerly::openUrlInDefaultBrowser("https://www.glimmerly.example/help");
    setenv("PATH", path.c_str(), 1);
    // Closing flushes the line to the file that is read next.
    glimmerly::closeLogFile(log);
    EXPECT_NE(vnt::test::read_file(glimmerly::logFilePath(dir.path()))
                  .find("Cannot open https://www.glimmerly.example/help in the browser: xdg-open is not installed"),
              std::string::npos);
}

} // namespace
