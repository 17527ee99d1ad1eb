/*
 * Repaints parts of a frame's picture with a neural network and adds the result to the frame as a
 * new image. Holes come from region rectangles in the frame's parameters and from an optional
 * mask; `restore` draws them into a 512 x 512 crop, builds a nine-channel input of colours, known
 * flags and a landmark sketch, and runs the model. `paste_holes` then warps the output back and
 * writes it over the hole pixels of a copy of the newest image, under a process-wide lock. The
 * buffers in `nn_state` are reused from frame to frame, so two `restore` calls on one object must
 * not overlap.
 */
#include "vnt/recognizer/internal/features/face/face_reconstruction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features {

namespace {

constexpr int crop_size = 512;
constexpr int input_channels = 9;
constexpr int output_channels = 3;
constexpr const char* paint_model = "flow/paint.tflite";

// One process-wide lock over every paste: take the newest image, write into a copy, add it.
std::mutex& paste_mutex() {
    // A function-local static is constructed once, on first use and thread-safely, so pastes from
    // different objects share this lock.
    static std::mutex m;
    return m;
}

// Callers run this before `truncated`, whose clamp lets NaN through to an integer cast that is
// undefined for it.
bool finite(const interfaces::feature_parameter& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w);
}

int32_t truncated(float v) {
    // 2^30 is exact in a float and lies inside int32, so after the clamp the cast cannot leave the
    // integer range; 5e9 becomes 1073741824.
    constexpr float limit = 1073741824.0f; // 2^30
    return static_cast<int32_t>(std::clamp(v, -limit, limit));
}

// The 68-point sketch: rows of 0-based landmark indices with their colour (R, G, B).
struct sketch_row {
    std::vector<int> indices;
    cv::Scalar colour;
};

// Rows are drawn in this order, so later ones cover earlier ones where they cross. Colours are
// 0..1 floats because the sketch goes into the network input unscaled.
const std::vector<sketch_row>& sketch_groups() {
    static const std::vector<sketch_row> rows = [] {
        const auto run = [](int first, int last) {
            std::vector<int> v;
            for (int i = first; i <= last; ++i) v.push_back(i);
            return v;
        };
        std::vector<sketch_row> r;
        r.push_back({run(17, 21), cv::Scalar(1, 0.5, 0)});
        r.push_back({run(22, 26), cv::Scalar(1, 1, 0)});
        // Repeating the first index closes the outline: 36 to 41 and back to 36 gives six lines.
        r.push_back({{36, 37, 38, 39, 40, 41, 36}, cv::Scalar(75 / 255.0, 0, 130 / 255.0)});
        r.push_back({{42, 43, 44, 45, 46, 47, 42}, cv::Scalar(148 / 255.0, 0, 211 / 255.0)});
        r.push_back({{27, 28, 29, 30, 31, 32, 33, 34, 35, 30}, cv::Scalar(0, 1, 0)});
        r.push_back({run(0, 16), cv::Scalar(1, 0, 0)});
        auto outer = run(48, 59);
        outer.push_back(48);
        r.push_back({outer, cv::Scalar(0, 0, 1)});
        // The inner lip is joined to both mouth corners: the path starts at 48, goes out to 54 and
        // back through 64, and ends at 60.
        r.push_back({{48, 60, 61, 62, 63, 64, 54, 64, 65, 66, 67, 60}, cv::Scalar(0, 0, 1)});
        return r;
    }();
    return rows;
}

// The regions drawn as filled ellipses (their rectangles mapped into the crop, grown by half).
void draw_region_ellipses(const std::vector<pixel_rect>& regions, cv::Mat& plane, const transformation& t,
                          double value) {
    // A mapped box with x 100 and width 40 gives x 90 and w 60, so the centre is (90 + 150) / 2 =
    // 120, still the middle of the box. RotatedRect takes full axis lengths, not radii, hence w
    // and h unhalved.
    for (const auto& region : regions) {
        const pixel_rect b = transform(region, t);
        const int x = int(float(b.x) - 0.25f * float(b.width));
        const int y = int(float(b.y) - 0.25f * float(b.height));
        const int w = int(1.5f * float(b.width));
        const int h = int(1.5f * float(b.height));
        const cv::Point2f centre(float((x + (x + w)) / 2), float((y + (y + h)) / 2));
        cv::ellipse(plane, cv::RotatedRect(centre, cv::Size2f(float(w), float(h)), 0.0f), cv::Scalar(value), cv::FILLED,
                    cv::LINE_8);
    }
}

uint8_t output_byte(float v) {
    // Maps -1..1 to 0..255: -1 gives 0, 0 gives 127.5 and rounds to 128, 1 gives 255. Values
    // outside that range saturate instead of wrapping.
    const float x = (v + 1.0f) * 127.5f;
    if (!(x > 0.0f)) return 0; // also NaN
    if (x >= 255.0f) return 255;
    // lround for a positive float below 256: x + 0.5 is exact in double, so truncation rounds half
    // away from zero as lround does, without the library call.
    return static_cast<uint8_t>(double(x) + 0.5);
}

// Crop pixels around the hole box that the paste may read: its warp samples the picture between
// neighbouring pixels (one on each side), the YUV paste's chroma is resized from 2 x 2 blocks (two
// more); twice that for safety, even so that chroma blocks stay whole.
constexpr int picture_margin = 8;

// The hole box grown by the margin, even-aligned and clipped to the picture.
cv::Rect picture_area(const cv::Rect& holes, cv::Size size) {
    if (holes.area() <= 0) return {};
    // Clearing the lowest bit makes the start even. With holes.x 13 and width 10, x0 is 5 lowered
    // to 4, x1 is 31, and the next step moves x1 to 32 for a width of 28.
    const int x0 = std::max(0, (holes.x - picture_margin) & ~1), y0 = std::max(0, (holes.y - picture_margin) & ~1);
    int x1 = std::min(size.width, holes.x + holes.width + picture_margin);
    int y1 = std::min(size.height, holes.y + holes.height + picture_margin);
    // The clip to the picture comes last, so the width and height stay even on condition that the
    // picture's own sides are even, as 512 is. The half-size chroma planes of the YUV paste depend
    // on this.
    x1 = std::min(size.width, x1 + (x1 - x0) % 2);
    y1 = std::min(size.height, y1 + (y1 - y0) % 2);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The bounding box of the nonzero bytes of an 8-bit matrix.
cv::Rect nonzero_box(const cv::Mat& holes) {
    // The start values are inverted, so the first nonzero byte replaces them, and x1 still at -1
    // after the loop means there was none.
    int x0 = holes.cols, y0 = holes.rows, x1 = -1, y1 = -1;
    for (int r = 0; r < holes.rows; ++r) {
        const uint8_t* h = holes.ptr<uint8_t>(r);
        int first = -1, last = -1;
        for (int c = 0; c < holes.cols; ++c)
            if (h[c]) {
                if (first < 0) first = c;
                last = c;
            }
        if (first < 0) continue;
        y0 = std::min(y0, r);
        // Rows are visited in ascending order, so the latest row with a nonzero byte is the bottom
        // one and needs no max.
        y1 = r;
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
    }
    if (x1 < 0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The paste over the holes (nonzero bytes of `holes`, all inside `box`).
void paste_holes(frame_data& frame, const cv::Mat& picture, const transformation& crop, const cv::Mat& holes,
                 const cv::Rect& box);

} // namespace

// Gives the crop rectangle the sketch can touch, so that just this part is drawn and read. Uses
// the first face and needs its 68 x, y pairs (136 floats); an empty rectangle means no such
// landmarks or a sketch wholly outside the crop.
cv::Rect landmark_sketch_area(const frame_data& frame, const transformation& crop, cv::Size size) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces.front().landmarks.size() < 136) return {};
    const auto& landmarks = result->faces.front().landmarks;
    // Undoes the transform the landmarks are stored under, then applies the crop's; `>>` applies
    // its left side first.
    const transformation t = result->basis_transform.inverse() >> crop;
    int x0 = std::numeric_limits<int>::max(), y0 = x0, x1 = std::numeric_limits<int>::min(), y1 = x1;
    for (int i = 0; i < 68; ++i) {
        const point2d p = transform(point2d{landmarks[std::size_t(2 * i)], landmarks[std::size_t(2 * i + 1)]}, t);
        // Must round exactly as `draw_landmark_sketch` does, or lines could fall outside the
        // computed area.
        const int x = int(std::nearbyint(p.x)), y = int(std::nearbyint(p.y));
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    // Lines 3 wide with smoothed edges reach 3 pixels past their ends; 6 for safety.
    constexpr int reach = 6;
    const auto clamped = [](long long v, int hi) { return int(std::clamp<long long>(v, 0, hi)); };
    // The right edge is exclusive, hence the extra 1: points from x 100 to 200 give left 94, right
    // 207 and width 113. Landmarks beyond one side clamp both edges to the same value, which the
    // next test turns into an empty area.
    const int left = clamped(x0 - reach, size.width), right = clamped(x1 + reach + 1LL, size.width);
    const int top = clamped(y0 - reach, size.height), bottom = clamped(y1 + reach + 1LL, size.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

// Draws into a canvas that covers just `area`, which should come from `landmark_sketch_area` for
// the same frame and crop. False means there are no landmarks and the canvas was left untouched,
// so the caller must not read it. True with an empty area means the sketch is blank over the whole
// crop.
bool draw_landmark_sketch(const frame_data& frame, const transformation& crop, const cv::Rect& area, cv::Mat& canvas) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces.front().landmarks.size() < 136) return false;
    canvas.create(std::max(area.height, 0), std::max(area.width, 0), CV_32FC3);
    canvas.setTo(cv::Scalar::all(0));
    if (area.area() <= 0) return true;
    const auto& landmarks = result->faces.front().landmarks;
    const transformation t = result->basis_transform.inverse() >> crop;
    const auto at = [&](const point2d& p) {
        // Subtracting the area's corner turns crop coordinates into canvas coordinates; cv::line
        // clips what lies beyond the canvas.
        return cv::Point(int(std::nearbyint(p.x)) - area.x, int(std::nearbyint(p.y)) - area.y);
    };
    for (const auto& row : sketch_groups()) {
        point2d previous{0.0f, 0.0f};
        for (const int i : row.indices) {
            const point2d p = transform(point2d{landmarks[std::size_t(2 * i)], landmarks[std::size_t(2 * i + 1)]}, t);
            // (0, 0) marks that there is no previous point yet, so the first landmark of a row
            // draws nothing: 17 to 21 gives four lines from five points.
            if (previous.x != 0.0f || previous.y != 0.0f)
                cv::line(canvas, at(previous), at(p), row.colour, 3, cv::LINE_AA);
            previous = p;
        }
    }
    return true;
}

// The network input is written straight into the interpreter's tensor and the output read where the
// run left it, so the state holds no float copies of either.
struct face_reconstruction<nn::tflite_runner>::nn_state {
    // Null when the model could not be opened; `restore` then returns at once and the frame stays
    // as it is.
    std::unique_ptr<nn::tflite_runner> runner;
    // Used twice in one `restore`: first for the warped mask, then for the warped frame. The mask
    // must have been turned into holes before the second use overwrites it.
    std::vector<uint8_t> scratch;
    nn::tensor_dims input_dims;
    nn::tensor_dims output_dims;
    cv::Mat holes;                        // 1 in a hole, crop-sized
    cv::Mat sketch;                       // the landmark sketch over its area
    // Bytes outside the area round the current holes are left from earlier frames or were never
    // set, so nothing may read them.
    cv::Mat picture;                      // the network picture as bytes, written round the holes only
    std::array<float, 256> signed_unit{}; // byte / 127.5 - 1
};

// Entry 0 of the parameter list is a header with the reference width, height and fit mode; the
// entries after it are regions given as centre x, centre y, width and height. Missing parameters
// or an empty list give no regions.
inpaint_regions read_inpaint_regions(const frame_data& frame) {
    inpaint_regions out;
    const auto* parameters = frame.try_get_data<feature_parameters>();
    if (!parameters) return out;
    const auto it = parameters->params.find(interfaces::feature_id::FACE_ACNE);
    if (it == parameters->params.end() || it->second.empty()) return out;
    const auto& list = it->second;
    // A header with a non-finite value leaves the defaults in place, and the regions after it are
    // still read.
    if (finite(list[0])) {
        out.reference_width = truncated(list[0].x);
        out.reference_height = truncated(list[0].y);
        // The low byte alone selects the mode: 2 stays 2, 256 becomes 0, and -1 becomes 255 and so
        // falls back to by_height.
        const int32_t mode = truncated(list[0].z) & 0xff;
        out.fit_mode = mode <= 3 ? static_cast<rect_fit_mode>(mode) : rect_fit_mode::by_height;
    }
    for (std::size_t i = 1; i < list.size(); ++i) {
        const auto& p = list[i];
        if (!finite(p)) continue;
        // Turns centre and size into a corner: (100, 50, 40, 20) gives left 80 and top 40.
        const float left = p.x - p.z * 0.5f, top = p.y - p.w * 0.5f;
        // Finite inputs can still overflow here, for instance -3e38 - 1.5e38, so the results are
        // tested again before the integer cast.
        if (!std::isfinite(left) || !std::isfinite(top)) continue;
        const pixel_rect r(truncated(left), truncated(top), truncated(p.z), truncated(p.w));
        // The test follows truncation, so a width of 0.9 has become 0 and the region is dropped.
        if (r.width <= 0 || r.height <= 0) continue;
        out.regions.push_back(r);
    }
    return out;
}

// Maps the whole image into the network's rectangle in fit mode. The paste inverts this transform,
// so input and paste must use the same one.
transformation paint_crop_transformation(const full_image_t& image, int width, int height) {
    pixel_rect source = image.rect;
    pixel_rect target(0, 0, width, height);
    fit_rects_aspect_ratio(source, target, rect_fit_mode::fit);
    return transformation(source, target, transformation::rotate_t::deg_0, false, false);
}

// Entry for callers that hold a known mask instead of holes. `known` is a single-channel float
// matrix of the picture's size, and `picture` is 8-bit RGB.
void paste_paint_output(frame_data& frame, const cv::Mat& picture, const transformation& crop, const cv::Mat& known) {
    cv::Mat holes(known.size(), CV_8U);
    for (int i = 0; i < known.rows; ++i) {
        const float* k = known.ptr<float>(i);
        uint8_t* h = holes.ptr<uint8_t>(i);
        // A value of exactly 0.5 counts as a hole, and so does NaN, because the comparison is
        // false for it.
        for (int j = 0; j < known.cols; ++j) h[j] = k[j] > 0.5f ? 0 : 1;
    }
    paste_holes(frame, picture, crop, holes, nonzero_box(holes));
}

namespace {

// src copied into dst (one size and type) in row bands over OpenCV's threads: frame-sized copies.
void copy_in_bands(const cv::Mat& src, cv::Mat& dst) {
    // dst must already have src's size and type, since each band is copied into a view of its rows
    // and a view cannot be reallocated. The bands do not overlap, so they need no lock.
    cv::parallel_for_(
        cv::Range(0, src.rows),
        [&](const cv::Range& rows) { src.rowRange(rows.start, rows.end).copyTo(dst.rowRange(rows.start, rows.end)); },
        8);
}

// Copies an 8-bit picture into `copy` (RGB, its size) as RGB.
void copy_as_rgb(const cv::Mat& stored, interfaces::pixel_format format, cv::Mat& copy) {
    switch (format) {
    case interfaces::pixel_format::rgb:
        copy_in_bands(stored, copy);
        return;
    case interfaces::pixel_format::bgr:
        // cvtColor keeps a destination that already has the right size and type, so the pixels
        // land in the caller's buffer, which the new image will own.
        cv::cvtColor(stored, copy, cv::COLOR_BGR2RGB);
        return;
    case interfaces::pixel_format::rgba:
        cv::cvtColor(stored, copy, cv::COLOR_RGBA2RGB);
        return;
    case interfaces::pixel_format::bgra:
        cv::cvtColor(stored, copy, cv::COLOR_BGRA2RGB);
        return;
    default: {
        // The conversion replaces the matrix it is given, so it works on a clone and the stored
        // image keeps its pixels.
        cv::Mat converted = stored.clone();
        nn::convert_to_rgb(converted, format, true);
        converted.copyTo(copy);
    }
    }
}

void paste_holes(frame_data& frame, const cv::Mat& picture, const transformation& crop, const cv::Mat& holes,
                 const cv::Rect& box) {
    // Held from reading the newest image until the new one is added. If two pastes overlapped,
    // both could copy the same image and the later result would lose the earlier one's pixels.
    std::lock_guard lock(paste_mutex());
    const full_image_t& image = frame.get_data<full_image_t>();
    // Leads from crop pixels back through the crop and on to the pixels of the stored image.
    const transformation to_frame = crop.inverse() >> image.basis_transform;
    const image_format format = image.get_format();
    const int plane_w = int(format.width), plane_h = int(format.height);

    // The hole pixels' footprints (the plane's last row and column excluded) and their bounds.
    std::vector<cv::Rect> footprints;
    cv::Rect bounds;
    for (int i = box.y; i < box.y + box.height; ++i) {
        const uint8_t* h = holes.ptr<uint8_t>(i);
        for (int j = box.x; j < box.x + box.width; ++j) {
            if (!h[j]) continue;
            const pixel_rect f = transform(pixel_rect(j, i, 1, 1), to_frame);
            // The extra pixel on the right and bottom makes neighbouring footprints overlap
            // instead of leaving gaps from integer rounding: a box at x 100 of width 2 covers
            // columns 100 to 102. Hole pixels that map outside the frame are skipped below.
            const int x0 = std::max(f.x, 0), y0 = std::max(f.y, 0);
            const int x1 = std::min(f.x + f.width + 1, plane_w - 1), y1 = std::min(f.y + f.height + 1, plane_h - 1);
            if (x1 <= x0 || y1 <= y0) continue;
            footprints.emplace_back(x0, y0, x1 - x0, y1 - y0);
            // The first footprint sets the bounds itself, so the empty rectangle at (0, 0) takes
            // no part in the union.
            bounds = bounds.area() > 0 ? (bounds | footprints.back()) : footprints.back();
        }
    }
    // Their union over the bounds.
    cv::Mat written = cv::Mat::zeros(std::max(bounds.height, 1), std::max(bounds.width, 1), CV_8U);
    for (const auto& f : footprints)
        for (int r = f.y; r < f.y + f.height; ++r)
            std::memset(written.ptr<uint8_t>(r - bounds.y) + (f.x - bounds.x), 255, std::size_t(f.width));

    // The picture, in the frame's colours, warped once over the bounds. Only the crop pixels round
    // the holes are read, so only they are converted.
    const bool yuv = image.has_data<yuv_image_t>();
    cv::Mat source = picture; // a YUV frame gets a new matrix: the caller's picture stays as it is
    if (yuv && bounds.area() > 0) {
        const cv::Rect area = picture_area(box, picture.size());
        source = cv::Mat(picture.size(), CV_8UC3, cv::Scalar::all(0)); // a new matrix, not the picture
        cv::Mat bgr;
        cv::cvtColor(picture(area), bgr, cv::COLOR_RGB2BGR);
        const int w = area.width, h = area.height;
        // Chroma has half the luma size in both directions; the even sides from `picture_area`
        // make these divisions exact.
        cv::Mat y(h, w, CV_8U), u(h / 2, w / 2, CV_8U), v(h / 2, w / 2, CV_8U);
        nn::rgb_to_yuv_i420(image.get_data<yuv_image_t>().get_yuv_format(), bgr.data, int(bgr.step), y.data,
                            int(y.step), u.data, int(u.step), v.data, int(v.step), w, h);
        cv::Mat u_full, v_full;
        // Chroma is brought up to luma size so that one warp of a three-channel matrix moves Y, U
        // and V together.
        cv::resize(u, u_full, y.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(v, v_full, y.size(), 0, 0, cv::INTER_LINEAR);
        const cv::Mat parts[] = {y, u_full, v_full};
        // A view into `source`: its size and type already match, so merge writes through it into
        // the large matrix, and crop coordinates stay valid for the warp.
        cv::Mat merged = source(area);
        cv::merge(parts, 3, merged);
    }
    cv::Mat patch;
    if (bounds.area() > 0) {
        patch.create(bounds.height, bounds.width, CV_8UC3);
        // Moves the corner of the bounds to the patch's origin: with bounds.x 300, frame column
        // 310 is patch column 10.
        const transformation shift(1.f, 1.f, -float(bounds.x), -float(bounds.y), transformation::rotate_t::deg_0, false,
                                   false);
        nn::transform_mat(source, patch, crop, image.basis_transform >> shift, 0, cv::BORDER_CONSTANT);
    }

    // The copy, made once into the new image's own memory.
    const auto buffer = [](std::size_t bytes) {
        // The array deleter is needed because a shared_ptr to a single unsigned char would
        // otherwise call delete on memory from new[].
        return std::shared_ptr<unsigned char>(new unsigned char[bytes], std::default_delete<unsigned char[]>());
    };
    if (yuv) {
        const auto [luma_view, chroma_view] = nn::yuv_image_to_mats(image);
        // Buffers are packed without row padding: one byte per luma pixel and two per chroma pair.
        // The image built from them shares their ownership, so they outlive this function.
        auto y = buffer(luma_view.total()), uv = buffer(chroma_view.total() * 2);
        cv::Mat luma(luma_view.size(), CV_8U, y.get()), chroma(chroma_view.size(), CV_8UC2, uv.get());
        copy_in_bands(luma_view, luma);
        copy_in_bands(chroma_view, chroma);
        for (int r = bounds.y; r < bounds.y + bounds.height; ++r) {
            const uint8_t* w = written.ptr<uint8_t>(r - bounds.y);
            const cv::Vec3b* p = patch.ptr<cv::Vec3b>(r - bounds.y);
            uint8_t* l = luma.ptr<uint8_t>(r);
            cv::Vec2b* c = chroma.ptr<cv::Vec2b>(r / 2);
            for (int x = bounds.x; x < bounds.x + bounds.width; ++x) {
                if (!w[x - bounds.x]) continue;
                const cv::Vec3b& px = p[x - bounds.x];
                l[x] = px[0];
                // One chroma pair serves a 2 x 2 block of luma pixels, so a single written pixel
                // changes the colour of its whole block, and the last one written wins. Pixels
                // (10, 4) to (11, 5) share pair (5, 2), which ends with the value from (11, 5).
                c[x / 2] = cv::Vec2b(px[1], px[2]);
            }
        }
        frame.add_new_data<full_image_t>(full_image_t(yuv_image_t(y, uv, image.get_data<yuv_image_t>().get_format())));
        return;
    }
    const cv::Mat stored = nn::bpc8_image_to_mat(image);
    auto pixels = buffer(stored.total() * 3);
    cv::Mat copy(stored.size(), CV_8UC3, pixels.get());
    // The copy must be RGB before the patch goes in, because for 8-bit frames the patch was warped
    // straight from the RGB network picture.
    copy_as_rgb(stored, image.get_data<bpc8_image_t>().get_pixel_format(), copy);
    // The mask limits the copy to hole footprints; the rest of the bounding rectangle keeps the
    // frame's pixels. With no footprints the frame still gets a new, unchanged picture.
    if (bounds.area() > 0) patch.copyTo(copy(bounds), written);
    // The new image is RGB whatever order the stored one had, so readers must take the pixel
    // format from the image.
    frame.add_new_data<full_image_t>(
        full_image_t(bpc8_image_t(pixels, interfaces::pixel_format::rgb, image.get_data<bpc8_image_t>().get_format())));
}

} // namespace

face_reconstruction<nn::tflite_runner>::face_reconstruction()
    : base("FaceRestoration"), m_state(std::make_unique<nn_state>()) {
    const int32_t in_total = crop_size * crop_size * input_channels;
    const int32_t out_total = crop_size * crop_size * output_channels;
    // The lambda checks the tensor shapes: an empty string accepts the model, and other text says
    // why it does not fit. The later code relies on nine input and three output channels.
    m_state->runner =
        nn::open_optional_runner(paint_model, "face_model_tfl", nn::tflite_runner::mode::gpu, 1,
                                 {{in_total}, {out_total}}, [](const nn::tflite_runner& r) -> std::string {
                                     const auto in = r.input_tensor(0), out = r.output_tensor(0);
                                     if (in == nn::tensor_dims{crop_size, crop_size, input_channels} &&
                                         out == nn::tensor_dims{crop_size, crop_size, output_channels})
                                         return {};
                                     return "tensors " + std::to_string(in.width) + "x" + std::to_string(in.height) +
                                            "x" + std::to_string(in.channels) + " in, " + std::to_string(out.width) +
                                            "x" + std::to_string(out.height) + "x" + std::to_string(out.channels) +
                                            " out; 512x512x9 in, " + "512x512x3 out expected";
                                 });
    // Without a runner the buffers below stay empty, which is harmless because `restore` returns
    // before touching them.
    if (!m_state->runner) return;
    m_state->input_dims = m_state->runner->input_tensor(0);
    m_state->output_dims = m_state->runner->output_tensor(0);
    m_state->scratch.assign(std::size_t(m_state->input_dims.width) * std::size_t(m_state->input_dims.height) * 7, 0);
    // One entry per byte value, so a pixel can index the table without a range check: 0 gives -1
    // and 255 gives 1.
    for (int b = 0; b < 256; ++b) m_state->signed_unit[std::size_t(b)] = float(b) / 127.5f - 1.0f;
}

// Defined here because destroying the unique_ptr needs the complete `nn_state`.
face_reconstruction<nn::tflite_runner>::~face_reconstruction() = default;

void face_reconstruction<nn::tflite_runner>::process_impl(frame_data& frame) { restore(frame, nullptr); }

void face_reconstruction<nn::tflite_runner>::restore(frame_data& frame,
                                                     const transformed_mask<std::vector<uint8_t>>* mask) {
    nn_state& s = *m_state;
    if (!s.runner || !s.runner->is_valid()) return;
    const inpaint_regions regions = read_inpaint_regions(frame);
    // With neither regions nor a mask there is nothing to repaint, so the network run and the
    // picture copy are saved.
    if (regions.regions.empty() && !mask) return;

    // This is the image the network sees. `paste_holes` fetches the newest one again under its
    // lock, so pixels pasted by others during the run are kept.
    const full_image_t image = frame.get_data<full_image_t>();
    const int width = s.input_dims.width, height = s.input_dims.height;

    // Region coordinates: pixels of the reference picture, or of the stored frame without one.
    pixel_rect reference(0, 0, regions.reference_width, regions.reference_height);
    pixel_rect frame_rect = image.rect;
    fit_rects_aspect_ratio(frame_rect, reference, regions.fit_mode);
    const transformation to_reference =
        reference.width > 0 && reference.height > 0
            ? transformation(frame_rect, reference, transformation::rotate_t::deg_0, false, false)
            : image.basis_transform;
    const transformation crop = paint_crop_transformation(image, width, height);
    // Regions go from reference pixels back to the common coordinates and from there into the
    // crop.
    const transformation reference_to_crop = to_reference.inverse() >> crop;

    // The holes: the mask's bytes and the regions' ellipses, and their box.
    const std::size_t area = std::size_t(width) * std::size_t(height);
    s.holes.create(height, width, CV_8U);
    // `create` keeps the old buffer when the size is unchanged, so the previous frame's holes must
    // be cleared.
    s.holes.setTo(0);
    // A mask whose byte count does not match its width times height is ignored; the regions still
    // apply.
    if (mask && mask->width > 0 && mask->height > 0 &&
        mask->data.size() == std::size_t(mask->width) * std::size_t(mask->height)) {
        std::fill_n(s.scratch.begin(), area, uint8_t(0));
        transform(mask->data.data(), unsigned(mask->width), unsigned(mask->height), s.scratch.data(), unsigned(width),
                  unsigned(height), 1, mask->basis_transform, crop);
        for (std::size_t i = 0; i < area; ++i)
            if ((s.scratch[i] > 127) != mask->shader_flag) s.holes.data[i] = 1;
    }
    draw_region_ellipses(regions.regions, s.holes, reference_to_crop, 1.0);
    // Taken after both the mask and the ellipses are drawn, since the paste visits no hole outside
    // this box.
    const cv::Rect box = nonzero_box(s.holes);
    const cv::Rect sketch_area = landmark_sketch_area(frame, crop, s.holes.size());
    const bool sketched = draw_landmark_sketch(frame, crop, sketch_area, s.sketch);

    // The network input in one pass: the frame's colours (-1..1) or white in a hole, the known mask
    // and the sketch (zero outside its area).
    const cv::Mat rgb =
        nn::transform_fullimg_rgb_into_buf(image, s.scratch.data(), width, height, crop, cv::BORDER_CONSTANT, 2);
    float* input = s.runner->input_buffer(0, s.input_dims).data();
    const float* signed_unit = s.signed_unit.data();
    // Rows stand alone: spread over OpenCV's threads.
    cv::parallel_for_(
        cv::Range(0, height),
        [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                const uint8_t* px = rgb.ptr<uint8_t>(r);
                const uint8_t* h = s.holes.ptr<uint8_t>(r);
                const bool sketch_row = sketched && r >= sketch_area.y && r < sketch_area.y + sketch_area.height;
                const cv::Vec3f* sk = sketch_row ? s.sketch.ptr<cv::Vec3f>(r - sketch_area.y) : nullptr;
                // Pixels are interleaved with nine floats each, so row 2 of a 512-wide input
                // starts at float 2 * 512 * 9 = 9216. Rows write disjoint ranges, which lets them
                // run in parallel.
                float* v = input + std::size_t(r) * std::size_t(width) * input_channels;
                for (int c = 0; c < width; ++c, v += input_channels, px += 3) {
                    if (h[c]) {
                        v[0] = v[1] = v[2] = 1.0f;
                        v[3] = v[4] = v[5] = 0.0f;
                    } else {
                        v[0] = signed_unit[px[0]];
                        v[1] = signed_unit[px[1]];
                        v[2] = signed_unit[px[2]];
                        v[3] = v[4] = v[5] = 1.0f;
                    }
                    if (sk && c >= sketch_area.x && c < sketch_area.x + sketch_area.width) {
                        const cv::Vec3f& k = sk[c - sketch_area.x];
                        v[6] = k[0];
                        v[7] = k[1];
                        v[8] = k[2];
                    } else {
                        // Zeros are written explicitly because the tensor's memory is not cleared
                        // between frames here.
                        v[6] = v[7] = v[8] = 0.0f;
                    }
                }
            }
        },
        8);

    s.runner->run();
    const float* output = s.runner->output_buffer(0, s.output_dims).data();
    // The picture where the paste reads it: round the holes.
    s.picture.create(s.output_dims.height, s.output_dims.width, CV_8UC3);
    // Same box and margin as in `paste_holes`, so the bytes converted here cover those the paste
    // reads. Changing one without the other would let stale bytes into the frame.
    const cv::Rect read = picture_area(box, s.picture.size());
    for (int r = read.y; r < read.y + read.height; ++r) {
        // Skips the full rows above and the pixels left of the area, at three floats per pixel.
        const float* o = output + (std::size_t(r) * std::size_t(s.output_dims.width) + std::size_t(read.x)) * 3;
        uint8_t* p = s.picture.ptr<uint8_t>(r) + std::size_t(read.x) * 3;
        for (int i = 0; i < read.width * 3; ++i) p[i] = output_byte(o[i]);
    }
    paste_holes(frame, s.picture, crop, s.holes, box);
}

} // namespace vnt::features
