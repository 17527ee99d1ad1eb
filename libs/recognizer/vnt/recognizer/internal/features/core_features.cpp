// The framework's own feature classes in the registry: the correction activators and the expression
// triggers over the action units.
#include <vector>

#include "vnt/recognizer/internal/features/feature_classes.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/internal/features/other/triggers.hpp"
#include "vnt/recognizer/internal/registry.hpp"

namespace vnt::features {

// Appends five activators, which declare no dependencies, and five triggers, which depend on the
// action units. The built-in registry later reorders them, so only the set of entries matters
// here, not their sequence.
void register_core_features(std::vector<feature_entry>& entries) {
    using registry::built;
    using registry::id_of;
    // The action units class is only referred to here and not registered; its entry has to come
    // from another package, or the built-in registry throws when it reaches that id.
    const auto units = id_of<actionunits>();
    // A new entry also needs a row in the built-in task order, after the classes it depends on.
    entries.insert(entries.end(), {
                                      built<eyes_correction_activator>("eyes_correction_activator"),
                                      built<lips_correction_activator>("lips_correction_activator"),
                                      built<face_mesh_correction_activator>("face_mesh_correction_activator"),
                                      built<ears_correction_activator>("ears_correction_activator"),
                                      built<actionunits_antijitter_activator>("actionunits_antijitter_activator"),
                                      built<open_mouth>("open_mouth", {units}),
                                      built<smile>("smile", {units}),
                                      built<raised_brows>("raised_brows", {units}),
                                      built<shifted_brows>("shifted_brows", {units}),
                                      built<eyes_closed>("eyes_closed", {units}),
                                  });
}

} // namespace vnt::features
