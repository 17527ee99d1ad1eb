#pragma once
// Asset managers for tests: each comes with a fake effect context (its delegate) whose surface size
// the test sets, and lives as long as the returned pointer. Engine tests and benchmarks only.
//
// Each context has a video player of its own (its decoding thread sleeps while no video plays); the
// audio manager is only held by the asset manager (handed on to audio tracks), so until tests make
// that kind the manager gets a reference to blank storage that nothing reads.
#include <cstdint>
#include <memory>
#include <utility>

#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/video_player/video_player.hpp"

namespace vnt::test {

class fake_asset_delegate : public asset_manager_delegate {
public:
    std::pair<uint32_t, uint32_t> get_surface_size() const override { return surface; }

    std::pair<uint32_t, uint32_t> surface{0, 0};
};

struct asset_context {
    asset_context() : assets(delegate, player, *reinterpret_cast<audio_manager*>(&audio_storage)) {}

    fake_asset_delegate delegate;
    video_player player;
    alignas(std::max_align_t) unsigned char audio_storage[64]{};
    asset_manager assets;
};

// A new asset manager with a delegate of surface size 0 x 0.
inline std::shared_ptr<asset_manager> make_asset_manager() {
    auto context = std::make_shared<asset_context>();
    return std::shared_ptr<asset_manager>(context, &context->assets);
}

} // namespace vnt::test
