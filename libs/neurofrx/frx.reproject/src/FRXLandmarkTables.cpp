#include "frx.reproject/include/FRXLandmarkTables.h"

#include <numeric>

namespace frx {

namespace {

std::vector<int> range(int first, int last) {
    std::vector<int> out(std::size_t(last - first + 1));
    std::iota(out.begin(), out.end(), first);
    return out;
}

} // namespace

std::map<std::string, std::vector<int>> build_landmark_groups() {
    return {
        {"contour", range(0, 16)}, {"r_brow", range(17, 21)}, {"l_brow", range(22, 26)}, {"nose", range(27, 35)},
        {"r_eye", range(36, 41)},  {"l_eye", range(42, 47)},  {"mouth", range(48, 67)},
    };
}

std::map<int, std::vector<int>> build_landmark_polylines() {
    std::map<int, std::vector<int>> out;
    // Open chains: the jaw and both brows; their ends have one neighbour.
    for (const auto& [first, last] : {std::pair{0, 16}, std::pair{17, 21}, std::pair{22, 26}}) {
        out[first] = {first, first + 1};
        for (int i = first + 1; i < last; ++i) out[i] = {i - 1, i, i + 1};
        out[last] = {last - 1, last};
    }
    for (int i = 27; i <= 48; ++i) out[i] = {i}; // nose, eyes and the mouth corner 48
    for (int i = 49; i <= 58; ++i) out[i] = i == 54 ? std::vector<int>{54} : std::vector<int>{i - 1, i, i + 1};
    out[59] = {58, 59, 48};
    // Inner lip: the even points are held, the odd ones slide between them; 67 closes onto 60.
    for (int i = 60; i <= 66; i += 2) out[i] = {i};
    out[61] = {60, 61, 62};
    out[63] = {62, 63, 64};
    out[65] = {64, 65, 66};
    out[67] = {66, 67, 60};
    return out;
}

const std::map<std::string, std::vector<int>> landmark_groups = build_landmark_groups();
const std::map<int, std::vector<int>> landmark_polylines = build_landmark_polylines();

} // namespace frx
