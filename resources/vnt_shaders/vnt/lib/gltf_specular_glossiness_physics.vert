// The glTF materials' skinned vertex stage, bones from the bone physics (gltf_vertex.glsl).
#define GLTF_PHYSICS
#include <vnt/lib/gltf_vertex.glsl>
