#pragma once
// The media classes of the scene API: "Media" (playback shared by sounds and videos),
// "AudioTrack" and "Video". Each function registers one class on the namespace object, its members
// in the order scripts see them; every member calls the engine interface operation of its name,
// except "Video.loadByFd", which refuses: a script could otherwise make the engine read any file the
// process holds open. A function handed to "Video.load" is called once with the load's outcome.
// Run by register_js_scene_api.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include "vnt/js_engine/js_binder/js_binder.hpp"

namespace vnt::scripting {

void register_js_media(js::bind::module& module);
void register_js_audio_track(js::bind::module& module);
void register_js_video(js::bind::module& module);

} // namespace vnt::scripting
