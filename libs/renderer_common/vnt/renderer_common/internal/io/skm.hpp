#pragma once
// The ".skm2" skinned-mesh file: reading its bytes into the engine's mesh records, the checks of the
// values those records hold against their counts, and the two writers that make such files.
//
// The file is the records dumped in order, little-endian, with no magic, version or padding:
//   header        six u32: vertex count N, index count M, sub-geometry count S, bone count B,
//                 sub-geometry name count K, animation count A
//   vertices      N x 32 bytes
//   indices       M x u16 when N <= 65536, else M x u32
//   sub-geometries S x 12 bytes
//   names         K strings (u32 byte length, then the bytes as they are)
//   animations    A x (name string, u64 duration ns, u64 frame duration ns, u32 frame count F,
//                 F x B keys of 48 bytes, frame-major)
//   hierarchy     present exactly when bytes remain: B parent bytes, B 64-byte matrices, B names
// Anything after a complete hierarchy is ignored.
#include <cstddef>

#include "vnt/renderer_common/skm_records.hpp"

namespace vnt::skm {

// Parses size bytes at data. Files come from effects: every count is compared with the bytes that
// remain before any container is sized, so a short or hostile file throws std::runtime_error
// "Bad skinned mesh file: " + name (no source-location prefix) and never allocates more than a
// small multiple of size. Values are passed on unchecked (see check_values). Pure; any thread.
mesh_data read(const char* data, size_t size, const char* name);

// Refuses, with the reader's message, records whose values their counts forbid: an index >= the
// vertex count, a sub-geometry range past the indices, a bone index >= the bone count (when there
// are bones), a key count other than frames x bones, a hierarchy that is neither empty nor one entry
// per bone in each list, a parent index above its own, a name count other than the sub-geometry
// count, or both index lists (or the wrong one) in use. The mesh asset calls it before any GPU
// upload, for read files and imported models alike.
void check_values(const mesh_data& mesh, const char* name);

// Creates or truncates the file at path and writes the header, geometry and animations. The
// records must be consistent (the index list in use, keys_.size() == frames_size_ x bones_size_,
// counts that fit in 32 bits): a violation throws std::logic_error before the file is opened. A
// file that cannot be opened or written throws std::runtime_error naming the path.
void write(const char* path, const geometry& g, const animation_list& animations);

// Appends the hierarchy to a file written by write: parent indices, matrices, then bone names. The
// caller makes each list as long as the file's bone count. Errors as for write.
void append_hierarchy(const char* path, const hierarchy& h);

// Bakes frame 0 of the first animation into the vertices: each vertex is skinned by its blend of
// that frame's keys (bone 0's key alone when the second weight is 0; the third and fourth weights
// count only while the previous one is not 0), normals and tangents are renormalised after the
// transform (a zero vector stays zero; a tangent keeps its bitangent sign, a normal's sign bits end
// clear), every vertex then reads bone 0 with full weight, the geometry has one bone and the first
// animation, the only one kept, one frame with the identity key and duration 0. The hierarchy and
// everything else stay as they are. Without animations nothing changes.
//
// Everything is checked before anything changes: a mesh that fails check_values, a first animation
// without a frame, or a bone index without a key in frame 0 throws std::invalid_argument
// "Cannot bake the first frame: <reason>" and leaves the mesh as it was.
//
// Where the processor has AVX2 and FMA an eight-lane vertex loop runs; `portable_only` takes the
// four-lane loop every processor runs (for comparing the two). They agree within float rounding.
void bake_first_frame(mesh_data& mesh, bool portable_only = false);

} // namespace vnt::skm
