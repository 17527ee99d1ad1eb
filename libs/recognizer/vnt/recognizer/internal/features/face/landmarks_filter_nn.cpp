/*
 * Keeps a ring of a face's five latest landmark vectors and, once it is full, feeds them to a
 * network in a common frame and writes the answer over part of the newest vector. The frame
 * (centre, width and roll) comes from the oldest vector and is undone on the output, so both
 * directions must use the same numbers. The constructor only checks that the model exists; the
 * first call to filter that finds it does the loading.
 */
#include "vnt/recognizer/internal/features/face/landmarks_filter_nn.hpp"

#include <cmath>
#include <exception>

#include "vnt/recognizer/internal/features/face/landmark_groups.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

namespace {

constexpr double pi_approx = 3.141596;

const std::vector<int>& input_indices(int type) { return type == 0 ? base_landmark_indices : mouth_landmark_indices; }

// The order of this list is the order of the network's output pairs: pair m goes to landmark
// out_list[m].
const std::vector<int>& output_indices(int type) {
    static const std::vector<int> contour = [] {
        std::vector<int> v;
        for (int i = 0; i < 36; ++i) v.push_back(i);
        return v;
    }();
    return type == 0 ? contour : mouth_landmark_indices;
}

} // namespace

struct landmarks_filter_nn<nn::tflite_runner>::impl {
    std::unique_ptr<nn::tflite_runner> runner;
    bool tried = false;
    std::vector<float> input;
    std::vector<float> output;
    nn::tensor_dims dims_in;
    nn::tensor_dims dims_out;
};

landmarks_filter_nn<nn::tflite_runner>::landmarks_filter_nn(int type)
    : logged_object("NNFilterTflite"), m_impl(std::make_unique<impl>()), m_type(type) {
    if (type == 0)
        m_model_path = "flow/landmarks_contour_filter.tflite";
    else if (type == 1)
        m_model_path = "flow/landmarks_lips_filter.tflite";
    else
        VNT_THROW("Unsupported landmarks filter type");
    m_model_found = resource_manager::instance().exists(m_model_path);
    if (!m_model_found) m_logger.error("Landmarks filter NN not found: %s", m_model_path.c_str());
}

landmarks_filter_nn<nn::tflite_runner>::~landmarks_filter_nn() = default;

void landmarks_filter_nn<nn::tflite_runner>::filter(std::vector<float>& v, landmarks_filter_nn_state& s) {
    if (m_type != 0 && m_type != 1) VNT_THROW("Unsupported landmarks filter type");
    if (!m_model_found) return;
    impl& d = *m_impl;
    if (!d.tried) {
        // One attempt: a model that cannot be loaded leaves the filter a pass-through.
        d.tried = true;
        try {
            const std::string path = resource_manager::instance().get_absolute_url(m_model_path, false, true).path();
            d.runner = std::make_unique<nn::tflite_runner>(path, "nn_filter", nn::tflite_runner::mode::xnnpack, 1);
            d.dims_in = d.runner->input_tensor(0);
            d.dims_out = d.runner->output_tensor(0);
            d.input.resize(std::size_t(d.dims_in.total()));
            d.output.resize(std::size_t(d.dims_out.total()));
        } catch (const std::exception& e) {
            m_logger.error("Landmarks filter NN not usable: %s: %s", m_model_path.c_str(), e.what());
            d.runner.reset();
        }
    }
    if (!d.runner || !d.runner->is_valid()) return;

    // The history takes the landmarks as passed in, before the prediction replaces them. With
    // count 4 this fills slot 4; count then becomes 5, and slot 5 % 5 = 0 is both the oldest
    // vector and the next to be overwritten.
    s.prior[s.count % 5] = v;
    s.count += 1;
    if (s.count < 5) return;

    const std::vector<float>& r = s.prior[s.count % 5];
    const float g = r[32] - r[0], h = r[33] - r[1];
    const float scale = std::sqrt(g * g + h * h);
    if (!(scale > 0.f) || !std::isfinite(scale)) return;
    // Direction of the line from point 0 to point 16 in degrees: g = 0, h = 1 gives 90 - 0 = 90.
    // Turning by -theta lays that line along x; cd and sd turn back.
    const float theta = static_cast<float>(90.0 - std::atan2(double(g), double(h)) * 180.0 / pi_approx);
    const float cn = std::cos(float(-theta * pi_approx / 180.0)), sn = std::sin(float(-theta * pi_approx / 180.0));
    const float cd = std::cos(float(theta * pi_approx / 180.0)), sd = std::sin(float(theta * pi_approx / 180.0));

    const std::vector<int>& in_list = input_indices(m_type);
    const std::vector<int>& out_list = output_indices(m_type);
    float cx = 0.f, cy = 0.f;
    // Type 0 centres on the mean of its own 42 input points, type 1 on the mean of all 68, so the
    // mouth keeps its place relative to the face.
    if (m_type == 0) {
        for (const int k : in_list) cx += r[2 * std::size_t(k)], cy += r[2 * std::size_t(k) + 1];
        cx /= float(in_list.size());
        cy /= float(in_list.size());
    } else {
        for (std::size_t k = 0; k < 68; ++k) cx += r[2 * k], cy += r[2 * k + 1];
        cx /= 68.f;
        cy /= 68.f;
    }

    // Loading does not compare the model's size with the index lists, so it is done here before
    // the buffers are indexed: 5 * 42 * 2 = 420 values for type 0, 5 * 20 * 2 = 200 for type 1.
    VNT_CHECK(s.prior.size() * in_list.size() * 2 == std::size_t(d.dims_in.total()));
    VNT_CHECK(out_list.size() * 2 <= std::size_t(d.dims_out.total()));
    std::size_t n = 0;
    for (std::size_t j = 0; j < 5; ++j) {
        const std::vector<float>& f = s.prior[(s.count + j) % 5];
        for (const int k : in_list) {
            const float dx = f[2 * std::size_t(k)] - cx, dy = f[2 * std::size_t(k) + 1] - cy;
            d.input[n++] = (dx * cn - dy * sn) / scale;
            d.input[n++] = (dx * sn + dy * cn) / scale;
        }
    }
    d.runner->input(d.input.data(), d.dims_in).run().output(d.output.data(), d.dims_out);
    for (std::size_t m = 0; m < out_list.size(); ++m) {
        // The input steps undone in reverse: scale, turn back, then add the centre. Landmarks
        // outside out_list keep their values.
        const float ox = d.output[2 * m] * scale, oy = d.output[2 * m + 1] * scale;
        const auto k = std::size_t(out_list[m]);
        v[2 * k] = ox * cd - oy * sd + cx;
        v[2 * k + 1] = ox * sd + oy * cd + cy;
    }
}

} // namespace vnt::features
