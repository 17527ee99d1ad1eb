/*
 * Turns a map of text parameters and a camera frame into a made-up picture in result_image.
 * process hands the frame to the engine, parses the parameters, gathers the textures they name and
 * lets the engine blend them. Texture folders and eyelash pictures are decoded once and kept in
 * member caches, checked on each use against path, size and modification time, so an edited file
 * is picked up without a restart. show_camera bypasses the engine and puts the upright camera
 * picture in the same result_image, so whichever of the two ran last decides what it holds.
 */
#include "vnt/neuro_beauty/neuro_beauty_renderer.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/renderer_common/internal/load_cv_mat.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {
namespace {

using neuro_beauty_lib::blend_t;
using neuro_beauty_lib::makeup;

// An empty value counts as a missing key, so callers fall back in both cases. The pointer aims
// into map and is good only while that entry stays unchanged.
const std::string* value_of(const neuro_beauty_renderer::parameter_map& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() || it->second.empty() ? nullptr : &it->second;
}

// Only the exact text "true" switches a flag on; "1", "True" and a missing key all read as false.
bool read_bool(const neuro_beauty_renderer::parameter_map& map, const char* key) {
    const std::string* v = value_of(map, key);
    return v && *v == "true";
}

// The fallback covers a missing or empty value only. Text that is not a number goes through atof
// and gives 0, so "abc" for tone_strength yields 0, not 0.5.
float read_float(const neuro_beauty_renderer::parameter_map& map, const char* key, float fallback) {
    const std::string* v = value_of(map, key);
    return v ? static_cast<float>(std::atof(v->c_str())) : fallback;
}

// The file-system path of the resource the value names; empty when the confined lookup finds
// nothing (the resource manager logs why).
std::string read_path(const neuro_beauty_renderer::parameter_map& map, const char* key) {
    const std::string* v = value_of(map, key);
    if (!v) return {};
    try {
        return resource_manager::instance().get_confined_url(*v).path();
    } catch (const std::exception&) {
        return {};
    }
}

// The error_code overload keeps a failed lookup from throwing; it then reads as not existing.
bool exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(utf8_to_path(path), ec);
}

std::string file_url(const std::filesystem::path& path) { return "file://" + path_to_utf8(path); }

// The leading whole number of a file name, read as std::stoi reads it.
int leading_number(const std::filesystem::path& path) {
    // "12_multi.png" gives 12. A name without a number at its start throws, and the fixed messages
    // below replace the library's own, which vary between implementations.
    const std::string name = path_to_utf8(path.filename());
    try {
        return std::stoi(name);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
}

// The token after the last underscore picks the mode: "3_multi" gives multiply, "3_overl" overlay.
// Other tokens, or a name with no underscore, give normal.
blend_t blend_of(const std::string& stem) {
    const std::size_t underscore = stem.rfind('_');
    const std::size_t start = underscore == std::string::npos ? 0 : underscore + 1;
    const std::size_t dot = stem.rfind('.');
    const std::string token = stem.substr(start, dot);
    if (token == "multi") return blend_t::multiply;
    if (token == "overl") return blend_t::overlay;
    return blend_t::normal;
}

} // namespace

neuro_beauty_renderer::neuro_beauty_renderer() = default;

// Numbers are passed on as parsed, with no clamping here. An absent key leaves smoothing at full
// strength (1) and tone at 0.5, while the other numbers become 0, flags false and paths empty.
neuro_beauty_renderer::parameters neuro_beauty_renderer::read_parameters(const parameter_map& map) {
    parameters p;
    p.lips_color_b = read_float(map, "lips_color_b", 0.0f);
    p.lips_color_g = read_float(map, "lips_color_g", 0.0f);
    p.lips_color_r = read_float(map, "lips_color_r", 0.0f);
    p.lips_paint = read_bool(map, "lips_paint");
    p.apply_eye_filtration = read_bool(map, "apply_eye_filtration");
    p.apply_sclera_mod = read_bool(map, "apply_sclera_mod");
    p.shadows_alpha = read_float(map, "shadows_alpha", 0.0f);
    p.blush_auto_correction = read_bool(map, "blush_auto_correction");
    p.tone_strength = read_float(map, "tone_strength", 0.5f);
    p.lut_only_skin = read_bool(map, "lut_only_skin");
    p.skin_smooth_strength = read_float(map, "skin_smooth_strength", 1.0f);
    p.eyelash_path = read_path(map, "eyelash_path");
    p.shadows_path = read_path(map, "shadows_path");
    p.eye_path = read_path(map, "eye_path");
    p.blush_path = read_path(map, "blush_path");
    p.tone_path = read_path(map, "tone_path");
    p.lut_path = read_path(map, "lut_path");
    return p;
}

// Returns the folder's pictures in layer order, from the cache while the listing is unchanged. An
// empty name gives an empty set; a folder that cannot be opened makes the directory iterator
// throw.
neuro_beauty_lib::makeup::texture_set_t neuro_beauty_renderer::load_texture_folder(const std::string& folder) {
    if (folder.empty()) return {};
    const std::filesystem::path root = utf8_to_path(folder);
    if (root.stem().empty()) return {};
    std::vector<file_stamp> listing;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        std::error_code ec;
        file_stamp s{path_to_utf8(entry.path()), 0, {}};
        // Entries that are not regular files keep size 0, so only their path and time can show a
        // change.
        if (entry.is_regular_file(ec)) s.size = entry.file_size(ec);
        s.time = entry.last_write_time(ec);
        listing.push_back(std::move(s));
    }
    // Directory iteration has no defined order; without this sort an unchanged folder could fail
    // the comparison with its cached listing.
    std::sort(listing.begin(), listing.end(), [](const file_stamp& a, const file_stamp& b) { return a.path < b.path; });
    const auto cached = m_folders.find(folder);
    // The returned copy shares its pixels with the cache, because copying a cv::Mat copies only
    // the header. A caller that writes into them must clone first.
    if (cached != m_folders.end() && cached->second.listing == listing) return cached->second.set;

    std::vector<std::filesystem::path> entries;
    for (const auto& s : listing) entries.push_back(utf8_to_path(s.path));
    // Layers stack by number, not by text: "2_x" comes before "10_x", though the path sort above
    // puts it after.
    std::sort(entries.begin(), entries.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
        if (a.stem().empty()) return true;
        if (b.stem().empty()) return false;
        return leading_number(a) < leading_number(b);
    });
    makeup::texture_set_t set;
    for (const auto& path : entries) {
        if (path.stem().empty()) continue;
        const blend_t mode = blend_of(path_to_utf8(path.stem()));
        auto [picture, owner] = load_cv_mat(file_url(path));
        cv::Mat image;
        // A one-row picture keeps its size, while others are stretched to 1024 x 1024 whatever
        // their proportions. Either way image gets pixels of its own, which outlive owner at the
        // end of this pass.
        if (picture.rows == 1)
            image = picture.clone();
        else
            cv::resize(picture, image, cv::Size(1024, 1024), 0, 0, cv::INTER_LINEAR);
        set.textures.push_back(std::move(image));
        set.blends.push_back(mode);
        set.paths.push_back(path_to_utf8(path));
    }
    // The listing was taken before the pictures were decoded, so a file changed in between differs
    // from it at the next call and forces a reload.
    m_folders[folder] = cached_folder{std::move(listing), set};
    return set;
}

// Returns null for a picture without 4 channels. Otherwise the pointer aims into the cache entry,
// whose picture is replaced when a later call finds the file changed.
const cv::Mat* neuro_beauty_renderer::eyelash(const std::string& path) {
    const std::filesystem::path file = utf8_to_path(path);
    std::error_code ec;
    file_stamp stamp{path, std::filesystem::file_size(file, ec), std::filesystem::last_write_time(file, ec)};
    auto it = m_eyelashes.find(path);
    if (it == m_eyelashes.end() || !(it->second.stamp == stamp)) {
        auto [picture, owner] = load_cv_mat(file_url(file));
        cached_picture entry{stamp, {}};
        // A rejected picture is still stored, as an empty one, so the file is not decoded again on
        // every frame. The warning comes once per path, even if the file later changes to another
        // unsuitable picture.
        if (picture.channels() == 4)
            entry.picture = picture.clone();
        else if (m_warned.insert(path).second)
            m_logger.warning("The eyelash picture %s is skipped: it has %d channels, not 4", path.c_str(),
                             picture.channels());
        it = m_eyelashes.insert_or_assign(path, std::move(entry)).first;
    }
    return it->second.picture.empty() ? nullptr : &it->second.picture;
}

// Replaces result_image only at the end, so an exception from loading a folder or from the engine
// leaves the previous picture in place.
void neuro_beauty_renderer::process(frame_data& frame, const parameter_map& map) {
    m_engine.parse_preproc_results(frame);
    const parameters p = read_parameters(map);
    makeup::input_mats_t inputs;
    // A missing table leaves both lookup fields at their defaults, so lut_only_skin has no effect
    // without a file.
    if (exists(p.lut_path)) {
        inputs.lut_path = file_url(utf8_to_path(p.lut_path));
        inputs.lut_only_skin = p.lut_only_skin;
    }
    inputs.tone = load_texture_folder(p.tone_path);
    inputs.blush = load_texture_folder(p.blush_path);
    // The engine scales the blush alpha in place; the other sets it only reads (or replaces whole).
    for (cv::Mat& m : inputs.blush.textures) m = m.clone();
    inputs.eyes = load_texture_folder(p.eye_path);
    inputs.shadows = load_texture_folder(p.shadows_path);
    inputs.shadows_alpha = p.shadows_alpha;
    if (exists(p.eyelash_path)) {
        if (const cv::Mat* lashes = eyelash(p.eyelash_path)) {
            inputs.lashes.paths.push_back(p.eyelash_path);
            inputs.lashes.textures.push_back(*lashes); // only uploaded, never written
        }
    }
    const cv::Mat out = m_engine.apply_textures(inputs, p.skin_smooth_strength, p.tone_strength,
                                                p.blush_auto_correction, p.apply_sclera_mod, p.apply_eye_filtration,
                                                p.lips_paint, p.lips_color_r, p.lips_color_g, p.lips_color_b);
    result_image = out; // a picture of its own, shared with nothing
}

void neuro_beauty_renderer::show_camera(const full_image_t& image) {
    const cv::Mat buffer = nn::full_image_to_mat(image);
    const image_format format = image.get_format();
    cv::Mat picture;
    // Quarter turns swap the sides: a 640 x 480 buffer becomes 480 x 640.
    switch (format.orientation) {
    case camera_orientation::deg_90:
        cv::rotate(buffer, picture, cv::ROTATE_90_CLOCKWISE);
        break;
    case camera_orientation::deg_180:
        cv::rotate(buffer, picture, cv::ROTATE_180);
        break;
    case camera_orientation::deg_270:
        cv::rotate(buffer, picture, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    case camera_orientation::deg_0:
        picture = buffer;
        break;
    }
    // Mirroring follows the rotation so that it swaps left and right of the upright picture; done
    // before a quarter turn, it would swap top and bottom instead.
    if (format.require_mirroring) cv::flip(picture, picture, 1);
    // Rows may carry padding when the buffer was not copied by a rotation; the clone packs them,
    // so result_image is continuous here.
    result_image = picture.isContinuous() ? picture : picture.clone();
}

} // namespace vnt
