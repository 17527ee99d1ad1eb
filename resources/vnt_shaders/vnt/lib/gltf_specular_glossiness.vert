// The glTF materials' skinned vertex stage, bones from the playing animation (gltf_vertex.glsl).
#include <vnt/lib/gltf_vertex.glsl>
