/*
 * Moves the eyelids, brow edges and lip lines of a head mesh onto face landmarks and spreads the
 * movement to nearby vertices. Each contour is projected to pixels, matched to its landmark
 * polyline by relative arc length and lifted back at its own depth, which gives one displacement
 * per point. The displacements are joined into a control list whose order the blend tables index;
 * control vertices take their entries directly and other vertices take weighted sums of three.
 * Both corrections edit the vertices in place and share one scratch object per thread, whose
 * contents last until the next correction.
 */
#include "frx.reproject/include/FRXContours.h"

#include <Eigen/QR>

#include <algorithm>
#include <array>

#include "vnt/head_model/eye_brow_tables.hpp"
#include "vnt/head_model/lip_tables.hpp"
#include "vnt/utils/error.hpp"

namespace frx {

namespace {

// Rows are the four taps, columns the powers t^3, t^2, t and 1. At t = 0.5 the weights are
// -0.0625, 0.5625, 0.5625, -0.0625; they sum to 1 for any t, so a constant contour is reproduced.
const Eigen::Matrix4f& catmull_rom_basis() {
    static const Eigen::Matrix4f basis = [] {
        Eigen::Matrix4f c;
        c << -0.5f, 1.0f, -0.5f, 0.0f, 1.5f, -2.5f, 0.0f, 1.0f, -1.5f, 2.0f, 0.5f, 0.0f, 0.5f, -0.5f, 0.0f, 0.0f;
        return c;
    }();
    return basis;
}

// Coinciding neighbours make a segment of zero length; it returns its start instead of dividing by
// zero.
float segment_t(float value, float x0, float x1) {
    const float length = x1 - x0;
    return length != 0.0f ? (value - x0) / length : 0.0f;
}

// The helpers write into caller-owned vectors, so that the corrections reuse their buffers from frame
// to frame; the public helpers wrap them with fresh vectors.

template <typename P>
void weighted_sum_into(std::span<const P> points, std::span<const float> weights, int k, std::vector<P>& out) {
    // One output per full group of k weights: seven weights with k = 3 give two points and the
    // last weight is ignored. A k of zero or less gives an empty result.
    out.assign(k > 0 ? weights.size() / std::size_t(k) : 0, P::Zero());
    VNT_CHECK(points.size() >= out.size() * std::size_t(k));
    for (std::size_t n = 0; n < out.size(); ++n)
        for (int j = 0; j < k; ++j) {
            const std::size_t i = n * std::size_t(k) + std::size_t(j);
            out[n] += points[i] * weights[i];
        }
}

// Output n = Σ_j points[indices[kn + j]] · weights[kn + j]: a gather and a weighted sum in one pass.
template <typename P>
void tapped_sum_into(const std::vector<P>& points, const Taps& taps, int k, std::vector<P>& out) {
    // k must be positive, and the tap indices must lie inside `points`; neither is checked here.
    out.assign(taps.weights.size() / std::size_t(k), P::Zero());
    for (std::size_t n = 0; n < out.size(); ++n)
        for (int j = 0; j < k; ++j) {
            const std::size_t i = n * std::size_t(k) + std::size_t(j);
            out[n] += points[std::size_t(taps.indices[i])] * taps.weights[i];
        }
}

// Indices count points, not floats: index 5 reads floats 10 and 11. There is no bounds check, so
// the corrections compare the landmark count with needed() beforehand.
void gather_2d_into(const std::vector<float>& a, std::span<const int> indices, Points2& out) {
    out.clear();
    for (int k : indices) out.emplace_back(a[2 * std::size_t(k)], a[2 * std::size_t(k) + 1]);
}

void gather_3d_into(const std::vector<float>& a, std::span<const int> indices, Points3& out) {
    out.clear();
    for (int k : indices) out.emplace_back(a[3 * std::size_t(k)], a[3 * std::size_t(k) + 1], a[3 * std::size_t(k) + 2]);
}

// Gives each point its share of the polyline's length. Segments of 5 and 6 give 0, 5/11 and 1. An
// empty input still yields a single 0, so back() is valid, and a total of zero leaves all entries
// at 0, which the matching tests for.
void arc_length_params_into(const Points2& points, std::vector<float>& u) {
    u.assign(std::max<std::size_t>(points.size(), 1), 0.0f);
    for (std::size_t i = 1; i < points.size(); ++i) u[i] = u[i - 1] + (points[i] - points[i - 1]).norm();
    const float total = u.back();
    if (total > 0)
        for (float& v : u) v /= total;
}

// Writes four indices and weights per position in g. The segment index i only moves forward, so g
// must ascend. x needs at least two entries once g has more than two, because inner positions read
// a neighbour on each side.
void catmull_rom_taps_into(const std::vector<float>& x, const std::vector<float>& g, Taps& taps) {
    const int n = int(g.size()), last = int(x.size()) - 1;
    taps.indices.clear();
    taps.weights.clear();
    const auto push = [&taps](std::array<int, 4> i, std::array<float, 4> w) {
        taps.indices.insert(taps.indices.end(), i.begin(), i.end());
        taps.weights.insert(taps.weights.end(), w.begin(), w.end());
    };
    int i = 0;
    for (int j = 0; j < n; ++j) {
        if (j == 0) {
            // The first and last positions are pinned to the end points whatever their values, so
            // the curve's ends are hit without rounding.
            push({0, 0, 0, 0}, {1, 0, 0, 0});
        } else if (j == n - 1) {
            push({last, last, last, last}, {1, 0, 0, 0});
        } else {
            while (i + 1 < last && g[std::size_t(j)] > x[std::size_t(i + 1)]) ++i;
            const float t = segment_t(g[std::size_t(j)], x[std::size_t(i)], x[std::size_t(i + 1)]);
            const Eigen::Vector4f w = catmull_rom_basis() * Eigen::Vector4f(t * t * t, t * t, t, 1.0f);
            // At the ends the missing outer neighbour is replaced by the one on the inner side.
            // With last = 4, segment 0 uses points 1, 0, 1, 2 and segment 3 uses 2, 3, 4, 3.
            push({i > 0 ? i - 1 : 1, i, i < last ? i + 1 : last, i < last - 1 ? i + 2 : last - 1},
                 {w[0], w[1], w[2], w[3]});
        }
    }
}

// The same forward walk and pinned ends as the cubic version, with two taps per position; q must
// ascend too.
void linear_taps_into(const std::vector<float>& x, const std::vector<float>& q, Taps& taps) {
    const int n = int(q.size()), last = int(x.size()) - 1;
    taps.indices.clear();
    taps.weights.clear();
    int i = 0;
    for (int j = 0; j < n; ++j) {
        if (j == 0) {
            taps.indices.insert(taps.indices.end(), {0, 0});
            taps.weights.insert(taps.weights.end(), {1, 0});
        } else if (j == n - 1) {
            taps.indices.insert(taps.indices.end(), {last, last});
            taps.weights.insert(taps.weights.end(), {1, 0});
        } else {
            while (i + 1 < last && q[std::size_t(j)] > x[std::size_t(i + 1)]) ++i;
            const float t = segment_t(q[std::size_t(j)], x[std::size_t(i)], x[std::size_t(i + 1)]);
            taps.indices.insert(taps.indices.end(), {i, i < last ? i + 1 : last});
            taps.weights.insert(taps.weights.end(), {1 - t, t});
        }
    }
}

// The working buffers of one contour match.
struct MatchScratch {
    // ut and us are the relative arc lengths of target and source; grid holds the even positions
    // at which the target is resampled.
    std::vector<float> ut, us, grid;
    Taps resample, interpolate;
    Points2 resampled;
};

// Returns the target's points at the source's arc-length fractions, so the two polylines may have
// different point counts. Both must run in the same direction, since start is matched to start.
void match_by_arc_length_into(const Points2& source, const Points2& target, MatchScratch& s, Points2& out) {
    if (target.empty()) {
        out.assign(source.size(), Eigen::Vector2f::Zero());
        return;
    }
    arc_length_params_into(target, s.ut);
    // Tested before any taps are built: a target with a single point also ends here, and the cubic
    // taps could not handle it.
    if (s.ut.back() <= 0.0f) { // a polyline of zero length
        out.assign(source.size(), target.front());
        return;
    }
    arc_length_params_into(source, s.us);
    // Four samples per source point: five points give 20 samples at steps of 1/19. An empty source
    // counts as one position, so n - 1 is never zero.
    const std::size_t n = 4 * s.us.size();
    s.grid.resize(n);
    for (std::size_t k = 0; k < n; ++k) s.grid[k] = float(double(k) / double(n - 1));
    catmull_rom_taps_into(s.ut, s.grid, s.resample);
    tapped_sum_into(target, s.resample, 4, s.resampled);
    // The smooth curve is already sampled densely, so linear interpolation is used to read it at
    // the source's positions.
    linear_taps_into(s.grid, s.us, s.interpolate);
    tapped_sum_into(s.resampled, s.interpolate, 2, out);
}

struct ContourScratch {
    MatchScratch match;
    std::vector<Eigen::Vector4f> clip;
    Points2 pixels, matched;
};

void reproject_contour_into(int half_w, int half_h, const Points3& p, const Points2& targets,
                            const Eigen::Matrix4f& mvp, const Eigen::Matrix4f& inverse, ContourScratch& s,
                            Points3& out) {
    const float hw = float(half_w), hh = float(half_h);
    s.clip.clear();
    s.pixels.clear();
    for (const auto& point : p) {
        const Eigen::Vector4f c = mvp * Eigen::Vector4f(point.x(), point.y(), point.z(), 1.0f);
        s.clip.push_back(c);
        // From -1..1 to pixels, with y turned downwards: x = 0.5 with a half width of 320 gives
        // 480. The lines that set `moved` undo exactly this, so the two must stay in step.
        s.pixels.emplace_back((c.x() / c.w() + 1) * hw, (1 - c.y() / c.w()) * hh);
    }
    match_by_arc_length_into(s.pixels, targets, s.match, s.matched);
    out.assign(p.size(), Eigen::Vector3f::Zero());
    for (std::size_t i = 0; i < p.size() && i < s.matched.size(); ++i) {
        const Eigen::Vector4f& c = s.clip[i];
        if (c.w() == 0.0f) continue; // no pixel of its own: it stays
        // Depth and divisor are kept and just x and y change, so the point slides parallel to the
        // image plane.
        Eigen::Vector4f moved = c;
        moved.x() = (s.matched[i].x() / hw - 1) * c.w();
        moved.y() = (1 - s.matched[i].y() / hh) * c.w();
        const Eigen::Vector4f q = inverse * moved;
        // No division by the fourth coordinate is needed with matrices like those of
        // Camera::matrices: changing clip x and y alone leaves it at 1.
        out[i] = q.head<3>() - p[i];
    }
}

// Everything one correction needs besides its arguments; one per thread, so that after the first
// face a correction allocates nothing.
struct FitScratch {
    // contour_displacements fills contour and targets while it reads mesh and writes a lid, brow
    // or lip list, so these buffers must stay separate.
    ContourScratch contour;
    Points2 targets;
    Points3 mesh, triple_points;
    std::array<Points3, 4> lids, brows, lips;
    Points3 control, blend;
};

// Each call on a thread returns the same object, so a reference into it must not be kept across
// corrections.
FitScratch& fit_scratch() {
    thread_local FitScratch scratch;
    return scratch;
}

// The larger index of a table plus one (0 for an empty table).
int needed(std::span<const int> indices) {
    int top = 0;
    for (int i : indices) top = std::max(top, i + 1);
    return top;
}

template <std::size_t n>
int needed(const std::array<std::span<const int>, n>& tables) {
    int top = 0;
    for (const auto& t : tables) top = std::max(top, needed(t));
    return top;
}

struct Projection {
    int half_w, half_h;
    Eigen::Matrix4f mvp, inverse;
};

Projection projection_of(const Eigen::Matrix4f& model_view, const Eigen::Matrix4f& projection, int width, int height) {
    // From 2 pixels up both halves are at least 1; they are divisors when pixels are turned back
    // into clip coordinates.
    VNT_CHECK_MSG(width >= 2 && height >= 2, "A contour correction needs a frame of at least 2 x 2 pixels");
    Projection p;
    // The half size is cut to a whole number: a width of 641 gives 320.
    p.half_w = int(float(width) * 0.5f);
    p.half_h = int(float(height) * 0.5f);
    p.mvp = projection * model_view;
    // The pseudo-inverse: a singular product still gives a matrix.
    p.inverse = Eigen::CompleteOrthogonalDecomposition<Eigen::Matrix4f>(p.mvp).pseudoInverse();
    return p;
}

// The displacements of the head mesh's contour points onto their targets.
void contour_displacements(const Projection& p, const Points3& mesh, const std::vector<float>& landmarks,
                           std::span<const int> landmark_table, FitScratch& s, Points3& out) {
    gather_2d_into(landmarks, landmark_table, s.targets);
    reproject_contour_into(p.half_w, p.half_h, mesh, s.targets, p.mvp, p.inverse, s.contour, out);
}

void append_without_last(Points3& control, const Points3& d) {
    // The last point of a line is the corner where its partner starts, so keeping it would list
    // the corner twice. The test is needed because end() - 1 is invalid on an empty list.
    if (!d.empty()) control.insert(control.end(), d.begin(), d.end() - 1);
}

// vertex += Σ_j weight_j × control entry_j for every row, all sums taken before any is added.
void blend(std::vector<float>& vertices, std::span<const int> rows, std::span<const int> controls,
           std::span<const float> weights, const Points3& control, Points3& sums) {
    // controls and weights hold three entries per row. Control indices are not checked; the
    // callers pad the list to control_count before this runs.
    sums.assign(rows.size(), Eigen::Vector3f::Zero());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t j = 0; j < 3; ++j) sums[r] += control[std::size_t(controls[3 * r + j])] * weights[3 * r + j];
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < 3; ++c) vertices[3 * std::size_t(rows[r]) + c] += sums[r][Eigen::Index(c)];
}

void scatter_add_span(std::vector<float>& flat, std::span<const int> indices, const Points3& d) {
    // Needs at least as many displacements as indices. Extra displacements are ignored, and a
    // repeated index receives the sum of its entries.
    for (std::size_t i = 0; i < indices.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c) flat[3 * std::size_t(indices[i]) + c] += d[i][Eigen::Index(c)];
}

// Views of the head model's tables. The lip contours' landmark tables and the eye rings' offsets are
// read straight from the head-model module.
EyeBrowTables make_eye_brow_tables() {
    // The order is upper then lower, one side after the other. The corner averaging takes 0 and 2
    // as upper lines with their lower partner next to them, and the yaw fade takes 0, 1 and 2, 3
    // as sides.
    EyeBrowTables t;
    t.lid_vertices = {r_eye_up_verts, r_eye_dn_verts, l_eye_up_verts, l_eye_dn_verts};
    t.lid_landmarks = {r_eye_up_lms, r_eye_dn_lms, l_eye_up_lms, l_eye_dn_lms};
    t.brow_triangles = {r_brow_up_tris, r_brow_dn_tris, l_brow_up_tris, l_brow_dn_tris};
    t.brow_weights = {brow_up_weights, brow_dn_weights, brow_up_weights, brow_dn_weights};
    t.brow_landmarks = {r_brow_up_lms, r_brow_dn_lms, l_brow_up_lms, l_brow_dn_lms};
    t.control_vertices = eye_control_vertices;
    t.control_count = eye_control_count;
    t.blend_vertices = eye_blend_vertices;
    t.blend_controls = eye_blend_controls;
    t.blend_weights = eye_blend_weights;
    t.ring_vertices = eye_ring_verts;
    t.ring_sources = eye_ring_sources;
    t.ring_weights = eye_ring_weights;
    t.ring_offsets = eye_ring_offsets;
    // Besides the size check, this count gives the mirrored vertex in the ring step, so it must
    // fit the mesh's numbering.
    t.vertex_count = 3308;
    return t;
}

LipTables make_lip_tables() {
    LipTables t;
    // Outer line pair first, then the inner pair, each upper before lower; the corner averaging in
    // fit_lip_contours depends on it.
    t.contour_vertices = {ext_mouth_up_verts, ext_mouth_dn_verts, int_mouth_up_verts, int_mouth_dn_verts};
    t.contour_landmarks = {ext_mouth_up_lms, ext_mouth_dn_lms, int_mouth_up_lms, int_mouth_dn_lms};
    t.control_vertices = lip_control_vertices;
    t.control_count = lip_control_count;
    t.blend_vertices = lip_blend_vertices;
    t.blend_controls = lip_blend_controls;
    t.blend_weights = lip_blend_weights;
    t.vertex_count = 3308;
    return t;
}

} // namespace

Points2 gather_points_2d(const std::vector<float>& a, const std::vector<int32_t>& indices) {
    Points2 out;
    out.reserve(indices.size());
    gather_2d_into(a, indices, out);
    return out;
}

Points3 gather_points_3d(const std::vector<float>& a, const std::vector<int32_t>& indices) {
    Points3 out;
    out.reserve(indices.size());
    gather_3d_into(a, indices, out);
    return out;
}

// Adds to what is there instead of replacing it, and returns the number of indices handled.
std::size_t scatter_add(std::vector<float>& flat, const std::vector<int32_t>& indices, const Points3& d) {
    scatter_add_span(flat, indices, d);
    return indices.size();
}

Points2 weighted_sum_2d(const Points2& points, const std::vector<float>& weights, int k) {
    Points2 out;
    weighted_sum_into<Eigen::Vector2f>(points, weights, k, out);
    return out;
}

Points3 weighted_sum_3d(const Points3& points, const std::vector<float>& weights, int k) {
    Points3 out;
    weighted_sum_into<Eigen::Vector3f>(points, weights, k, out);
    return out;
}

std::vector<float> arc_length_params(const Points2& points) {
    std::vector<float> u;
    arc_length_params_into(points, u);
    return u;
}

Taps catmull_rom_taps(const std::vector<float>& x, const std::vector<float>& g) {
    Taps taps;
    taps.indices.reserve(4 * g.size());
    taps.weights.reserve(4 * g.size());
    catmull_rom_taps_into(x, g, taps);
    return taps;
}

Taps linear_taps(const std::vector<float>& x, const std::vector<float>& q) {
    Taps taps;
    linear_taps_into(x, q, taps);
    return taps;
}

Points2 match_by_arc_length(const Points2& source, const Points2& target) {
    MatchScratch scratch;
    Points2 out;
    match_by_arc_length_into(source, target, scratch, out);
    return out;
}

Points3 reproject_contour(int half_w, int half_h, Points3 p, const Points2& targets, const Eigen::Matrix4f& mvp,
                          const Eigen::Matrix4f& inverse) {
    ContourScratch scratch;
    Points3 out;
    reproject_contour_into(half_w, half_h, p, targets, mvp, inverse, scratch, out);
    return out;
}

const EyeBrowTables& eye_brow_tables() {
    // Built on the first call and then shared; C++ makes this initialisation safe between threads.
    static const EyeBrowTables tables = make_eye_brow_tables();
    return tables;
}

const LipTables& lip_tables() {
    static const LipTables tables = make_lip_tables();
    return tables;
}

void fit_eye_brow_contours(std::vector<float>& vertices, const std::vector<float>& landmarks,
                           const std::vector<float>& brow_landmarks, const std::vector<float>& latents,
                           const Eigen::Matrix4f& model_view, const Eigen::Matrix4f& projection, int width,
                           int height) {
    fit_eye_brow_contours(eye_brow_tables(), vertices, landmarks, brow_landmarks, latents, model_view, projection,
                          width, height);
}

void fit_eye_brow_contours(const EyeBrowTables& t, std::vector<float>& vertices, const std::vector<float>& landmarks,
                           const std::vector<float>& brow_landmarks, const std::vector<float>& latents,
                           const Eigen::Matrix4f& model_view, const Eigen::Matrix4f& projection, int width,
                           int height) {
    // Every check runs before the first write to `vertices`, so a failed one leaves the mesh as it
    // was.
    VNT_CHECK_MSG(vertices.size() == 3 * std::size_t(t.vertex_count), "The eye correction needs the whole head mesh");
    VNT_CHECK_MSG(landmarks.size() >= 2 * std::size_t(needed(t.lid_landmarks)),
                  "The eye correction needs the eye landmarks");
    VNT_CHECK_MSG(brow_landmarks.size() >= 2 * std::size_t(needed(t.brow_landmarks)),
                  "The eye correction needs the brow landmarks");
    VNT_CHECK_MSG(latents.size() >= 2, "The eye correction needs the face's yaw");
    const Projection p = projection_of(model_view, projection, width, height);
    FitScratch& s = fit_scratch();

    // Brow edges (points on the mesh surface) and eyelids, in contour order.
    for (std::size_t b = 0; b < 4; ++b) {
        // Brow points are not vertices: each is a weighted sum of three gathered vertices, so
        // three indices and three weights go with every point.
        gather_3d_into(vertices, t.brow_triangles[b], s.triple_points);
        weighted_sum_into<Eigen::Vector3f>(s.triple_points, t.brow_weights[b], 3, s.mesh);
        contour_displacements(p, s.mesh, brow_landmarks, t.brow_landmarks[b], s, s.brows[b]);
    }
    for (std::size_t e = 0; e < 4; ++e) {
        gather_3d_into(vertices, t.lid_vertices[e], s.mesh);
        contour_displacements(p, s.mesh, landmarks, t.lid_landmarks[e], s, s.lids[e]);
    }

    // Each eye corner takes the mean of the two lids that meet there.
    for (std::size_t up : {0u, 2u}) {
        Points3& upper = s.lids[up];
        Points3& lower = s.lids[up + 1];
        if (upper.empty() || lower.empty()) continue;
        // The lower line runs back towards the upper one's start, hence first is paired with last.
        // The two back() entries stay unaveraged, which has no effect because they are dropped
        // when the control list is built.
        upper[0] = (upper[0] + lower.back()) * 0.5f;
        lower[0] = (lower[0] + upper.back()) * 0.5f;
    }

    // The far brow fades with the yaw; at |yaw| >= 0.5 it is not corrected at all.
    const float yaw = latents[1];
    // The factor falls with the square of the yaw: 0.25 leaves 1 - 0.0625 / 0.25 = 0.75. At yaw 0
    // it is 1, so the choice of side makes no difference there.
    const float f = 1.0f - std::min(yaw * yaw / 0.25f, 1.0f);
    for (std::size_t b : yaw < 0 ? std::array<std::size_t, 2>{0, 1} : std::array<std::size_t, 2>{2, 3})
        for (Eigen::Vector3f& d : s.brows[b]) d *= f;

    Points3& control = s.control;
    control.clear();
    // The entry order is fixed by the blend tables: the lids, then brows 0, 2, 1, 3, then the
    // point between the brows. Reordering would apply displacements to the wrong vertices.
    for (const Points3& lid : s.lids) append_without_last(control, lid);
    const std::size_t lid_entries = control.size();
    for (std::size_t b : {0u, 2u, 1u, 3u}) control.insert(control.end(), s.brows[b].begin(), s.brows[b].end());
    Eigen::Vector3f mid_brow = Eigen::Vector3f::Zero();
    // The point between the brows follows the last points of both upper brow lines, in height
    // only. If either line is empty it does not move.
    if (!s.brows[0].empty() && !s.brows[2].empty()) mid_brow = (s.brows[0].back() + s.brows[2].back()) * 0.5f;
    mid_brow.x() = 0.0f;
    mid_brow.z() = 0.0f;
    control.push_back(mid_brow);
    // The control vertices pair with the first entries of the list and may not reach past the
    // lids; brow entries act on the mesh through the blend alone.
    VNT_CHECK_MSG(control.size() <= t.control_count && t.control_vertices.size() <= lid_entries,
                  "The eye tables' control list is too short for their contours");
    // Padding entries are zero, so a blend row that refers to one gets no movement from it.
    control.resize(t.control_count, Eigen::Vector3f::Zero());

    scatter_add_span(vertices, t.control_vertices, control);
    blend(vertices, t.blend_vertices, t.blend_controls, t.blend_weights, control, s.blend);

    // The rings, strictly in order: each row reads a source that earlier rows may have moved.
    const std::size_t mirror = std::size_t(t.vertex_count - 1);
    for (std::size_t k = 0; k < t.ring_vertices.size(); ++k) {
        const std::size_t a = std::size_t(t.ring_vertices[k]), b = std::size_t(t.ring_sources[k]);
        const float w = t.ring_weights[k], ox = t.ring_offsets[k][0], oy = t.ring_offsets[k][1];
        // Each ring vertex moves towards its source plus an offset: w = 0 keeps it and w = 1 puts
        // it there. z is not touched.
        vertices[3 * a] = (1 - w) * vertices[3 * a] + (vertices[3 * b] + ox) * w;
        vertices[3 * a + 1] = (1 - w) * vertices[3 * a + 1] + (vertices[3 * b + 1] + oy) * w;
        // The other half of the head is reached by counting from the end: with 3308 vertices, 100
        // pairs with 3207. The x offset changes sign there and the y offset does not.
        const std::size_t ma = mirror - a, mb = mirror - b;
        vertices[3 * ma] = (1 - w) * vertices[3 * ma] + (vertices[3 * mb] - ox) * w;
        vertices[3 * ma + 1] = (1 - w) * vertices[3 * ma + 1] + (vertices[3 * mb + 1] + oy) * w;
    }
}

// Landmarks come before vertices here, the reverse of the eye correction. Both are float vectors,
// so a mix-up may still compile.
void fit_lip_contours(const std::vector<float>& landmarks, std::vector<float>& vertices,
                      const Eigen::Matrix4f& model_view, const Eigen::Matrix4f& projection, int width, int height) {
    fit_lip_contours(lip_tables(), landmarks, vertices, model_view, projection, width, height);
}

void fit_lip_contours(const LipTables& t, const std::vector<float>& landmarks, std::vector<float>& vertices,
                      const Eigen::Matrix4f& model_view, const Eigen::Matrix4f& projection, int width, int height) {
    VNT_CHECK_MSG(vertices.size() == 3 * std::size_t(t.vertex_count), "The lip correction needs the whole head mesh");
    VNT_CHECK_MSG(landmarks.size() >= 2 * std::size_t(needed(t.contour_landmarks)),
                  "The lip correction needs the lip landmarks");
    const Projection p = projection_of(model_view, projection, width, height);
    FitScratch& s = fit_scratch();

    for (std::size_t c = 0; c < 4; ++c) {
        // All four lines are read and measured before any vertex is written, so no line sees
        // another's movement.
        gather_3d_into(vertices, t.contour_vertices[c], s.mesh);
        contour_displacements(p, s.mesh, landmarks, t.contour_landmarks[c], s, s.lips[c]);
    }
    // The corners where an upper line starts take the mean of both lines; the other two corners keep
    // the lower line's displacement (the upper line's last entry is dropped below).
    for (std::size_t up : {0u, 2u})
        if (!s.lips[up].empty() && !s.lips[up + 1].empty())
            s.lips[up][0] = (s.lips[up][0] + s.lips[up + 1].back()) * 0.5f;

    Points3& control = s.control;
    control.clear();
    for (const Points3& line : s.lips) append_without_last(control, line);
    // Unlike in the eye correction, any entry of the list may belong to a control vertex, so the
    // limit is the whole unpadded list.
    VNT_CHECK_MSG(control.size() <= t.control_count && t.control_vertices.size() <= control.size(),
                  "The lip tables' control list is too short for their contours");
    control.resize(t.control_count, Eigen::Vector3f::Zero());

    // Control vertices take their full displacement first; the blend then reads the control list,
    // not the moved vertices, so it does not depend on this step's result.
    scatter_add_span(vertices, t.control_vertices, control);
    blend(vertices, t.blend_vertices, t.blend_controls, t.blend_weights, control, s.blend);
}

} // namespace frx
