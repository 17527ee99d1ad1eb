/*
 * Creates, registers and looks up the assets of an effect by name. Most create methods first
 * search the map of their kind and return what the name already holds, so a name stands for one
 * object; render targets are the exception. Images and materials also enter ordered lists, which
 * update walks once per frame. Names that start with the built-in marker lead to the generators,
 * builders and creators registered in the constructor, other material and mesh names to files. The
 * render engine must be set before an asset that needs it is created.
 */
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"

#include <filesystem>

#include "vnt/scene/internal/asset_manager/resource.hpp"
#include "vnt/scene/internal/assets/images/camera_texture.hpp"
#include "vnt/scene/internal/assets/images/cubemap.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/scene/internal/assets/images/segmentation_masks/segmentation_mask.hpp"
#include "vnt/scene/internal/assets/images/video.hpp"
#include "vnt/scene/internal/assets/images/weighted_lut.hpp"
#include "vnt/scene/internal/assets/materials/builtin_sources.hpp"
#include "vnt/scene/internal/assets/materials/camera_material.hpp"
#include "vnt/scene/internal/assets/materials/copy_pixels_material.hpp"
#include "vnt/scene/internal/assets/materials/retouch_material.hpp"
#include "vnt/scene/internal/assets/meshes/builtin_meshes.hpp"
#include "vnt/scene/internal/assets/meshes/landmark_meshes.hpp"
#include "vnt/scene/internal/assets/meshes/lashes_mesh.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

namespace {

constexpr std::string_view builtin_marker = "$builtin$";
constexpr std::string_view resources_marker = "$resources$";

// A missing name gives an empty pointer and adds nothing to the map. T is the type the map's
// pointers are converted to, which the create methods then return as an interface.
template <typename T, typename Map>
std::shared_ptr<T> find_in(const Map& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second;
}

} // namespace

// Gives the key used by the built-in tables, or nothing when the name lacks the marker. Both
// "$builtin$meshes/face" and "$builtin$meshes/face.abc" give "meshes/face", because a final
// extension is dropped.
std::optional<std::string> builtin_name(const std::string& name) {
    if (name.compare(0, builtin_marker.size(), builtin_marker) != 0) return std::nullopt;
    std::string rest = name.substr(builtin_marker.size());
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) {
        // The extension length is counted in the full name but cut from the rest, which works
        // because both end at the same character. For "$builtin$meshes/face.abc" it is 3, and the
        // rest shrinks from 15 to 11 characters. The comparison keeps the unsigned subtraction
        // from wrapping.
        const std::size_t extension = name.size() - dot - 1;
        if (extension < rest.size()) rest.resize(rest.size() - extension - 1);
    }
    return rest;
}

// Gives the shader path without its ".vert" or ".frag" ending, which create_material_ext appends.
// An empty argument falls back to the material's own name, and an argument without the marker is
// used as it stands.
std::string shader_base_path(const std::string& argument, const std::string& material_name) {
    if (argument.empty()) return material_name;
    const auto marker = argument.find(resources_marker);
    if (marker == std::string::npos) return argument;
    // Everything up to and including the marker is dropped, wherever it stands, and then one
    // leading slash: "$resources$/shaders/glow" becomes "shaders/glow". A second slash would stay.
    std::string path = argument.substr(marker + resources_marker.size());
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path;
}

// Fills the three built-in tables, whose keys are names as builtin_name returns them, without
// marker or extension. The video player and audio manager are kept by address, so both must
// outlive this object.
asset_manager::asset_manager(asset_manager_delegate& delegate, video_player& video, audio_manager& audio)
    : logged_object("asset_manager"), m_delegate(delegate), m_video_player(&video), m_audio_manager(&audio) {
    // The face, wireframe and static-position generators also have forms for any face mesh record.
    using installed_tables_generator = mesh_data (*)(const std::string&, bool);
    // Generators only return geometry, for upload_mesh_data to put into an existing mesh. The cast
    // to installed_tables_generator picks one overload by its signature; without it the overloaded
    // names would be ambiguous here.
    auto& generators = m_builtin_mesh_generators;
    generators.emplace("meshes/face", installed_tables_generator(build_face_geometry));
    generators.emplace("meshes/beauty_corrected_face", installed_tables_generator(build_face_geometry));
    generators.emplace("meshes/face_parts", installed_tables_generator(build_face_parts_geometry));
    generators.emplace("meshes/beauty", assets::make_beauty_geometry);
    generators.emplace("meshes/fs_tri", assets::make_triangle_geometry);
    generators.emplace("meshes/quad", assets::make_quad_geometry);
    generators.emplace("meshes/wireframe", installed_tables_generator(assets::make_wireframe_geometry));
    generators.emplace("meshes/static_pos", installed_tables_generator(assets::make_static_pos_geometry));
    generators.emplace("meshes/hand_skelet", assets::make_hand_skelet_geometry);
    generators.emplace("meshes/tex_nails", assets::make_tex_nails_geometry);
    generators.emplace("meshes/lashes", assets::make_lashes_geometry);
    generators.emplace("meshes/landmarks", assets::make_landmarks_geometry);
    generators.emplace("meshes/lips_morph", assets::make_lips_morph_geometry);
    generators.emplace("meshes/face_box", assets::make_face_box_geometry);
    generators.emplace("meshes/body_lms", assets::make_body_landmarks_geometry);

    // The builders read the render engine when called: it arrives after construction.
    auto& builders = m_builtin_materials_builders;
    // The lambda captures this and asks for the engine when it runs. Calling engine() here in the
    // constructor instead would fail, since no engine has been set yet.
    builders.emplace("materials/camera", [this](const std::string& name, const std::string& argument) {
        return assets::build_camera_material(name, argument, engine());
    });
    builders.emplace("materials/copy_pixels", [this](const std::string& name, const std::string& argument) {
        return assets::build_copy_pixels_material(name, argument, engine());
    });
    builders.emplace("materials/retouch", [this](const std::string& name, const std::string& argument) {
        return assets::build_retouch_material(name, argument, engine());
    });

    // The mesh classes that rebuild their geometry every frame, created by create_dynamic_mesh.
    reg_builtin_mesh_creator<assets::lashes_mesh>("meshes/lashes");
    // A key may stand in both mesh tables: the generator supplies data for a mesh, while the
    // creator makes the mesh object itself. A key with only a generator, such as "meshes/quad",
    // cannot be used with create_dynamic_mesh.
    reg_builtin_mesh_creator<assets::face_lms_mesh>("meshes/landmarks");
    reg_builtin_mesh_creator<assets::face_box_mesh>("meshes/face_box");
    reg_builtin_mesh_creator<assets::nail_mesh>("meshes/tex_nails");
    reg_builtin_mesh_creator<assets::beauty_corrected_face_mesh>("meshes/beauty_corrected_face");
    reg_builtin_mesh_creator<assets::body_lms_mesh>("meshes/body_lms");
}

asset_manager::~asset_manager() = default;

// The single access point to the engine for the create methods, so that creating an asset too
// early ends in a clear error and not in a null pointer stored inside the asset.
render_engine* asset_manager::engine() const {
    VNT_CHECK_MSG(m_render_engine != nullptr, "the asset manager has no render engine yet");
    return m_render_engine;
}

// The name must not be in the map yet. The order list holds raw pointers that stay valid only
// because the map owns the image; for a repeated name emplace would keep the old image, and the
// list would point to one nobody here owns. The callers search the map first.
void asset_manager::keep_image(const std::string& name, const std::shared_ptr<assets::image>& image) {
    m_images.emplace(name, image);
    m_image_order.push_back(image.get());
}

// Follows the same rule as keep_image: the map owns, the list only records creation order, and the
// caller has already made sure that the name is free.
void asset_manager::keep_material(const std::string& name, const std::shared_ptr<assets::material>& material) {
    m_materials.emplace(name, material);
    m_material_order.push_back(material.get());
}

// Registers an image made elsewhere under its own name, so that it is found and updated like the
// others. If the name is taken, the first image stays and the new one is ignored without an error.
// The pointer must not be empty.
void asset_manager::add_image(const std::shared_ptr<assets::image>& image) {
    const std::string name = image->get_name();
    if (m_images.find(name) == m_images.end()) keep_image(name, image);
}

// Runs in creation order, with all images before the first material, so a material's update sees
// images that have already handled this frame. An update must not create images or materials,
// because growing a list while it is being walked would invalidate the loop.
void asset_manager::update(frame_data& frame) {
    for (auto* image : m_image_order) image->update(frame);
    for (auto* material : m_material_order) material->update(frame);
}

// Makes the image but does not register it; create_image does that afterwards. Thus a constructor
// or type that fails leaves the name free.
std::shared_ptr<assets::image> asset_manager::make_image(const std::string& name, interfaces::image_type type) {
    using interfaces::image_type;
    switch (type) {
    case image_type::ATTACHMENT: {
        auto made = std::make_shared<assets::attachment>(name, engine());
        m_logger.info("attachment `%s` created", name.c_str());
        return made;
    }
    case image_type::CUBEMAP: {
        auto made = std::make_shared<assets::cubemap>(name, engine());
        m_logger.info("cubemap `%s` created", name.c_str());
        return made;
    }
    case image_type::TEXTURE: {
        auto made = std::make_shared<assets::texture>(name, engine());
        m_logger.info("texture `%s` created", name.c_str());
        return made;
    }
    case image_type::CAMERA_TEXTURE: {
        auto made = std::make_shared<assets::camera_texture>(name, engine());
        m_logger.info("camera texture `%s` created", name.c_str());
        return made;
    }
    case image_type::VIDEO: {
        auto made = std::make_shared<assets::video>(name, engine());
        // The video needs the shared player in addition to the engine, so it is handed over before
        // the image leaves this method.
        made->set_video_player(m_video_player);
        m_logger.info("video `%s` created", name.c_str());
        return made;
    }
    case image_type::LUT: {
        auto made = std::make_shared<assets::weighted_lut>(name, engine());
        m_logger.info("weighted lut `%s` created", name.c_str());
        return made;
    }
    case image_type::TEXT_TEXTURE: {
        auto made = std::make_shared<assets::text_texture>(name, engine());
        m_logger.info("text texture `%s` created", name.c_str());
        return made;
    }
    // Segmentation masks and procedural textures end here too, since they need a further type
    // argument and have create methods of their own.
    default:
        VNT_THROW("invalid image type.");
    }
}

// The type counts only for a new name. A known name returns the registered image whatever its
// type, so a caller that needs a certain kind must check it.
std::shared_ptr<interfaces::image> asset_manager::create_image(const std::string& name, interfaces::image_type type) {
    if (auto found = find_in<assets::image>(m_images, name)) return found;
    auto made = make_image(name, type);
    keep_image(name, made);
    return made;
}

std::shared_ptr<interfaces::resource> asset_manager::create_resource(const std::string& name) {
    return assets::make_resource(*this, name);
}

std::shared_ptr<interfaces::image> asset_manager::create_segmentation_mask(const std::string& name,
                                                                           interfaces::segmentation_mask_type type) {
    // Masks share the name map with all other images. A name held by another kind of image is an
    // error here, but the mask type of an existing mask is not compared with the requested one.
    if (auto it = m_images.find(name); it != m_images.end()) {
        VNT_CHECK_TEXT(it->second->get_image_type() == interfaces::image_type::SEGM_MASK,
                       "img_it->second->get_type() == interfaces::image_type::segmentation_mask");
        return it->second;
    }
    auto made = assets::segmentation_mask::create(name, type, engine());
    // The factory reports a type it does not handle with an empty pointer. Throwing before
    // keep_image keeps that empty pointer out of the map and the update list.
    if (!made) VNT_THROW("Unknown segmentation mask type.");
    keep_image(name, made);
    m_logger.info("segmentation mask `%s` created", name.c_str());
    return made;
}

std::shared_ptr<interfaces::image>
asset_manager::create_procedural_texture(const std::string& name, interfaces::procedural_algorithm_type type) {
    // As with masks, the name may already belong to a procedural texture but not to another kind
    // of image; the algorithm of an existing texture is left as it is.
    if (auto it = m_images.find(name); it != m_images.end()) {
        VNT_CHECK_TEXT(it->second->get_image_type() == interfaces::image_type::PROCEDURAL_TEXTURE,
                       "img_it->second->get_type() == interfaces::image_type::procedural_texture");
        return it->second;
    }
    auto made = assets::make_procedural_texture(name, engine(), m_video_player, type);
    keep_image(name, made);
    m_logger.info("procedural texture `%s` created", name.c_str());
    return made;
}

// Does not look for the name first: each call makes and appends a new target, and
// find_render_target then returns the oldest of that name. The surface size is read from the
// delegate at the time of the call.
std::shared_ptr<interfaces::render_target> asset_manager::create_render_target(const std::string& name) {
    const auto [width, height] = m_delegate.get_surface_size();
    const size surface{width, height};
    auto target = std::make_shared<assets::render_target>(name, engine(), 1.f, 0, 0, surface, surface);
    m_logger.info("render target `%s` loaded", name.c_str());
    m_render_targets.push_back(target);
    return target;
}

// A repeated name returns the registered track: a second, unregistered track would miss the effect
// context's pause, resume, stop and volume changes.
std::shared_ptr<interfaces::audio_track> asset_manager::create_audio_track(const std::string& name) {
    if (auto found = find_in<assets::audio_track>(m_audio_tracks, name)) return found;
    auto made = std::make_shared<assets::audio_track>(*this);
    made->set_audio_manager(m_audio_manager);
    m_audio_tracks.emplace(name, made);
    return made;
}

std::shared_ptr<interfaces::face> asset_manager::create_face(const std::string& name) {
    // Faces and empty faces share one map, so a name first used by create_empty_face returns that
    // empty face here, and the other way round.
    if (auto found = find_in<assets::empty_face>(m_faces, name)) return found;
    auto made = std::make_shared<assets::face>(name, engine());
    m_faces.emplace(name, made);
    return made;
}

std::shared_ptr<interfaces::face> asset_manager::create_empty_face(const std::string& name) {
    if (auto found = find_in<assets::empty_face>(m_faces, name)) return found;
    auto made = std::make_shared<assets::empty_face>(name);
    m_faces.emplace(name, made);
    return made;
}

std::shared_ptr<interfaces::morphing> asset_manager::create_morph(const std::string& name,
                                                                  interfaces::morphing_type type) {
    if (auto found = find_in<assets::morphing>(m_morphs, name)) return found;
    // The first morph triggers the building of the static-position texture, and later ones share
    // it. The name search above comes first, so asking again for a known morph builds nothing.
    const auto& static_pos = get_static_pos_texture();
    auto made = std::make_shared<assets::morphing>(name, type, static_pos, engine());
    m_morphs.emplace(name, made);
    return made;
}

// The new mesh has no geometry from here; upload_mesh_data fills it in a separate step.
std::shared_ptr<interfaces::mesh> asset_manager::create_static_mesh(const std::string& name) {
    if (auto found = find_in<assets::mesh>(m_meshes, name)) return found;
    auto made = std::make_shared<assets::mesh>(name, engine());
    m_meshes.emplace(name, made);
    m_logger.info("mesh `%s` created", name.c_str());
    return made;
}

// Returns an empty pointer, not an error, when the source lacks the built-in marker or no creator
// is registered for it: "$builtin$meshes/lashes" works, "$builtin$meshes/quad" does not. A name
// already in the mesh map is returned first, without a look at the source.
std::shared_ptr<interfaces::mesh> asset_manager::create_dynamic_mesh(const std::string& name,
                                                                     const std::string& builtin) {
    if (auto found = find_in<assets::mesh>(m_meshes, name)) return found;
    const auto builtin_mesh = builtin_name(builtin);
    if (!builtin_mesh) return nullptr;
    auto creator = m_builtin_mesh_creators.find(*builtin_mesh);
    if (creator == m_builtin_mesh_creators.end()) return nullptr;
    auto made = creator->second(name);
    m_meshes.emplace(name, made);
    m_logger.info("mesh `%s` created", name.c_str());
    return made;
}

std::shared_ptr<interfaces::hand> asset_manager::create_hand(const std::string& name) {
    if (auto found = find_in<assets::hand>(m_hands, name)) return found;
    auto made = std::make_shared<assets::hand>(name);
    m_hands.emplace(name, made);
    m_logger.info("hand `%s` created", name.c_str());
    return made;
}

// Here builtin is the stripped key used for the search, while source is the text handed on to the
// generator. An unknown key throws.
mesh_data asset_manager::get_builtin_mesh_data(const std::string& source, const std::string& builtin, bool flag) {
    auto generator = m_builtin_mesh_generators.find(builtin);
    if (generator == m_builtin_mesh_generators.end()) VNT_THROW("Unknown built-in mesh `" + builtin + "`");
    return generator->second(source, flag);
}

void asset_manager::upload_mesh_data(const std::shared_ptr<interfaces::mesh>& mesh, const std::string& source) {
    auto target = engine_asset<assets::mesh>(mesh);
    VNT_CHECK_MSG(target != nullptr, "no mesh to fill");
    // The marker is tested before the extension because a built-in name may carry an extension as
    // well. The extension test is case-sensitive, and a source that fits neither form is an error.
    if (const auto builtin = builtin_name(source)) {
        target->upload_geometry(get_builtin_mesh_data(source, *builtin, true));
    } else if (utf8_to_path(source).extension() == ".skm2") {
        target->load(source);
    } else {
        VNT_THROW_LOGIC("Not implemented");
    }
    m_logger.info("%s loaded.", source.c_str());
}

std::shared_ptr<interfaces::material> asset_manager::create_material(const std::string& name,
                                                                     const std::string& shader) {
    // One base path serves both stages, so "glow" reads "glow.vert" and "glow.frag". The material
    // gets instance count 0 and no defines.
    return create_material_ext(name, shader, shader, 0, {});
}

std::shared_ptr<interfaces::material> asset_manager::create_material_ext(const std::string& name,
                                                                         const std::string& vertex_shader,
                                                                         const std::string& fragment_shader,
                                                                         int instance_count,
                                                                         const std::vector<std::string>& defines) {
    if (auto found = find_in<assets::material>(m_materials, name)) return found;
    std::shared_ptr<assets::material> made;
    // The material's name decides whether it is built in, not its shader arguments. A builder
    // receives the vertex argument only; the fragment argument and the defines have no effect on
    // this path.
    if (const auto builtin = builtin_name(name)) {
        auto builder = m_builtin_materials_builders.find(*builtin);
        VNT_CHECK_TEXT(builder != m_builtin_materials_builders.end(),
                       "cannot find builtin material.: "
                       "m_builtin_materials_builders.find(*builtin_name) != m_builtin_materials_builders.end()");
        made = builder->second(name, vertex_shader);
    } else {
        // The two stages are resolved separately, so one may fall back to the material name while
        // the other names a shared shader. For material "glow", an empty vertex argument gives
        // "glow.vert", and "lib/blur" as fragment argument gives "lib/blur.frag".
        const std::string vertex_path = shader_base_path(vertex_shader, name);
        const std::string fragment_path = shader_base_path(fragment_shader, name);
        auto& resources = resource_manager::instance();
        // Shader arguments come from effects: their sources stay in the effect and engine folders.
        const auto vertex_bytes = resources.get_confined_data(vertex_path + ".vert", file_kind::shader);
        const auto fragment_bytes = resources.get_confined_data(fragment_path + ".frag", file_kind::shader);
        std::string vertex_source(vertex_bytes.begin(), vertex_bytes.end());
        std::string fragment_source(fragment_bytes.begin(), fragment_bytes.end());
        made = std::make_shared<assets::material>(name, engine(), std::move(vertex_source), std::move(fragment_source),
                                                  vertex_path, fragment_path, defines);
    }
    // Set for both kinds of material, and before registration, so update never meets a material
    // without its instance count.
    made->set_instance_count(instance_count);
    keep_material(name, made);
    m_logger.info("material `%s` created", name.c_str());
    return made;
}

std::shared_ptr<interfaces::image> asset_manager::find_image(const std::string& name) const {
    return find_in<assets::image>(m_images, name);
}

std::shared_ptr<interfaces::render_target> asset_manager::find_render_target(const std::string& name) const {
    // A linear search in creation order, as targets are kept in a list and names may repeat; the
    // first match wins.
    for (const auto& target : m_render_targets)
        if (target->get_name() == name) return target;
    return nullptr;
}

std::shared_ptr<interfaces::audio_track> asset_manager::find_audio_track(const std::string& name) const {
    return find_in<assets::audio_track>(m_audio_tracks, name);
}

std::shared_ptr<interfaces::face> asset_manager::find_face(const std::string& name) const {
    return find_in<assets::empty_face>(m_faces, name);
}

std::shared_ptr<interfaces::hand> asset_manager::find_hand(const std::string& name) const {
    return find_in<assets::hand>(m_hands, name);
}

std::shared_ptr<interfaces::morphing> asset_manager::find_morph(const std::string& name) const {
    return find_in<assets::morphing>(m_morphs, name);
}

std::shared_ptr<interfaces::mesh> asset_manager::find_mesh(const std::string& name) const {
    return find_in<assets::mesh>(m_meshes, name);
}

std::shared_ptr<interfaces::material> asset_manager::find_material(const std::string& name) const {
    return find_in<assets::material>(m_materials, name);
}

void asset_manager::notify_audio_play(const std::string& file, bool looped, int64_t time1, int64_t time2) {
    // Without a callback the notice is dropped.
    if (m_audio_play_callback) m_audio_play_callback(file, looped, time1, time2);
}

// Builds the texture, its target, material and mesh on the first call and returns the stored
// texture afterwards. The parts are stored together at the end, so if a step throws, nothing is
// marked as built and the next call starts again. The returned reference points into this object.
const std::shared_ptr<assets::attachment>& asset_manager::get_static_pos_texture() {
    if (m_static_pos.texture) return m_static_pos.texture;
    // Going through create_static_mesh puts this mesh in the common map, where find_mesh can
    // return it. After a failed attempt the same mesh is found again and refilled. The texture and
    // material below are made directly and stay out of the maps, so update does not reach them.
    auto mesh = engine_asset<assets::mesh>(create_static_mesh("!vnt_satic_pos_mesh"));
    upload_mesh_data(mesh, "$builtin$meshes/static_pos");

    constexpr uint32_t side = 512;
    auto target = std::make_shared<assets::render_target>("face static pos rt", engine(), 1.f, side, side,
                                                          size{side, side}, size{side, side});
    auto texture = std::make_shared<assets::attachment>("static pos texture", engine());
    texture->set_clear_color({0.f, 0.f, 0.f, 1.f});
    // Half-float channels can hold negative values and values above 1, which an 8-bit normalised
    // format would clamp.
    texture->set_format(interfaces::pixel_format_type::RGBA16F);
    target->add_attachment(texture);

    auto [vertex, fragment] = assets::read_engine_shaders("static_pos");
    auto material = std::make_shared<assets::material>("vnt_shaders/vnt/lib/static_pos", engine(), std::move(vertex),
                                                       std::move(fragment), "", "", std::vector<std::string>{});
    // With blending off, the shader's output is stored as it is and not mixed with the clear
    // colour.
    material->set_state(interfaces::state(interfaces::blending_mode::OFF, false, false, true, true, false));

    // The final true marks the drawing as pending: the texture exists now, but its content appears
    // only once encode_static_pos_commands has recorded the pass and those commands have run.
    m_static_pos = {std::move(texture), std::move(target), std::move(material), std::move(mesh), true};
    return m_static_pos.texture;
}

// Appends the pass that fills the static-position texture, once per build and not once per frame.
// The manager must already know the target and the mesh by their render handles.
void asset_manager::encode_static_pos_commands(fxr_resources_manager& manager,
                                               std::vector<::fxr::render_command>& commands) {
    if (!m_static_pos.pending) return;
    const pass_view& pass = manager.get_pass(m_static_pos.target->get_render_handle());
    const mesh_view& mesh = manager.get_mesh(m_static_pos.mesh->get_render_handle());
    VNT_CHECK_MSG(!mesh.drawables.empty(), "the static-position mesh has no drawable");
    // The pass must begin before the draw, which takes its mask from the same pass view. Only the
    // first drawable of the mesh is drawn, hence the check above.
    render_commands_encoder::encode_begin_pass(pass, commands);
    render_commands_encoder::encode_draw(uint32_t(m_static_pos.material->get_render_handle()), pass.mask,
                                         mesh.drawables.front(), 0, commands, 0);
    // Cleared last, so a check that fails on the way leaves the drawing pending for the next call.
    m_static_pos.pending = false;
}

} // namespace vnt
