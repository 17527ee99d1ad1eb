/*
 * Turns the raw output of a palm network into a short list of rotated squares, best first. The
 * anchors come first, since decoding walks them by index alongside the scores and boxes. Decoding
 * then runs in two passes, normalised boxes before pixel squares, and ends with a greedy
 * suppression that relies on the sort just before it. No state is kept between calls.
 */
#include "vnt/recognizer/internal/utils/palm_decoding.hpp"

#include <algorithm>
#include <cmath>

#include "vnt/recognizer/internal/features/nails/nail_tables.hpp"

namespace vnt::utils {

namespace {

constexpr float min_score = 0.5f;
constexpr float overlap_limit = 0.3f;
// Four box values plus two for each of the seven key points: 4 + 2 x 7 = 18.
constexpr std::size_t values_per_anchor = 18;
constexpr std::size_t keypoint_count = 7;

} // namespace

void generate_palm_anchors(std::vector<palm_anchor>& anchors, int input_size) {
    const std::vector<int>& strides = features::palm_anchor_strides;
    std::size_t layer = 0;
    while (layer < strides.size()) {
        std::size_t last = layer;
        std::size_t per_cell = 0;
        // Two entries (the layer's scale and the interpolated one) per layer of this stride; with
        // anchors of fixed size only their count matters.
        while (last < strides.size() && strides[last] == strides[layer]) {
            // Strides 8, 16, 16, 16 give 2 for the first run and 6 for the second.
            per_cell += 2;
            ++last;
        }
        // Rounds up, so a partly covered last cell still gets anchors: 128 at stride 8 gives (128
        // + 7) / 8 = 16.
        const int n = (input_size + strides[layer] - 1) / strides[layer];
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                for (std::size_t k = 0; k < per_cell; ++k)
                    anchors.push_back({(float(x) + 0.5f) / float(n), (float(y) + 0.5f) / float(n), 1.f, 1.f});
        layer = last;
    }
}

// For 3 pi / 2 the floor of 1.25 is 1, so one full turn is taken off and -pi / 2 remains.
float normalize_radians(double x) { return float(x - std::floor((x + M_PI) / (2.0 * M_PI)) * (2.0 * M_PI)); }

// The rotation is ignored: both squares count as axis-aligned. Two squares of side 10 shifted by 5
// share 50 of 150, which is 1/3 and above the limit.
float palm_overlap(const palm_detection& a, const palm_detection& b) {
    const float w = std::min(a.xmin + a.width, b.xmin + b.width) - std::max(a.xmin, b.xmin);
    const float h = std::min(a.ymin + a.height, b.ymin + b.height) - std::max(a.ymin, b.ymin);
    const float inter =
        a.width > 0.f && a.height > 0.f && b.width > 0.f && b.height > 0.f && w > 0.f && h > 0.f ? w * h : 0.f;
    const float uni = a.width * a.height + b.width * b.height - inter;
    return uni > 0.f ? inter / uni : 0.f;
}

// The caller must supply one score and 18 box values for each anchor, in anchor order; the
// pointers carry no length to check.
std::vector<palm_detection> decode_palm_boxes(std::array<int, 2> input, const float* boxes, const float* scores,
                                              const std::vector<palm_anchor>& anchors, float regressor_units) {
    const float W = float(input[0]), H = float(input[1]);
    std::vector<palm_detection> detections;
    for (std::size_t d = 0; d < anchors.size(); ++d) {
        const float s = std::clamp(scores[d], -100.f, 100.f);
        const float score = 1.f / (1.f + std::exp(-s));
        // A logit of 0 gives exactly 0.5 and stays; negative logits are dropped before their box
        // is read.
        if (score < min_score) continue;
        const palm_anchor& a = anchors[d];
        const float* r = boxes + values_per_anchor * d;
        const float xc = r[0] / regressor_units * a.width + a.x_center;
        const float yc = r[1] / regressor_units * a.height + a.y_center;
        const float w = r[2] / regressor_units * a.width, h = r[3] / regressor_units * a.height;
        const float ymin = yc - h / 2.f, xmin = xc - w / 2.f, ymax = yc + h / 2.f, xmax = xc + w / 2.f;
        palm_detection p;
        p.score = score;
        p.xmin = xmin;
        p.ymin = ymin;
        p.width = xmax - xmin;
        p.height = ymax - ymin;
        // Written as a negation so that NaN sizes are rejected too.
        if (!(p.width > 0.f && p.height > 0.f)) continue;
        p.keypoints.resize(keypoint_count);
        for (std::size_t k = 0; k < keypoint_count; ++k)
            p.keypoints[k] = {r[4 + 2 * k] / regressor_units * a.width + a.x_center,
                              r[5 + 2 * k] / regressor_units * a.height + a.y_center};
        detections.push_back(std::move(p));
    }

    for (palm_detection& p : detections) {
        // Scaling comes before the angle, which must be measured in pixels: with unequal width and
        // height the normalised direction would be skewed.
        for (auto& k : p.keypoints) k = {k[0] * W, k[1] * H};
        const auto& k0 = p.keypoints[0];
        const auto& k2 = p.keypoints[2];
        // The y difference is negated because y points down. Key point 2 straight above key point
        // 0 gives 0, straight to its right gives pi / 2.
        const double angle = M_PI / 2.0 - double(std::atan2(-(k2[1] - k0[1]), k2[0] - k0[0]));
        p.rotation = normalize_radians(angle);
        float cx = p.width / 2.f + p.xmin, cy = p.height / 2.f + p.ymin;
        // The shift uses the still normalised height, so it has to precede the scaling by W and H.
        // At rotation 0 the centre moves up by half the height, at pi / 2 to the right.
        cx += float(double(p.height * 0.5f) * std::sin(double(p.rotation)));
        cy += float(double(p.height * -0.5f) * std::cos(double(p.rotation)));
        cx *= W;
        cy *= H;
        const float side = std::max(W * p.width, H * p.height) * 2.6f;
        if (side <= 0.f) p.score = 0.f;
        p.xmin = cx - side / 2.f;
        p.ymin = cy - side / 2.f;
        p.width = side;
        p.height = side;
    }

    std::stable_sort(detections.begin(), detections.end(),
                     [](const palm_detection& a, const palm_detection& b) { return a.score > b.score; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        // The list is sorted, so everything after the first low score is low as well.
        if (detections[i].score < min_score) break;
        bool survives = true;
        // Compares with kept squares only; a suppressed one suppresses nothing.
        for (std::size_t j = 0; j < kept && survives; ++j)
            survives = palm_overlap(detections[i], detections[j]) <= overlap_limit;
        if (survives) {
            // Survivors are packed to the front in place; kept never passes i, so no unread entry
            // is overwritten.
            if (i != kept) detections[kept] = std::move(detections[i]);
            ++kept;
        }
    }
    detections.erase(detections.begin() + long(kept), detections.end());
    return detections;
}

} // namespace vnt::utils
