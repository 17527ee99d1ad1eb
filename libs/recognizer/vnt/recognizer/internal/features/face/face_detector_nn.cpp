#include "vnt/recognizer/internal/features/face/face_detector_nn.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

namespace {

constexpr float score_threshold = 0.5f;
constexpr float overlap_threshold = 0.4f;
constexpr std::size_t max_detected_faces = 20;

struct int_box {
    int left, top, width, height;
};

int_box truncated(const face_candidate& c) {
    return {static_cast<int>(c.left), static_cast<int>(c.top), static_cast<int>(c.width), static_cast<int>(c.height)};
}

std::shared_ptr<nn::tflite_runner> open_runner(const char* resource, const char* name) {
    const std::string path = resource_manager::instance().get_absolute_url(resource, false, true).path();
    return std::make_shared<nn::tflite_runner>(path, name, nn::tflite_runner::mode::xnnpack, 1);
}

} // namespace

std::vector<detected_rect> select_face_rects(const float* rows, std::size_t values) {
    std::vector<face_candidate> candidates;
    for (std::size_t r = 0; r + 6 <= values; r += 6) {
        const float* row = rows + r;
        if (!(row[4] > score_threshold)) continue;
        candidates.push_back({row[0] - row[2] / 2.f, row[1] - row[3] / 2.f, row[2], row[3], row[4]});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const face_candidate& a, const face_candidate& b) { return a.score < b.score; });

    struct selected {
        int_box box;
        float score;
        float area;
    };
    std::vector<selected> faces;
    while (!candidates.empty() && faces.size() < max_detected_faces) {
        const face_candidate best = candidates.back();
        candidates.pop_back();
        const int_box b = truncated(best);
        for (std::size_t i = candidates.size(); i-- > 0;) {
            const int_box c = truncated(candidates[i]);
            const int64_t w = std::max(0, std::min(b.left + b.width, c.left + c.width) - std::max(b.left, c.left));
            const int64_t h = std::max(0, std::min(b.top + b.height, c.top + c.height) - std::max(b.top, c.top));
            const int64_t inter = w * h;
            const int64_t uni = int64_t(b.width) * b.height + int64_t(c.width) * c.height - inter;
            if (float(inter) / float(uni) > overlap_threshold) candidates.erase(candidates.begin() + long(i));
        }
        faces.push_back({b, best.score, best.width * best.height});
    }
    std::stable_sort(faces.begin(), faces.end(), [](const selected& a, const selected& b) { return a.area > b.area; });

    std::vector<detected_rect> rects;
    for (const auto& f : faces) {
        if (f.box.width <= 0 || f.box.height <= 0) continue;
        const float l = float(f.box.left), t = float(f.box.top);
        const float r = float(f.box.left + f.box.width), btm = float(f.box.top + f.box.height);
        detected_rect rect;
        rect.kind = 1;
        rect.corners = {point2d{l, t}, point2d{r, t}, point2d{r, btm}, point2d{l, btm}};
        rect.confidence = f.score * 100.f;
        rects.push_back(rect);
    }
    return rects;
}

struct face_detector_nn<nn::tflite_runner>::impl {
    options_storage* options = nullptr;
    std::vector<uint8_t> scratch;
    std::shared_ptr<nn::tflite_runner> online;
    std::shared_ptr<nn::tflite_runner> offline;
    std::shared_ptr<nn::tflite_runner> current;
    nn::tensor_dims input_dims;
    nn::tensor_dims output_dims;
    int mode = 0;

    void update_mode(bool force) {
        const int wanted = options->use_offline_mode ? 2 : 1;
        if (wanted == mode && !force) return;
        mode = wanted;
        if (mode == 1) {
            if (!online) online = open_runner("flow/face_detector_online.tflite", "TFLFaceDetectorOnline");
            current = online;
        } else {
            if (!offline) offline = open_runner("flow/face_detector_offline.tflite", "TFLFaceDetectorOffline");
            current = offline;
        }
        input_dims = current->input_tensor(0);
        output_dims = current->output_tensor(0);
        VNT_CHECK_MSG(input_dims.channels == 3, "the face detector reads an RGB input");
        scratch.resize(std::size_t(7) * std::size_t(input_dims.width) * std::size_t(input_dims.height));
    }
};

face_detector_nn<nn::tflite_runner>::face_detector_nn(options_storage& options)
    : base("face_detector_nnTFL"), m_impl(std::make_unique<impl>()) {
    run_on_recognizer_scheduler();
    m_impl->options = &options;
    m_impl->update_mode(true);
}

face_detector_nn<nn::tflite_runner>::~face_detector_nn() = default;

void face_detector_nn<nn::tflite_runner>::process_impl(frame_data& frame) {
    impl& d = *m_impl;
    d.update_mode(false);
    const full_image_t& image = frame.get_data<full_image_t>();
    const int w = d.input_dims.width, h = d.input_dims.height;
    // The turn is decided on the stored pixels (a sideways camera delivers its frames turned); the
    // warp starts from the frame's basis, which the image's basis maps onto those pixels.
    const image_format format = image.get_format();
    const pixel_rect pixels(0, 0, int32_t(format.width), int32_t(format.height));
    const auto [fitted, to_input] = nn::oriented_fit_transformation(format, pixels, pixel_rect(0, 0, w, h));
    const transformation basis_to_input = image.basis_transform >> to_input;
    if (!d.current || !d.current->is_valid()) return;

    // Only the fitted rectangle shows the frame, the bars around it are 0: the warp covers that
    // rectangle (its corner moved to even pixels, so chroma samples fall where a whole-input warp
    // puts them) and its bytes are scaled straight into the network's input.
    const int x0 = fitted.x & ~1, y0 = fitted.y & ~1;
    const int rw = fitted.x + fitted.width - x0, rh = fitted.y + fitted.height - y0;
    const transformation to_rect(1.f, 1.f, -float(x0), -float(y0), transformation::rotate_t::deg_0, false, false);
    const cv::Mat rgb = nn::transform_fullimg_rgb_into_buf(
        image, d.scratch.data(), rw, rh, x0 == 0 && y0 == 0 ? basis_to_input : basis_to_input >> to_rect, 2, 2);
    VNT_CHECK(rgb.type() == CV_8UC3);
    cv::Mat tensor(h, w, CV_32FC3, d.current->input_buffer(0, d.input_dims).data());
    const cv::Rect inside(fitted.x, fitted.y, fitted.width, fitted.height);
    const cv::Scalar zero = cv::Scalar::all(0);
    tensor.rowRange(0, inside.y).setTo(zero);
    tensor.rowRange(inside.y + inside.height, h).setTo(zero);
    tensor(cv::Rect(0, inside.y, inside.x, inside.height)).setTo(zero);
    tensor(cv::Rect(inside.x + inside.width, inside.y, w - inside.x - inside.width, inside.height)).setTo(zero);
    cv::Mat inside_tensor = tensor(inside);
    rgb(cv::Rect(fitted.x - x0, fitted.y - y0, fitted.width, fitted.height))
        .convertTo(inside_tensor, CV_32F, 0.003921568859368563);
    d.current->run();

    // The rows are read where the run left them.
    const std::span<const float> rows = d.current->output_buffer(0, d.output_dims);
    face_rect_result result;
    result.rects = select_face_rects(rows.data(), rows.size());
    result.basis_transform = basis_to_input;
    frame.add_new_data<face_rect_result>(std::move(result));
}

void face_detector_nn<nn::tflite_runner>::clean_impl() {
    if (m_impl->online) m_impl->online->invoke();
    if (m_impl->offline) m_impl->offline->invoke();
}

} // namespace vnt::features
