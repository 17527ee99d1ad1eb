#pragma once
// The head model of face fitting as one value: the face mesh topology and the morph, warp and lash
// tables, with the one check that every loader and setter of its parts applies.
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/tables.hpp"
#include "vnt/head_model/topology.hpp"

namespace vnt {

struct head_model {
    face_mesh_topology topology;
    morph_tables tables;
};

// Engine error for a table of the wrong count, an index past the vertices (or entries) it refers to,
// or tables whose counts disagree, with the texts of the loaders: the topology's checks first
// (std::runtime_error), then the morph tables' (std::logic_error).
void check(const head_model& model);

} // namespace vnt
