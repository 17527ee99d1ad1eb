#pragma once
// The perspective warp of face acne's crop, one destination row at a time, giving the bytes that
// cv::warpPerspective gives (OpenCV 4's fixed-point sampling), so that the crop can be warped,
// converted and written into the network input band by band while each band is in the cache.
//
// OpenCV inverts the matrix in double, walks each destination row in blocks of columns, computing
// the source position of a block's first column and stepping from it, and rounds the position to
// 1/32 pixel for bilinear sampling (weights of 15 bits over the four neighbours, the sum rounded)
// or to the nearest pixel; with a constant border each neighbour outside the source counts as the
// fill value. The rows here follow the same arithmetic step by step, in the same precision; the
// sampling at the positions is vnt/types/warp_sampling.hpp's, which our affine warp shares.
//
// Threads: a perspective_rows is immutable after construction; any number of threads may sample
// rows at once.
#include <cstdint>

#include <opencv2/core.hpp>

namespace vnt::features {

class perspective_rows {
public:
    // `m` maps source pixel positions to destination ones, as cv::warpPerspective takes it without
    // WARP_INVERSE_MAP; `linear` chooses cv::INTER_LINEAR over cv::INTER_NEAREST; the destination
    // is width x height pixels (both positive: the column blocks depend on them).
    perspective_rows(const cv::Matx33f& m, bool linear, int width, int height);

    // Destination row y (0 <= y < height) of `src`, a matrix that `takes` accepts (others throw),
    // into `out` (width x pixel_bytes(channels) bytes), `fill` in each channel of a neighbour
    // outside the source.
    void sample(const cv::Mat& src, int y, uint8_t fill, uint8_t* out) const;
    // Whether `sample` takes src: 8-bit, 1 to 4 channels, fewer than 32767 columns and rows (OpenCV
    // keeps source positions in 16 bits).
    static bool takes(const cv::Mat& src);
    // The bytes of one output pixel: the channels, four for three (the fourth 0, keeping pixels
    // 32-bit aligned for the vector loops and the colour conversion).
    static int pixel_bytes(int channels);
    // Whether the source positions are computed with AVX where the processor has it (the default;
    // the same positions four at a time instead of two): tests switch it off to check the SSE2
    // loop too. Returns the previous setting; any thread.
    static bool allow_avx(bool allowed);

private:
    double m_inverse[9];
    bool m_linear;
    int m_width;
    // Columns of one block.
    int m_block;
};

} // namespace vnt::features
