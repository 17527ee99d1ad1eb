#pragma once
// The declaration that the network features over a state of their own share. The class
// T<nn::tflite_runner> derives from network_feature<T<nn::tflite_runner>> and declares its
// constructor, destructor, process_impl and clean_impl; its source defines the state,
// `template <> struct network_feature<T<nn::tflite_runner>>::impl` (the networks and what the
// frames keep), and those four, the constructor handing this class the feature's name and a made
// state, the destructor `= default` where the state is complete.
#include <memory>
#include <utility>

#include "vnt/recognizer/internal/features/base.hpp"

namespace vnt::features {

template <typename feature_t>
class network_feature : public base<feature_t> {
protected:
    struct impl;

    // name: a string with static storage (not copied).
    network_feature(const char* name, std::unique_ptr<impl> state) : base<feature_t>(name), m_impl(std::move(state)) {}

    std::unique_ptr<impl> m_impl;
};

} // namespace vnt::features
