// The fixture the Makeup engine tests on real faces share: a GL test with the real-face resources
// (skipped without the models or the stills: VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make
// that a failure) and the host player a test starts with the effect, torn down in this order: the
// player's surface, the player, the test clock, the resources, the GL context.
#pragma once

#include <memory>

#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/test/gl_context.hpp"

namespace vnt::test {

class makeup_engine_test : public gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        VNT_REAL_FACES_OR_SKIP(faces);
        vnt::utility::load_gl_functions();
    }
    void TearDown() override {
        if (host) host->surface_destroyed();
        host.reset();
        faces.tear_down();
        faces.resources.reset();
        gl_test::TearDown();
    }

    real_faces faces;
    std::shared_ptr<interfaces::effect_player> host;
};

} // namespace vnt::test
