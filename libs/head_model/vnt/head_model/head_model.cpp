/*
 * Checks the topology first; if that throws, the tables go unchecked.
 */
#include "vnt/head_model/head_model.hpp"

namespace vnt {

void check(const head_model& model) {
    check(model.topology);
    check(model.tables);
}

} // namespace vnt
