// The effect handle's helpers and the gyroscope, which need no scene.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "vnt/effect_player/internal/effect/gyroscope.hpp"
#include "vnt/effect_player/internal/effect/weak_effect.hpp"

namespace vnt {
namespace {

// Trailing separators go first, slash or backslash, then what follows the last one left is the
// name: "effects/Makeup//" gives "Makeup", while "/" has nothing left and gives "".
TEST(effect_handle, directory_names) {
    const std::pair<std::string, std::string> cases[] = {
        {"effects/Makeup", "Makeup"},
        {"effects/Makeup//", "Makeup"},
        {"C:\\fx\\Makeup\\", "Makeup"},
        {"Makeup", "Makeup"},
        {"/", ""},
        {"", ""},
        {"file:///a/b", "b"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(get_directory_name_from_url(url), name) << url;
}

TEST(gyroscope, reports_the_identity_rotation) {
    gyroscope gyro;
    // glm::quat takes w first, so this is no rotation; reading three times would show a value that
    // drifts between calls.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gyro.get_data(), glm::quat(1.f, 0.f, 0.f, 0.f));
}

TEST(effect_handle, a_handle_of_nothing_does_nothing) {
    weak_effect handle(nullptr);
    EXPECT_EQ(handle.status(), interfaces::effect_status::failed);
    EXPECT_EQ(handle.url(), "");
    EXPECT_EQ(handle.eval_js_sync("1"), "");
    EXPECT_EQ(handle.scene(), nullptr);
    // No result to compare: the call just has to return with neither an effect nor a callback.
    handle.eval_js("1", nullptr);
}

} // namespace
} // namespace vnt
