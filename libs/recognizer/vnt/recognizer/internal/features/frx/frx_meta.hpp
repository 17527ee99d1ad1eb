#pragma once
// The face recognition feature: decides when the face detector looks for new faces, lets the face
// tracker update every face slot and adds the frame's frx_recognition_result, on every frame, also
// without faces. The detector runs while a slot is free: on every frame while no face is tracked or
// in offline mode, else at most every 100 ms (the recognizer's clock); while every slot is full,
// every face_check::recheck_ms to check the tracked faces (face_tracker.hpp); and on a frame where a
// tracked face fails its check, so that it is found again at once; never while the host supplies
// its own faces. In the postprocess step the tracker completes the faces (mesh, camera
// record, corrections).
//
// Errors: when the detector, the tracker or the tracker's networks cannot be built (a missing
// model or head model) the feature logs one warning naming the cause and adds an empty result on
// every frame until `clean`, after which it tries again. Threads: never called concurrently (the
// recognizer runs it on its own scheduler once the detector asks for that); no lock.
#include <cstdint>
#include <functional>
#include <memory>

#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/frx/face_tracker.hpp"

namespace vnt::features {

class frx_meta : public base<frx_meta> {
public:
    // How the feature builds its detector (a feature whose process_impl adds a face_rect_result)
    // and its tracker; the default builds the .tflite detector and the tracker over the resources.
    struct parts {
        std::function<std::unique_ptr<i_feature_base>(options_storage&)> make_detector;
        std::function<std::unique_ptr<face_tracker>(options_storage&)> make_tracker;
    };

    explicit frx_meta(options_storage& options);
    frx_meta(options_storage& options, parts parts);
    ~frx_meta() override;

    void process_impl(frame_data& frame) override;
    void postprocess_impl(frame_data& target, frame_data& other) override;
    void clean_impl() override;

    // Whether the last frame found everything it needs.
    bool available() const { return !m_unavailable; }
    const face_tracker* tracker() const { return m_tracker.get(); }

private:
    void add_empty_result(frame_data& frame);
    void become_unavailable(const char* cause);

    options_storage* m_options;
    parts m_parts;
    uint64_t m_last_detection_ms = 0;
    unsigned m_tracked_faces = 0;
    bool m_unavailable = false;
    std::unique_ptr<i_feature_base> m_detector;
    std::unique_ptr<face_tracker> m_tracker;
};

} // namespace vnt::features
