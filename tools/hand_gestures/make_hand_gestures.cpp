// Writes the hand gesture network, "hand_gestures.tflite", into a folder, or (--check) compares the
// file in a folder byte for byte with what it would write. The weights are not learned: they compute
// fixed, documented finger-extension rules over the 21 hand landmarks (README.md beside this file).
// Nothing here is random, so every run writes the same bytes.
//
//   make_hand_gestures <folder>           writes the file
//   make_hand_gestures --check <folder>   exit 0 when the file matches, 1 otherwise
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>
#include <vnt/tflite/testing/model_file.hpp>

namespace {

namespace fb = vnt::tfl::fb;
using vnt::tfl::test::model_builder;

constexpr const char* file_name = "hand_gestures.tflite";
constexpr int landmarks = 21, inputs = 2 * landmarks, classes = 6;

// Landmark numbers: the wrist, the thumb's joints and tip, each finger's base (knuckle), middle joint
// and tip.
constexpr int wrist = 0, thumb_base = 2, thumb_tip = 4, index_base = 5, index_tip = 8, middle_base = 9, pinky_base = 17;
constexpr int finger_base[4] = {5, 9, 13, 17}; // index, middle, ring, little finger

// The thresholds, in units of the hand's size h^2 = |wrist - middle base|^2 + |index base - little
// base|^2 (about 1.45 squared wrist-to-middle-base lengths on a hand seen from the front).
constexpr float extended_at = 0.45f;   // finger extension above this: extended
constexpr float folded_at = -0.1f;     // finger extension below this: folded
constexpr float thumb_out_at = 0.2f;   // thumb tip's mean squared distance from the index and middle bases
constexpr float touch_at = 0.08f;      // thumb tip to index tip below this: touching (OK)
constexpr float apart_at = 0.15f;      // above this: apart (PALM)
constexpr float along_at = 0.1f;       // the thumb's dot product with the knuckle line above this: along it
constexpr float enough = 0.3f;         // a margin counts up to this much
constexpr float failing_weight = 6.f;  // a failing margin counts this many times more
constexpr float no_gesture_at = 0.15f; // the constant score (times h^2) the others must beat

// Entries of the squares (index, weight) that sum to one squared length.
using square_terms = std::vector<std::pair<int, float>>;

// The 2-D vectors whose squared lengths the network takes: each a weighted sum of landmarks
// (landmark, weight), the first layer's two rows (x, y) per vector.
struct vector_list {
    std::vector<std::vector<std::pair<int, float>>> vectors;
    // The squares' entries of the vector's squared length.
    square_terms length2(std::vector<std::pair<int, float>> v) {
        vectors.push_back(std::move(v));
        const int k = int(vectors.size()) - 1;
        return {{2 * k, 1.f}, {2 * k + 1, 1.f}};
    }
    square_terms distance2(int a, int b) { return length2({{a, 1.f}, {b, -1.f}}); }
    int squares() const { return 2 * int(vectors.size()); }
};

std::vector<uint8_t> make() {
    vector_list p;
    // The vectors, in a fixed order (the squares' layout follows it).
    const square_terms size_a = p.distance2(wrist, middle_base), size_b = p.distance2(index_base, pinky_base);
    std::vector<square_terms> tip_d, joint_d;
    for (const int base : finger_base)
        tip_d.push_back(p.distance2(base + 3, wrist)), joint_d.push_back(p.distance2(base + 1, wrist));
    const square_terms thumb_index = p.distance2(thumb_tip, index_base);
    const square_terms thumb_middle = p.distance2(thumb_tip, middle_base);
    const square_terms touch = p.distance2(thumb_tip, index_tip);
    // The thumb (its base to its tip) against the knuckle line (the little finger's base to the
    // index base): their dot product is (|thumb + line|^2 - |thumb - line|^2) / 4.
    const square_terms along_sum =
        p.length2({{thumb_tip, 1.f}, {thumb_base, -1.f}, {index_base, 1.f}, {pinky_base, -1.f}});
    const square_terms along_difference =
        p.length2({{thumb_tip, 1.f}, {thumb_base, -1.f}, {index_base, -1.f}, {pinky_base, 1.f}});
    const int squares = p.squares();

    auto row_of = [&](std::initializer_list<std::pair<const square_terms*, float>> parts) {
        std::vector<float> r(std::size_t(squares), 0.f);
        for (const auto& [terms, w] : parts)
            for (const auto& [i, v] : *terms) r[std::size_t(i)] += w * v;
        return r;
    };
    const std::vector<float> size2 = row_of({{&size_a, 1.f}, {&size_b, 1.f}});
    auto plus_size = [&](std::vector<float> r, float t) {
        for (int i = 0; i < squares; ++i) r[std::size_t(i)] += t * size2[std::size_t(i)];
        return r;
    };
    // The conditions: extended and folded per finger, the thumb out, touching, apart, the thumb
    // along the knuckle line.
    std::vector<std::vector<float>> m;
    int extended[4], folded[4];
    for (int f = 0; f < 4; ++f) {
        const auto extension = row_of({{&tip_d[std::size_t(f)], 1.f}, {&joint_d[std::size_t(f)], -1.f}});
        extended[f] = int(m.size()), m.push_back(plus_size(extension, -extended_at));
        std::vector<float> neg(extension);
        for (float& v : neg) v = -v;
        folded[f] = int(m.size()), m.push_back(plus_size(neg, folded_at));
    }
    const int thumb_out = int(m.size());
    m.push_back(plus_size(row_of({{&thumb_index, 0.5f}, {&thumb_middle, 0.5f}}), -thumb_out_at));
    const int touching = int(m.size());
    m.push_back(plus_size(row_of({{&touch, -3.f}}), 3.f * touch_at)); // x 3: a short distance
    const int apart = int(m.size());
    m.push_back(plus_size(row_of({{&touch, 1.f}}), -apart_at));
    const int thumb_along = int(m.size());
    // 2 (thumb . line - along_at h^2): x 2, as the thumb is short and the dot product small.
    m.push_back(plus_size(row_of({{&along_sum, 0.5f}, {&along_difference, -0.5f}}), -2.f * along_at));

    // The classes' conditions, in the class order (NO_GESTURE has none: a constant score).
    const std::vector<std::vector<int>> rules{
        {},                                                                     // NO_GESTURE
        {thumb_out, thumb_along, folded[0], folded[1], folded[2], folded[3]},   // LIKE
        {touching, extended[1], extended[2], extended[3]},                      // OK
        {thumb_out, apart, extended[0], extended[1], extended[2], extended[3]}, // PALM
        {extended[0], folded[1], folded[2], extended[3]},                       // ROCK
        {extended[0], extended[1], folded[2], folded[3]},                       // VICTORY
    };

    const int margins = int(m.size());
    // Layer 1 (linear): the vectors' x and y.
    std::vector<float> w1(std::size_t(squares) * inputs, 0.f);
    for (std::size_t k = 0; k < p.vectors.size(); ++k)
        for (const auto& [landmark, w] : p.vectors[k]) {
            w1[(2 * k) * inputs + std::size_t(landmark)] += w;
            w1[(2 * k + 1) * inputs + std::size_t(landmarks + landmark)] += w;
        }
    // Layer 2 (RELU) over the squares: per margin relu(m - enough h^2) and relu(-m).
    std::vector<float> w2(std::size_t(2 * margins) * std::size_t(squares), 0.f);
    for (int j = 0; j < margins; ++j)
        for (int i = 0; i < squares; ++i) {
            const float v = m[std::size_t(j)][std::size_t(i)];
            w2[std::size_t(2 * j) * std::size_t(squares) + std::size_t(i)] = v - enough * size2[std::size_t(i)];
            w2[std::size_t(2 * j + 1) * std::size_t(squares) + std::size_t(i)] = -v;
        }
    // Layer 3 (linear) over the squares and layer 2's units: the class score, the mean over its
    // conditions of min(m, enough h^2) - failing_weight relu(-m); NO_GESTURE's no_gesture_at h^2.
    const int t = squares + 2 * margins;
    std::vector<float> w3(std::size_t(classes) * std::size_t(t), 0.f);
    for (int i = 0; i < squares; ++i) w3[std::size_t(i)] = no_gesture_at * size2[std::size_t(i)];
    for (int c = 1; c < classes; ++c) {
        const auto& rule = rules[std::size_t(c)];
        const float share = 1.f / float(rule.size());
        float* row = w3.data() + std::size_t(c) * std::size_t(t);
        for (const int j : rule) {
            for (int i = 0; i < squares; ++i) row[i] += share * m[std::size_t(j)][std::size_t(i)];
            row[squares + 2 * j] -= share;
            row[squares + 2 * j + 1] -= share * failing_weight;
        }
    }

    model_builder b;
    const int x = b.input({1, inputs}, "landmarks");
    const int e = b.fully_connected(x, b.constant({squares, inputs}, w1), -1, false);
    const int s = b.mul(e, e);
    const int r =
        b.fully_connected(s, b.constant({2 * margins, squares}, w2), -1, false, fb::ActivationFunctionType::RELU);
    const int all = b.concatenation({s, r}, 1);
    b.output(b.fully_connected(all, b.constant({classes, t}, w3), -1, false));
    return b.finish();
}

} // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (!(argc == 2 || check)) {
        std::fprintf(stderr, "usage: %s [--check] <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[argc - 1];
    return vnt::tfl::test::write_or_check_model(folder / file_name, make(), check, "make_hand_gestures");
}
