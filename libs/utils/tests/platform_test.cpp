/*
 * Checks the platform report on Linux against uname and against the fixed answers expected of a
 * desktop, without a GL context.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "vnt/utils/platform.hpp"

namespace {

TEST(platform, reports_linux_with_the_kernel_release) {
    EXPECT_EQ(vnt::platform::os_name(), "linux");
    utsname names{};
    // names is filled only when uname returns 0, so the test stops here otherwise.
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(vnt::platform::os_version(), names.release);
    EXPECT_FALSE(vnt::platform::os_version().empty());
}

TEST(platform, fixed_values_of_a_desktop) {
    EXPECT_EQ(static_cast<int>(vnt::platform::get_hardware_class()), 2);
    EXPECT_EQ(vnt::platform::device_name(), "");
    EXPECT_EQ(vnt::platform::cpu_env::get().as_json(), "");
    // Equal addresses show that get() returns the same object on both calls.
    EXPECT_EQ(&vnt::platform::cpu_env::get(), &vnt::platform::cpu_env::get());
}

TEST(platform, gpu_name_without_a_context_does_not_fail) {
    // No GL context is current here: the DRM devices answer, or nothing.
    const std::string name = vnt::platform::gpu_name();
    // llvmpipe is Mesa's software renderer, which must not be reported as the GPU.
    EXPECT_EQ(name.find("llvmpipe"), std::string::npos) << name;
}

} // namespace
