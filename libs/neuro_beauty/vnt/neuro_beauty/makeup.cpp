/*
 * Turns the preprocessing results attached to a frame into a made-up RGB image in two stages.
 * Parsing checks the event's sizes, copies what it needs into local target data and only then
 * replaces the engine's state. Applying reads that stored state and draws on a fresh copy of the
 * image, so one parsed frame can be rendered again with other settings. Smoothing and toning come
 * first, then the mesh layers, the LUT, the eye and brow passes, the lashes and the lip colour,
 * each working on the previous step's pixels. An absent mask or texture skips its step or stands
 * in as a zero mask.
 */
#include "vnt/neuro_beauty/makeup.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/head_model/tables.hpp"
#include "vnt/neuro_beauty/internal/makeup_passes.hpp"
#include "vnt/neuro_beauty/makeup_render/gl_state_guard.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/nn/tensors.hpp"
#include "vnt/renderer_common/internal/load_cv_mat.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::neuro_beauty_lib {
namespace {

constexpr std::size_t k_head_vertices = head_model_data::vertex_count;
// Points arrive as four floats each, so the event must carry exactly 2800 lash values.
constexpr std::size_t k_lash_vertices = 700;

frx::Reproject load_model() {
    resource_manager::instance().get_absolute_url("MoMoFRX", true, true);
    return features::load_head_model("MoMoFRX");
}

[[noreturn]] void malformed(const char* field) {
    VNT_THROW(std::string("Malformed preproc data in frame data: ") + field);
}

// The product is taken in 64 bits so that int sizes widen before multiplying: a 1280 x 720 RGB
// image gives 2764800. Negative sizes must be refused beforehand, since the cast to an unsigned
// type would hide them.
std::size_t area(int64_t width, int64_t height, int64_t channels) {
    return static_cast<std::size_t>(width * height * channels);
}

// The sign tests are needed besides the product: a -2 x -3 mask holding 6 elements would otherwise
// match. A 0 x 0 mask without data passes and counts as absent.
template <typename T>
void check_mask(const transformed_mask<std::vector<T>>& mask, int channels, const char* field) {
    if (mask.width < 0 || mask.height < 0 || mask.data.size() != area(mask.width, mask.height, channels))
        malformed(field);
}

// Zero sizes pass and mean that the region is absent. The position is not compared with the frame
// here; the passes clip their rectangles themselves.
void check_rect(const pixel_rect& r, const char* field) {
    if (r.width < 0 || r.height < 0) malformed(field);
}

cv::Rect to_rect(const pixel_rect& r) { return {r.x, r.y, r.width, r.height}; }

// Integer division drops an incomplete last point, so the caller checks the exact length first.
std::vector<cv::Vec4f> to_points(const std::vector<float>& values) {
    std::vector<cv::Vec4f> points(values.size() / 4);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = cv::Vec4f(values[4 * i], values[4 * i + 1], values[4 * i + 2], values[4 * i + 3]);
    return points;
}

template <typename T>
cv::Mat to_mat(const transformed_mask<std::vector<T>>& mask, int type) {
    if (mask.data.empty()) return {};
    // The inner Mat only borrows the event's buffer, and the clone gives the target data its own
    // pixels that outlive the event. The const_cast merely satisfies the constructor, as the
    // source is only read. The type must agree with T and with the channel count given to
    // check_mask.
    return cv::Mat(mask.height, mask.width, type, const_cast<T*>(mask.data.data())).clone();
}

// The mask event read into rect as floats in [0, 1]; empty for an empty rectangle (the reader would
// take the whole image for it).
cv::Mat read_mask(const frame_data& frame, nn::mask_kind kind, const cv::Rect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return {};
    return nn::mask_in_image(frame, kind, 1.0f / 255.0f, 0.0f, rect);
}

// The renderer wants a mask: without one, a single zero element (nothing lands through it).
cv::Mat mask_or_zero(const cv::Mat& mask) { return mask.empty() ? cv::Mat(1, 1, CV_32FC1, cv::Scalar(0.0f)) : mask; }

} // namespace

// Members are initialised in declaration order, so m_model must stay declared before m_renderer,
// which is built from it.
makeup::makeup() : m_model(load_model()), m_renderer(m_model) {}

makeup::~makeup() = default;

void makeup::parse_preproc_results(frame_data& frame) {
    const auto* image = frame.try_get_data<full_image_t>();
    const auto* event = frame.try_get_data<neuro_beauty_data>();
    const auto* faces = frame.try_get_data<frx_recognition_result>();
    if (!image || !event || !faces || faces->faces.empty()) VNT_THROW("There is no preproc data in frame data!");
    const image_format format = image->get_format();
    const int width = static_cast<int>(format.width), height = static_cast<int>(format.height);

    // Every size first: nothing is taken from a malformed event.
    const neuro_beauty_data& e = *event;
    // An empty target_image is valid: it means that no RGB copy has been cached yet and the frame
    // image must be converted below.
    if (!e.target_image.empty() && e.target_image.size() != area(width, height, 3)) malformed("target_image");
    check_mask(e.target_filtered, 4, "target_filtered");
    check_mask(e.skin_segmentation_mask, 1, "skin_segmentation_mask");
    check_mask(e.face_mask, 1, "face_mask");
    if (!e.mask_smoothing_tone.empty() && e.mask_smoothing_tone.size() != area(width, height, 1))
        malformed("mask_smoothing_tone");
    if (e.vertices.size() != 4 * k_head_vertices) malformed("vertices");
    if (e.lash_points.size() != 4 * k_lash_vertices) malformed("lash_points");
    check_rect(e.face_rect, "face_rect");
    check_rect(e.eyes_rect, "eyes_rect");
    check_rect(e.brows_rect, "brows_rect");
    check_rect(e.lips_rect, "lips_rect");

    // Everything is gathered in locals, so an exception from a conversion or a mask read leaves
    // the previous target in place.
    target_data t;
    cv::Mat image_mat;
    const bool convert = e.target_image.empty();
    if (convert) {
        image_mat = nn::full_image_to_mat(*image);
        // The caching step below copies the pixels as one run of bytes, which is only right when
        // there are no gaps between rows.
        if (!image_mat.isContinuous()) image_mat = image_mat.clone();
    } else {
        image_mat = cv::Mat(height, width, CV_8UC3, const_cast<uint8_t*>(e.target_image.data())).clone();
    }
    t.landmarks = faces->faces.front().landmarks;
    // The upper bounds are exclusive: x = 100 with width 200 gives 100 and 300. apply_textures
    // subtracts them to get the rectangle back.
    t.face_bounds = {e.face_rect.x, e.face_rect.x + e.face_rect.width, e.face_rect.y,
                     e.face_rect.y + e.face_rect.height};
    t.eyes_rect = to_rect(e.eyes_rect);
    t.brows_rect = to_rect(e.brows_rect);
    t.lips_rect = to_rect(e.lips_rect);
    t.latents = e.latents;
    t.head_vertices = to_points(e.vertices);
    t.lash_vertices = to_points(e.lash_points);
    t.target_filtered = to_mat(e.target_filtered, CV_8UC4);
    t.skin_segmentation_mask = to_mat(e.skin_segmentation_mask, CV_32FC1);
    t.face_mask = to_mat(e.face_mask, CV_32FC1);
    t.brows_mask = read_mask(frame, nn::mask_kind::brows, t.brows_rect);
    t.sclera_mask = read_mask(frame, nn::mask_kind::eyes_corneosclera, t.eyes_rect);
    const cv::Mat iris = read_mask(frame, nn::mask_kind::eyes_iris, t.eyes_rect);
    const cv::Mat pupil = read_mask(frame, nn::mask_kind::eyes_pupil, t.eyes_rect);
    // The two masks can overlap at the pupil's edge, so the sum is capped: 0.7 + 0.6 becomes 1.
    // Both are read over eyes_rect, so an empty rectangle leaves the combined mask empty too.
    if (!iris.empty()) cv::min(iris + pupil, 1.0, t.iris_pupil_mask);
    t.red_level = e.mean_lightness;
    t.lips_mask = read_mask(frame, nn::mask_kind::lips, t.lips_rect);
    if (!e.mask_smoothing_tone.empty())
        t.mask_smoothing_tone =
            cv::Mat(height, width, CV_32FC1, const_cast<float*>(e.mask_smoothing_tone.data())).clone();

    if (convert) {
        // The RGB bytes stay with the frame's event for its later readers: the event is taken out,
        // copied with them and put back.
        event_ptr taken = frame.take_data(neuro_beauty_data::id);
        // The reference e belongs to the event being replaced, so every read of it has to stay
        // above this block.
        auto cached = make_unique_event<neuro_beauty_data>(static_cast<const neuro_beauty_data&>(*taken));
        taken.reset();
        cached->target_image.assign(image_mat.data, image_mat.data + image_mat.total() * image_mat.elemSize());
        frame.add_data(std::move(cached));
    }
    m_model.set_camera(static_cast<uint32_t>(image_mat.cols), static_cast<uint32_t>(image_mat.rows), 5.0f);
    // The new state is taken over last, by moves, once the steps that can reject the frame are
    // done.
    m_target = std::move(t);
    m_target_mat = std::move(image_mat);
}

cv::Mat makeup::apply_textures(input_mats_t& inputs, float skin_smooth_strength, float tone_strength,
                               bool blush_auto_correction, bool apply_sclera_mod, bool apply_eye_filtration,
                               bool lips_paint, float lips_color_r, float lips_color_g, float lips_color_b) {
    // The guard needs a name to live until the function returns or throws; an unnamed temporary
    // would end on this line, before any drawing.
    const makeup_render::gl_state_guard guard;
    const target_data& t = m_target;
    const int width = m_target_mat.cols, height = m_target_mat.rows;
    const bool has_mask = !t.mask_smoothing_tone.empty();
    const bool do_tone = has_mask && !inputs.tone.textures.empty() && tone_strength != 0.0f;
    const bool has_blush = !inputs.blush.textures.empty();

    // Both branches yield a separate matrix, which lets the later passes write in place without
    // touching m_target_mat.
    cv::Mat result =
        skin_smooth_strength != 0.0f && has_mask
            ? passes::process_skin_smooth(m_target_mat, t.mask_smoothing_tone, t.landmarks, skin_smooth_strength)
            : m_target_mat.clone();
    if (do_tone) passes::process_skin_tone(result, inputs.tone.textures.front(), tone_strength, t.mask_smoothing_tone);

    // This runs even when no layer results, and it alters the caller's eye and blush textures.
    const textures_data layers = correct_target_texture(has_blush, blush_auto_correction, inputs, t);
    const auto [x_min, x_max, y_min, y_max] = t.face_bounds;
    const cv::Rect face(x_min, y_min, x_max - x_min, y_max - y_min);
    if (layers.n_layers > 0) {
        m_renderer.setFaceMaskTex(mask_or_zero(t.face_mask));
        // An empty rectangle makes the renderer ignore the second mask.
        m_renderer.setFaceMask2Tex(mask_or_zero(t.brows_mask), t.brows_mask.empty() ? cv::Rect() : t.brows_rect);
        m_renderer.renderMeshMultiTex(result, layers.textures.get(), layers.blends.get(), layers.alphas.get(),
                                      layers.n_layers, layers.n_blend, t.latents, t.head_vertices, width, height, face);
    }
    // A LUT through an absent skin mask would change nothing.
    if (!inputs.lut_path.empty() && !(inputs.lut_only_skin && t.skin_segmentation_mask.empty())) {
        const auto [lut, owner] = load_cv_mat(inputs.lut_path);
        m_renderer.applyLutGl(result, lut, "lut_texture", inputs.lut_only_skin, t.skin_segmentation_mask);
    }
    // The filtered eye pixels come from preprocessing, so they go in after the layers and the LUT
    // and are not recoloured by them.
    passes::eye_pass(result, t.eyes_rect, apply_eye_filtration, t.iris_pupil_mask, t.target_filtered, apply_sclera_mod,
                     t.sclera_mask, 0.6);
    passes::brow_pass(result, t.brows_rect, !inputs.eyes.textures.empty(), t.brows_mask, 1.5);
    if (!inputs.lashes.paths.empty() && !inputs.lashes.textures.empty()) {
        // The layer step has already set this mask if it ran. Setting it here otherwise keeps the
        // lashes from depending on an earlier call.
        if (layers.n_layers == 0) m_renderer.setFaceMaskTex(mask_or_zero(t.face_mask));
        m_renderer.setLashesTex(inputs.lashes.textures.front());
        m_renderer.renderLashes(result, t.latents, t.lash_vertices, face);
    }
    if (lips_paint)
        passes::lip_colouring(result, lips_color_r, lips_color_g, lips_color_b, t.face_bounds, t.face_mask, t.lips_rect,
                              t.lips_mask);
    return result;
}

void makeup::reset() {
    m_target = target_data{};
    m_target_mat = cv::Mat();
}

void makeup::autotune_brightness_contrast(const cv::Mat& image, float& brightness, float& contrast) {
    passes::autotune_brightness_contrast(image, brightness, contrast);
}

// Column 0 of the half lands at both 511 and 512, so the two sides meet without a seam, and its
// column 511 forms both outer edges. The size check also matters for the flip: its output must fit
// the view exactly, or OpenCV would allocate a new buffer and out would not be filled.
cv::Mat makeup::mirror_texture(const cv::Mat& half) {
    VNT_CHECK_MSG(half.cols == 512 && half.rows == 1024, "A mirrored eye texture needs a 512 x 1024 half");
    cv::Mat out(1024, 1024, half.type());
    cv::flip(half, out(cv::Rect(0, 0, 512, 1024)), 1);
    half.copyTo(out(cv::Rect(512, 0, 512, 1024)));
    return out;
}

std::function<cv::Vec3b(const cv::Vec3b&, const cv::Vec4b&)> makeup::get_correct_blending(blend_t code) {
    return passes::cpu_blend(code);
}

makeup::textures_data makeup::correct_target_texture(bool has_blush, bool blush_auto_correction, input_mats_t& inputs,
                                                     const target_data& target) {
    for (cv::Mat& eye : inputs.eyes.textures) {
        // A texture taller than wide is taken as one half: 300 x 600 is stretched to 512 x 1024,
        // then mirrored to full size. As eye is a reference, the caller's entry is replaced, and a
        // repeated call finds it ready and skips the resize.
        if (eye.cols < eye.rows) {
            cv::Mat half;
            cv::resize(eye, half, cv::Size(512, 1024), 0, 0, cv::INTER_LINEAR);
            eye = mirror_texture(half);
        } else if (eye.size() != cv::Size(1024, 1024) || !eye.isContinuous()) {
            // A continuous 1024 x 1024 texture is kept as it is: resizing to its own size copies.
            cv::Mat full;
            cv::resize(eye, full, cv::Size(1024, 1024), 0, 0, cv::INTER_LINEAR);
            eye = full;
        }
    }
    textures_data d;
    // This count sizes all three arrays and must match what the loops below write. One blush, two
    // eye textures and one shadow give 4; only the first blush texture counts.
    d.n_layers =
        static_cast<unsigned>(inputs.eyes.textures.size() + (has_blush ? 1 : 0) + inputs.shadows.textures.size());
    d.textures = std::make_unique<cv::Mat[]>(d.n_layers);
    d.blends = std::make_unique<blend_t[]>(d.n_layers);
    d.alphas = std::make_unique<float[]>(d.n_layers); // zero-filled
    // A mean lightness of 85 gives k = 0.5, so alpha 200 becomes 100. At 204 k is 1.2, and alpha
    // 230 would reach 276 but stops at 255.
    const float k = blush_auto_correction ? target.red_level / 170.0f : 1.0f;
    unsigned i = 0;
    if (has_blush) {
        cv::Mat& blush = inputs.blush.textures.front();
        if (blush.type() == CV_8UC4) passes::scale_alpha(blush, k);
        // Assigning a Mat shares its pixels, so the layer shows the alpha just scaled in the
        // caller's texture.
        d.textures[i] = blush;
        d.blends[i] = blend_t::multiply;
        ++i;
    }
    // Taken right after the blush, this is 0 or 1 and marks how many leading layers use the
    // ordinary blend codes. The blush must therefore stay first in the list.
    d.n_blend = i;
    for (const cv::Mat& eye : inputs.eyes.textures) {
        d.textures[i] = eye;
        d.blends[i] = blend_t::eye_makeup;
        ++i;
    }
    for (const cv::Mat& shadow : inputs.shadows.textures) {
        d.textures[i] = shadow;
        d.blends[i] = blend_t::eye_shadows;
        // All shadows share one alpha; the entries of the other layers keep their zero.
        d.alphas[i] = inputs.shadows_alpha;
        ++i;
    }
    return d;
}

} // namespace vnt::neuro_beauty_lib
