#pragma once
// The scene's action-units block: the shader parameter list "vnt_AU" (13 elements of four floats, one
// per four action-unit weights) and, for each position of its data, the unit of the fixed 51-name
// table written there (-1 for none). The configuration reader calls init when the effect lists
// "action_units" and set_names with the listed names; the action-units updater writes each frame's
// weights through the mapping. Lives as long as its scene; used on the scene's thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vnt/scene/internal/render/render_engine.hpp"

namespace vnt {

class action_units_params {
public:
    static constexpr std::size_t names_count = 51;
    static const std::array<std::string_view, names_count>& names();

    explicit action_units_params(render_engine* engine) : m_engine(engine) {}

    // Creates the "vnt_AU" list; a second call makes a second list and keeps only its handler.
    void init();
    // Sizes the indices to max(count, 51), keeping existing ones, and maps name j to position j.
    void set_names(const std::vector<std::string>& names);

    int32_t get_handler() const { return m_handler; }
    const std::vector<int32_t>& get_indices() const { return m_indices; }

private:
    render_engine* m_engine;
    int32_t m_handler = -1;
    std::vector<int32_t> m_indices;
};

} // namespace vnt
