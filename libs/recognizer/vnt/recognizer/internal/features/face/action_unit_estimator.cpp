/*
 * Estimates facial action unit weights from face mesh vertices. Eyes, brows and pucker are
 * measured directly, while nose, jaw and mouth compare vertex offsets from a rest shape with known
 * patterns: a selection step picks the plausible patterns and a least-squares solve weighs them.
 * The regions run in a fixed order because the mouth builds on the jaw result and the head-turn
 * damping comes last. The state object carries the eye smoothing, the brow rest position and the
 * head angle filter between calls, so one state must follow one face.
 */
#include "vnt/recognizer/internal/features/face/action_unit_estimator.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "vnt/head_model/action_unit_tables.hpp"

namespace vnt {

namespace data = action_unit_data;

namespace {

// Indices into the weight array w. Only units addressed by name appear; others are reached through
// the unit tables of the regions. The plain number ranges in the yaw damping rely on the same
// layout.
enum unit : int {
    brow_down_right = 0,
    brow_down_left = 1,
    brow_inner_up = 2,
    brow_outer_up_right = 3,
    brow_outer_up_left = 4,
    jaw_open = 11,
    mouth_close = 12,
    mouth_funnel = 13,
    mouth_pucker = 14,
    mouth_smile_right = 17,
    mouth_smile_left = 18,
    eye_blink_right = 37,
    eye_blink_left = 38,
    eye_wide_right = 39,
    eye_wide_left = 40,
};

// Vertices are stored as x, y, z triples, so vertex 2 has its x at index 6 and its y at 7.
float x_of(const float* v, int i) { return v[3 * i]; }
float y_of(const float* v, int i) { return v[3 * i + 1]; }

// Lays the rows one after another, which is the layout that the solver and the selection index as
// row x n + column.
template <std::size_t rows, std::size_t n>
std::vector<float> flat(const std::array<std::array<float, n>, rows>& table) {
    std::vector<float> out;
    out.reserve(rows * n);
    for (const auto& row : table) out.insert(out.end(), row.begin(), row.end());
    return out;
}

const std::vector<float>& nose_patterns() {
    // Built on the first call and kept for the rest of the program, so the pointers handed to the
    // solver stay valid; the other tables work the same way.
    static const std::vector<float> v = flat(data::nose_patterns);
    return v;
}
const std::vector<float>& jaw_patterns() {
    static const std::vector<float> v = flat(data::jaw_patterns);
    return v;
}
const std::vector<float>& jaw_selection() {
    static const std::vector<float> v = flat(data::jaw_selection);
    return v;
}
const std::vector<float>& mouth_patterns() {
    static const std::vector<float> v = flat(data::mouth_patterns);
    return v;
}
const std::vector<float>& mouth_selection() {
    static const std::vector<float> v = flat(data::mouth_selection);
    return v;
}

// Eye openness: the first two y values minus the last two.
float openness(const float* v, const std::array<int, 4>& ids) {
    return y_of(v, ids[0]) + y_of(v, ids[1]) - y_of(v, ids[2]) - y_of(v, ids[3]);
}

float mean_y(const float* v, const std::array<int, 5>& ids) {
    float sum = 0.f;
    for (const int i : ids) sum += y_of(v, i);
    return sum / 5.f;
}

} // namespace

void smooth_head_angles(action_unit_state& s, float a0, float a1, float a2, float* out0, float* out1, float* out2,
                        bool reset) {
    // A reset makes this call pass its input straight through and start the filter from it.
    if (reset) s.angles_first = true;
    const float in[3] = {a0, a1, a2};
    float* out[3] = {out0, out1, out2};
    if (s.angles_first) {
        for (int i = 0; i < 3; ++i) {
            s.angle_current[std::size_t(i)] = in[i];
            s.angle_previous[std::size_t(i)] = in[i];
            *out[i] = in[i];
        }
        s.angles_first = false;
        return;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // The filter strength comes from the last step of the output, not from the new input. At
        // rest alpha is about 0.01, which holds back jitter; after a step of 0.01 it is about
        // 0.83, so a real turn is followed quickly once it has begun.
        const float d = std::abs(s.angle_current[i] - s.angle_previous[i]);
        const float alpha = 1.f / (1.f / (500.f * d + 0.01f) + 1.f);
        const float result = (in[i] - s.angle_current[i]) * alpha + s.angle_current[i];
        s.angle_previous[i] = s.angle_current[i];
        s.angle_current[i] = result;
        *out[i] = result;
    }
}

// A damping curve that is the same for both directions: about 1 at 0, 0.527 at 0.45 either way,
// falling towards 0.027 but not to 0.
float brow_yaw_factor(float x) {
    const double v = x;
    if (v >= 0) return static_cast<float>(1.027 - 1.0 / (1.0 + std::exp(-8.0 * (v - 0.45))));
    return static_cast<float>(1.0 / (1.0 + std::exp(-8.0 * (v + 0.45))) + 0.027);
}

float mouth_yaw_factor(float x) {
    // The fourth power keeps the factor near 1 for small turns and then drops it fast: 0.5 at 0.3
    // and about 0.06 at 0.6.
    float q = (x / 0.3f) * (x / 0.3f);
    q = q * q;
    return static_cast<float>(1.0 / (static_cast<double>(q) + 1.0));
}

bool detect_active_units(const std::vector<float>& sample, const float* selection, int count,
                         std::vector<int>& active) {
    // Sized and cleared before the early return, so the caller gets a valid all-zero list even
    // when the sample is too small to judge.
    active.assign(std::size_t(std::max(count, 0)), 0);
    float norm2 = 0.f;
    for (const float v : sample) norm2 += v * v;
    if (!(norm2 >= data::degeneracy_threshold)) return false; // also NaN
    const float length = std::sqrt(norm2);
    const std::size_t n = sample.size();
    bool any = false;
    for (int r = 0; r < count; ++r) {
        float dot = 0.f;
        // Dividing by the length makes the test depend on the direction of the offsets and not on
        // their strength, which the solver measures later.
        for (std::size_t k = 0; k < n; ++k) dot += selection[std::size_t(r) * n + k] * (sample[k] / length);
        if (dot > data::selection_threshold) {
            active[std::size_t(r)] = 1;
            any = true;
        }
    }
    return any;
}

// Finds the weights with which the active patterns, added up, come closest to the sample. Inactive
// patterns keep weight 0, and no active pattern or no usable column leaves all at 0. The sample's
// length must equal the length of a pattern row.
void solve_unit_weights(std::vector<float>& result, const std::vector<float>& sample, const float* patterns,
                        const std::vector<int>& active, const float* component_weights) {
    result.assign(active.size(), 0.f);
    std::vector<std::size_t> rows;
    for (std::size_t l = 0; l < active.size(); ++l)
        if (active[l] != 0) rows.push_back(l);
    if (rows.empty()) return;
    const std::size_t n = sample.size();
    std::vector<std::size_t> columns;
    for (std::size_t m = 0; m < n; ++m) {
        float largest = 0.f;
        // Columns that no active pattern moves noticeably are left out, since they say nothing
        // about the weights.
        for (const auto l : rows) largest = std::max(largest, std::abs(patterns[l * n + m]));
        if (largest >= data::solver_column_threshold) columns.push_back(m);
    }
    if (columns.empty()) return;
    const auto a = Eigen::Index(rows.size()), k = Eigen::Index(columns.size());
    Eigen::MatrixXf m(a, k);
    Eigen::VectorXf b(k);
    for (Eigen::Index c = 0; c < k; ++c) {
        b(c) = sample[columns[std::size_t(c)]];
        for (Eigen::Index j = 0; j < a; ++j) m(j, c) = patterns[rows[std::size_t(j)] * n + columns[std::size_t(c)]];
    }
    Eigen::VectorXf s;
    if (component_weights) {
        Eigen::VectorXf w(k);
        for (Eigen::Index c = 0; c < k; ++c) w(c) = component_weights[columns[std::size_t(c)]];
        const Eigen::MatrixXf mw = m * w.asDiagonal();
        const Eigen::MatrixXf normal = mw * m.transpose();
        // The weighted form solves the normal equations (M W Mᵀ) s = M W b. The pseudo-inverse
        // still gives an answer when patterns depend on each other, where a plain inverse would
        // fail.
        s = Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXf>(normal).pseudoInverse() * (mw * b);
    } else {
        const Eigen::MatrixXf mt = m.transpose();
        s = Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXf>(mt).pseudoInverse() * b;
    }
    // Weights are limited one by one after the solve, without solving again: 1.5 becomes 1 and
    // -0.2 becomes 0.
    for (Eigen::Index j = 0; j < a; ++j) result[rows[std::size_t(j)]] = std::clamp(s(j), 0.f, 1.f);
}

void estimate_action_units(action_unit_state& st, const float* vertices, const float* stable, float* w, float shape0,
                           std::array<float, 3> angles, bool reset) {
    // Regions whose selection finds nothing write no weights, so they rely on this zero fill.
    std::fill(w, w + data::unit_count, 0.f);
    const float a1 = angles[1];

    // Eyes (side 0 left, 1 right).
    const float open[2] = {openness(stable, data::eye_openness_left), openness(stable, data::eye_openness_right)};
    const int blink_unit[2] = {eye_blink_left, eye_blink_right};
    const int wide_unit[2] = {eye_wide_left, eye_wide_right};
    float difference[2];
    for (int side = 0; side < 2; ++side) {
        const float o = open[side];
        float blink = 0.f, wide = 0.f;
        // Blink and wide share one signed value: at the threshold both are 0, below it blink grows
        // to 1 at openness 0, above it wide grows to 1 over the span.
        if (o < data::eye_blink_threshold)
            blink = o < 0.f ? 1.f : 1.f - o / data::eye_blink_threshold;
        else
            wide = std::min((o - data::eye_blink_threshold) / data::eye_wide_span, 1.f);
        difference[side] = blink - wide;
    }
    if (st.eyes_first || reset) {
        st.eyes_first = false;
        // Starting from the current value makes the step computed below 0, so the stored step
        // needs no reset of its own.
        st.eye_smoothed = {difference[0], difference[1]};
    }
    for (std::size_t side = 0; side < 2; ++side) {
        const float last = st.eye_step[side];
        // Uses the previous step: alpha is 0.67 after no movement and 0.83 after a step of 1, so a
        // moving lid is followed more closely.
        const float alpha = 1.f / (1.f / (3.f * last * last + 2.f) + 1.f);
        st.eye_step[side] = (difference[side] - st.eye_smoothed[side]) * alpha;
        st.eye_smoothed[side] += st.eye_step[side];
        const float sm = st.eye_smoothed[side];
        if (sm < 0.f) {
            w[wide_unit[side]] = -sm;
            w[blink_unit[side]] = 0.f;
        } else {
            w[blink_unit[side]] = sm;
            w[wide_unit[side]] = 0.f;
        }
    }

    // Nose.
    {
        std::vector<float> sample(5);
        for (std::size_t k = 0; k < 5; ++k) sample[k] = y_of(stable, data::nose_vertices[k]) - data::nose_rest[k];
        std::vector<float> r;
        // Both nose patterns are always active; there is no selection step here.
        solve_unit_weights(r, sample, nose_patterns().data(), {1, 1}, nullptr);
        for (std::size_t c = 0; c < 2; ++c) w[data::nose_units[c]] = r[c];
    }

    // Brows.
    {
        const float mean[2] = {mean_y(stable, data::brow_vertices_left), mean_y(stable, data::brow_vertices_right)};
        if (reset) {
            st.brow_frames = 0;
            st.brow_sum = {};
            st.brow_rest = {};
        }
        // The rest height is the running average of the first frames and then stays fixed until a
        // reset. On the first frame it equals the measured height, so both brow weights are 0.
        if (st.brow_frames < data::brow_rest_frames) {
            ++st.brow_frames;
            for (std::size_t side = 0; side < 2; ++side) {
                st.brow_sum[side] += mean[side];
                st.brow_rest[side] = st.brow_sum[side] / static_cast<float>(st.brow_frames);
            }
        }
        const int up_unit[2] = {brow_outer_up_left, brow_outer_up_right};
        const int down_unit[2] = {brow_down_left, brow_down_right};
        for (std::size_t side = 0; side < 2; ++side) {
            const float d = mean[side] - st.brow_rest[side];
            if (d > 0.f) {
                w[up_unit[side]] = std::min(data::brow_raise_gain * d, 1.f);
                w[down_unit[side]] = 0.f;
            } else {
                w[down_unit[side]] = std::min(-d, 1.f);
                w[up_unit[side]] = 0.f;
            }
        }
        // Must come before the damping loop, which covers units 0 to 4 and so would otherwise damp
        // the average twice.
        w[brow_inner_up] = static_cast<float>((double(w[brow_outer_up_left]) + double(w[brow_outer_up_right])) * 0.5);
        const float factor = brow_yaw_factor(a1);
        for (int u = 0; u <= 4; ++u) w[u] *= factor;
    }

    // Jaw.
    {
        std::vector<float> sample(30);
        for (std::size_t k = 0; k < 30; ++k) {
            const auto& c = data::jaw_components[k];
            sample[k] = (c.of == data::axis::x ? x_of(stable, c.vertex) : y_of(stable, c.vertex)) - data::jaw_rest[k];
        }
        std::vector<int> active;
        if (detect_active_units(sample, jaw_selection().data(), 3, active)) {
            std::vector<float> r;
            solve_unit_weights(r, sample, jaw_patterns().data(), active, nullptr);
            for (std::size_t c = 0; c < 3; ++c) w[data::jaw_units[c]] = r[c];
        }
        // Squaring holds back small openings: 0.5 becomes 0.25. The mouth step below reads this
        // squared value.
        w[jaw_open] = w[jaw_open] * w[jaw_open];
    }

    // Mouth.
    const auto& pattern0 = data::mouth_patterns[0];
    auto point_y = [&](int p) { return y_of(vertices, data::mouth_points[std::size_t(p)]); };
    {
        const float s = data::jaw_open_offset_per_shape0 * shape0 + data::jaw_open_offset + w[jaw_open];
        std::vector<float> sample(40);
        for (std::size_t k = 0; k < 40; ++k) {
            const int v = data::mouth_points[k / 2];
            // Removes the part of the offset explained by the open jaw, pattern 0 scaled by s, so
            // that the other mouth patterns are matched against what is left. Even k holds x and
            // odd k holds y of the same point.
            sample[k] = (k % 2 == 0 ? x_of(vertices, v) : y_of(vertices, v)) - data::mouth_rest[k] - s * pattern0[k];
        }
        float mean = 0.f;
        for (std::size_t k = 1; k < 40; k += 2) mean += sample[k];
        mean /= 20.f;
        // Subtracting the mean of the 20 y offsets removes a vertical shift of the whole mouth.
        for (std::size_t k = 1; k < 40; k += 2) sample[k] -= mean;

        std::vector<int> active;
        if (detect_active_units(sample, mouth_selection().data(), 12, active)) {
            // Pattern 1 stays out of the solve; its weight is measured from two lip points further
            // down.
            active[1] = 0;
            std::vector<float> r;
            solve_unit_weights(r, sample, mouth_patterns().data(), active, data::mouth_component_weights.data());
            float sum = 0.f;
            for (const auto& [upper, lower] : data::inner_lip_pairs) {
                const auto uy = std::size_t(2 * upper + 1), ly = std::size_t(2 * lower + 1);
                sum += (sample[uy] - sample[ly]) / (pattern0[uy] - pattern0[ly]);
            }
            double c = 1.0 - static_cast<double>(sum / -3.f / data::mouth_close_scale);
            c = std::clamp(c, 0.0, 1.0);
            // c is kept within 0..1, so this weight cannot exceed the jaw opening; a sum of 0
            // gives c = 1 and the full opening.
            r[0] = static_cast<float>(c * double(w[jaw_open]));
            // The share common to the last four weights is moved into weight 1. With 0.5, 0.3, 0.4
            // and 0.6, m is 0.3 and 0.2, 0, 0.1 and 0.3 remain.
            const float m = std::min({1.f, r[8], r[9], r[10], r[11]});
            for (std::size_t i = 8; i < 12; ++i) r[i] -= m;
            r[1] = std::clamp((point_y(14) - point_y(18)) / data::funnel_divisor + m, 0.f, 1.f);
            const double open_rest = 1.0 - double(w[jaw_open]);
            r[1] = static_cast<float>(double(r[1]) * open_rest);
            // These weights fade as the jaw opens: at an opening of 0.25 they keep 75 percent.
            for (std::size_t i = 6; i < 12; ++i) r[i] = static_cast<float>(double(r[i]) * open_rest);
            for (std::size_t i = 0; i < 12; ++i) {
                w[data::mouth_units[i]] = r[i];
                // The jaw is opened at least as far as the square of each mouth weight, so a
                // weight of 0.8 needs 0.64. The smile roots are taken afterwards and do not enter
                // this test.
                if (r[i] * r[i] > w[jaw_open]) w[jaw_open] = r[i] * r[i];
            }
            w[mouth_smile_right] = std::sqrt(w[mouth_smile_right]);
            w[mouth_smile_left] = std::sqrt(w[mouth_smile_left]);
            const float smile = (w[mouth_smile_right] + w[mouth_smile_left]) * 0.5f;
            // Has to read the jaw opening before the next line shrinks it. With jaw 0.6, close 0.2
            // and smile 0.5, close becomes 0.4 and the jaw then 0.3.
            w[mouth_close] = w[jaw_open] - (w[jaw_open] - w[mouth_close]) * (1.f - smile);
            w[jaw_open] = (1.f - smile) * w[jaw_open];
            w[mouth_funnel] = (1.f - smile) * w[mouth_funnel];
        }
    }

    // Pucker.
    {
        float perimeter = 0.f;
        for (int p = 0; p < 12; ++p) {
            // The first twelve mouth points form a closed ring; the modulo joins the last one to
            // the first.
            const int a = data::mouth_points[std::size_t(p)], b = data::mouth_points[std::size_t((p + 1) % 12)];
            const float dx = x_of(vertices, b) - x_of(vertices, a), dy = y_of(vertices, b) - y_of(vertices, a);
            perimeter += std::sqrt(dx * dx + dy * dy);
        }
        const float rest = data::pucker_rest_perimeter + data::pucker_rest_per_shape0 * shape0;
        // Written after the mouth solve, so this value replaces whatever that left in the unit. A
        // perimeter at or above rest gives 0.
        w[mouth_pucker] = std::sqrt(std::clamp((rest - perimeter) / data::pucker_divisor, 0.f, 1.f));
    }

    const float factor = mouth_yaw_factor(a1);
    // Applied last, so the blending above works on undamped weights. The jaw opening, unit 11, is
    // not in the list and keeps its value on a turned head.
    for (const int u : {12, 13, 14, 15, 16, 17, 18, 25, 26, 27, 28, 29, 30}) w[u] *= factor;
}

} // namespace vnt
