#include "vnt/recognizer/internal/features/face/face_reconstruction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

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
    static std::mutex m;
    return m;
}

bool finite(const interfaces::feature_parameter& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w);
}

int32_t truncated(float v) {
    constexpr float limit = 1073741824.0f; // 2^30
    return static_cast<int32_t>(std::clamp(v, -limit, limit));
}

// The 68-point sketch: rows of 0-based landmark indices with their colour (R, G, B).
struct sketch_row {
    std::vector<int> indices;
    cv::Scalar colour;
};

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
        r.push_back({{36, 37, 38, 39, 40, 41, 36}, cv::Scalar(75 / 255.0, 0, 130 / 255.0)});
        r.push_back({{42, 43, 44, 45, 46, 47, 42}, cv::Scalar(148 / 255.0, 0, 211 / 255.0)});
        r.push_back({{27, 28, 29, 30, 31, 32, 33, 34, 35, 30}, cv::Scalar(0, 1, 0)});
        r.push_back({run(0, 16), cv::Scalar(1, 0, 0)});
        auto outer = run(48, 59);
        outer.push_back(48);
        r.push_back({outer, cv::Scalar(0, 0, 1)});
        r.push_back({{48, 60, 61, 62, 63, 64, 54, 64, 65, 66, 67, 60}, cv::Scalar(0, 0, 1)});
        return r;
    }();
    return rows;
}

// The sketch of the first face's landmarks on the crop; false (canvas untouched) without a face.
bool draw_landmark_sketch(const frame_data& frame, cv::Mat& canvas, const transformation& crop) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result || result->faces.empty() || result->faces.front().landmarks.size() < 136) return false;
    const auto& landmarks = result->faces.front().landmarks;
    canvas.setTo(cv::Scalar::all(0));
    const transformation t = result->basis_transform.inverse() >> crop;
    for (const auto& row : sketch_groups()) {
        point2d previous{0.0f, 0.0f};
        for (const int i : row.indices) {
            const point2d p = transform(point2d{landmarks[std::size_t(2 * i)], landmarks[std::size_t(2 * i + 1)]}, t);
            if (previous.x != 0.0f || previous.y != 0.0f)
                cv::line(canvas, cv::Point(int(std::nearbyint(previous.x)), int(std::nearbyint(previous.y))),
                         cv::Point(int(std::nearbyint(p.x)), int(std::nearbyint(p.y))), row.colour, 3, cv::LINE_AA);
            previous = p;
        }
    }
    return true;
}

// The regions drawn as filled ellipses (their rectangles mapped into the crop, grown by half).
void draw_region_ellipses(const std::vector<pixel_rect>& regions, cv::Mat& plane, const transformation& t,
                          double value) {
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
    const float x = (v + 1.0f) * 127.5f;
    if (!(x > 0.0f)) return 0; // also NaN
    if (x >= 255.0f) return 255;
    return static_cast<uint8_t>(std::lround(x));
}

} // namespace

struct face_reconstruction<nn::tflite_runner>::nn_state {
    std::unique_ptr<nn::tflite_runner> runner;
    std::vector<float> input;
    std::vector<uint8_t> scratch;
    std::vector<float> output;
    nn::tensor_dims input_dims;
    nn::tensor_dims output_dims;
};

inpaint_regions read_inpaint_regions(const frame_data& frame) {
    inpaint_regions out;
    const auto* parameters = frame.try_get_data<feature_parameters>();
    if (!parameters) return out;
    const auto it = parameters->params.find(interfaces::feature_id::FACE_ACNE);
    if (it == parameters->params.end() || it->second.empty()) return out;
    const auto& list = it->second;
    if (finite(list[0])) {
        out.reference_width = truncated(list[0].x);
        out.reference_height = truncated(list[0].y);
        const int32_t mode = truncated(list[0].z) & 0xff;
        out.fit_mode = mode <= 3 ? static_cast<rect_fit_mode>(mode) : rect_fit_mode::by_height;
    }
    for (std::size_t i = 1; i < list.size(); ++i) {
        const auto& p = list[i];
        if (!finite(p)) continue;
        const float left = p.x - p.z * 0.5f, top = p.y - p.w * 0.5f;
        if (!std::isfinite(left) || !std::isfinite(top)) continue;
        const pixel_rect r(truncated(left), truncated(top), truncated(p.z), truncated(p.w));
        if (r.width <= 0 || r.height <= 0) continue;
        out.regions.push_back(r);
    }
    return out;
}

transformation paint_crop_transformation(const full_image_t& image, int width, int height) {
    pixel_rect source = image.rect;
    pixel_rect target(0, 0, width, height);
    fit_rects_aspect_ratio(source, target, rect_fit_mode::fit);
    return transformation(source, target, transformation::rotate_t::deg_0, false, false);
}

void paste_paint_output(frame_data& frame, const cv::Mat& picture, const transformation& crop, const cv::Mat& known) {
    std::lock_guard lock(paste_mutex());
    const full_image_t& image = frame.get_data<full_image_t>();
    const transformation to_frame = crop.inverse() >> image.basis_transform;
    const image_format format = image.get_format();
    const int plane_w = int(format.width), plane_h = int(format.height);

    // The hole pixels' footprints (the plane's last row and column excluded) and their bounds.
    std::vector<cv::Rect> footprints;
    cv::Rect bounds;
    for (int i = 0; i < known.rows; ++i) {
        const float* k = known.ptr<float>(i);
        for (int j = 0; j < known.cols; ++j) {
            if (k[j] > 0.5f) continue;
            const pixel_rect f = transform(pixel_rect(j, i, 1, 1), to_frame);
            const int x0 = std::max(f.x, 0), y0 = std::max(f.y, 0);
            const int x1 = std::min(f.x + f.width + 1, plane_w - 1), y1 = std::min(f.y + f.height + 1, plane_h - 1);
            if (x1 <= x0 || y1 <= y0) continue;
            footprints.emplace_back(x0, y0, x1 - x0, y1 - y0);
            bounds = bounds.area() > 0 ? (bounds | footprints.back()) : footprints.back();
        }
    }
    // Their union over the bounds.
    cv::Mat written = cv::Mat::zeros(std::max(bounds.height, 1), std::max(bounds.width, 1), CV_8U);
    for (const auto& f : footprints) written(f - bounds.tl()).setTo(255);

    // The picture, in the frame's colours, warped once over the bounds.
    const bool yuv = image.has_data<yuv_image_t>();
    cv::Mat source; // a new matrix: the caller's picture stays as it is
    if (!yuv) source = picture;
    if (yuv) {
        cv::Mat bgr;
        cv::cvtColor(picture, bgr, cv::COLOR_RGB2BGR);
        const int w = picture.cols, h = picture.rows;
        cv::Mat y(h, w, CV_8U), u(h / 2, w / 2, CV_8U), v(h / 2, w / 2, CV_8U);
        nn::rgb_to_yuv_i420(image.get_data<yuv_image_t>().get_yuv_format(), bgr.data, int(bgr.step), y.data,
                            int(y.step), u.data, int(u.step), v.data, int(v.step), w, h);
        cv::Mat u_full, v_full;
        cv::resize(u, u_full, y.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(v, v_full, y.size(), 0, 0, cv::INTER_LINEAR);
        const cv::Mat parts[] = {y, u_full, v_full};
        cv::merge(parts, 3, source);
    }
    cv::Mat patch;
    if (bounds.area() > 0) {
        patch.create(bounds.height, bounds.width, CV_8UC3);
        const transformation shift(1.f, 1.f, -float(bounds.x), -float(bounds.y), transformation::rotate_t::deg_0, false,
                                   false);
        nn::transform_mat(source, patch, crop, image.basis_transform >> shift, 0, cv::BORDER_CONSTANT);
    }

    // The copy, made once into the new image's own memory.
    const auto buffer = [](std::size_t bytes) {
        return std::shared_ptr<unsigned char>(new unsigned char[bytes], std::default_delete<unsigned char[]>());
    };
    if (yuv) {
        const auto [luma_view, chroma_view] = nn::yuv_image_to_mats(image);
        auto y = buffer(luma_view.total()), uv = buffer(chroma_view.total() * 2);
        cv::Mat luma(luma_view.size(), CV_8U, y.get()), chroma(chroma_view.size(), CV_8UC2, uv.get());
        luma_view.copyTo(luma);
        chroma_view.copyTo(chroma);
        for (int r = bounds.y; r < bounds.y + bounds.height; ++r) {
            const uint8_t* w = written.ptr<uint8_t>(r - bounds.y);
            const cv::Vec3b* p = patch.ptr<cv::Vec3b>(r - bounds.y);
            uint8_t* l = luma.ptr<uint8_t>(r);
            cv::Vec2b* c = chroma.ptr<cv::Vec2b>(r / 2);
            for (int x = bounds.x; x < bounds.x + bounds.width; ++x) {
                if (!w[x - bounds.x]) continue;
                const cv::Vec3b& px = p[x - bounds.x];
                l[x] = px[0];
                c[x / 2] = cv::Vec2b(px[1], px[2]);
            }
        }
        frame.add_new_data<full_image_t>(full_image_t(yuv_image_t(y, uv, image.get_data<yuv_image_t>().get_format())));
        return;
    }
    const cv::Mat stored = nn::bpc8_image_to_mat(image);
    const auto pixel_format = image.get_data<bpc8_image_t>().get_pixel_format();
    auto pixels = buffer(stored.total() * 3);
    cv::Mat copy(stored.size(), CV_8UC3, pixels.get());
    if (pixel_format == interfaces::pixel_format::rgb) {
        stored.copyTo(copy);
    } else {
        cv::Mat converted = stored.clone();
        nn::convert_to_rgb(converted, pixel_format, true);
        converted.copyTo(copy);
    }
    if (bounds.area() > 0) patch.copyTo(copy(bounds), written);
    frame.add_new_data<full_image_t>(
        full_image_t(bpc8_image_t(pixels, interfaces::pixel_format::rgb, image.get_data<bpc8_image_t>().get_format())));
}

face_reconstruction<nn::tflite_runner>::face_reconstruction()
    : base("FaceRestoration"), m_state(std::make_unique<nn_state>()) {
    const int32_t in_total = crop_size * crop_size * input_channels;
    const int32_t out_total = crop_size * crop_size * output_channels;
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
    if (!m_state->runner) return;
    m_state->input_dims = m_state->runner->input_tensor(0);
    m_state->output_dims = m_state->runner->output_tensor(0);
    m_state->input.assign(std::size_t(m_state->input_dims.total()), 0.0f);
    m_state->scratch.assign(std::size_t(m_state->input_dims.width) * std::size_t(m_state->input_dims.height) * 7, 0);
    m_state->output.assign(std::size_t(m_state->output_dims.total()), 0.0f);
}

face_reconstruction<nn::tflite_runner>::~face_reconstruction() = default;

void face_reconstruction<nn::tflite_runner>::process_impl(frame_data& frame) { restore(frame, nullptr); }

void face_reconstruction<nn::tflite_runner>::restore(frame_data& frame,
                                                     const transformed_mask<std::vector<uint8_t>>* mask) {
    nn_state& s = *m_state;
    if (!s.runner || !s.runner->is_valid()) return;
    const inpaint_regions regions = read_inpaint_regions(frame);
    if (regions.regions.empty() && !mask) return;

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
    const transformation reference_to_crop = to_reference.inverse() >> crop;

    // The frame in the crop, then the holes: the mask's bytes and the regions' ellipses.
    const cv::Mat rgb =
        nn::transform_fullimg_rgb_into_buf(image, s.scratch.data(), width, height, crop, cv::BORDER_CONSTANT, 2);
    const std::size_t area = std::size_t(width) * std::size_t(height);
    float* input = s.input.data();
    for (int r = 0; r < height; ++r) {
        const cv::Vec3b* px = rgb.ptr<cv::Vec3b>(r);
        for (int c = 0; c < width; ++c) {
            float* v = input + (std::size_t(r) * std::size_t(width) + std::size_t(c)) * input_channels;
            for (int k = 0; k < 3; ++k) v[k] = float(px[c][k]) / 127.5f - 1.0f;
            v[3] = v[4] = v[5] = 1.0f;
            v[6] = v[7] = v[8] = 0.0f;
        }
    }
    cv::Mat holes(height, width, CV_8U, cv::Scalar(0));
    if (mask && mask->width > 0 && mask->height > 0 &&
        mask->data.size() == std::size_t(mask->width) * std::size_t(mask->height)) {
        std::fill_n(s.scratch.begin(), area, uint8_t(0));
        transform(mask->data.data(), unsigned(mask->width), unsigned(mask->height), s.scratch.data(), unsigned(width),
                  unsigned(height), 1, mask->basis_transform, crop);
        for (std::size_t i = 0; i < area; ++i)
            if ((s.scratch[i] > 127) != mask->shader_flag) holes.data[i] = 1;
    }
    draw_region_ellipses(regions.regions, holes, reference_to_crop, 1.0);
    cv::Mat sketch(height, width, CV_32FC3, cv::Scalar::all(0));
    const bool sketched = draw_landmark_sketch(frame, sketch, crop);
    cv::Mat known(height, width, CV_32F);
    for (int r = 0; r < height; ++r) {
        const uint8_t* h = holes.ptr<uint8_t>(r);
        const cv::Vec3f* sk = sketch.ptr<cv::Vec3f>(r);
        float* kn = known.ptr<float>(r);
        for (int c = 0; c < width; ++c) {
            float* v = input + (std::size_t(r) * std::size_t(width) + std::size_t(c)) * input_channels;
            if (h[c]) {
                v[0] = v[1] = v[2] = 1.0f;
                v[3] = v[4] = v[5] = 0.0f;
            }
            if (sketched)
                for (int k = 0; k < 3; ++k) v[6 + k] = sk[c][k];
            kn[c] = v[3];
        }
    }

    s.runner->input(s.input.data(), s.input_dims).run().output(s.output.data(), s.output_dims);
    cv::Mat picture(s.output_dims.height, s.output_dims.width, CV_8UC3);
    for (std::size_t i = 0; i < s.output.size(); ++i) picture.data[i] = output_byte(s.output[i]);
    paste_paint_output(frame, picture, crop, known);
}

} // namespace vnt::features
