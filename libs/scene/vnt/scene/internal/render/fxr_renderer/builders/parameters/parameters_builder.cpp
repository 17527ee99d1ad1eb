/*
 * Keeps named parameter lists and gives each of their parameters an index into the resource
 * description's parameter table. Until the build, lists can grow and shrink freely and their
 * indices are 0. Finalizing then expands arrays into single elements and merges equal names into
 * one table entry. Lists and parameters added later are appended to the table directly, without
 * that merging.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/parameters/parameters_builder.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "vnt/scene/internal/render/fxr_renderer/misc/types_casts.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace {
// Appends the array elements as parameters named list name + "[i]".
void expand_array(params_list_view& view) {
    // A list "weights" with an array size of 3 gains "weights[0]", "weights[1]" and "weights[2]"
    // after its plain parameters. Running this twice on a list would add the elements twice.
    view.fxr_parameters.reserve(view.fxr_parameters.size() + view.array_size);
    for (uint32_t i = 0; i < view.array_size; ++i) {
        view.fxr_parameters.push_back({view.name + "[" + std::to_string(i) + "]", 0, view.array_type});
    }
}
} // namespace

parameters_builder::parameters_builder(::fxr::resources* resources, fxr_resources_manager* manager)
    : logged_object("fxr_parameters_builder"), m_resources(resources), m_manager(manager) {}

parameters_builder::~parameters_builder() = default;

uint64_t parameters_builder::create_params_list(const params_list_desc& desc) {
    // Every type is translated before the list is registered, so a refused one leaves no view.
    std::vector<fxr_parameter> parameters;
    parameters.reserve(desc.parameters.size());
    for (const auto& [name, type] : desc.parameters) parameters.push_back({name, 0, scene_parameter_type_cast(type)});
    // The vec4 is only a filler: the type is stored in the view just when the list has an array.
    const ::fxr::parameter_type array_type =
        desc.has_array ? scene_parameter_type_cast(desc.array_type) : ::fxr::parameter_type::vec4;

    const uint64_t handler = m_manager->create_params_list();
    params_list_view& view = m_manager->get_params_list(handler);
    view.name = desc.name;
    if (desc.has_array) {
        view.array_size = desc.array_size;
        view.array_type = array_type;
    }
    view.fxr_parameters = std::move(parameters);
    view.has_array = desc.has_array;

    if (m_finalized) {
        // A list made after the build: entries of its own past the built table, so that none of
        // its parameters aliases a slot the device holds.
        expand_array(view);
        for (fxr_parameter& parameter : view.fxr_parameters) {
            // The size is read before the append, so it is the slot of the new entry: with 12
            // entries in the table, two parameters get 12 and 13. Names are not looked up here.
            parameter.index = static_cast<uint32_t>(m_resources->parameters_.size());
            m_resources->parameters_.push_back({parameter.name, parameter.type});
        }
    }
    return handler;
}

void parameters_builder::add_parameter(uint64_t handler, const params_list_desc::parameter& parameter,
                                       bool is_array_element) {
    params_list_view& view = m_manager->get_params_list(handler);
    // Only the count is kept for an array element; its name and type come from the list when the
    // array is expanded.
    if (is_array_element) {
        ++view.array_size;
        return;
    }
    view.fxr_parameters.push_back({parameter.first, 0, scene_parameter_type_cast(parameter.second)});
    if (m_finalized) {
        // Added after the build: an entry of its own, like the parameters of a late list.
        view.fxr_parameters.back().index = static_cast<uint32_t>(m_resources->parameters_.size());
        m_resources->parameters_.push_back({parameter.first, view.fxr_parameters.back().type});
    }
}

// The index is a position within the list, not a table slot. For an array element it is not read:
// the array gets shorter at its end, and an empty one stays empty.
void parameters_builder::remove_parameter(uint64_t handler, uint32_t index, bool is_array_element) {
    params_list_view& view = m_manager->get_params_list(handler);
    if (is_array_element) {
        if (view.array_size > 0) --view.array_size;
        return;
    }
    // Erasing past the end would be undefined behaviour, so the range is checked first.
    VNT_CHECK(index < view.fxr_parameters.size());
    view.fxr_parameters.erase(view.fxr_parameters.begin() + index);
}

void parameters_builder::finalize() {
    // A second run would expand the arrays again.
    if (m_finalized) return;
    std::vector<::fxr::parameter_info>& table = m_resources->parameters_;
    // Name -> first table entry of that name.
    std::unordered_map<std::string, uint32_t> entries;
    // emplace keeps an existing key, so a name already in the table twice resolves to its first
    // entry.
    for (std::size_t i = 0; i < table.size(); ++i) entries.emplace(table[i].name_, static_cast<uint32_t>(i));
    for (params_list_view& view : m_manager->get_params_lists()) {
        expand_array(view);
        table.reserve(table.size() + view.fxr_parameters.size());
        for (fxr_parameter& parameter : view.fxr_parameters) {
            // Offers the next free slot as the index. With 5 entries in the table, a new "tint"
            // gets 5 and is appended there; a "tint" in a later list finds the key, shares slot 5
            // and keeps the type of the first.
            const auto [entry, added] = entries.emplace(parameter.name, static_cast<uint32_t>(table.size()));
            if (added) {
                table.push_back({parameter.name, parameter.type});
            } else {
                m_logger.warning("Two parameters with the same name %s found. Undesired behaviour can occur.",
                                 parameter.name.c_str());
            }
            parameter.index = entry->second;
        }
    }
    // From here on, new lists and plain parameters take their own table slots at once.
    m_finalized = true;
}

} // namespace vnt
