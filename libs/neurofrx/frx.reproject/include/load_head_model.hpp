#pragma once
// The head model of face fitting from the engine resources: the shipped form's mean offsets and
// shape basis (half floats) and edge lists (int16) from a model folder ("MoMoFRX"), with the
// template (the reference vertices), triangles and UVs of the head-model module's tables.
//
// A file the resource manager cannot supply ends the load with its error; a malformed file with an
// engine error naming the file and the count. Each call builds its own model (nothing cached);
// any thread.
#include <string>

#include "frx.reproject/include/FRXReproject.h"

namespace vnt::features {

// `folder` is the model folder's URL or path as the resource manager resolves it, no trailing
// separator.
frx::Reproject load_head_model(const std::string& folder);

} // namespace vnt::features
