#pragma once
// Index groups of the 68-point face landmark layout: which landmarks a partial point list holds, in
// which order (entry k of a group numbers the landmark of point k). Points 0-16 trace the contour,
// 17-21 the right brow, 22-26 the left brow, 27-35 the nose, 36-41 the right eye, 42-47 the left eye
// and 48-67 the mouth. One copy per library; never changed.
#include <vector>

namespace vnt::features {

inline const std::vector<int> brows_landmark_indices{17, 18, 19, 20, 21, 22, 23, 24, 25, 26};

// The contour, both brows and the nose, then the corners of each eye and of the mouth.
inline const std::vector<int> base_landmark_indices{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                    14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                                    28, 29, 30, 31, 32, 33, 34, 35, 36, 39, 42, 45, 48, 54};

// base_landmark_indices without the ten brow points.
inline const std::vector<int> base_landmark_indices_without_brows{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                                  11, 12, 13, 14, 15, 16, 27, 28, 29, 30, 31,
                                                                  32, 33, 34, 35, 36, 39, 42, 45, 48, 54};

inline const std::vector<int> eyes_landmark_indices{36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};

inline const std::vector<int> mouth_landmark_indices{48, 49, 50, 51, 52, 53, 54, 55, 56, 57,
                                                     58, 59, 60, 61, 62, 63, 64, 65, 66, 67};

// Of the face-attributes feature: both contour ends, both brows, the upper nose bridge and both eyes;
// and the nose.
inline const std::vector<int> upper_face_landmark_indices{0,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                                          29, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
inline const std::vector<int> nose_landmark_indices{27, 28, 29, 30, 31, 32, 33, 34, 35};

} // namespace vnt::features
