#pragma once
// The face tracker: turns camera frames into the per-face results that face effects consume. It
// keeps one slot per face (`max_faces` of them, or one per external face when the host supplies
// its own landmarks), starts a face from a rectangle of the face detector and the prior network,
// follows it with the landmark network, smooths the 68 landmarks, fits the head model to them and
// fills one face_data per slot of a frx_recognition_result. `postprocess` then completes every
// fitted face with its mesh and camera record, applies the future mode's interpolation or
// filtering and the anti-jitter filter of the latents.
//
// All landmarks and rectangles are in the frame's image basis, which the result carries. A slot is
// empty while its landmarks are. The networks sit behind a face_pipeline, created for the first
// frame with slots, released by a frame without any.
//
// Errors: construction fails when the head model cannot be loaded; `process` throws `unavailable`
// when the pipeline cannot be built (a missing network); a slot whose update throws (wrong sizes of
// external face data) ends only that slot's work, the others are processed. Threads: never called
// concurrently by its owner; no lock but the candidate queue's. Ownership: owned by frx_meta.
//
// The face check. A tracked face is checked on every frame it is tracked, so that a tracked face is
// always a real face where it is: a fast move or a dropped frame leaves the landmark network's crop
// (taken from the last landmarks) behind the face, and the network then answers with a face on a
// chin or a cheek. A face fails when
//   - the landmark network's lost score is above `face_check::max_lost_score`;
//   - its eye distance changed against the last good frame by more than the time between them
//     allows (shrank or grew), or its eyes' centre moved further than that time allows;
//   - the detector ran on the frame (while a slot is free, and every `face_check::recheck_ms` even
//     when every slot is full) and the box that holds its eyes' centre is not the box of its face
//     (box width against eye distance, or the eyes' place in the box, outside the `box_` limits),
//     or no box has held it on `face_check::max_unseen_checks` checks in a row (a detection whose
//     reach, face_detection_reach, leaves the face out does not check it);
//   - another slot tracks the same face (eyes' centres nearer than half an eye distance): the later
//     slot fails;
//   - its appearance (face_appearance) is not the last good frame's: in the crop about its eyes and
//     nose the layout of dark and light changed, almost no cell kept its colour and the colours did
//     not all move alike, as under a new light (two faces of like size that swapped places between
//     frames pass every limit above, and so does a crop left on the hat or hair of a larger face that
//     took its place; this tells them apart in the frame of the swap).
// A failing face's slot is reset (all its history: filters, latents, bases) and the face is found
// again from the detector's boxes in the same frame (the owner's detector hook runs when the frame
// has no boxes yet, or only a far turn's, and its far hook about each failed face's last good place
// that no box holds: two people who swapped seats leave a far face, which only the far pass finds,
// where a near one was); until then the slot is empty, so no layer or morph is drawn for it. The
// tracker logs one INFO line per episode (until the slot has passed `face_check::calm_frames`
// checks again).
//
// In offline mode (a photo's passes over one picture) the motion limits are left out: the picture
// does not move, its landmarks only move as the passes refine them.
//
// The limits come from the videos of face_tracker_video_slow_test (grace_hopper and astronaut moved,
// turned, shrunk, cut, swapped and mirrored, fed every frame, every 2nd and every 3rd). Measured on
// landmarks that lay on a real face: lost score -14.3 at worst but once (-12.3, in the frame after
// a mirror flip), -20 to -34 mostly, while landmarks on a chin or a cheek scored anywhere from -38
// to -3 (-12 in the frame of a flip): the score catches only some, and a failing score makes the
// detector check the other faces at once. Between processed frames 100 ms apart the eye distance
// changed by a factor of 1.29 at most (ln 0.26) and the eyes moved by 0.83 eye distances at most,
// while a face sliding out of the frame at 0.6 eye distances per 33 ms frame left landmarks behind
// that grew by 1.29 in one frame. The online detector's box was 2.15-2.49 eye distances wide, the
// eyes' centre 0.22-0.35 box widths below its top and within 0.06 of its middle (0.23 for a face
// rolled by 20 degrees); faces drawn on a chin sat 0.52-0.64 below the top of the real face's box
// with a ratio of 2.65-3.0. The limits leave room for turned faces (a yaw narrows the eye distance).
// The appearance, chosen on grace_hopper and the astronaut, messi5 (enlarged 4.5 times) measured
// only. One face between processed frames (the tracker's videos, fed every frame and every 2nd:
// its light dimmed to 45 % or brightened by 40 %, a warm lamp switched on, a cooler light, a hand
// over its chin, a sleeve over one side, quick slides and turns): the layout's correlation stayed at
// 0.94-1.0 through every change of light, but fell to 0.0 in crops that lag a slide or take in a
// cover, where 69 % or more of the cells (by weight: a dark cell's colour is noise, and the frame's
// black edge would count 24) kept their colour; a lamp switched on moved every cell's colour (by
// 4.6-5.2 in all) but alike: 0.75 at most was left after the mean shift. Another face under the crop
// (a cut that swaps grace_hopper and the astronaut at desks and leaves one's crop on the other's hat,
// brow or hair; the stills in each other's place; messi5 against grace_hopper): layout -0.2 to 0.60,
// 15 % of the cells kept at most, 2.6 or more left after the mean shift. The limits lie between:
// layout 0.9, kept 40 %, 1.5 left. messi5 and the astronaut (like skin and hair: layout 0.49, 88 %
// kept) are not told apart; that swap is left to the detector's check.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "frx.reproject/include/FRXReproject.h"
#include "vnt/recognizer/internal/algorithms/face/landmarks_filter.hpp"
#include "vnt/recognizer/internal/features/base.hpp"
#include "vnt/recognizer/internal/features/face/face_state.hpp"
#include "vnt/recognizer/internal/features/face/landmarks_filter_nn.hpp"
#include "vnt/recognizer/internal/features/frx/face_pipeline.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt::features {

namespace face_check {
inline constexpr float max_lost_score = -13.f;
// Between the last good frame and this one, dt seconds apart (at most `max_elapsed_s` counted):
// |ln(eye distance ratio)| <= size_change + size_change_per_s * dt, and the eyes' centre moves by at
// most jump + jump_per_s * dt eye distances.
inline constexpr float size_change = 0.12f, size_change_per_s = 1.8f;
inline constexpr float jump = 0.4f, jump_per_s = 6.f;
inline constexpr float max_elapsed_s = 0.2f;
inline constexpr float box_eye_ratio_min = 1.7f, box_eye_ratio_max = 3.1f;
inline constexpr float box_eyes_max_dx = 0.3f;
inline constexpr float box_eyes_min_dy = 0.1f, box_eyes_max_dy = 0.48f;
inline constexpr int max_unseen_checks = 2;
inline constexpr int recheck_ms = 300;
inline constexpr int calm_frames = 15;
// Offline mode runs several passes over one picture (a photo): the first pass starts from the
// detector's box, the next ones refine from the last landmarks, and every pass after this one
// crops where this one left the face, so that the passes converge (they repeat the next pass).
// Measured on messi5.jpg (a face of 37 px, turned): landmark error 0.72, 0.28, 0.145, 0.15 of the
// eye distance over the first four passes, then, cropping on from the last pass each time, the far
// eye slid onto the cheek (0.21, 0.28, 0.31 over passes 5-7); with this limit every pass from the
// third gives 0.145.
inline constexpr int photo_crop_passes = 2;
// The face's appearance against the last good frame's (see face_appearance): it fails when its crop
// shows something else, that is when all of
//   - the layout's correlation is below `min_layout_correlation` (a crop whose dark and light stay
//     where they were is the face, whatever the light's colour),
//   - less than `min_kept_share` of its cells (by weight) kept their colour (within `kept_colour`
//     hundredths of chromaticity: a sleeve over one side or the background in a lagging crop leaves
//     the other cells as they were),
//   - and what is left of the colours' change after their mean shift is above `max_colour_residual`
//     (a lamp's cast moves every cell's colour alike).
inline constexpr float min_layout_correlation = 0.9f;
inline constexpr float kept_colour = 3.f;
inline constexpr float min_kept_share = 0.4f;
inline constexpr float max_colour_residual = 1.5f;
} // namespace face_check

// The memory of face_appearance_of and face_pixels_of, kept from call to call so that a tracked frame
// allocates nothing.
struct appearance_scratch {
    std::vector<float> landmarks;
    std::vector<uint8_t> pixels;
    std::vector<float> steepest;   // face_pixels_motion's gradients, 5 a sample
    cv::Mat region_luma, averaged; // a region of the picture averaged down, and its luma
};

// Where a tracked face's crops are cut. Cut anew on every frame from the last landmarks, the landmark
// network's crop moves with the network's own small errors, and the network answers a moved crop
// with slightly moved landmarks: on identical frames of a still face the points wander (grace_hopper
// alone as a 512x600 frame: 0.002 of the eye distance per frame after the filters, the pose by 0.56
// degrees over 50 frames), a wander that feeds itself and that no filter of the landmarks removes.
// A blurred face wanders most: messi5 enlarged 4.5 times, cropped on every frame where the network
// last found it, is found 0.01-0.06 eye distances from its crop's landmarks each time, a walk with no
// resting place (0.0056 eye distances a frame after the filters). Given one crop and one picture,
// though, the network gives one answer, to the last bit. So whether the face moves is read from its
// pixels, not from the network's answers:
//   - The face's pixels (face_pixels: the luma of the box about its crop's landmarks, averaged over
//     8x8 cells of 16x16 samples) are kept from the frame its crop was cut on. While they stay within
//     `still_luma` of those, the face stands still and its crop is kept, however long. A camera's
//     noise of sigma 3 levels moves the cells' mean by about 0.1 (0.17 through NV12), a textured
//     face of 120 px moved by a pixel by 0.9-1.3; a face that drifts slowly leaves the limit once
//     its drift adds up.
//   - A face whose pixels changed moves: it is cropped on every frame where the network last found
//     it, before the filters (a crop cut from the filtered landmarks lags with them, and the
//     network's answer, which leans on its crop, lags again), moved on by the motion between its
//     last two answers, as if the face went on moving for a frame (the network's answer on a crop
//     left behind the face leans back towards it: grace_hopper's turn and growth lagged 2.1 and 1.7
//     frames with the crop where it was last found, 0.8 and 1.05 with it moved on).
//   - A face whose answers lean on their crop (a blurred face: on its still frames the network's
//     answer lies further than `max_leaning` eye distances from the landmarks its crop was cut from;
//     messi5 enlarged 4.5 times: 0.05-0.08, grace_hopper and the astronaut: 0.015) is not moved on
//     by its answers, which move with their crop and would carry their own error forward (messi5
//     moving by 40 px leapt by up to half an eye distance). Where its pixels went is read from them
//     (face_pixels_motion: the similarity that moves the frame's samples of the face's box onto those
//     of the frame its crop was cut on) and its crop moves with them, so that the network sees the
//     face as it saw it, where it is now. messi5, cropped where it was last found, followed a shift
//     1.25 frames late, a growth 4.35 frames late, ended its turn a ninth past it and came to rest
//     5 % short of a shift (its error 0.024-0.053 eye distances); with its crop moved with its
//     pixels: -0.15, 0.5 and -0.3 frames, 0.009-0.010. A motion so followed is no jump: the crop is
//     kept from the first still frame after it. When no similarity of the box fits (a jump, a cut,
//     another face, a move beyond a few samples of the box), it is cropped where it was last found.
//     (A sharp face's crop moved with its pixels from its last answer carried the answer's own lag:
//     grace_hopper's turn lagged 0.75-1.05 frames against 0.5 moved on by its answers.)
//   - A new face is cropped where the network found it on its first `settle_cuts` frames, still or
//     not, so that its crop leaves the prior network's rough landmarks behind; so is a face after
//     its pixels changed, on its first `settle_cuts` still frames: after a jump or a cut the answer
//     on the crop of the frame before lies off the face, and a crop kept there would keep the look
//     off the face for as long as the picture stands.
namespace crop_hold {
inline constexpr float still_luma = 0.25f;
inline constexpr int settle_cuts = 4;
inline constexpr float max_leaning = 0.03f;
// The largest step between two answers a face is moved on by, in eye distances (a face shifting
// 40 px over 50 frames moves 0.01-0.02 of its eye distance a frame at its fastest; a jump or a cut
// to another picture moves a third of one or more).
inline constexpr float max_step = 0.1f;
} // namespace crop_hold

// The fit of a still face. The fit refines the last frame's latents on every frame; refined again on
// the same landmarks it does not rest (grace_hopper on identical frames: the latents move by up to
// 0.017 and the mesh's vertices by up to 0.06 from one frame to the next, as the jaw's edge
// correspondences and the solver's steps change), and the look drawn on the mesh flickers at the
// edges of the lips, lids and brows of a face that stands still. A face whose landmarks all lie
// within `max_landmark_move` px of those of its last fit keeps that fit (landmarks that come to rest
// through the landmarks' filter are refitted on every frame until they have: kept at a twentieth of
// a pixel, the refits after a wait jumped, messi5's pose by 0.23-0.25 degrees over 50 frames).
namespace fit_hold {
inline constexpr float max_landmark_move = 0.01f;
} // namespace fit_hold

// Whether every landmark of `now` lies within fit_hold::max_landmark_move px of its place in `fitted`
// (false when their sizes differ).
bool landmarks_rest(const std::vector<float>& fitted, const std::vector<float>& now);

// How far the face moved from `from` to `to` (68 landmarks each): the largest shift that the
// similarity best moving the contour list's points of `from` onto those of `to` gives one of them, in
// pixels; infinite when those points of `from` coincide.
float face_motion(const std::vector<float>& from, const std::vector<float>& to);

// A face's pixels: the luma ((r + 2 g + b) / 4) of the box about its 68 landmarks (the frame's image
// basis, no turn), sampled at `side` x `side` points and averaged over `grid` x `grid` cells; the
// box's place is kept, so that a later frame is read where this one was.
struct face_pixels {
    static constexpr int grid = 8, side = 128, cells = grid * grid;
    static constexpr int fine = 64; // the motion's samples a side, over the same box
    transformation to_box;
    std::array<float, cells> luma{};
    // The motion's samples: the luma of the frame's pixels about the box (`region`, in the picture's
    // own pixels) averaged down to `fine` samples a box side, read at the box's fine x fine samples
    // (`to_region`, a row-major 3x3 matrix: a sample's index onto the averaged region's).
    std::array<float, fine * fine> samples{};
    std::array<int, 4> region{}; // x, y, width, height; empty where the frame leaves no room about the box
    float region_scale = 1.f;    // picture pixels an averaged one
    std::array<double, 9> to_region{};
    bool valid = false;
};
// The face's pixels in the box about `landmarks`; `scratch` is kept from call to call.
face_pixels face_pixels_of(const full_image_t& image, const std::vector<float>& landmarks, appearance_scratch& scratch);
// How far the image's pixels in `reference`'s box lie from it: the mean absolute difference of the
// cells' luma (0..255); infinite without a reference.
float face_pixels_change(const full_image_t& image, const face_pixels& reference, appearance_scratch& scratch);
// How the face's pixels moved from `reference`'s frame to `image`: the similarity (and a change of
// brightness) that best moves the image's samples of the box onto the reference's (inverse
// compositional Gauss-Newton over the box's `fine` x `fine` samples), as a transformation of the
// frame's image basis (landmarks of the reference's frame to where they are now). None without a
// reference, or when no similarity within `max_motion_*` fits: the samples' residual stays above
// `max_motion_residual` levels and above half of that of no motion (a jump, a cut, another face).
inline constexpr float max_motion_residual = 6.f, max_motion_shift = 8.f /* samples */, max_motion_scale = 0.2f,
                       max_motion_turn = 0.3f /* radians */;
std::optional<transformation> face_pixels_motion(const full_image_t& image, const face_pixels& reference,
                                                 appearance_scratch& scratch);

// One face's crop hold (crop_hold).
struct crop_hold_state {
    std::vector<float> cut;         // the landmarks the crop is cut from
    std::vector<float> answer;      // the landmark network's last answer, before the filters
    std::vector<float> last_answer; // the one before it, while the face moves
    face_pixels pixels;             // the face's pixels on the frame the crop was cut on
    int cuts = 0;                   // crops cut since the face was found or its pixels last changed
    bool cut_now = false;           // this frame's crop is a new one
    bool cut_still = false;         // ... cut on pixels that had not changed
    bool moving = false;
    // The answers' mean distance from their crops' landmarks on a still face, of the eye distance; -1:
    // not measured yet.
    float leaning = -1.f;
    void clear();
};

// The landmarks to cut this frame's crops from, given the last frame's filtered landmarks (the face's
// first landmarks when nothing is held yet), whether the face's pixels stayed within
// `crop_hold::still_luma` of those of the frame its crop was cut on and, when they did not, how they
// moved since (face_pixels_motion; null when no similarity fits).
const std::vector<float>& crop_landmarks(crop_hold_state& hold, const std::vector<float>& landmarks, bool still,
                                         const transformation* pixels_motion = nullptr);

// Records the landmark network's answer on the crop of crop_landmarks.
void crop_hold_answer(crop_hold_state& hold, const std::vector<float>& answer);

// Why a tracked face fails its check; `trusted` when it passes.
enum class face_verdict { trusted, lost_score, shrunk, grown, jumped, off_detection, unseen, duplicate, other_face };
const char* face_verdict_name(face_verdict verdict);

// The eyes' centre and eye distance (between the centres of landmarks 36-41 and 42-47) of 68 landmarks.
struct face_geometry {
    float x = 0.f, y = 0.f, eye_distance = 0.f;
};
face_geometry face_geometry_of(const std::vector<float>& landmarks);

// This frame's landmarks against the last good frame's, `elapsed_s` seconds earlier (none: only the
// score counts).
face_verdict check_face(const face_geometry& now, float lost_score, const std::optional<face_geometry>& last_good,
                        float elapsed_s);

// A tracked face against the detector's boxes (the frame's image basis): `trusted` when a box holding
// its eyes' centre has its size, `off_detection` when the box holding it is of another size, and
// `unseen` when no box holds it.
face_verdict check_against_boxes(const face_geometry& face, const std::vector<pixel_rect>& boxes);

// A small signature of a face's appearance, taken from a 32x32 crop aligned on its eyes and nose
// (about 2 eye distances square, roll undone; a box that an open mouth leaves where it is) as 4x4
// cells: each cell's brightness and its colour in hundredths of chromaticity (100 r / (r + g + b),
// 100 g / (r + g + b)). `informative` is false for a crop without contrast (a flat picture says
// nothing of who it is).
struct face_appearance {
    static constexpr int grid = 4, cells = grid * grid;
    std::array<float, cells> brightness{};
    std::array<float, 2 * cells> colour{};
    std::array<float, cells> colour_weight{}; // a cell's brightness / 48, at most 1
    bool informative = false;
};

// The appearance of the face whose 68 landmarks (the frame's image basis) are given.
face_appearance face_appearance_of(const full_image_t& image, const std::vector<float>& landmarks,
                                   appearance_scratch& scratch);

// How far two appearances lie apart, the second also read mirrored (a face and its mirror image are
// one face): the correlation of the cells' brightness (the layout of dark and light, whatever the
// light's strength; 1: the same) and the root mean square difference of the cells' colours, each
// cell weighted by its brightness (a dark cell's colour is noise), of the better reading.
struct appearance_change {
    float layout_correlation = 1.f;
    float colour_change = 0.f;
    float colour_residual = 0.f; // what is left of the colours' change after their mean shift (a cast of the light)
    float kept_share = 1.f;      // the share of the cells (by weight) whose colour moved by less than kept_colour
};
appearance_change compare_appearance(const face_appearance& last_good, const face_appearance& now);
// `other_face` when the change exceeds the face check's limits, else `trusted` (also when either
// appearance is not informative).
face_verdict check_appearance(const face_appearance& last_good, const face_appearance& now);

// One face slot. `face` holds what the landmark network reads and writes (landmarks, brows, prior
// points, ears, latents and the latents' anti-jitter filter); the rest is the tracker's own.
struct face_slot {
    face_slot();
    face_slot(face_slot&&) noexcept = default;
    face_slot& operator=(face_slot&&) noexcept = default;
    face_slot(const face_slot&) = delete;
    face_slot& operator=(const face_slot&) = delete;

    // Back to an empty slot; the ear basis stays.
    void reset();

    face_state face;
    std::vector<bool> landmarks_mask;
    std::vector<float> ears_latents;
    pixel_rect face_rect;
    int frame_counter = 0;
    landmarks_filter lms_filter;
    landmarks_filter brows_filter;
    landmarks_filter ears_filter;
    landmarks_filter_nn_state contour_history;
    landmarks_filter_nn_state lips_history;
    std::unique_ptr<frx::LandmarkBasis> landmarks_basis;
    std::unique_ptr<frx::LandmarkBasis> edges_basis;
    std::unique_ptr<frx::LandmarkBasis> reference_basis;
    std::unique_ptr<frx::EarModel> ears_basis;
    std::vector<float> fit_landmarks; // the landmarks the latents were last fitted to (fit_hold)
    std::vector<bool> fit_mask;
    // The face check's memory; kept over a reset, which a failed check causes.
    std::optional<face_geometry> last_good;
    uint64_t last_good_ns = 0;
    std::optional<face_appearance> last_good_appearance;
    appearance_change last_appearance_change; // this frame's against the last good one
    bool started_now = false;                 // started from this frame's boxes, so not checked against them
    // Offline passes over one picture: its fingerprint, the passes so far and, from the
    // `photo_crop_passes`th on, the landmarks every later pass crops from.
    uint64_t photo_picture = 0;
    int photo_passes = 0;
    std::vector<float> photo_landmarks, photo_prior_points, photo_brows;
    crop_hold_state crop;
    int unseen_checks = 0;
    bool in_episode = false; // failed lately; logged once
    int calm_frames = 0;     // checks passed since the last failure
};

// A frame's candidate rectangles, in order; every operation takes the mutex. An empty queue holds
// no memory (a frame of tracked faces has no candidates).
class rect_queue {
public:
    void push(const pixel_rect& rect);
    std::optional<pixel_rect> try_pop();
    bool empty() const;

private:
    mutable std::mutex m_mutex;
    std::vector<pixel_rect> m_rects;
    std::size_t m_next = 0; // the first rectangle not yet taken
};

// Whether a and b overlap by the tracker's rule: 2 · intersection area ≥ 0.1 · (a.width² + b.width²).
bool rects_overlap(const pixel_rect& a, const pixel_rect& b);

// The size checks of one external face: 136 landmark values, 68 mask entries, 0 or 40 brow
// values, 0 or 36 latents. Each failure prints its text and throws std::logic_error.
void check_external_face_data(const interfaces::external_face_data& external_face);

// The two ear observations (x, y, score) that the ear fit uses from a slot's six ear values: an
// ear is zeroed when the face turns away from it by more than 10 degrees of yaw or when its score
// is above -1 (a comparison with NaN counts as false).
std::pair<frx::EarObservation, frx::EarObservation> ear_observations(const std::vector<float>& ears, float yaw_radians);

class face_tracker {
public:
    // The pipeline's networks could not be built; carries their error's text.
    struct unavailable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Loads the head model from the resource folder "MoMoFRX"; the networks are the .tflite ones.
    explicit face_tracker(options_storage& options);
    // With a ready model and another pipeline (tests, benchmarks).
    face_tracker(options_storage& options, frx::Reproject model, face_pipeline_factory make_pipeline);
    face_tracker(const face_tracker&) = delete;
    face_tracker& operator=(const face_tracker&) = delete;

    frx_recognition_result process(frame_data& frame);
    // Runs the face detector on a frame (adds its face_rect_result); the tracker calls it when a face
    // fails its check on a frame without boxes. Unset: such a face is found again on a later frame.
    void set_detector(std::function<void(frame_data&)> detect) { m_detect = std::move(detect); }
    // Runs the far pass of the face detector about a place of the frame (its image basis) and says
    // whether it ran (adding its face_rect_result); the tracker calls it where a face that failed its
    // check stood and no box of the frame holds. Unset: such a face is left to the detector's turns.
    void set_far_detector(std::function<bool(frame_data&, point2d)> detect) { m_detect_far = std::move(detect); }
    // Completes the faces of `finished`; `newer` is the next frame in the recognizer's future mode,
    // else a frame without a face result.
    void postprocess(frame_data& finished, frame_data& newer);
    // Empties every slot; the model and the pipeline stay.
    void reset();

    const std::vector<face_slot>& slots() const { return m_slots; }
    // Why each slot failed its check on the last frame (`trusted`: it did not).
    const std::vector<face_verdict>& verdicts() const { return m_verdicts; }
    bool has_pipeline() const { return m_pipeline != nullptr; }
    const frx::Reproject& model() const { return m_model; }

private:
    struct slot_task;

    void update_face(const slot_task& task);
    // Resets slot i after a failed check; one INFO line per episode.
    void fail_slot(std::size_t i, face_verdict verdict);
    // The frame's boxes in its image basis; empty without a face_rect_result.
    static std::vector<pixel_rect> frame_boxes(const frame_data& frame);
    // The detector's check of every tracked face; a failing face's slot and result are emptied.
    void check_with_boxes(const frame_data& frame, const std::vector<pixel_rect>& boxes,
                          frx_recognition_result& result);
    // Whether a box overlaps a tracked face's box (rects_overlap): not a new face.
    bool tracked_box(const pixel_rect& box) const;
    void queue_new_faces(const std::vector<pixel_rect>& boxes, rect_queue& queue) const;
    void start_face(const frame_data& frame, rect_queue& queue, face_slot& slot);
    bool track_face(const frame_data& frame, face_slot& slot);
    void filter_landmarks(face_slot& slot);
    bool solve_latents(face_slot& slot);
    void fit_ears(face_slot& slot);
    bool future_filtering() const;
    bool future_interpolation() const;

    options_storage* m_options;
    frx::Reproject m_model;
    face_pipeline_factory m_make_pipeline;
    std::vector<face_slot> m_slots;
    std::unique_ptr<face_pipeline> m_pipeline;
    std::function<void(frame_data&)> m_detect;
    std::function<bool(frame_data&, point2d)> m_detect_far;
    std::vector<face_verdict> m_verdicts; // of this frame's slots
    appearance_scratch m_appearance_scratch;
};

} // namespace vnt::features
