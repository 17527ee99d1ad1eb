/*
 * Finds nails with a segmentation network, recolours them and puts an RGB image and a
 * nails_segm_result on the frame. The constructor opens the runner and sizes the buffers that
 * process uses. process turns wide pictures to be tall and gives the tracker a small grey picture
 * with a callback that runs the network and then label. label stores the background probability,
 * labels, boxes and published lists at the working size, and recolor reads them. When the callback
 * is not called, those of the last run are used again, so their size must match the current
 * picture.
 */
#pragma once
// The nails feature as it was before its regions-only rewrite, kept for the tests to compare with:
// the whole frame converted to RGB and transposed, the background probability resized to the whole
// picture and labelled there, each box recoloured in the RGB picture (always RGB out).

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/algorithms/segm_tracker/segm_tracker.hpp"
#include "vnt/recognizer/internal/features/other/segm_frame.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/types/frame_events.hpp"

namespace vnt::features::reference {

namespace {

constexpr const char* model_path = "flow/nails.tflite";
// Limits the components that get a box, and so those that are recoloured or have their pixels
// listed. Later ones still get a centroid and an empty pixel list.
constexpr int max_components = 100;
// A component must be larger than this to have its pixels listed; one of exactly 100 pixels is
// recoloured but its list stays empty.
constexpr int listed_area = 100;

// These values apply when the frame carries no nail parameters.
struct nail_parameters_t {
    std::array<float, 3> colour{1.f, 0.f, 0.f};
    double gloss = 50.0;
};

// The first entry's x, y, z are the colour and the second entry's x is the gloss: {0.2, 0.8, 0.6,
// 1}, {30, 0, 0, 0} gives colour (0.2, 0.8, 0.6) and gloss 30. With a single entry the gloss stays
// 50.
nail_parameters_t nail_parameters(const frame_data& frame) {
    nail_parameters_t p;
    const auto* parameters = frame.try_get_data<feature_parameters>();
    if (!parameters || parameters->params.empty()) {
        return p;
    }
    const auto found = parameters->params.find(interfaces::feature_id::NAILS);
    if (found == parameters->params.end() || found->second.empty()) return p;
    const auto& list = found->second;
    p.colour = {list[0].x, list[0].y, list[0].z};
    if (list.size() > 1) p.gloss = double(list[1].x);
    return p;
}

// Returns an empty string when the tensors fit, otherwise a text on the first mismatch. The output
// must have the input's width and height, as it is fed back as the fourth input channel.
std::string contract_mismatch(const nn::tflite_runner& runner) {
    const auto in = runner.input_tensor(0);
    const auto out = runner.output_tensor(0);
    if (in.channels != 4) return "input 0 is " + segm::shape_text(in) + ", 4 channels expected";
    if (out.channels != 1 || out.width != in.width || out.height != in.height)
        return "output 0 is " + segm::shape_text(out) + ", " + std::to_string(in.width) + "x" +
               std::to_string(in.height) + "x1 expected";
    return {};
}

// The target colour in YCrCb, 0.9 of it (rounded, saturated).
cv::Vec3b target_colour(const std::array<float, 3>& colour) {
    cv::Mat rgb(1, 1, CV_8UC3);
    for (int c = 0; c < 3; ++c) {
        // Clamped first: values outside 0..1 (or NaN) would wrap round as bytes.
        const float v = std::isfinite(colour[std::size_t(c)]) ? std::clamp(colour[std::size_t(c)], 0.f, 1.f) : 0.f;
        // The fraction is cut off, not rounded: 0.5 gives 127.
        rgb.at<cv::Vec3b>(0, 0)[c] = uint8_t(int(v * 255.f));
    }
    cv::Mat ycrcb;
    cv::cvtColor(rgb, ycrcb, cv::COLOR_RGB2YCrCb);
    cv::Mat scaled;
    // Chroma is scaled along with luma, so a neutral 128 becomes 115. recolor adds a tenth of the
    // pixel's own value, which brings neutral chroma back to about 12 + 115 = 127.
    ycrcb.convertTo(scaled, CV_8UC3, double(0.9f));
    return scaled.at<cv::Vec3b>(0, 0);
}

} // namespace

struct old_nails {
    std::unique_ptr<nn::tflite_runner> runner;
    segm_tracker tracker;
    std::vector<float> input;
    std::vector<float> output;
    nn::tensor_dims dims_in;
    nn::tensor_dims dims_out;

    // Of the last network run, in the working picture's orientation: its size, the background
    // probability at that size, the labels, the half-open box of each recoloured label and the
    // published lists and mask.
    cv::Size working_size;
    cv::Mat background;
    cv::Mat labels;
    int label_count = 0;
    std::vector<cv::Rect> boxes; // index l - 1
    nails_segm_result kept;

    void label(const cv::Size& size, bool transposed);
    void recolor(cv::Mat& work, const nail_parameters_t& parameters) const;
    old_nails();
    void process(frame_data& frame);
};

// Components of the nail probability in `output`, at the working picture's size.
inline void old_nails::label(const cv::Size& size, bool transposed) {
    const cv::Mat probability = segm::float_mat(output, dims_out);
    cv::Mat complement = 1.0 - probability;
    cv::resize(complement, background, size, 0, 0, cv::INTER_LINEAR);
    cv::Mat bytes;
    // Computes 255 - 255 * background, the nail probability as a byte: a background of 0.99 gives
    // 2.55, stored as 3.
    background.convertTo(bytes, CV_8U, -255.0, 255.0);
    // Bytes 0 and 1 become zero and larger ones stay, so even a faint nail probability of about
    // 0.01 belongs to a component.
    cv::threshold(bytes, bytes, 1.0, 255.0, cv::THRESH_TOZERO);
    cv::Mat stats, centroids;
    // Pixels touching only at a corner are joined (8 neighbours). Label 0 is the background and is
    // included in label_count.
    label_count = cv::connectedComponentsWithStats(bytes, labels, stats, centroids, 8, CV_32S);
    // Records which picture size the labels fit; process compares against it before recolouring.
    working_size = size;

    const int n = std::max(label_count, 0);
    // With 150 nails n is 151 and boxed is 100, while nail_pixels and centroids keep 151 entries
    // so that both can be indexed by label.
    const int boxed = std::min(std::max(n - 1, 0), max_components);
    kept.nail_pixels.assign(std::size_t(n), {});
    // Pixels in stored-image (x, y): the working picture is the stored one, transposed when the
    // stored one is wider than high.
    const auto stored = [transposed](int row, int col) {
        return transposed ? point2d{float(row), float(col)} : point2d{float(col), float(row)};
    };
    // Each component's half-open box is its statistics' box; its pixels, in row order, are found
    // inside it.
    boxes.assign(std::size_t(boxed), {});
    for (int l = 1; l <= boxed; ++l) {
        const cv::Rect box(stats.at<int>(l, cv::CC_STAT_LEFT), stats.at<int>(l, cv::CC_STAT_TOP),
                           stats.at<int>(l, cv::CC_STAT_WIDTH), stats.at<int>(l, cv::CC_STAT_HEIGHT));
        boxes[std::size_t(l - 1)] = box;
        if (stats.at<int>(l, cv::CC_STAT_AREA) <= listed_area) continue;
        auto& pixels = kept.nail_pixels[std::size_t(l)];
        pixels.reserve(std::size_t(stats.at<int>(l, cv::CC_STAT_AREA)));
        for (int r = box.y; r < box.y + box.height; ++r) {
            const int* row = labels.ptr<int>(r);
            // The label has to be tested because a box can also hold pixels of another component,
            // for example one inside the corner of an L.
            for (int c = box.x; c < box.x + box.width; ++c)
                if (row[c] == l) pixels.push_back(stored(r, c));
        }
    }

    kept.centroids.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const float col = float(centroids.at<double>(i, 0)), row = float(centroids.at<double>(i, 1));
        kept.centroids[std::size_t(i)] = transposed ? point2d{row, col} : point2d{col, row};
    }
    // The published mask has the network's size, not the working picture's; the basis_transform
    // set in process accounts for that.
    segm::to_mask_bytes(output.data(), std::size_t(dims_out.total()), kept.data);
    kept.width = dims_out.width;
    kept.height = dims_out.height;
    kept.shader_param = 1;
    kept.shader_flag = false;
}

// Changes `work` in place. It must have the size that label last ran for, since labels and
// background are indexed with the same rows and columns.
inline void old_nails::recolor(cv::Mat& work, const nail_parameters_t& parameters) const {
    const cv::Vec3b target = target_colour(parameters.colour);
    const double t0 = target[0], t1 = target[1], t2 = target[2];
    constexpr double keep = double(0.1f);
    // Boxes may overlap, so a later box starts from the colours an earlier one left. Pixels of a
    // box outside its label are not recoloured but still go through the conversion to YCrCb and
    // back, with its rounding.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const int l = int(i) + 1;
        const cv::Rect box = boxes[i];
        if (box.width <= 0 || box.height <= 0) continue;
        // The region shares its pixels with `work`. The conversion keeps size and type, so it
        // writes into the picture instead of a new buffer.
        cv::Mat region = work(box);
        cv::cvtColor(region, region, cv::COLOR_RGB2YCrCb);
        // Desaturate by the nail probability and measure the brightness.
        double sum = 0.0, squares = 0.0;
        int count = 0;
        for (int r = 0; r < box.height; ++r) {
            const int* label_row = labels.ptr<int>(box.y + r) + box.x;
            const float* b_row = background.ptr<float>(box.y + r) + box.x;
            auto* px = region.ptr<cv::Vec3b>(r);
            for (int c = 0; c < box.width; ++c) {
                if (label_row[c] != l) continue;
                const double p = 1.0 - double(b_row[c]);
                const cv::Vec3b v = px[c];
                for (int k = 0; k < 3; ++k) {
                    const double grey = k == 0 ? v[0] : 128.0;
                    // Chroma moves towards the neutral 128: 200 at p = 0.75 becomes 50 + 96 = 146.
                    // For luma both parts come from the same value, so it changes only by
                    // rounding.
                    px[c][k] = cv::saturate_cast<uint8_t>(int(cv::saturate_cast<uint8_t>(v[k] * (1.0 - p))) +
                                                          int(cv::saturate_cast<uint8_t>(grey * p)));
                }
                // Takes the luma from the copy made before the pixel was overwritten.
                const double y = v[0] / 255.0;
                sum += y;
                squares += y * y;
                ++count;
            }
        }
        if (count > 0) {
            const double mean = sum / count;
            const double mean_luma = mean * 255.0;
            // The variance can come out slightly below zero by rounding, which the max keeps away
            // from the square root.
            const double spread = std::sqrt(std::max(squares / count - mean * mean, 0.0)) * 255.0;
            // A second pass is needed because the mean and the spread are known only after the
            // whole component has been read.
            for (int r = 0; r < box.height; ++r) {
                const int* label_row = labels.ptr<int>(box.y + r) + box.x;
                const float* b_row = background.ptr<float>(box.y + r) + box.x;
                auto* px = region.ptr<cv::Vec3b>(r);
                for (int c = 0; c < box.width; ++c) {
                    if (label_row[c] != l) continue;
                    const double a = double(b_row[c]);
                    // The pixel's own share is 0.1 in the middle of a nail (a = 0), 0.55 at a =
                    // 0.5 and 1 on pure background, so the new colour fades out at the edges.
                    const double m = keep * (1.0 - a) + a;
                    const double y = px[c][0];
                    // A nail of one brightness has no spread: it takes the target brightness.
                    const double target_luma = spread > 0.0 ? (y - mean_luma) * parameters.gloss / spread + t0 : t0;
                    // For a = 0, y = 150, mean 130, spread 20, gloss 50 and t0 = 90 the target is
                    // 20 * 50 / 20 + 90 = 140 and the result 15 + 140 = 155. Gloss thus sets the
                    // brightness spread of the nail whatever its original contrast.
                    const double luma = std::clamp(y * m + (1.0 - a) * target_luma, 0.0, 255.0);
                    px[c][0] = uint8_t(luma);
                    const auto chroma = [&](uint8_t value, double t) {
                        const auto kept_part = uint8_t(double(value) * m);
                        return uint8_t(std::clamp(double(kept_part) + (1.0 - a) * t, 0.0, 255.0));
                    };
                    px[c][1] = chroma(px[c][1], t1);
                    px[c][2] = chroma(px[c][2], t2);
                }
            }
        }
        cv::cvtColor(region, region, cv::COLOR_YCrCb2RGB);
    }
}

inline old_nails::old_nails() {
    old_nails& s = *this;
    segm::segm_contract contract;
    contract.totals.inputs = {std::nullopt};
    contract.totals.outputs = {std::nullopt};
    contract.check = contract_mismatch;
    s.runner = segm::open_segm_runner(model_path, "TFLNails", contract);
    s.dims_in = s.runner->input_tensor(0);
    s.dims_out = s.runner->output_tensor(0);
    // The buffers are sized once here, and process wraps `input` in a matrix header, so their
    // sizes have to go on matching the tensors.
    s.input.assign(std::size_t(s.dims_in.total()), 0.f);
    s.output.assign(std::size_t(s.dims_out.total()), 0.f);
}

inline void old_nails::process(frame_data& frame) {
    old_nails& s = *this;
    if (!s.runner || !s.runner->is_valid()) return;
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    cv::Mat work = nn::full_image_to_mat(*image);
    if (work.empty()) return;
    // A square picture is not transposed. Transposing swaps only rows and columns, so doing it a
    // second time restores the stored layout.
    const bool transposed = work.cols > work.rows;
    if (transposed) {
        cv::Mat turned;
        cv::transpose(work, turned);
        work = turned;
    }
    // Components of another picture size do not fit this one.
    if (work.size() != s.working_size) s.tracker.reset();

    cv::Mat net;
    // Width and height are scaled independently, so the aspect ratio is not kept.
    cv::resize(work, net, cv::Size(s.dims_in.width, s.dims_in.height), 0, 0, cv::INTER_LINEAR);
    cv::Mat grey;
    cv::cvtColor(net, grey, cv::COLOR_RGB2GRAY);
    s.tracker.track(grey, [&] {
        cv::Mat scaled;
        net.convertTo(scaled, CV_32F, double(1.f / 255.f));
        cv::Mat tensor(s.dims_in.height, s.dims_in.width, CV_32FC4, s.input.data());
        const cv::Mat sources[] = {scaled, segm::float_mat(s.output, s.dims_out)};
        // Channels 0..2 come from the picture and channel 3 from the previous output, which is all
        // zeros before the first run. The mixing writes straight into `input` through the tensor
        // header, and must come before the run overwrites `output`.
        const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
        cv::mixChannels(sources, 2, &tensor, 1, pairs, 4);
        s.runner->input(s.input.data(), s.dims_in).run().output(s.output.data(), s.dims_out);
        // Must follow the run, as it reads the fresh `output`.
        s.label(work.size(), transposed);
        return segm::float_mat(s.output, s.dims_out);
    });
    // Without a network run for this picture size there are no labels that fit it, so the frame is
    // left as it came.
    if (s.working_size != work.size()) return;

    s.recolor(work, nail_parameters(frame));
    if (transposed) {
        cv::Mat back;
        cv::transpose(work, back);
        work = back;
    }
    // The image receives a bare pointer without a row stride, so the rows must follow each other
    // without gaps.
    if (!work.isContinuous()) work = work.clone();
    auto holder = std::make_shared<cv::Mat>(work);
    // This pointer addresses the pixels but shares ownership of the matrix holder, so the buffer
    // lives as long as the published image needs it.
    std::shared_ptr<unsigned char> pixels(holder, holder->data);
    frame.add_data(make_unique_event<full_image_t>(
        bpc8_image_t(std::move(pixels), interfaces::pixel_format::rgb, image->get_format())));

    // The event gets its own copy, since `kept` is used again for later frames and rewritten by
    // the next run.
    auto result = make_unique_event<nails_segm_result>(s.kept);
    // Swaps x and y, matching the transposition of the working picture.
    const transformation turn(std::array<float, 9>{0.f, 1.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f});
    const transformation to_grid(pixel_rect(0, 0, s.working_size.width, s.working_size.height),
                                 pixel_rect(0, 0, s.dims_out.width, s.dims_out.height), transformation::rotate_t::deg_0,
                                 false, false);
    // Applied from left to right: into the stored image, the swap of axes if the picture was
    // transposed, then the scaling from the working size to the network's grid.
    result->basis_transform = transposed ? image->image_basis() >> turn >> to_grid : image->image_basis() >> to_grid;
    frame.add_data(std::move(result));
}

} // namespace vnt::features::reference
