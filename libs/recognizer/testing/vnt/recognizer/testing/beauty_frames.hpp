#pragma once
// Frames for beauty tests: the segmentation masks a host's networks would give, drawn from a face's
// landmarks, each frame-sized with the image's basis: lips ring 48-59 with the opening 60-67,
// the face hull of the jaw plus a forehead band, brows 17-21 and 22-26, eye discs round 36-41 and
// 42-47 (corneosclera, iris, pupil) and the neck below the chin.
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::test {

// The masks a test frame carries.
struct masks_present {
    bool brows = true, lips = true, face = true, eyes = true, neck = true;
    bool open_mouth = true;
    // The mouth opening's points scaled about its centre: a little inside the lips by default, along
    // landmarks 60-67 themselves at 1.
    float opening_scale = 0.8f;
};

inline std::vector<cv::Point> points_of(const std::vector<float>& l, int first, int end, cv::Point2f shift = {}) {
    std::vector<cv::Point> p;
    for (int i = first; i < end; ++i)
        p.emplace_back(cvRound(l[std::size_t(2 * i)] + shift.x), cvRound(l[std::size_t(2 * i + 1)] + shift.y));
    return p;
}

inline cv::Point2f mean_of(const std::vector<float>& l, int first, int end) {
    return utils::landmarks_mean(l, unsigned(first), unsigned(end));
}

inline transformed_mask<std::vector<uint8_t>> as_mask(const cv::Mat& m, const transformation& basis) {
    transformed_mask<std::vector<uint8_t>> mask(m.cols, m.rows, 0);
    mask.data.assign(m.datastart, m.dataend);
    mask.basis_transform = basis;
    return mask;
}

// The jaw and a forehead band above the brows.
inline std::vector<cv::Point> face_hull(const std::vector<float>& l) {
    const float eye_to_chin = l[2 * 8 + 1] - mean_of(l, 36, 48).y;
    std::vector<cv::Point> outline = points_of(l, 0, 17);
    const auto band = points_of(l, 17, 27, {0.0f, -0.2f * eye_to_chin});
    outline.insert(outline.end(), band.begin(), band.end());
    std::vector<cv::Point> hull;
    cv::convexHull(outline, hull);
    return hull;
}

// The mouth opening 60-67, its points scaled about their centre.
inline std::vector<cv::Point> mouth_opening(const std::vector<float>& l, float scale) {
    const cv::Point2f c = mean_of(l, 60, 68);
    std::vector<cv::Point> p;
    for (int i = 60; i < 68; ++i) {
        const cv::Point2f q(l[std::size_t(2 * i)], l[std::size_t(2 * i + 1)]);
        p.emplace_back(scale == 1.0f ? q : c + scale * (q - c));
    }
    return p;
}

// The masks drawn from landmarks: lips ring 48-59 (opening 60-67), face hull of the jaw plus a
// forehead band, brows 17-21 and 22-26, eye discs round 36-41 and 42-47, neck below the chin.
inline void add_masks(frame_data& frame, const std::vector<float>& l, const masks_present& present) {
    const full_image_t& image = frame.get_data<full_image_t>();
    const transformation basis = image.basis_transform;
    const int width = int(image.get_format().width), height = int(image.get_format().height);
    const auto canvas = [&] { return cv::Mat(cv::Mat::zeros(height, width, CV_8U)); };
    if (present.lips) {
        cv::Mat m = canvas();
        cv::fillPoly(m, std::vector<std::vector<cv::Point>>{points_of(l, 48, 60)}, 255);
        if (present.open_mouth)
            cv::fillPoly(m, std::vector<std::vector<cv::Point>>{mouth_opening(l, present.opening_scale)}, 0);
        frame.add_new_data<byte_mask_event<463>>(as_mask(m, basis));
    }
    if (present.face) {
        cv::Mat m = canvas();
        cv::fillConvexPoly(m, face_hull(l), 255);
        frame.add_new_data<byte_mask_event<477>>(as_mask(m, basis));
    }
    if (present.brows) {
        brows_mask brows;
        cv::Mat left = canvas(), right = canvas();
        cv::polylines(left, std::vector<std::vector<cv::Point>>{points_of(l, 17, 22)}, false, 255, 5);
        cv::polylines(right, std::vector<std::vector<cv::Point>>{points_of(l, 22, 27)}, false, 255, 5);
        brows.left = as_mask(left, basis);
        brows.right = as_mask(right, basis);
        frame.add_data(make_unique_event<brows_mask>(std::move(brows)));
    }
    if (present.eyes) {
        const auto disc = [&](float fraction) {
            cv::Mat left = canvas(), right = canvas();
            const float r = fraction * (l[2 * 39] - l[2 * 36]) / 2;
            cv::circle(left, mean_of(l, 42, 48), int(r), 255, cv::FILLED);
            cv::circle(right, mean_of(l, 36, 42), int(r), 255, cv::FILLED);
            return std::make_pair(as_mask(left, basis), as_mask(right, basis));
        };
        eyes_corneosclera_mask sclera;
        std::tie(sclera.left, sclera.right) = disc(1.0f);
        eyes_iris_mask iris;
        std::tie(iris.left, iris.right) = disc(0.5f);
        eyes_pupil_mask pupil;
        std::tie(pupil.left, pupil.right) = disc(0.2f);
        frame.add_data(make_unique_event<eyes_corneosclera_mask>(std::move(sclera)));
        frame.add_data(make_unique_event<eyes_iris_mask>(std::move(iris)));
        frame.add_data(make_unique_event<eyes_pupil_mask>(std::move(pupil)));
    }
    if (present.neck) {
        cv::Mat m = canvas();
        const cv::Point chin = points_of(l, 8, 9)[0];
        cv::rectangle(m, cv::Rect(chin.x - 40, chin.y + 10, 80, height), 255, cv::FILLED);
        frame.add_new_data<byte_mask_event<479>>(as_mask(m, basis));
    }
}

} // namespace vnt::test
