/*
 * Refits the 20 mouth landmarks to the outline of a lips mask. fit_lips_contour samples the outer
 * contour, tries a range of starting points on it and keeps the placing of the 12 outer points
 * whose lips_shape_signature is closest to that of the current landmarks. map_inner_lips then
 * carries the 8 inner points along, and a hole in the mask, if there is one, draws six of them
 * onto its edge. When the mask or the match is unusable, the mouth landmarks come back as they
 * were.
 */
#include "vnt/recognizer/internal/features/face/lips_contour_fit.hpp"

#include <cmath>
#include <limits>

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

#include "vnt/utils/error.hpp"

namespace vnt::features {

namespace {

constexpr float max_signature_distance = 0.2f;
constexpr int outer_samples = 100;
constexpr int opening_samples = 50;

std::vector<float> unchanged(const std::vector<float>& landmarks) {
    return {landmarks.begin() + 2 * 48, landmarks.begin() + 2 * 68};
}

std::vector<cv::Point> landmark_points(const std::vector<float>& landmarks, int first, int end) {
    std::vector<cv::Point> out;
    for (int i = first; i < end; ++i)
        out.emplace_back(int(landmarks[std::size_t(2 * i)]), int(landmarks[std::size_t(2 * i + 1)]));
    return out;
}

std::vector<double> uniform_params(int count) {
    std::vector<double> out(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) out[std::size_t(k)] = double(k) / double(count - 1);
    return out;
}

double distance(cv::Point a, cv::Point b) { return std::hypot(double(a.x - b.x), double(a.y - b.y)); }

} // namespace

// The 12 outer points form 66 pairs; the pair (0, 6) serves as the unit, which leaves 65. Moving,
// turning or scaling the mouth changes the values only by pixel rounding. Coincident corners give
// infinity, which signature_distance passes on, so such a candidate cannot win.
std::array<float, 65> lips_shape_signature(const std::vector<cv::Point>& p) {
    std::array<float, 65> out{};
    const auto unit = float(distance(p[0], p[6]));
    std::size_t n = 0;
    for (std::size_t i = 0; i < 12; ++i)
        for (std::size_t j = i + 1; j < 12; ++j) {
            if (i == 0 && j == 6) continue;
            out[n++] = unit > 0.0f ? float(distance(p[i], p[j])) / unit : std::numeric_limits<float>::infinity();
        }
    return out;
}

float signature_distance(const std::array<float, 65>& a, const std::array<float, 65>& b) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return std::isfinite(sum) ? sum : std::numeric_limits<float>::infinity();
}

// Parameters must not decrease, because the segment search only moves forward. One that no segment
// contains leaves its point at (0, 0).
std::vector<cv::Point> resample_polyline(const std::vector<cv::Point>& q, const std::vector<double>& params) {
    std::vector<cv::Point> out(params.size(), cv::Point(0, 0));
    if (q.empty()) return out;
    std::vector<double> u(q.size(), 0.0);
    for (std::size_t i = 1; i < q.size(); ++i) u[i] = u[i - 1] + distance(q[i - 1], q[i]);
    const double total = u.back();
    if (total > 0.0)
        for (double& v : u) v /= total;
    std::size_t j = 1;
    for (std::size_t k = 0; k < params.size(); ++k) {
        const double t = params[k];
        std::size_t found = j;
        while (found < q.size() && !(u[found - 1] <= t && t <= u[found])) ++found;
        if (found >= q.size()) continue;
        j = found;
        const double span = u[j] - u[j - 1];
        // A segment of zero length (repeated points) gives its first point.
        const double f = span > 0.0 ? (t - u[j - 1]) / span : 0.0;
        out[k] = cv::Point(cvRound(q[j - 1].x * (1.0 - f)) + cvRound(q[j].x * f),
                           cvRound(q[j - 1].y * (1.0 - f)) + cvRound(q[j].y * f));
    }
    return out;
}

// Finds the 2x2 matrix that best takes the shifted outer points to the fitted ones by least
// squares, then applies it to the inner points. The only translation is shift, which brings the
// first points together. outer and fitted must be equally long and not empty.
inner_lips_map map_inner_lips(const std::vector<cv::Point>& outer, const std::vector<cv::Point>& fitted,
                              const std::vector<cv::Point>& inner) {
    const cv::Point shift = fitted[0] - outer[0];
    Eigen::MatrixXd q(outer.size(), 2), b(fitted.size(), 2);
    for (std::size_t i = 0; i < outer.size(); ++i) {
        const auto r = Eigen::Index(i);
        q(r, 0) = outer[i].x + shift.x;
        q(r, 1) = outer[i].y + shift.y;
        b(r, 0) = fitted[i].x;
        b(r, 1) = fitted[i].y;
    }
    const Eigen::Matrix2d qtq = q.transpose() * q;
    // The pseudo-inverse still gives a result when the points lie on a line through the origin and
    // qtq has no inverse.
    const Eigen::Matrix2d pinv = Eigen::CompleteOrthogonalDecomposition<Eigen::Matrix2d>(qtq).pseudoInverse();
    const Eigen::Matrix2d x = pinv * (q.transpose() * b);
    inner_lips_map out;
    for (const cv::Point& g : inner) {
        const double gx = g.x + shift.x, gy = g.y + shift.y;
        out.points.emplace_back(int(gx * x(0, 0) + gy * x(1, 0)), int(gx * x(0, 1) + gy * x(1, 1)));
    }
    out.det = x(0, 0) * x(1, 1) - x(0, 1) * x(1, 0);
    return out;
}

std::vector<float> fit_lips_contour(const cv::Mat& mask, const std::vector<float>& landmarks, cv::Rect rect) {
    VNT_CHECK_MSG(landmarks.size() >= 136, "The lips fit needs 68 landmarks");
    if (mask.empty()) return unchanged(landmarks);
    cv::Mat thresholded = mask.clone();
    // findContours counts each non-zero byte as inside, so a weak value such as 0.2, which would
    // become 51, has to be zeroed first.
    thresholded.setTo(0.0f, mask < 0.5f);
    cv::Mat bytes;
    thresholded.convertTo(bytes, CV_8U, 255.0);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(bytes, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty() || contours.size() > 2) return unchanged(landmarks);
    // Only an offset is added, so one mask pixel must equal one landmark unit.
    for (auto& contour : contours)
        for (auto& p : contour) p += rect.tl();

    // The outer contour, sampled and reversed.
    const std::vector<cv::Point> a0 = resample_polyline(contours[0], uniform_params(outer_samples));
    // The search below shifts the start but not the direction, so the contour must already run the
    // same way round as points 48-59.
    const std::vector<cv::Point> r(a0.rbegin(), a0.rend());

    const std::vector<cv::Point> p = landmark_points(landmarks, 48, 60);
    if (p[0] == p[6]) return unchanged(landmarks);
    const auto sigma_p = lips_shape_signature(p);
    std::vector<double> w(12, 0.0);
    {
        std::vector<cv::Point> closed = p;
        closed.push_back(p[0]);
        std::vector<double> u(closed.size(), 0.0);
        for (std::size_t i = 1; i < closed.size(); ++i) u[i] = u[i - 1] + distance(closed[i - 1], closed[i]);
        for (std::size_t i = 0; i < 12; ++i) w[i] = u.back() > 0.0 ? u[i] / u.back() : u[i];
    }

    std::vector<cv::Point> c = r;
    c.push_back(r[0]);
    std::vector<cv::Point> best = resample_polyline(c, w);
    float e_best = signature_distance(sigma_p, lips_shape_signature(best));
    constexpr int n = outer_samples;
    // Tries 25 starts, up to 12 samples either way. Adding 2 * n keeps the index positive: s =
    // -12, g = 0 gives 188 % 100 = 88, and g = 100 gives 88 again, which closes the ring.
    for (int s = -n / 8; s <= n / 8; ++s) {
        for (int g = 0; g <= n; ++g) c[std::size_t(g)] = r[std::size_t((s + g + 2 * n) % n)];
        std::vector<cv::Point> h = resample_polyline(c, w);
        const float e = signature_distance(sigma_p, lips_shape_signature(h));
        if (e < e_best) {
            best = std::move(h);
            e_best = e;
        }
    }
    if (!(e_best <= max_signature_distance)) return unchanged(landmarks);

    inner_lips_map inner = map_inner_lips(p, best, landmark_points(landmarks, 60, 68));
    // A negative determinant means that the mapping mirrors the mouth.
    if (inner.det < 0.0) return unchanged(landmarks);

    // Contour 0 is the parent of contour 1, so the latter is a hole in the lips and not a second
    // patch.
    if (contours.size() == 2 && hierarchy[1][3] == 0) {
        const std::vector<cv::Point> opening = resample_polyline(contours[1], uniform_params(opening_samples));
        constexpr int rows[6][3] = {{1, 2, 1}, {2, 3, 3}, {3, 4, 5}, {5, 8, 7}, {6, 9, 9}, {7, 10, 11}};
        for (const auto& row : rows) {
            const cv::Point pa = best[std::size_t(row[1])], pb = best[std::size_t(row[2])];
            // A third of the way from pa to pb: (30, 10) and (24, 12) give (28, 11). Rows with
            // equal indices aim at the outer point itself. Inner points 0 and 4 are in no row and
            // keep their mapped place.
            const cv::Point target(int(std::lround((2.0 * pa.x + pb.x) / 3.0)),
                                   int(std::lround((2.0 * pa.y + pb.y) / 3.0)));
            double nearest = std::numeric_limits<double>::infinity();
            for (const cv::Point& o : opening) {
                const double d = distance(o, target);
                if (d < nearest) {
                    nearest = d;
                    inner.points[std::size_t(row[0])] = o;
                }
            }
        }
    }

    std::vector<float> out;
    out.reserve(40);
    for (const cv::Point& pt : best) out.insert(out.end(), {float(pt.x), float(pt.y)});
    for (const cv::Point& pt : inner.points) out.insert(out.end(), {float(pt.x), float(pt.y)});
    return out;
}

} // namespace vnt::features
