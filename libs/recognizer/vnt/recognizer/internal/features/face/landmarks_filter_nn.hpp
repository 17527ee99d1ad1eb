#pragma once
// A temporal filter of face landmarks done by a small network: it looks at a face's last five
// landmark vectors, normalised for position, size and roll (from the oldest of them), and replaces
// a group of the newest landmarks with the network's prediction. Type 0 ("flow/
// landmarks_contour_filter.tflite") reads the 42 prior-list points and writes the contour, brows and
// nose (0-35); type 1 ("flow/landmarks_lips_filter.tflite") reads and writes the mouth (48-67).
// Each face keeps its own history (landmarks_filter_nn_state); one filter serves all faces.
//
// The first four calls of a face (count 0 after a reset) only fill the history. A missing model
// logs "Landmarks filter NN not found: <path>" once at construction; a model that fails to load is
// logged once at first use; either way the filter passes the landmarks through. A reference frame
// whose points 0 and 16 coincide (no scale) leaves the landmarks unchanged. Another type is the
// engine error "Unsupported landmarks filter type". Threads: one call at a time; no lock.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/nn/dummy_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt::features {

struct landmarks_filter_nn_state {
    unsigned count = 0;
    std::array<std::vector<float>, 5> prior;
};

template <typename runner_t>
class landmarks_filter_nn;

template <>
class landmarks_filter_nn<nn::tflite_runner> : public logged_object {
public:
    explicit landmarks_filter_nn(int type);
    ~landmarks_filter_nn() override;

    void filter(std::vector<float>& landmarks, landmarks_filter_nn_state& state);

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
    std::string m_model_path;
    bool m_model_found = false;
    int m_type = 0;
};

template <>
class landmarks_filter_nn<nn::dummy_runner> : public logged_object {
public:
    explicit landmarks_filter_nn(int = 0) : logged_object("NNLandmarksFilterDummy") {}
    void filter(std::vector<float>&, landmarks_filter_nn_state&) {}
};

} // namespace vnt::features
