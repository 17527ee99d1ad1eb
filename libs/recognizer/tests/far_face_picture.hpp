#pragma once
// A camera picture with a far face: a face still shrunk until its face box is a share of the
// picture's width (a person a few metres from the camera) and pasted on a faceless still stretched
// over the picture, the face box's centre at a given place (a still larger than the picture is cut
// at its edges).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/test/face_stills.hpp"

namespace vnt::test {

// A faceless still stretched over a width x height picture.
inline cv::Mat stretched_picture(const still_picture& background, int width, int height) {
    const cv::Mat still(background.height, background.width, CV_8UC3, const_cast<std::uint8_t*>(background.rgb.data()));
    cv::Mat picture;
    cv::resize(still, picture, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    return picture;
}

struct far_face_picture {
    cv::Mat rgb;
    float face_x, face_y, face_width; // the pasted face box's centre and width, pixels
    double scale;                     // the still's pixels onto the picture's
    int left, top;                    // the pasted still's corner
};

// `share`: the face box's width over the picture's; `x`, `y`: its centre as shares of the
// picture's width and height.
inline far_face_picture paste_far_face(const face_still& face, const still_picture& background, int width, int height,
                                       float share, float x, float y) {
    far_face_picture out;
    out.rgb = stretched_picture(background, width, height);
    const float box_width = float(face.face[2] - face.face[0]);
    out.scale = double(share) * double(width) / double(box_width);
    const cv::Mat still(face.height, face.width, CV_8UC3, const_cast<std::uint8_t*>(face.rgb.data()));
    cv::Mat small;
    cv::resize(still, small, cv::Size(), out.scale, out.scale, cv::INTER_AREA);
    const float cx = float(face.face[0] + face.face[2]) / 2.f * float(out.scale);
    const float cy = float(face.face[1] + face.face[3]) / 2.f * float(out.scale);
    // The still inside the picture where it fits, else cut at the picture's edges.
    const auto corner = [](float at, float centre, int side, int still_side) {
        const int c = int(std::lround(at - centre));
        return still_side <= side ? std::clamp(c, 0, side - still_side) : c;
    };
    out.left = corner(x * float(width), cx, width, small.cols);
    out.top = corner(y * float(height), cy, height, small.rows);
    const cv::Rect shown = cv::Rect(out.left, out.top, small.cols, small.rows) & cv::Rect(0, 0, width, height);
    small(shown - cv::Point(out.left, out.top)).copyTo(out.rgb(shown));
    out.face_x = float(out.left) + cx;
    out.face_y = float(out.top) + cy;
    out.face_width = box_width * float(out.scale);
    return out;
}

} // namespace vnt::test
