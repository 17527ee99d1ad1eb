#pragma once
// A named, ordered list of shader parameters bound to one parameter list of the render engine:
// position i is slot i there. Each value change of a held parameter is written into its slot. Once the
// engine is built, additions and removals are refused (the list is unchanged and logs one WARNING),
// so positions always equal the engine's slots; value writes go on. Held by std::shared_ptr (materials,
// masks and the scene's global lists own lists); a list owns its parameters, which refer back to it
// weakly. The render engine outlives every list. Used on the scene's thread. Adding, finding and
// changing a parameter cost the same however long the list is (hashed positions); a removal
// renumbers the positions after it.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

class params_list : public std::enable_shared_from_this<params_list> {
public:
    params_list(std::string name, render_engine* engine);

    // The same object twice keeps one entry.
    void add_parameter(const std::shared_ptr<parameter>& p);
    void remove_parameter(const std::shared_ptr<parameter>& p);
    std::vector<std::shared_ptr<parameter>> get_parameters() const { return m_parameters; }
    // The first parameter of that name, else empty.
    std::shared_ptr<parameter> find_parameter(const std::string& name) const;
    void on_parameter_changed(const std::shared_ptr<parameter>& p);
    uint64_t get_handler() const { return m_handler; }
    const std::string& get_name() const { return m_name; }

private:
    bool refuse_after_build();
    void index_from(std::size_t first);

    std::vector<std::shared_ptr<parameter>> m_parameters;
    std::unordered_map<const parameter*, std::size_t> m_positions;
    std::unordered_map<std::string, std::size_t> m_first_named; // position of the first of each name
    uint64_t m_handler;
    render_engine* m_engine;
    std::string m_name;
    logger m_logger{"params_list"};
    bool m_warned = false;
};

} // namespace vnt
