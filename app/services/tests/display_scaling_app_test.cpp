#include "glimmerly/services/display_scaling.hpp"
#include "glimmerly/services/log_file.hpp"

#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// Each case opens GDK afresh in a child process (GDK opens its display once per process) and
// writes what the query logged to standard error.
void queryInChild(const char* gdk_scale, bool with_display) {
    if (gdk_scale)
        setenv("GDK_SCALE", gdk_scale, 1);
    else
        unsetenv("GDK_SCALE");
    if (!with_display) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    // A virtual X server that has just started, on a busy machine, may refuse the first connection:
    // where a display is wanted, try again for up to five seconds.
    for (int attempt = 0; !gdk_init_check(nullptr, nullptr) && with_display && attempt < 50; ++attempt) usleep(100000);
    auto [horizontal, vertical] = glimmerly::queryDisplayScaling();
    std::fprintf(stderr, "result %f %f\n", horizontal, vertical);
    std::exit(0);
}

class DisplayScaling : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }
};

TEST_F(DisplayScaling, LogsTheMonitorsScaleFactor) {
    EXPECT_EXIT(queryInChild(nullptr, true), testing::ExitedWithCode(0),
                "Log file is not open(.|\n)*result 1.000000 1.000000\n");
    EXPECT_EXIT(queryInChild("2", true), testing::ExitedWithCode(0), "result 2.000000 2.000000\n");
}

TEST_F(DisplayScaling, WritesBothLogLinesWithSixDecimals) {
    EXPECT_EXIT(
        {
            setenv("GDK_SCALE", "2", 1);
            gdk_init_check(nullptr, nullptr);
            std::fflush(stdout);
            dup2(2, 1); // the echo of the log lines goes where the death test looks
            glimmerly::queryDisplayScaling();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "Horizontal scaling: 2.000000\n(.|\n)*Vertical scaling: 2.000000\n");
}

TEST_F(DisplayScaling, IsOneWithoutADisplay) {
    EXPECT_EXIT(queryInChild("2", false), testing::ExitedWithCode(0), "result 1.000000 1.000000\n");
}

} // namespace
