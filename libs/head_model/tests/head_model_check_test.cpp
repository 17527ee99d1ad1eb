/*
 * Checks the validation of a whole head model by spoiling an intact synthetic one. Each fault
 * starts from a newly built model, goes through a helper that turns the thrown exception into
 * text, and passes when that text contains the expected fragment. The second test leaves
 * validation aside and compares the list of resource files with the files made from the same
 * synthetic head, entry by entry, so names, order and byte counts have to agree.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vnt/head_model/head_model.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/test/capture.hpp"

namespace {

using namespace vnt;

head_model synthetic_model() {
    auto head = test::make_synthetic_head();
    return {{head.tex_coords, head.triangles, head.region_colors}, head.tables};
}

std::string check_error(const head_model& model) {
    // Declared before the check so that whatever it writes to stderr is captured for the length of
    // this call.
    test::capture_stderr err;
    try {
        check(model);
    } catch (const std::exception& e) {
        // The text is copied into the returned string, because what() points into an exception
        // that is gone once the handler ends.
        return e.what();
    }
    return "no error";
}

TEST(head_model_check, passes_the_synthetic_head_and_refuses_indices_past_their_tables_or_disagreeing_counts) {
    EXPECT_EQ(check_error(synthetic_model()), "no error");
    struct bad_case {
        const char* text; // the loader's text for the fault
        void (*spoil)(head_model&);
    };
    // Bad indices sit just outside their range: 3308 follows the last vertex id, 3307. Wrong
    // counts are near misses too: 13228 bytes is 3307 colours of 4 bytes, and 9921 floats is 3307
    // vertices of 3.
    const bad_case cases[] = {
        // An index past the vertex count.
        {"Face mesh triangles: vertex index 3308 out of range", [](head_model& m) { m.topology.triangles[5] = 3308; }},
        {"index < morph_tables::reference_vertex_count", [](head_model& m) { m.tables.beauty_indices[0] = 3308; }},
        {"std::size_t(index) < morph_tables::reference_vertex_count",
         [](head_model& m) { m.tables.lips_indices[730] = 3308; }},
        {"index >= 0", [](head_model& m) { m.tables.lips_indices[1] = -1; }},
        {"beauty warp triangles", [](head_model& m) { m.tables.beauty_triangles[0] = 843; }},
        {"lash triangles", [](head_model& m) { m.tables.lashes.triangles[0] = 700; }},
        // Tables whose counts disagree.
        {"Face mesh region colours: expected 13232 bytes, got 13228",
         [](head_model& m) { m.topology.region_colors.resize(13228); }},
        {"Face mesh texture coordinates: expected 6616 values, got 6618",
         [](head_model& m) { m.topology.tex_coords.resize(6618); }},
        {"t.lips_displacements.size() == morph_tables::lips_count",
         [](head_model& m) { m.tables.lips_displacements.pop_back(); }},
        {"t.reference_vertices.size() == 3 * morph_tables::reference_vertex_count",
         [](head_model& m) { m.tables.reference_vertices.resize(9921); }},
        {"lash profile tables", [](head_model& m) { m.tables.lashes.uv.pop_back(); }},
    };
    for (const auto& c : cases) {
        auto model = synthetic_model();
        c.spoil(model);
        // A fragment search, so the message may carry more around the expected text; "no error"
        // contains none of the fragments and fails here.
        EXPECT_NE(check_error(model).find(c.text), std::string::npos) << c.text << "\n" << check_error(model);
    }
}

// The table list is what the loaders read: names once, counts the structures' own.
TEST(head_model_check, the_table_list_names_each_file_once_with_the_counts_of_the_tables) {
    for (std::size_t i = 0; i < head_model_data::tables.size(); ++i)
        for (std::size_t j = i + 1; j < head_model_data::tables.size(); ++j)
            EXPECT_NE(head_model_data::tables[i].resource, head_model_data::tables[j].resource) << i << " " << j;
    EXPECT_EQ(std::string(face_mesh_topology_files[1]), "face_mesh/triangles.bin");
    EXPECT_EQ(std::string(morph_table_files[0]), "face_mesh/reference_vertices.bin");
    const auto files = test::head_files(test::make_synthetic_head());
    // Fatal on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(files.size(), head_model_data::tables.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].size(),
                  head_model_data::tables[i].values * head_model_data::bytes_of(head_model_data::tables[i].type))
            << head_model_data::tables[i].resource;
}

} // namespace
