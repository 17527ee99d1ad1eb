#pragma once
// The morphable head model: a template mesh plus mean offsets (the mean shape) and a linear shape
// basis of 30 components, with the mesh's triangles, UVs and the 68 landmark vertices.
//
// Our model (resources/MoMoFRX with the template of resources/face_mesh) has 3308 vertices and 6478
// triangles. Its basis has six non-zero components, shapes 2 (jaw open), 3 (face length), 9 (face
// width), 10 (blink), 11 (brow raise) and 18 (smile); the other 24 columns are zero, so their
// coefficients stay at 0 under the solver's penalty. There is no identity basis.
//
// Also the raw readers of the folder form (headerless little-endian 4-byte arrays) and the widening
// of the shipped form (IEEE half floats, int16 edge lists, uint16 triangles).
//
// A model is built once and read-only afterwards; any number of threads may read it. Its vertex
// normals are computed once, on first use, under a once-flag.
#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frx.reproject/include/FRXCamera.h"

namespace frx {

// File names of the model, appended to the model folder's path.
namespace model_files {
inline constexpr const char* vertices = "/head.verts";
inline constexpr const char* means = "/head.3308.DA.c30.tm.pca2.86.means";
inline constexpr const char* blendshapes = "/head.3308.DA.c30.tm.pca2.86.blendshapes";
inline constexpr const char* triangles = "/head1.triangles";
inline constexpr const char* uvs = "/head_au.tex";
inline constexpr const char* edge_faces = "/edgetopology1.ef";
inline constexpr const char* edge_vertices = "/edgetopology1.ev";
inline constexpr const char* means_half = "/head.3308.DA.c30.tm.pca2.86.means.fp16";
inline constexpr const char* blendshapes_half = "/head.3308.DA.c30.tm.pca2.86.blendshapes.fp16";
inline constexpr const char* edge_faces_i16 = "/edgetopology1.ef.i16";
inline constexpr const char* edge_vertices_i16 = "/edgetopology1.ev.i16";
} // namespace model_files

// Raw little-endian arrays of 4-byte elements (count = file size / 4, trailing bytes ignored). A file
// that cannot be opened is an engine error naming the path and "in.good()".
std::vector<float> read_float_array(const std::string& path);
std::vector<int32_t> read_int_array(const std::string& path);

// IEEE 754 half to single precision: subnormals, ±infinity, ±0 and NaN preserved.
float half_to_float(uint16_t half);
// Little-endian 16-bit values widened (count = bytes / 2): halves to floats, int16 with sign
// extension, uint16 with zero extension.
std::vector<float> widen_half_array(const std::vector<uint8_t>& bytes);
// `count` halves at `bytes` (little-endian) into `out`; the processor's conversion instructions where
// it has them (a NaN may come out quieted, still NaN with its sign).
void widen_halves(const uint8_t* bytes, std::size_t count, float* out);
std::vector<int32_t> widen_int16_array(const std::vector<uint8_t>& bytes);
std::vector<int32_t> widen_uint16_array(const std::vector<uint8_t>& bytes);

// The file each array of a model came from, for the load checks' messages.
struct ModelSources {
    std::string vertices = model_files::vertices;
    std::string means = model_files::means;
    std::string blendshapes = model_files::blendshapes;
    std::string triangles = model_files::triangles;
    std::string uvs = model_files::uvs;
};

class MorphableModel {
public:
    // The arrays as the files hold them. Engine errors (naming the file and the count) unless: the
    // template holds 3V values (V > 0), the means 3V, the blendshapes 3V × 30, every triangle index
    // lies in 0..V−1 and the UVs number 2V. `landmarks_86` is not supported by our model (false only).
    MorphableModel(const std::vector<float>& vertices, const std::vector<float>& means,
                   const std::vector<float>& blendshapes, bool landmarks_86, const std::vector<int32_t>& triangles,
                   const std::vector<float>& uvs, const ModelSources& sources = {});
    // The shipped form: the means and blendshapes as little-endian halves (count = bytes / 2), the
    // triangles and UVs as uint16 (UVs divided by 65535), widened straight into the model. The same
    // checks.
    MorphableModel(const std::vector<float>& vertices, const std::vector<uint8_t>& means_half,
                   const std::vector<uint8_t>& blendshapes_half, const std::vector<uint16_t>& triangles,
                   const std::vector<uint16_t>& uvs, const ModelSources& sources);
    // The same from the folder form's files.
    MorphableModel(const std::string& vertices_path, const std::string& means_path, const std::string& blendshapes_path,
                   const std::string& triangles_path, const std::string& uvs_path);

    MorphableModel(MorphableModel&&) noexcept = default;
    MorphableModel& operator=(MorphableModel&&) noexcept = default;

    int vertex_count() const { return int(m_mean.size() / 3); }
    int component_count() const { return int(m_points.BX.cols()); }
    // Mean shape + basis · c (3V floats, x, y, z per vertex).
    std::vector<float> mesh(const ShapeVector& c) const;
    // Into `out` (3V floats), reusing its storage.
    void mesh(const ShapeVector& c, std::vector<float>& out) const;
    // Unit normals of the mean shape per vertex (area-independent: every face adds its unit normal).
    const std::vector<Eigen::Vector3f>& vertex_normals() const;

    const PointBasis& point_basis() const { return m_points; }
    const Eigen::VectorXf& mean_shape() const { return m_mean; }
    // The z rows of the shape basis (V × 30); the x and y rows are the point basis's BX and BY.
    const ShapeRows& z_rows() const { return m_bz; }
    const std::vector<std::array<int, 3>>& triangles() const { return m_triangles; }
    const std::vector<std::array<float, 2>>& uvs() const { return m_uvs; }
    const std::vector<int>& landmark_vertices() const { return m_landmarks; }

private:
    void init(const std::vector<float>& vertices, const std::vector<float>& means,
              const std::vector<float>& blendshapes, const std::vector<int32_t>& triangles,
              const std::vector<float>& uvs, const ModelSources& sources);
    // The count checks; sizes the arrays.
    void check_and_size(std::size_t vertex_values, std::size_t mean_values, std::size_t blend_values,
                        std::size_t uv_values, const ModelSources& sources);
    // Landmark vertices and the point basis's X, Y, Z from the mean shape.
    void finish(const ModelSources& sources);
    void write_mesh(const ShapeVector& c, float* out) const;
    // Component k of the basis (3V values, x, y, z per vertex) into the three row sets.
    void set_component(Eigen::Index k, const float* values);

    struct NormalCache {
        std::once_flag once;
        std::vector<Eigen::Vector3f> normals;
    };

    PointBasis m_points;
    Eigen::VectorXf m_mean;
    // The shape basis is kept once, by axis: BX and BY in the point basis, the z rows here.
    ShapeRows m_bz;
    std::vector<std::array<int, 3>> m_triangles;
    std::vector<std::array<float, 2>> m_uvs;
    std::vector<int> m_landmarks;
    std::unique_ptr<NormalCache> m_normals = std::make_unique<NormalCache>();
};

} // namespace frx
