// Prints, as one JSON object on standard output, what the head-model generator (make_head_model.py)
// takes from the engine's source: the model's counts, the list of stored tables (resource, element
// type, value count, row and index counts), the generated initializer files with their row forms, and
// every fixed table of the head-model module under its qualified C++ name. README.md beside this file
// describes the layout.
//
//   head_model_pins            the JSON, indented
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "vnt/head_model/action_unit_tables.hpp"
#include "vnt/head_model/beauty_tables.hpp"
#include "vnt/head_model/eye_brow_tables.hpp"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/head_model/lip_tables.hpp"
#include "vnt/head_model/tables.hpp"

namespace {

using json = nlohmann::ordered_json;

// A float as the shortest decimal that reads back as the same float (0.4489, not 0.44890001).
json number(float v) {
    // The shortest form of a float needs at most 15 characters, as in -1.17549435e-38, so 32
    // always suffice and the error code of to_chars goes unread.
    char text[32];
    // to_chars writes no terminating null; the end pointer is what bounds the text.
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    // Parsing as a double gives the double nearest the short decimal, which the JSON library
    // prints with the same few digits. Widening v directly would carry the float's rounding error
    // into the output. An infinity or NaN would come through the round trip and be dumped as null.
    return std::strtod(std::string(text, end).c_str(), nullptr);
}
// An exact overload for int is needed: without it an int argument would convert equally well to
// float, double or size_t and the call would be ambiguous. Narrower integers such as uint16_t
// promote to int and land here too.
json number(int v) { return v; }
json number(double v) { return v; }
json number(std::size_t v) { return v; }

// Becomes a pair such as [12, "x"]; an axis other than x is written as "y".
json number(const vnt::action_unit_data::component& c) {
    return json::array({c.vertex, c.of == vnt::action_unit_data::axis::x ? "x" : "y"});
}

// Recurses through nested arrays, so a 2 by 3 table becomes [[a, b, c], [d, e, f]]. The overloads
// for element types must stand above this template, because argument-dependent lookup does not
// search this unnamed namespace for them.
template <class T, std::size_t n>
json number(const std::array<T, n>& values) {
    json out = json::array();
    for (const auto& v : values) out.push_back(number(v));
    return out;
}

std::string_view name_of(vnt::head_model_data::count c) {
    using vnt::head_model_data::count;
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when one is added.
    switch (c) {
    case count::none:
        return "none";
    case count::vertices:
        return "vertices";
    case count::triangles:
        return "triangles";
    case count::beauty_entries:
        return "beauty_entries";
    case count::lips_vertices:
        return "lips_vertices";
    case count::lash_vertices:
        return "lash_vertices";
    case count::lash_strip_entries:
        return "lash_strip_entries";
    }
    // Reached only by a value that matches no case above.
    return "?";
}

// table_list() writes these strings under "type", so changing one changes the output format.
std::string_view name_of(vnt::head_model_data::element e) {
    using vnt::head_model_data::element;
    switch (e) {
    case element::u8:
        return "u8";
    case element::u16:
        return "u16";
    case element::i32:
        return "i32";
    case element::f32:
        return "f32";
    }
    return "?";
}

json counts() {
    using namespace vnt::head_model_data;
    json out = json::object();
    // The list is kept by hand: a new enumerator has to be added here as well as in name_of().
    // count::none is left out, as it stands for no count.
    for (count c : {count::vertices, count::triangles, count::beauty_entries, count::lips_vertices,
                    count::lash_vertices, count::lash_strip_entries})
        out[std::string(name_of(c))] = size_of(c);
    return out;
}

json table_list() {
    using namespace vnt::head_model_data;
    json out = json::array();
    // "rows" and "indexes" hold count names, not numbers; the reader looks them up in the "counts"
    // object, except "none", which has no entry there.
    for (const table& t : tables)
        out.push_back({{"resource", t.resource},
                       {"type", name_of(t.type)},
                       {"values", t.values},
                       {"bytes", t.values * bytes_of(t.type)},
                       {"rows", name_of(t.rows)},
                       {"indexes", name_of(t.indexes)}});
    return out;
}

json generated() {
    // Names the seven columns of one initializer row, shared by the eye and lip files: a vertex,
    // three controls, then three weights.
    const json blend_row = {"vertex", "control", "control", "control", "weight", "weight", "weight"};
    return json::array({
        {{"file", "libs/head_model/vnt/head_model/generated/eye_blend.inc"},
         {"rows", frx::eye_blend_count},
         {"row", blend_row}},
        {{"file", "libs/head_model/vnt/head_model/generated/lip_blend.inc"},
         {"rows", frx::lip_blend_count},
         {"row", blend_row}},
        {{"file", "libs/head_model/vnt/head_model/generated/prior_precision.inc"},
         {"rows", frx::shape_prior_free_count},
         {"row", {"weight"}}},
    });
}

json pins() {
    json out = json::object();
// Key and value come from the same tokens: PIN(frx, nose) would set out["frx::nose"] to
// number(frx::nose). A table renamed in the engine therefore stops the build here instead of
// leaving a stale key. The declared type of the table picks the number() overload.
#define PIN(ns, name) out[#ns "::" #name] = number(ns::name)
    PIN(frx, landmark_vertices);
    PIN(frx, shape_prior_mean);
    PIN(frx, shape_prior_precision_diagonal);
    PIN(frx, shape_prior_precision_row0);
    PIN(frx, shape_prior_log_det);
    PIN(frx, shape_prior_log_norm);

    PIN(frx, r_eye_up_verts);
    PIN(frx, r_eye_dn_verts);
    PIN(frx, l_eye_up_verts);
    PIN(frx, l_eye_dn_verts);
    PIN(frx, r_eye_up_lms);
    PIN(frx, r_eye_dn_lms);
    PIN(frx, l_eye_up_lms);
    PIN(frx, l_eye_dn_lms);
    PIN(frx, r_brow_up_tris);
    PIN(frx, r_brow_dn_tris);
    PIN(frx, l_brow_up_tris);
    PIN(frx, l_brow_dn_tris);
    PIN(frx, brow_up_weights);
    PIN(frx, brow_dn_weights);
    PIN(frx, r_brow_up_lms);
    PIN(frx, r_brow_dn_lms);
    PIN(frx, l_brow_up_lms);
    PIN(frx, l_brow_dn_lms);
    PIN(frx, eye_control_count);
    PIN(frx, eye_mid_brow_control);
    PIN(frx, eye_first_anchor);
    PIN(frx, eye_control_vertices);
    PIN(frx, eye_ring_verts);
    PIN(frx, eye_ring_sources);
    PIN(frx, eye_ring_weights);
    PIN(frx, eye_ring_offsets);

    PIN(frx, ext_mouth_up_lms);
    PIN(frx, ext_mouth_up_verts);
    PIN(frx, ext_mouth_dn_lms);
    PIN(frx, ext_mouth_dn_verts);
    PIN(frx, int_mouth_up_lms);
    PIN(frx, int_mouth_up_verts);
    PIN(frx, int_mouth_dn_lms);
    PIN(frx, int_mouth_dn_verts);
    PIN(frx, lip_control_count);
    PIN(frx, lip_first_anchor);
    PIN(frx, lip_control_vertices);

    // The namespace is spelled in full because it becomes part of the key, as in
    // "vnt::action_unit_data::eye_openness_right". All groups share one flat object.
    PIN(vnt::action_unit_data, eye_openness_right);
    PIN(vnt::action_unit_data, eye_openness_left);
    PIN(vnt::action_unit_data, eye_blink_threshold);
    PIN(vnt::action_unit_data, eye_wide_span);
    PIN(vnt::action_unit_data, brow_vertices_right);
    PIN(vnt::action_unit_data, brow_vertices_left);
    PIN(vnt::action_unit_data, brow_rest_frames);
    PIN(vnt::action_unit_data, brow_raise_gain);
    PIN(vnt::action_unit_data, nose_vertices);
    PIN(vnt::action_unit_data, nose_rest);
    PIN(vnt::action_unit_data, nose_units);
    PIN(vnt::action_unit_data, nose_patterns);
    PIN(vnt::action_unit_data, jaw_components);
    PIN(vnt::action_unit_data, jaw_rest);
    PIN(vnt::action_unit_data, jaw_units);
    PIN(vnt::action_unit_data, jaw_patterns);
    PIN(vnt::action_unit_data, mouth_points);
    PIN(vnt::action_unit_data, mouth_rest);
    PIN(vnt::action_unit_data, mouth_units);
    PIN(vnt::action_unit_data, mouth_patterns);
    PIN(vnt::action_unit_data, mouth_component_weights);
    PIN(vnt::action_unit_data, jaw_open_offset);
    PIN(vnt::action_unit_data, jaw_open_offset_per_shape0);
    PIN(vnt::action_unit_data, inner_lip_pairs);
    PIN(vnt::action_unit_data, mouth_close_scale);
    PIN(vnt::action_unit_data, funnel_divisor);
    PIN(vnt::action_unit_data, pucker_rest_perimeter);
    PIN(vnt::action_unit_data, pucker_rest_per_shape0);
    PIN(vnt::action_unit_data, pucker_divisor);

    PIN(vnt::features, eye_outline_right);
    PIN(vnt::features, eye_outline_left);
    PIN(vnt::features, canonical_latents);
#undef PIN
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // The usage text goes to standard error, so redirected standard output never holds anything
    // but JSON.
    if (argc != 1) {
        std::cerr << "usage: head_model_pins (prints the head model's fixed tables as JSON)\n";
        return 2;
    }
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // sections in the output.
    json all = json::object();
    all["counts"] = counts();
    all["tables"] = table_list();
    all["generated"] = generated();
    all["pins"] = pins();
    // Indents by one space per level, which puts each array element on its own line.
    std::cout << all.dump(1) << '\n';
    return 0;
}
