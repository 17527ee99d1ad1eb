#pragma once
// Audio tracks: one sound of an effect, a sound file played through the engine's audio manager with
// a playback range (seconds), looping and a volume. Scripts see the track as "AudioTrack" (loading,
// volume) and as "Media" (playback). The asset manager makes the tracks, hands each its audio
// manager and keeps them by name; the effect context walks them to pause, resume, stop them and to
// follow the effect volume.
//
// A track has a sound only while it holds an audio unit, which `load` asks the audio manager for;
// every playback operation does nothing without one. The unit plays at the effect volume times the
// track's volume, from the load on. `play` tells the asset manager (file, looping, range in
// milliseconds) before it starts the unit. A file the audio manager cannot load leaves the track
// without a sound and reports nothing; exceptions of the audio manager reach the caller.
//
// States: no sound, loaded (not playing), playing; `play` and `resume` enter playing, `pause` and
// `stop` leave it. One thread, the scene's; the audio manager plays on its own. The asset manager and
// the audio manager outlive the track.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vnt/audio_player/audio_unit.hpp"
#include "vnt/scene/interfaces/audio_track.hpp"
#include "vnt/scene/interfaces/media.hpp"

namespace vnt {

class asset_manager;
class audio_manager;

namespace assets {

class audio_track : public interfaces::audio_track,
                    public interfaces::media,
                    public std::enable_shared_from_this<audio_track> {
public:
    explicit audio_track(asset_manager& manager);
    ~audio_track() override;

    // Without an audio manager `load` does nothing.
    void set_audio_manager(audio_manager* manager) { m_audio_manager = manager; }

    // Clamped to [0, 1]; a loaded unit follows at once, times the effect volume.
    void set_volume(float volume) override;
    float get_volume() const override { return m_volume; }
    // Replaces the sound by a unit for `path` over the range as set now; the current track becomes
    // `path` only when the unit holds a sound. The playing flag is kept.
    void load(const std::string& path) override;
    std::string get_current_track() const override { return m_current_track; }
    std::shared_ptr<interfaces::media> as_media() override;

    // The range and the looping flag take effect at the next load and play.
    void set_start_position(float seconds) override { m_start_position = seconds; }
    void set_end_position(float seconds) override { m_end_position = seconds; }
    void set_looped(bool looped) override { m_looped = looped; }
    // False without a sound.
    bool is_looped() const override { return m_unit.has_value() && m_looped; }
    float get_start_position() const override { return m_start_position; }
    float get_end_position() const override { return m_end_position; }
    // False without a sound.
    bool is_playing() const override { return m_unit.has_value() && m_playing; }
    void play() override;
    void pause() override;
    void stop() override;
    void resume() override;

private:
    float m_start_position = 0.f;
    float m_end_position = 0.f;
    bool m_looped = false;
    float m_volume = 0.7f;
    std::string m_current_track;
    bool m_playing = false;
    audio_manager* m_audio_manager = nullptr;
    asset_manager* m_asset_manager;
    std::optional<audio_unit> m_unit;
};

} // namespace assets
} // namespace vnt
