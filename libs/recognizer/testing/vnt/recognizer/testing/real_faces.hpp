#pragma once
// The face tracker set up for the tests on the test data's real stills: the tracker's networks (the
// test is skipped without them), a resource manager over them and the engine's resources, the face
// feature's options for one face without the future filter, a test clock that the test moves on
// (frames 33 ms apart whatever the machine's speed: the landmark filter smooths by elapsed time)
// and the fit's noise seeded, so that a run repeats.
//
//   void SetUp() override { VNT_REAL_FACES_OR_SKIP(faces); }
//   void TearDown() override { faces.tear_down(); }
//   ...  vnt::test::real_faces::clock_ms += 33;
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::test {

class real_faces {
public:
    enum class missing { nothing, networks, source_folder };

    // Everything above, or what is missing (nothing set up then).
    missing set_up();
    // The engine's clock back to the steady clock.
    void tear_down();

    features::options_storage options;
    std::string models;
    std::filesystem::path source;
    std::unique_ptr<resource_manager> resources;

    // The test clock in milliseconds, 1000 after set_up.
    static std::atomic<int64_t> clock_ms;
};

} // namespace vnt::test

// Sets `faces` up in a test's SetUp: skips the test without the tracker's networks, fails it without
// VNT_SOURCE_DIR.
#define VNT_REAL_FACES_OR_SKIP(faces)                                                                                  \
    do {                                                                                                               \
        const auto vnt_missing = (faces).set_up();                                                                     \
        if (vnt_missing == ::vnt::test::real_faces::missing::networks)                                                 \
            GTEST_SKIP() << "the tracker's networks are not available (scripts/fetch-models)";                         \
        ASSERT_NE(vnt_missing, ::vnt::test::real_faces::missing::source_folder) << "VNT_SOURCE_DIR is not set";        \
    } while (0)
