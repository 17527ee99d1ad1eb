#pragma once
// The parameters builder: records the scene's parameter lists (one uniform block each) before the
// GPU device exists, as params-list views of the resources manager, and at the build merges all of
// them into the framework's single parameter table, giving every parameter of every list its index
// there. Same-named parameters share one table entry (the first type wins; each repeat logs a
// WARNING). Array lists are expanded at the build into elements named list name + "[i]".
//
// A list or scalar added after the build gets table entries of its own past the built ones, so it
// never aliases a built slot (the render engine does not hand it to the device).
//
// Errors: an unknown parameter type is refused ("Unknown parameter type") before anything changes;
// a list handler the resources manager does not hold fails there ("cannot find params list.");
// removing a scalar index the list does not have is the engine's std::logic_error
// "index < view.fxr_parameters.size()". Log tag "fxr_parameters_builder". One thread: the render
// thread. The builder does not own the description or the manager; both outlive it.
#include <cstdint>

#include <fxr/resources.hpp>

#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class parameters_builder : public logged_object {
public:
    parameters_builder(::fxr::resources* resources, fxr_resources_manager* manager);
    ~parameters_builder() override;

    uint64_t create_params_list(const params_list_desc& desc);
    // With is_array_element the list's array grows by one element and `parameter` is not read;
    // otherwise the parameter is appended to the list's scalars.
    void add_parameter(uint64_t handler, const params_list_desc::parameter& parameter, bool is_array_element);
    // With is_array_element the array shrinks by one (never below 0); otherwise scalar `index` goes.
    void remove_parameter(uint64_t handler, uint32_t index, bool is_array_element);
    // Builds the framework parameter table; once, during the render engine's build.
    void finalize();

private:
    ::fxr::resources* m_resources;
    fxr_resources_manager* m_manager;
    bool m_finalized = false;
};

} // namespace vnt
