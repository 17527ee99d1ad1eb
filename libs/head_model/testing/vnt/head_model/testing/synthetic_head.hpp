#pragma once
// A stand-in for the head-model tables, for tests only (never shipped, no real head data): a flat
// disc with the real counts, 3308 vertices and 6478 triangles, made from a 35 x 35 grid whose first
// 2083 triangles are split at their centres. Any such disc has one boundary loop of 136 edges and
// 9785 edges in all. The warp and lash tables have the real shapes and bounds with made-up values.
//
// write_head_files writes every table as the raw little-endian file the engine reads from its
// resources (face_mesh/...) into a folder, so that the tables reach the engine through its own
// loaders on first use.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "vnt/head_model/morph_tables.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::test {

struct synthetic_head {
    std::vector<float> positions; // x, y, z per vertex; also the reference vertices
    std::vector<uint16_t> tex_coords;
    std::vector<uint16_t> triangles;
    std::vector<uint8_t> region_colors;
    morph_tables tables;
};

// Grid vertex (i, j) is number 35 j + i at (i - 17, j - 17, 0.5 i), uv (i, j) / 34; its colour is red
// for even numbers and blue for odd ones. Centres follow at 1225 onwards, at the mean of their
// triangle's corners.
synthetic_head make_synthetic_head();

// Fills the warp and lash tables of `tables` with values of the right shapes: warp triangle t is
// (t, t + 1, t + 2) modulo the vertex count; lash strips take the real runs of lash vertices, entry i
// of strips 1 and 2 (and of 3 and 4) sharing length, curl and uv with opposite spreads.
void add_synthetic_warp_and_lash_tables(morph_tables& tables);

// Installs the disc's face mesh topology, and its morph tables unless some are installed already
// (tests of the morph numbers install their own), through the loaders' reading of the stored form
// rather than through resource files: for tests
// whose subject needs the tables present, such as every morph (they build the static-position pass).
void install_synthetic_head();

// The stored form of every table, in the order of the head model's table list (vnt/head_model/tables.hpp).
std::vector<std::vector<uint8_t>> head_files(const synthetic_head& head);

// Writes the files of every table under `folder`/face_mesh/.
void write_head_files(const synthetic_head& head, const std::filesystem::path& folder);

// The process's resource manager while it lives, whose only folder is `folder`.
struct resources_over {
    explicit resources_over(const std::filesystem::path& folder) {
        manager.add_url_scheme_handler("file");
        manager.add_base_url("file://" + folder.string() + "/");
    }
    resource_manager manager;
};

// The source tree's resources folder (VNT_SOURCE_DIR) when it holds the engine's own head-model
// tables; empty while they are absent (they are not shipped).
std::optional<std::filesystem::path> engine_head_resources();

} // namespace vnt::test
