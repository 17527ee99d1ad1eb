/*
 * Gives scripts playback control through one shared class: play, pause, looping and the start and
 * end positions are bound on Media alone, and sounds and videos offer "asMedia" to get there.
 * Loading stays with AudioTrack and Video. The members are direct engine calls apart from Video's
 * descriptor load, which is bound to a function that throws.
 */
#include "vnt/js_engine/scripting/scene_api_media.hpp"

#include "vnt/js_engine/scripting/scene_api_assets.hpp"
#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/audio_track.hpp"
#include "vnt/scene/interfaces/media.hpp"
#include "vnt/scene/interfaces/video.hpp"

namespace vnt::scripting {

namespace api = vnt::interfaces;

void register_js_media(js::bind::module& module) {
    module.add_class<api::media>("Media")
        .method<&api::media::set_start_position>("setStartPosition")
        .method<&api::media::set_end_position>("setEndPosition")
        .method<&api::media::set_looped>("setLooped")
        .method<&api::media::is_looped>("isLooped")
        .method<&api::media::get_start_position>("getStartPosition")
        .method<&api::media::get_end_position>("getEndPosition")
        .method<&api::media::is_playing>("isPlaying")
        .method<&api::media::play>("play")
        .method<&api::media::pause>("pause")
        .method<&api::media::stop>("stop")
        .method<&api::media::resume>("resume");
}

void register_js_audio_track(js::bind::module& module) {
    module.add_class<api::audio_track>("AudioTrack")
        .method<&api::audio_track::set_volume>("setVolume")
        .method<&api::audio_track::get_volume>("getVolume")
        .method<&api::audio_track::load>("load")
        .method<&api::audio_track::get_current_track>("getCurrentTrack")
        .method<&api::audio_track::as_media>("asMedia");
}

// "loadByFd" is bound to a free function from scene_api_assets.hpp rather than to a member of
// api::video. That function has no parameters, so the descriptor a script passes is not used.
// Because the name stays registered, the script gets the engine error instead of JavaScript's
// TypeError for calling undefined.
void register_js_video(js::bind::module& module) {
    module.add_class<api::video>("Video")
        .method<&api::video::as_image>("asImage")
        .method<&api::video::get_current_video>("getCurrentVideo")
        .method<&api::video::get_width>("getWidth")
        .method<&api::video::get_height>("getHeight")
        .method<&api::video::load>("load")
        .method<&refuse_loading_by_descriptor>("loadByFd")
        .method<&api::video::as_media>("asMedia");
}

} // namespace vnt::scripting
