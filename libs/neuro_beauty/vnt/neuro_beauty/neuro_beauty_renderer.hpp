#pragma once
// The driver of the makeup engine for the scene's neural-beautification texture: once per frame it
// reads the texture's parameter map, loads the makeup resources it names (texture folders, an
// eyelash picture, a lookup table), hands them with the frame's beauty-preprocessing result to the
// engine and keeps the made-up picture in result_image.
//
// Path parameters are resource names found through the resource manager's confined lookup (effect
// and engine folders only); one that is missing or outside is logged there and ignored. A texture
// folder holds pictures named with a leading number (their order), an optional "_" and blend token
// ("multi": multiply, "overl": overlay, anything else normal) and an extension; every picture but a
// one-row strip is stretched to 1024 x 1024. Decoded folders and eyelash pictures are kept per path
// and checked every frame against the folder's listing and each file's size and modification time,
// so a changed file is read again; the engine gets its own copy of what it writes (the blush). Render thread only.
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/neuro_beauty/makeup.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

class neuro_beauty_renderer {
public:
    using parameter_map = std::unordered_map<std::string, std::string>;

    struct parameters {
        float skin_smooth_strength = 1.0f;
        std::string lut_path;
        bool lut_only_skin = false;
        std::string tone_path;
        float tone_strength = 0.5f;
        std::string blush_path;
        bool blush_auto_correction = false;
        std::string eye_path;
        std::string shadows_path;
        float shadows_alpha = 0.0f;
        bool apply_sclera_mod = false;
        bool apply_eye_filtration = false;
        std::string eyelash_path;
        bool lips_paint = false;
        float lips_color_r = 0.0f;
        float lips_color_g = 0.0f;
        float lips_color_b = 0.0f;
    };

    neuro_beauty_renderer();

    // The parameters as process reads them: absent or empty keys take the defaults, switches are on
    // only for "true", numbers read as atof does, paths are the file-system paths found (empty when
    // not found).
    static parameters read_parameters(const parameter_map& map);

    // Renders this frame's makeup into result_image. Fails (result_image kept) as the engine does
    // for a frame without preprocessing data, with std::invalid_argument "invalid stoi argument" or
    // std::out_of_range "stoi argument out of range" for a folder of several entries one of which
    // has no leading number, with the listing's error for a folder that cannot be listed, with the
    // decoder's error for an entry that is no picture, and with the engine's errors.
    void process(frame_data& frame, const parameter_map& map);

    // The pictures of a folder (a file-system path, UTF-8) in the order of their leading numbers,
    // with their blend modes and full paths; empty for an empty text or one without a last name.
    // The pictures are shared with the renderer's cache: copy before writing into them.
    neuro_beauty_lib::makeup::texture_set_t load_texture_folder(const std::string& folder);

    // For frames without preprocessing data: result_image becomes the camera picture upright (turned
    // clockwise by its orientation, then mirrored when the format asks for it), R, G, B.
    void show_camera(const full_image_t& image);

    cv::Mat result_image;

private:
    struct file_stamp {
        std::string path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time{};
        bool operator==(const file_stamp&) const = default;
    };
    struct cached_folder {
        std::vector<file_stamp> listing;
        neuro_beauty_lib::makeup::texture_set_t set;
    };
    struct cached_picture {
        file_stamp stamp;
        cv::Mat picture; // empty: not four channels
    };

    const cv::Mat* eyelash(const std::string& path);

    neuro_beauty_lib::makeup m_engine;
    std::unordered_map<std::string, cached_folder> m_folders;
    std::unordered_map<std::string, cached_picture> m_eyelashes;
    std::unordered_set<std::string> m_warned;
    logger m_logger{"neuro_beauty_renderer"};
};

} // namespace vnt
