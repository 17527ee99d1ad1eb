#pragma once
// The 68-point face landmark scheme of the fitting (jaw contour 0-16, right brow 17-21, left brow
// 22-26, nose 27-35, right eye 36-41, left eye 42-47, mouth 48-67) and its two tables:
//   landmark_groups     the named groups of landmark indices;
//   landmark_polylines  per landmark, the target landmarks whose polyline it may slide along (a list
//                       of one entry holds it point to point).
// The landmark vertices and the shape prior's tables live with the head model
// (vnt/head_model/landmark_tables.hpp). Built during static initialisation, read-only afterwards:
// any thread may read them; look keys up without inserting (find/at).
#include <map>
#include <string>
#include <vector>

#include "vnt/head_model/landmark_tables.hpp"

namespace frx {

std::map<std::string, std::vector<int>> build_landmark_groups();
std::map<int, std::vector<int>> build_landmark_polylines();

extern const std::map<std::string, std::vector<int>> landmark_groups;
extern const std::map<int, std::vector<int>> landmark_polylines;

} // namespace frx
