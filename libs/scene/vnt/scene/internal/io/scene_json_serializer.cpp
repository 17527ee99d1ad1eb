/*
 * Turns a live scene into a JSON document and writes it, together with the effect files it names,
 * into a folder. serialize fills m_document and stores the effect folder; save then dumps the
 * document, writes config.json first and sends image, shader, media, mesh and script names through
 * copy_into, which looks for each source in that stored folder. So serialize has to run before
 * save: with no stored folder, save writes config.json and nothing else. Disk writes go through
 * write_replacing, and the set of folders written so far is shared by the whole process under a
 * mutex.
 */
#include "vnt/scene/internal/io/scene_json_serializer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/scene/internal/layer.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/scene/internal/params_list.hpp"
#include "vnt/scene/internal/render_list.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"

namespace vnt {

namespace fs = std::filesystem;

namespace {

using json = nlohmann::json;

// Whether `inner` is `outer` or lies below it (both lexically normal, absolute).
bool is_within(const fs::path& inner, const fs::path& outer) {
    // Compares path parts, not text: "/fx/img/a.png" against "/fx" gives "img/a.png", equal paths
    // give ".", and "/fx2/a.png" gives "../fx2/a.png", which is outside although its text starts
    // with "/fx".
    const fs::path rel = inner.lexically_relative(outer);
    // An empty result means that no relative path exists between the two, which counts as outside.
    if (rel.empty()) return false;
    const auto first = *rel.begin();
    return first != ".." && !rel.is_absolute();
}

// The folders (by real path) whose config.json this process wrote: another folder's config.json is
// replaced only when asked to.
std::mutex written_mutex;
// Real paths as UTF-8, held until the process ends; read and changed only under written_mutex.
std::set<std::string> written_documents;

// Writes the bytes to a new file in `folder` (exclusive create) and renames it over `name`: a link
// at the destination is replaced, never followed; a failure leaves the old file. The file gets the
// mode of the regular file it replaces, else 0644.
void write_replacing(const fs::path& folder, const std::string& name, const std::string& bytes) {
    // The temporary file lies in the destination folder itself, so the rename stays on one file
    // system and swaps the file in a single step.
    std::string pattern = path_to_utf8(folder / ("." + name + ".XXXXXX"));
    // mkstemp overwrites the six X in place, so it needs a writable, null-terminated buffer
    // instead of the string.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    const int fd = ::mkstemp(text.data());
    if (fd < 0) VNT_THROW("Could not create a file in " + path_to_utf8(folder) + ": " + std::strerror(errno));
    const fs::path temporary(text.data());
    struct stat replaced {};
    const std::string destination = path_to_utf8(folder / name);
    // lstat looks at a link itself, so a link at the destination gives 0644 and not the mode of
    // the file it points to.
    const mode_t mode = ::lstat(destination.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)
                            ? mode_t(replaced.st_mode & 0777)
                            : mode_t(0644);
    // mkstemp creates the file readable by its owner only; without this step the renamed file
    // would keep that mode.
    if (::fchmod(fd, mode) != 0) {
        // Saved at once, since close and remove may change errno before the message is built.
        const int error = errno;
        ::close(fd);
        fs::remove(temporary);
        VNT_THROW("Could not write " + destination + ": " + std::strerror(error));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than asked, so the loop continues from the count reached; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, otherwise a write that makes no progress would loop
        // forever.
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            fs::remove(temporary);
            VNT_THROW("Could not write " + path_to_utf8(folder / name) + ": " + std::strerror(error));
        }
        written += std::size_t(n);
    }
    // Some file systems report a failed write only at close, so the rename waits for its result.
    if (::close(fd) != 0) {
        fs::remove(temporary);
        VNT_THROW("Could not write " + path_to_utf8(folder / name));
    }
    std::error_code error;
    // The error_code form does not throw, which leaves the chance to remove the temporary file
    // first.
    fs::rename(temporary, folder / name, error);
    if (error) {
        fs::remove(temporary);
        VNT_THROW("Could not write " + path_to_utf8(folder / name) + ": " + error.message());
    }
}

} // namespace

scene_json_serializer::scene_json_serializer() : logged_object("scene_json_serializer") {}

scene_json_serializer::~scene_json_serializer() = default;

// A relative path comes back unchanged. An absolute one has its links resolved on both sides
// first: "/fx/images/a.png" with "/fx/" gives "images/a.png". weakly_canonical accepts a path that
// does not exist, which write_materials needs for shader paths without their extension. A file
// outside the folder gives a path starting with "..", which copy_into refuses.
std::string scene_json_serializer::make_relative_path(const std::string& path, const std::string& effect_folder) {
    const fs::path file = utf8_to_path(path);
    if (!file.is_absolute()) return path;
    const fs::path relative =
        fs::weakly_canonical(file).lexically_relative(fs::weakly_canonical(utf8_to_path(effect_folder)));
    return relative.generic_string();
}

// Cuts in place from the last dot of the whole string: "shaders/glow.vert" becomes "shaders/glow";
// text without a dot stays as it is.
void scene_json_serializer::strip_extension(std::string& path) {
    const auto dot = path.rfind('.');
    if (dot != std::string::npos) path.erase(dot);
}

// The steps share state, so their order counts. m_written and m_component_held are filled here and
// not emptied at the start, which is why one serializer serves one dump.
bool scene_json_serializer::serialize(const std::shared_ptr<scene>& scene, const std::string& effect_folder) {
    if (m_document.is_object() || m_document.is_array()) m_document.clear();
    if (effect_folder.empty()) return false;
    m_effect_folder = effect_folder;
    if (m_effect_folder.back() != '/') m_effect_folder += '/';
    // Kept in a member while writing because entity_writer looks up meshes and morphs through it.
    m_assets = scene->get_engine_asset_manager();
    m_document["scene"] = scene->get_name();
    m_document["assets"] = write_assets(m_assets);
    // Has to come before write_hierarchy: it records in m_component_held the entities that a face
    // tracker describes inline, and write_children leaves those out.
    auto [entities, components] = write_entities(scene);
    auto [render_list, render_targets] = write_render_list(scene);
    // A null value counts as empty, so the null that write_entities returns here adds no
    // "components" key.
    if (!components.empty()) m_document["components"] = std::move(components);
    if (!entities.empty()) m_document["entities"] = std::move(entities);
    if (json hierarchy = write_hierarchy(scene); !hierarchy.empty()) m_document["hierarchy"] = std::move(hierarchy);
    if (!render_list.empty()) m_document["render_list"] = std::move(render_list);
    if (!render_targets.empty()) m_document["render_targets"] = std::move(render_targets);
    const auto& globals = scene->get_global_params();
    // Only the parameter names are written, not their values; a missing or null list adds no key.
    if (const auto found = globals.find("glfx_GLOBALS"); found != globals.end() && found->second) {
        json names;
        for (const auto& parameter : found->second->get_parameters()) names.push_back(parameter->get_name());
        if (!names.empty()) m_document["global_params"] = std::move(names);
    }
    // Released so that the serializer does not keep the assets alive after the document is built.
    m_assets.reset();
    return true;
}

// Returns the tasks under the list's name and the declarations of the render targets. Both are
// null when the scene's list is not the engine's render_list, and serialize then writes neither
// key.
std::pair<nlohmann::json, nlohmann::json>
scene_json_serializer::write_render_list(const std::shared_ptr<scene>& scene) {
    json tasks;
    json targets;
    const auto list = std::dynamic_pointer_cast<render_list>(scene->get_render_list());
    if (!list) return {};
    const auto copied = list->get_tasks();
    // Holds each target once however many tasks use it. The pointer order does not reach the
    // document, whose keys are sorted by name.
    std::set<std::shared_ptr<assets::render_target>> used;
    for (const auto& task : copied) {
        if (task.target) used.insert(task.target);
        // A target that tasks only blit into is declared too, so that the written effect reads back.
        if (task.blit) used.insert(task.blit);
        // Targets were collected above, so a task left out here still has its target declared.
        if (!task.serializable || !task.layer || !task.target) continue;
        json object = {{"layer", task.layer->get_name()}, {"render_target", task.target->get_name()}};
        if (task.sub_geometries && !task.sub_geometries->empty()) object["sub_geometries"] = *task.sub_geometries;
        if (task.blit) object["blit"] = task.blit->get_name();
        tasks.push_back(std::move(object));
    }
    json list_value;
    // Without tasks the value stays null and the whole "render_list" key is left out.
    if (!tasks.empty()) list_value[list->get_name()] = std::move(tasks);
    for (const auto& target : used) {
        if (!target->is_serializable()) continue;
        json names;
        for (const auto& a : target->get_attachments())
            if (a) names.push_back(a->get_name());
        json object;
        // The reader takes a size only from both keys: either one set writes the two.
        if (target->get_width() != 0 || target->get_height() != 0) {
            object["width"] = target->get_width();
            object["height"] = target->get_height();
        }
        // A scale of 1 and a sample count of 1 are left out, which also keeps the short form below
        // possible.
        if (target->get_scale() != 1.0f) object["scale"] = double(target->get_scale());
        if (target->get_samples_count() != 1) object["samples_count"] = target->get_samples_count();
        if (target->get_force_load()) object["force_load"] = true;
        if (target->get_force_save()) object["force_save"] = true;
        // A target with no setting of its own is written as the bare list of attachment names,
        // such as ["color", "depth"]; otherwise the list moves under "attachments" beside the
        // settings.
        if (object.empty()) {
            targets[target->get_name()] = std::move(names);
        } else {
            object["attachments"] = std::move(names);
            targets[target->get_name()] = std::move(object);
        }
    }
    return {std::move(list_value), std::move(targets)};
}

void scene_json_serializer::save(const std::string& target_folder, bool replace_document) {
    if (target_folder.empty()) VNT_THROW("dump_fs needs a folder");
    // The text first: a document that cannot be written (invalid UTF-8) touches no file.
    const std::string text = m_document.dump(4, ' ', false, json::error_handler_t::strict);
    const fs::path target = utf8_to_path(target_folder);
    std::error_code error;
    // With an error code, an effect folder that cannot be resolved gives an empty path instead of
    // an exception.
    const fs::path effect_real =
        m_effect_folder.empty() ? fs::path() : fs::canonical(utf8_to_path(m_effect_folder), error);
    if (!replace_document) {
        // Nothing of an effect is overwritten unasked: not its own folder, nor a folder whose
        // config.json this process did not write (another effect's).
        const fs::path existing = fs::weakly_canonical(target, error);
        // Both sides are resolved, so a link to the effect folder or a detour through ".." is
        // recognised as that folder.
        if (!effect_real.empty() && !error && existing == effect_real)
            VNT_THROW("dump_fs will not write into the effect's own folder " + target_folder +
                      ": write the scene into another folder (dump rewrites the effect's config.json)");
        const fs::path document = existing / "config.json";
        // A link named config.json does not count as held: write_replacing replaces the link and
        // leaves its target alone.
        const bool held = !error && fs::is_regular_file(fs::symlink_status(document, error));
        std::lock_guard lock(written_mutex);
        // A second dump into the same folder passes, because the first one recorded it below.
        if (held && !written_documents.count(path_to_utf8(existing)))
            VNT_THROW("dump_fs will not replace " + path_to_utf8(document) +
                      ", which it did not write: write the scene into another folder");
    }
    // Has to come before canonical, which fails on a path that does not exist.
    fs::create_directories(target);
    const fs::path target_real = fs::canonical(target);
    write_replacing(target_real, "config.json", text);
    {
        std::lock_guard lock(written_mutex);
        written_documents.insert(path_to_utf8(target_real));
    }
    if (m_effect_folder.empty()) return;
    // With replace_document the target may be the effect folder itself, where the files are
    // already in place.
    if (effect_real == target_real) return;

    if (const json* assets = m_document.contains("assets") ? &m_document["assets"] : nullptr;
        assets && assets->is_object()) {
        if (assets->contains("images"))
            for (const auto& [name, entry] : (*assets)["images"].items())
                if (entry.is_object() && entry.contains("file_name") && entry["file_name"].is_string())
                    copy_into(target_real, entry["file_name"].get<std::string>());
        if (assets->contains("materials")) {
            for (const auto& [name, entry] : (*assets)["materials"].items()) {
                if (name.find("$builtin") != std::string::npos) continue;
                // The material's own name is tried as a shader name: "glow" gives "glow.vert" and
                // "glow.frag". A missing file costs a warning, not the dump.
                copy_into(target_real, name + ".vert");
                copy_into(target_real, name + ".frag");
                // Shaders stored under other names than the material's.
                for (const auto& [key, extension] : {std::pair{"vs_path", ".vert"}, std::pair{"fs_path", ".frag"}}) {
                    if (!entry.is_object() || !entry.contains(key) || !entry[key].is_string()) continue;
                    const auto path = entry[key].get<std::string>();
                    if (path.find("$builtin") != std::string::npos || path.find("$resources$") != std::string::npos)
                        continue;
                    // write_materials stored the path without its extension, so it is put back
                    // here. A path equal to the material's name is not copied twice, thanks to
                    // m_copied.
                    copy_into(target_real, path + extension);
                }
            }
        }
        if (assets->contains("media"))
            for (const auto& [name, entry] : (*assets)["media"].items())
                if (entry.is_object() && entry.contains("file_name") && entry["file_name"].is_string())
                    copy_into(target_real, entry["file_name"].get<std::string>());
    }
    if (m_document.contains("entities")) {
        for (const auto& [name, entity] : m_document["entities"].items()) {
            if (!entity.is_object() || !entity.contains("components") || !entity["components"].is_object()) continue;
            for (const auto& [key, component] : entity["components"].items()) {
                // The kind is the "type" text if there is one, else the key, so a component under
                // the key "mesh_instance" needs no "type".
                const std::string kind = component.contains("type") && component["type"].is_string()
                                             ? component["type"].get<std::string>()
                                             : key;
                if (kind != "mesh_instance" || !component.contains("mesh") || !component["mesh"].is_string()) continue;
                const auto mesh = component["mesh"].get<std::string>();
                if (mesh.find("$builtin") == std::string::npos) copy_into(target_real, mesh);
            }
        }
    }
    // Scripts: listed first, so that files written into a target inside the effect are never walked;
    // the target's own subtree is skipped.
    std::vector<std::string> scripts;
    for (auto it = fs::recursive_directory_iterator(effect_real); it != fs::recursive_directory_iterator(); ++it) {
        // With an effect in "/fx" and a target "/fx/out", this keeps scripts of earlier dumps in
        // "out" from being listed again.
        if (it->is_directory() && fs::equivalent(it->path(), target_real)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->path().extension() == ".js")
            scripts.push_back(make_relative_path(path_to_utf8(it->path()), path_to_utf8(effect_real)));
    }
    for (const auto& script : scripts) copy_into(target_real, script);
}

void scene_json_serializer::copy_into(const fs::path& target_real, const std::string& name) {
    // The name is recorded before any check, so a refused name is warned about once and not tried
    // again.
    if (!m_copied.insert(name).second) return;
    const fs::path effect_real = fs::canonical(utf8_to_path(m_effect_folder));
    // Only logs; the caller returns after it and the dump goes on. A failing write_replacing, by
    // contrast, throws and ends the dump.
    const auto refuse = [&](const char* why) { m_logger.warning("not copied: `%s` (%s)", name.c_str(), why); };
    if (name.empty() || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) {
        refuse("not a plain relative name");
        return;
    }
    // After normalisation ".." can remain only at the front: "a/../b.png" becomes "b.png" and
    // "a/../../b.png" becomes "../b.png", so testing the first part is enough. An absolute name
    // has to go because joining it with "/" would discard the effect folder.
    const fs::path relative = utf8_to_path(name).lexically_normal();
    if (relative.is_absolute() || relative.empty() || *relative.begin() == ".." || !relative.has_filename()) {
        refuse("outside the folder");
        return;
    }
    // Tested after normalisation, so "./config.json" is caught as well.
    if (relative == "config.json") {
        refuse("it would replace the written config.json");
        return;
    }
    const fs::path source = effect_real / relative;
    std::error_code error;
    if (!fs::is_regular_file(source, error)) {
        refuse("no such file in the effect");
        return;
    }
    // The name test above knows nothing of links; the real path shows where a link inside the
    // effect leads.
    if (!is_within(fs::canonical(source), effect_real)) {
        refuse("its file lies outside the effect folder");
        return;
    }
    // Destination folders one level at a time, each inside the target by its real path.
    fs::path folder = target_real;
    for (const auto& part : relative.parent_path()) {
        folder /= part;
        // symlink_status sees a dangling link as existing, so nothing is created through it and
        // the folder test below refuses it.
        if (!fs::exists(fs::symlink_status(folder))) fs::create_directory(folder);
        // Checked at each level before going deeper: for "a/b/c.png" the folder "a" has to pass
        // before "b" is created in it.
        if (!fs::is_directory(folder) || !is_within(fs::canonical(folder), target_real)) {
            refuse("its destination folder leads outside the target");
            return;
        }
    }
    std::ifstream in(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that failed to open is neither good nor at its end, so it is refused instead of
    // being written as an empty file.
    if (!in.good() && !in.eof()) {
        refuse("unreadable");
        return;
    }
    write_replacing(fs::canonical(folder), path_to_utf8(relative.filename()), bytes);
}

} // namespace vnt
