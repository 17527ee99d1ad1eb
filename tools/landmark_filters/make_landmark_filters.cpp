// Writes the face tracker's two landmark filter networks, "landmarks_contour_filter.tflite" and
// "landmarks_lips_filter.tflite", into a folder, or (--check) compares the files in a folder byte
// for byte with what it would write. The weights are not learned: they compute a fixed, documented
// filter (README.md beside this file). Nothing here is random, so every run writes the same bytes.
//
//   make_landmark_filters <faces> <folder>           writes both files
//   make_landmark_filters --check <faces> <folder>   exit 0 when both files match, 1 otherwise
// <faces> is the folder of the face fixtures (tests/data/faces).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>
#include <vnt/tflite/testing/model_file.hpp>

namespace {

namespace fb = vnt::tfl::fb;
using vnt::tfl::test::model_builder;
using vnt::tfl::test::sparse_format;

struct filter_spec {
    const char* file;
    const std::vector<int>* inputs; // the 68-point numbers of the input points, in the tracker's order
    int in_points;
    int out_points; // the first out_points of them are written back
    float still;    // |newest - aligned mean| up to this: the aligned mean (face width units)
    float moving;   // from this on: the newest frame; in between a linear ramp
};

// Thresholds in units of the oldest frame's face width (points 0 to 16), about 2.2 inter-ocular
// distances: 0.006 is about 1.5 px on a 250 px wide face.
const std::vector<int> contour_points{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                      14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                      28, 29, 30, 31, 32, 33, 34, 35, 36, 39, 42, 45, 48, 54};
const std::vector<int> lips_points{48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67};
const filter_spec contour_spec{"landmarks_contour_filter.tflite", &contour_points, 42, 36, 0.006f, 0.008f};
const filter_spec lips_spec{"landmarks_lips_filter.tflite", &lips_points, 20, 20, 0.004f, 0.006f};

// The faces whose mean shape gives the motion estimate its lever arms.
constexpr const char* template_faces[] = {"grace_hopper", "astronaut", "messi5"};

constexpr int frames = 5;

// The largest motion of the face over the five frames that the average follows (scale change, turn
// in radians, centroid shift in face widths); beyond them the newest frame passes.
constexpr float max_scale = 0.1f, max_turn = 0.12f, max_shift = 0.1f;

// Input value index of frame j (0 oldest), point p, axis a.
int at(const filter_spec& s, int j, int p, int a) { return (j * s.in_points + p) * 2 + a; }

// The 68 landmarks of a face fixture (tests/data/faces/<name>.68.json: "landmarks": [[x, y], ...]).
std::vector<double> fixture_landmarks(const std::filesystem::path& path) {
    std::ifstream f(path);
    const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<double> v;
    std::size_t i = text.find("\"landmarks\"");
    if (i == std::string::npos) return v;
    i = text.find('[', i);
    while (i < text.size() && v.size() < 136) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-') {
            std::size_t used = 0;
            v.push_back(std::stod(text.substr(i, 32), &used));
            i += used;
        } else {
            ++i;
        }
    }
    return v;
}

// The lever arms of the filter's motion estimate: the type's input points of the fixtures' faces,
// each normalised as the tracker normalises the oldest frame (points 0 to 16 one unit apart and
// level), centred on their own centroid, averaged over the faces.
std::vector<float> template_points(const filter_spec& s, const std::vector<std::vector<double>>& faces) {
    std::vector<double> sum(std::size_t(2 * s.in_points), 0.0);
    for (const std::vector<double>& f : faces) {
        const double g = f[32] - f[0], h = f[33] - f[1], scale = std::hypot(g, h);
        const double c = g / scale, sn = -h / scale; // rotates the 0-16 line onto the x axis
        std::vector<double> u;
        double cx = 0, cy = 0;
        for (const int k : *s.inputs) {
            const double x = f[2 * std::size_t(k)], y = f[2 * std::size_t(k) + 1];
            u.push_back((x * c - y * sn) / scale), u.push_back((x * sn + y * c) / scale);
            cx += u[u.size() - 2], cy += u.back();
        }
        cx /= s.in_points, cy /= s.in_points;
        for (int p = 0; p < s.in_points; ++p) {
            sum[std::size_t(2 * p)] += (u[std::size_t(2 * p)] - cx) / double(faces.size());
            sum[std::size_t(2 * p + 1)] += (u[std::size_t(2 * p + 1)] - cy) / double(faces.size());
        }
    }
    return {sum.begin(), sum.end()};
}

std::vector<uint8_t> make(const filter_spec& s, const std::vector<float>& t) {
    const int in = frames * s.in_points * 2, out = s.out_points * 2;
    // Layer 1 (linear). Rows 0-3 and 4-7: the scale change s_j and the turn r_j from frame j to the
    // newest frame, least squares over the points' offsets from their centroid with the template's
    // points as lever arms; rows 8, 9: the newest frame's centroid less the mean of the five
    // centroids, per axis; then per output value o (point p, axis a) the mean of the point over
    // the five frames (row 10 + 2 o) and the newest frame's point (row 11 + 2 o).
    const int motion = 2 * (frames - 1), centroid = motion, first = motion + 2, terms = first + 2 * out;
    std::vector<float> w1(std::size_t(terms) * std::size_t(in), 0.f);
    auto w1_at = [&](int row, int i) -> float& { return w1[std::size_t(row) * std::size_t(in) + std::size_t(i)]; };
    float lever = 0.f;
    for (const float v : t) lever += v * v;
    for (int j = 0; j < frames - 1; ++j) {
        for (int q = 0; q < s.in_points; ++q) {
            const float tx = t[std::size_t(2 * q)], ty = t[std::size_t(2 * q + 1)];
            for (const int f : {frames - 1, j}) {
                const float sign = f == j ? -1.f : 1.f;
                w1_at(j, at(s, f, q, 0)) += sign * tx / lever;
                w1_at(j, at(s, f, q, 1)) += sign * ty / lever;
                w1_at(frames - 1 + j, at(s, f, q, 0)) += sign * -ty / lever;
                w1_at(frames - 1 + j, at(s, f, q, 1)) += sign * tx / lever;
            }
        }
    }
    for (int a = 0; a < 2; ++a)
        for (int j = 0; j < frames; ++j)
            for (int q = 0; q < s.in_points; ++q)
                w1_at(centroid + a, at(s, j, q, a)) =
                    (j == frames - 1 ? 1.f / float(s.in_points) : 0.f) - 1.f / float(frames * s.in_points);
    for (int o = 0; o < out; ++o) {
        for (int j = 0; j < frames; ++j) w1_at(first + 2 * o, at(s, j, o / 2, o % 2)) = 1.f / frames;
        w1_at(first + 2 * o + 1, at(s, frames - 1, o / 2, o % 2)) = 1.f;
    }
    // Layer 2 (RELU). The aligned mean A of o: the point's mean plus the centroid's motion plus the
    // mean over the frames of the scale change and turn applied to the template point; d = newest
    // - A. The units of o are relu(A), relu(-A), relu(d - t1), relu(d - t2), relu(-d - t1),
    // relu(-d - t2).
    const int hidden = 6 * out;
    std::vector<float> a_row(std::size_t(terms), 0.f);
    std::vector<float> w2(std::size_t(hidden) * std::size_t(terms), 0.f), b2(std::size_t(hidden), 0.f);
    for (int o = 0; o < out; ++o) {
        const int p = o / 2, a = o % 2;
        std::fill(a_row.begin(), a_row.end(), 0.f);
        a_row[std::size_t(first + 2 * o)] = 1.f;
        a_row[std::size_t(centroid + a)] = 1.f;
        const float tx = t[std::size_t(2 * p)], ty = t[std::size_t(2 * p + 1)];
        for (int j = 0; j < frames - 1; ++j) {
            a_row[std::size_t(j)] = (a == 0 ? tx : ty) / frames;
            a_row[std::size_t(frames - 1 + j)] = (a == 0 ? -ty : tx) / frames;
        }
        for (int u = 0; u < 6; ++u) {
            float* row = w2.data() + std::size_t(6 * o + u) * std::size_t(terms);
            const float sign = (u == 1 || u >= 4) ? -1.f : 1.f;
            for (int i = 0; i < terms; ++i)
                row[i] = u < 2 ? sign * a_row[std::size_t(i)] : -sign * a_row[std::size_t(i)];
            if (u >= 2) {
                row[first + 2 * o + 1] += sign;
                b2[std::size_t(6 * o + u)] = -(u % 2 == 0 ? s.still : s.moving);
            }
        }
    }
    // Layer 3 (linear): out = A + g(d); g is 0 up to t1, rises with slope k = t2 / (t2 - t1) to t2
    // at t2 and is d from there on.
    const float k = s.moving / (s.moving - s.still);
    std::vector<float> w3(std::size_t(out) * std::size_t(hidden), 0.f);
    for (int o = 0; o < out; ++o) {
        float* row = w3.data() + std::size_t(o) * std::size_t(hidden) + std::size_t(6 * o);
        row[0] = 1.f, row[1] = -1.f;
        row[2] = k, row[3] = 1.f - k;
        row[4] = -k, row[5] = k - 1.f;
    }

    // The clamp (RELU), between layers 1 and 2: each of layer 1's values v goes through two units,
    // relu(v + M), relu(v - M) for the motion terms (v = first - second - M, clamped to [-M, M]) and
    // relu(v), relu(-v) for the others (v = first - second). A face that moves more than the
    // clamps allow within the five frames (a jump, a cut to another face) leaves the excess in d,
    // and the gate passes the newest frame.
    std::vector<float> w_clamp(std::size_t(2 * terms) * std::size_t(terms), 0.f), b_clamp(std::size_t(2 * terms), 0.f),
        offset(std::size_t(terms), 0.f);
    for (int i = 0; i < terms; ++i) {
        const float limit = i < frames - 1 ? max_scale : i < motion ? max_turn : i < first ? max_shift : 0.f;
        w_clamp[std::size_t(2 * i) * std::size_t(terms) + std::size_t(i)] = 1.f;
        w_clamp[std::size_t(2 * i + 1) * std::size_t(terms) + std::size_t(i)] = i < first ? 1.f : -1.f;
        b_clamp[std::size_t(2 * i)] = limit, b_clamp[std::size_t(2 * i + 1)] = -limit;
        offset[std::size_t(i)] = -limit;
    }
    // Layer 2 as it reads the clamp's units.
    std::vector<float> w2c(std::size_t(hidden) * std::size_t(2 * terms), 0.f);
    for (int r = 0; r < hidden; ++r)
        for (int i = 0; i < terms; ++i) {
            const float w = w2[std::size_t(r) * std::size_t(terms) + std::size_t(i)];
            w2c[std::size_t(r) * std::size_t(2 * terms) + std::size_t(2 * i)] = w;
            w2c[std::size_t(r) * std::size_t(2 * terms) + std::size_t(2 * i + 1)] = -w;
            b2[std::size_t(r)] += w * offset[std::size_t(i)];
        }

    model_builder b;
    const sparse_format csr{{}, {}, {}, {fb::DimensionType::DENSE, fb::DimensionType::SPARSE_CSR}};
    auto weights = [&](int rows, int cols, const std::vector<float>& w) {
        return b.densify(b.sparse_constant({rows, cols}, w, csr));
    };
    const int x = b.input({1, in}, "landmarks");
    const int m = b.fully_connected(x, weights(terms, in, w1), -1, false);
    const int clamped = b.fully_connected(m, weights(2 * terms, terms, w_clamp), b.constant({2 * terms}, b_clamp),
                                          false, fb::ActivationFunctionType::RELU);
    const int h = b.fully_connected(clamped, weights(hidden, 2 * terms, w2c), b.constant({hidden}, b2), false,
                                    fb::ActivationFunctionType::RELU);
    b.output(b.fully_connected(h, weights(out, hidden, w3), -1, false));
    return b.finish();
}

} // namespace

int main(int argc, char** argv) {
    const bool check = argc == 4 && std::string(argv[1]) == "--check";
    if (!(argc == 3 || check)) {
        std::fprintf(stderr, "usage: %s [--check] <faces folder> <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path faces_folder = argv[argc - 2], folder = argv[argc - 1];
    std::vector<std::vector<double>> faces;
    for (const char* name : template_faces) {
        faces.push_back(fixture_landmarks(faces_folder / (std::string(name) + ".68.json")));
        if (faces.back().size() != 136) {
            std::fprintf(stderr, "no 68 landmarks in %s.68.json under %s\n", name, faces_folder.c_str());
            return 2;
        }
    }
    int status = 0;
    for (const filter_spec* s : {&contour_spec, &lips_spec}) {
        const std::vector<uint8_t> bytes = make(*s, template_points(*s, faces));
        if (vnt::tfl::test::write_or_check_model(folder / s->file, bytes, check, "make_landmark_filters") != 0)
            status = 1;
    }
    return status;
}
